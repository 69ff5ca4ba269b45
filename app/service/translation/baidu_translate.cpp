/*
 * Translates a text with one signed GET request to Baidu's translation service. The public method
 * checks the credentials, then passes the running request and both secrets to a shared failure
 * wrapper. The request signs the raw values, encodes them into the address, and reads the JSON
 * answer. An answer without translations becomes an exception, with the service's own message
 * where it gives one.
 */
#include "app/service/translation/baidu_translate.h"

#include "app/service/translation/translate_json.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>

BaiduTranslate::BaiduTranslate(TranslateEndpoint endpoint, Clock clock)
    : endpoint_(std::move(endpoint)), clock_(std::move(clock))
{
    // The default policy comes only with the default address; a caller who gives a base keeps the
    // policy given with it.
    if (endpoint_.base.isEmpty()) {
        endpoint_.base = defaultBase;
        endpoint_.policy = detail::translateRequestPolicy();
    }
    // Supplying a clock fixes the salt, and with it the sign and the whole address.
    if (!clock_) {
        clock_ = []() { return QDateTime::currentMSecsSinceEpoch(); };
    }
}

QString BaiduTranslate::generateSign(const QString& appId, const QString& text, const QString& salt,
                                     const QString& key)
{
    // The parts are joined without separators and in this order: "app", "hi", "5" and "k" are
    // hashed as "apphi5k".
    const QByteArray joined = (appId + text + salt + key).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(joined, QCryptographicHash::Md5).toHex());
}

QString BaiduTranslate::uriComponent(const QString& value)
{
    // The text becomes UTF-8 first, so "a b&c" gives "a%20b%26c" and "é" gives "%C3%A9".
    return QString::fromLatin1(value.toUtf8().toPercentEncoding("!~*'()"));
}

QString BaiduTranslate::combineResults(const QJsonArray& results)
{
    QStringList parts;
    for (const QJsonValue& entry : results) {
        const QJsonValue dst = entry.toObject().value(QStringLiteral("dst"));
        // An entry that is not an object reads as an empty one and fails here too. An empty list
        // never gets here and gives the empty text.
        if (!dst.isString()) {
            throw FormatError(QStringLiteral("A translation entry of Baidu Translate API has no text"));
        }
        parts.append(dst.toString());
    }
    return parts.join(QLatin1Char('\n'));
}

QCoro::Task<QString> BaiduTranslate::translateText(QString text, QString from, QString to)
{
    // Asked for at each call, so changed credentials apply to the next translation. No callback
    // counts as no credentials.
    const TranslateCredentials keys = endpoint_.credentials ? endpoint_.credentials() : TranslateCredentials{};
    if (keys.baiduAppId.isEmpty() || keys.baiduAppKey.isEmpty()) {
        throw TranslateKeyMissingError(QStringLiteral("Baidu Translate App ID or App Key is not set."));
    }
    // Not awaited here, so that a failure surfaces inside the wrapper and not in this method.
    QCoro::Task<QString> attempt = request(text, from, to, keys);
    const QStringList secrets{keys.baiduAppId, keys.baiduAppKey};
    const QString result = co_await detail::wrapTranslateFailure(std::move(attempt), secrets);
    co_return result;
}

QCoro::Task<QString> BaiduTranslate::request(QString text, QString from, QString to, TranslateCredentials keys)
{
    // Read once, because the sign and the query must carry the same salt.
    const QString salt = QString::number(clock_());
    const QString sign = generateSign(keys.baiduAppId, text, salt, keys.baiduAppKey);
    // Every value is encoded, not only the text: an APP ID holding "&" or "#" must not
    // rewrite the query. The sign stays over the raw values.
    const QString address = endpoint_.base + QStringLiteral("/api/trans/vip/translate?q=") + uriComponent(text) +
                            QStringLiteral("&from=") + uriComponent(from) + QStringLiteral("&to=") +
                            uriComponent(to) + QStringLiteral("&appid=") + uriComponent(keys.baiduAppId) +
                            QStringLiteral("&salt=") + uriComponent(salt) + QStringLiteral("&sign=") +
                            uriComponent(sign);
    const HttpResponse response = co_await NetworkTools::getRequest(address, {}, endpoint_.policy);
    const QJsonObject answer = detail::translateJsonObject(response.body, QStringLiteral("Baidu Translate API"));
    // Both conditions are needed: a 200 answer without "trans_result" goes on to the error
    // handling below.
    if (response.statusCode == 200 && answer.contains(QStringLiteral("trans_result"))) {
        const QJsonValue results = answer.value(QStringLiteral("trans_result"));
        if (!results.isArray()) {
            throw FormatError(QStringLiteral("The translations of Baidu Translate API are not a list"));
        }
        co_return combineResults(results.toArray());
    }
    const QJsonValue message = answer.value(QStringLiteral("error_msg"));
    if (message.isString()) {
        throw TranslateServiceError(message.toString());
    }
    throw TranslateServiceError(QStringLiteral("Unknown error from Baidu Translate API."));
}
