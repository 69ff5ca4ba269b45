/*
 * Translates one text through Google's service. translateText checks the key, maps the app's
 * language codes and hands request a source that is either a Google code or empty. request writes
 * the JSON by hand, posts it and takes the first translation out of the answer, or builds an error
 * from the status and the service's own reason. Failures inside request are reworded by
 * wrapTranslateFailure.
 */
#include "app/service/translation/google_translate.h"

#include "app/service/translation/translate_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

GoogleTranslate::GoogleTranslate(TranslateEndpoint endpoint) : endpoint_(std::move(endpoint))
{
    // Host and policy are filled in as a pair: a caller who leaves the base empty gets the default
    // policy whatever was passed, and one who names a base must supply a fitting policy too.
    if (endpoint_.base.isEmpty()) {
        endpoint_.base = defaultBase;
        endpoint_.policy = detail::translateRequestPolicy();
    }
}

const QHash<QString, QString>& GoogleTranslate::googleLangCodes()
{
    static const QHash<QString, QString> codes{
        {"zh", "zh-CN"}, {"en", "en"},  {"jp", "ja"},  {"kor", "ko"}, {"fra", "fr"}, {"spa", "es"}, {"th", "th"},
        {"ara", "ar"},   {"ru", "ru"},  {"pt", "pt"},  {"de", "de"},  {"it", "it"},  {"el", "el"},  {"nl", "nl"},
        {"pl", "pl"},    {"bul", "bg"}, {"est", "et"}, {"dan", "da"}, {"fin", "fi"}, {"cs", "cs"},  {"rom", "ro"},
        {"slo", "sk"},   {"swe", "sv"}, {"hu", "hu"},  {"vie", "vi"},
    };
    return codes;
}

QCoro::Task<QString> GoogleTranslate::translateText(QString text, QString from, QString to)
{
    const TranslateCredentials keys = endpoint_.credentials ? endpoint_.credentials() : TranslateCredentials{};
    if (keys.googleAppKey.isEmpty()) {
        throw TranslateKeyMissingError(QStringLiteral("Google Translate API key is not set."));
    }
    // "auto" is not in the table, so it is refused as a target like an unknown code.
    const auto target = googleLangCodes().constFind(to);
    if (target == googleLangCodes().cend()) {
        throw TranslateError(QStringLiteral("Target language not supported"));
    }
    const auto found = googleLangCodes().constFind(from);
    // Empty means that request sends no source at all; "auto" and codes outside the table both end
    // up so.
    const QString source = from != QLatin1String("auto") && found != googleLangCodes().cend() ? *found : QString();
    QCoro::Task<QString> attempt = request(text, source, *target, keys);
    const QStringList secrets{keys.googleAppKey};
    const QString result = co_await detail::wrapTranslateFailure(std::move(attempt), secrets);
    co_return result;
}

QCoro::Task<QString> GoogleTranslate::request(QString text, QString source, QString target, TranslateCredentials keys)
{
    // QJsonObject sorts its members; the documented order is written by hand.
    const auto member = [](const char* name, const QString& value) {
        // The value goes through a one-element array so that Qt does the quoting and escaping,
        // then the brackets are cut off: ["Hi"] is 6 bytes, mid(1, 4) leaves "Hi" with its quotes.
        // The name is not escaped, so it must be a plain literal.
        QByteArray quoted = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return '"' + QByteArray(name) + "\":" + quoted.mid(1, quoted.size() - 2);
    };
    // The key travels in the body, not in the address. The brace stays open until the optional
    // source has been added.
    QByteArray payload = '{' + member("q", text) + ',' + member("target", target) + ',' +
                         member("key", keys.googleAppKey) + ',' + member("format", QStringLiteral("text"));
    if (!source.isEmpty()) {
        payload += ',' + member("source", source);
    }
    payload += '}';
    const QList<std::pair<QByteArray, QByteArray>> headers{{"Content-Type", "application/json"}};
    const QString address = endpoint_.base + QStringLiteral("/language/translate/v2");
    const HttpResponse response = co_await NetworkTools::sendRequest("POST", address, payload, headers, endpoint_.policy);
    // Decoded before the status is looked at, because an error answer carries its reason in the
    // same JSON object.
    const QJsonObject answer = detail::translateJsonObject(response.body, QStringLiteral("Google Translate API"));
    if (response.statusCode == 200) {
        const QJsonArray translations =
            answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("translations")).toArray();
        const QJsonValue translated = translations.isEmpty()
                                          ? QJsonValue()
                                          : translations.first().toObject().value(QStringLiteral("translatedText"));
        if (translated.isString()) {
            co_return translated.toString();
        }
        throw TranslateServiceError(QStringLiteral("Unknown error from Google Translate API."));
    }
    // A 400 whose error.message is "Bad key" reads "Error from Google Translate API: 400 - Bad
    // key"; without a text there, the message ends after the number.
    QString message = QStringLiteral("Error from Google Translate API: ") + QString::number(response.statusCode);
    const QJsonValue reason = answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message"));
    if (reason.isString()) {
        message += QStringLiteral(" - ") + reason.toString();
    }
    throw TranslateServiceError(message);
}
