/*
 * Holds what the translation services share: picking the service, reading the user's keys, the
 * limits on a request, decoding JSON answers and wording failures. A service runs its request
 * through wrapTranslateFailure, which waits for the result and turns an exception into one
 * TranslateError whose text has passed through redactTranslateSecrets. The JSON helpers throw
 * FormatError, which takes that same path when raised inside a wrapped request.
 */
#include "app/service/translation/translate_interface.h"

#include "app/page_controller/settings_page_controller.h"
#include "app/service/translation/baidu_translate.h"
#include "app/service/translation/bing_translate.h"
#include "app/service/translation/google_translate.h"
#include "app/service/translation/translate_json.h"
#include "platform/controller_registry.h"

#include <QJsonDocument>
#include <QRegularExpression>

TranslateCredentials TranslateCredentials::fromSettings()
{
    TranslateCredentials keys;
    // Without a settings controller the keys stay empty, which the Bing and Google services report
    // as a missing key.
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        keys.baiduAppId = settings->baiduAppId();
        keys.baiduAppKey = settings->baiduAppKey();
        keys.bingAppKey = settings->bingAppKey();
        keys.bingRegion = settings->bingRegion();
        keys.googleAppKey = settings->googleAppKey();
    }
    return keys;
}

std::unique_ptr<TranslateInterface> createTranslateService(const QString& engine)
{
    // The empty base is what makes the Bing and Google constructors fill in their public host and
    // policy.
    return createTranslateService(engine, TranslateEndpoint{});
}

std::unique_ptr<TranslateInterface> createTranslateService(const QString& engine, TranslateEndpoint endpoint)
{
    // The names are compared exactly, case included, so "Bing" would get the Baidu service.
    if (engine == QLatin1String("bing")) {
        return std::make_unique<BingTranslate>(std::move(endpoint));
    }
    if (engine == QLatin1String("google")) {
        return std::make_unique<GoogleTranslate>(std::move(endpoint));
    }
    return std::make_unique<BaiduTranslate>(std::move(endpoint));
}

namespace detail {

HttpRequestPolicy translateRequestPolicy()
{
    HttpRequestPolicy policy;
    policy.httpsOnly = true;
    policy.timeout = std::chrono::seconds(30);
    policy.maxBodyBytes = 1 << 20;
    return policy;
}

QString redactTranslateSecrets(QString text, const QStringList& secrets)
{
    // Transport errors quote the address, whose query holds the APP ID and the sign.
    static const QRegularExpression query(QStringLiteral("(\\w+://[^\\s?#]*)[?#][^\\s]*"));
    text.replace(query, QStringLiteral("\\1"));
    for (const QString& secret : secrets) {
        // Replacing an empty text would put "***" between all the characters, so a key that is not
        // set must be passed over.
        if (secret.isEmpty()) {
            continue;
        }
        text.replace(secret, QStringLiteral("***"));
        text.replace(BaiduTranslate::uriComponent(secret), QStringLiteral("***"));
    }
    return text;
}

QCoro::Task<QString> wrapTranslateFailure(QCoro::Task<QString> attempt, QStringList secrets)
{
    QString failure;
    try {
        // Awaiting rethrows what the attempt stored. The original type ends here: callers see only
        // TranslateError for anything derived from std::exception, so an error they must recognise
        // by type has to be thrown before the wrapper.
        const QString result = co_await attempt;
        co_return result;
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    throw TranslateError(QStringLiteral("Failed to translate text: ") + redactTranslateSecrets(failure, secrets));
}

namespace {

QJsonDocument parseTranslateAnswer(const QByteArray& body, const QString& service)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        // The parser's offset goes along, so the error tells where in the body decoding stopped.
        throw FormatError(QStringLiteral("The answer of %1 is not JSON: %2").arg(service, error.errorString()),
                          std::nullopt, error.offset);
    }
    return document;
}

} // namespace

QJsonObject translateJsonObject(const QByteArray& body, const QString& service)
{
    const QJsonDocument document = parseTranslateAnswer(body, service);
    if (!document.isObject()) {
        throw FormatError(QStringLiteral("The answer of %1 is not a JSON object").arg(service));
    }
    return document.object();
}

QJsonArray translateJsonArray(const QByteArray& body, const QString& service)
{
    const QJsonDocument document = parseTranslateAnswer(body, service);
    if (!document.isArray()) {
        throw FormatError(QStringLiteral("The answer of %1 is not a JSON list").arg(service));
    }
    return document.array();
}

} // namespace detail
