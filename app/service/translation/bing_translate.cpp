/*
 * Translates one text through Microsoft's service. translateText settles the keys and the target
 * code first and throws by itself if either is unusable. Only then does request build the call,
 * send it and decode the answer, with wrapTranslateFailure around it to reword what goes wrong.
 * Calls share nothing but the endpoint set at construction.
 */
#include "app/service/translation/bing_translate.h"

#include "app/service/translation/translate_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

BingTranslate::BingTranslate(TranslateEndpoint endpoint) : endpoint_(std::move(endpoint))
{
    // An empty base brings in the public host and the default policy together, so a policy handed
    // over without a base is replaced. With a base given, the caller's policy stays. The
    // credentials reader is kept in both cases.
    if (endpoint_.base.isEmpty()) {
        endpoint_.base = defaultBase;
        endpoint_.policy = detail::translateRequestPolicy();
    }
}

const QHash<QString, QString>& BingTranslate::bingLangCodes()
{
    static const QHash<QString, QString> codes{
        {"zh", "zh-Hans"}, {"en", "en"},   {"jp", "ja"},   {"kor", "ko"}, {"fra", "fr"}, {"spa", "es"}, {"th", "th"},
        {"ara", "ar"},     {"ru", "ru"},   {"pt", "pt"},   {"de", "de"},  {"it", "it"},  {"el", "el"},  {"nl", "nl"},
        {"pl", "pl"},      {"bul", "bg"},  {"est", "et"},  {"dan", "da"}, {"fin", "fi"}, {"cs", "cs"},  {"rom", "ro"},
        {"slo", "sk"},     {"swe", "sv"},  {"hu", "hu"},   {"vie", "vi"},
    };
    return codes;
}

QCoro::Task<QString> BingTranslate::translateText(QString text, QString from, QString to)
{
    const TranslateCredentials keys = endpoint_.credentials ? endpoint_.credentials() : TranslateCredentials{};
    // Thrown outside the wrapper, so the exception keeps its type and userErrorMessage can still
    // tell a missing key from other failures.
    if (keys.bingAppKey.isEmpty() || keys.bingRegion.isEmpty()) {
        throw TranslateKeyMissingError(QStringLiteral("Bing Translate API key or region is not set."));
    }
    const auto target = bingLangCodes().constFind(to);
    if (target == bingLangCodes().cend()) {
        // The translate page offers only codes of the table.
        throw TranslateError(QStringLiteral("Target language not supported"));
    }
    // A QCoro task starts running at once and holds its exception until it is awaited, so a
    // failure in request surfaces inside wrapTranslateFailure.
    QCoro::Task<QString> attempt = request(text, from, *target, keys);
    const QStringList secrets{keys.bingAppKey};
    const QString result = co_await detail::wrapTranslateFailure(std::move(attempt), secrets);
    co_return result;
}

QCoro::Task<QString> BingTranslate::request(QString text, QString from, QString to, TranslateCredentials keys)
{
    // A source without a Microsoft code is left out: the service detects it.
    const auto source = bingLangCodes().constFind(from);
    QString address = endpoint_.base + QStringLiteral("/translate?api-version=3.0");
    if (from != QLatin1String("auto") && source != bingLangCodes().cend()) {
        address += QStringLiteral("&from=") + *source;
    }
    // The target arrives here already mapped. From "en" to "jp" the query ends in
    // "&from=en&to=ja"; from "auto" it ends in "&to=ja" alone.
    address += QStringLiteral("&to=") + to;
    const QList<std::pair<QByteArray, QByteArray>> headers{
        {"Ocp-Apim-Subscription-Key", keys.bingAppKey.toUtf8()},
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Ocp-Apim-Subscription-Region", keys.bingRegion.toUtf8()},
    };
    const QJsonArray body{QJsonObject{{QStringLiteral("Text"), text}}};
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const HttpResponse response = co_await NetworkTools::sendRequest("POST", address, payload, headers, endpoint_.policy);
    const QJsonArray answer = detail::translateJsonArray(response.body, QStringLiteral("Bing Translate API"));
    if (response.statusCode != 200) {
        throw TranslateServiceError(QStringLiteral("Error from Bing Translate API: ") +
                                    QString::number(response.statusCode));
    }
    // One text was posted, so only the first entry matters. toObject and toArray give empty values
    // for a wrong type, so a malformed answer falls through to the last throw, while an empty
    // string still counts as a translation.
    const QJsonObject first = answer.isEmpty() ? QJsonObject() : answer.first().toObject();
    const QJsonValue translations = first.value(QStringLiteral("translations"));
    const QJsonArray entries = translations.toArray();
    const QJsonValue translated =
        entries.isEmpty() ? QJsonValue() : entries.first().toObject().value(QStringLiteral("text"));
    if (translated.isString()) {
        co_return translated.toString();
    }
    throw TranslateServiceError(QStringLiteral("Unknown error from Bing Translate API."));
}
