#pragma once

#include "app/service/translation/translate_interface.h"

#include <QDateTime>

// Baidu General Translation: a signed GET whose answer lists the translated paragraphs.
class BaiduTranslate : public TranslateInterface {
public:
    static inline const QString defaultBase = QStringLiteral("https://fanyi-api.baidu.com");
    using Clock = std::function<qint64()>; // milliseconds since 1970, the salt

    explicit BaiduTranslate(TranslateEndpoint endpoint = {}, Clock clock = {});
    QCoro::Task<QString> translateText(QString text, QString from, QString to) override;

    // MD5 of APP ID + raw text + salt + key, 32 lower-case hex digits.
    static QString generateSign(const QString& appId, const QString& text, const QString& salt, const QString& key);
    // encodeURIComponent: letters, digits and - _ . ! ~ * ' ( ) stay, all else is %XX.
    static QString uriComponent(const QString& value);
    // The translations joined by a line feed.
    static QString combineResults(const QJsonArray& results);

private:
    QCoro::Task<QString> request(QString text, QString from, QString to, TranslateCredentials keys);

    TranslateEndpoint endpoint_;
    Clock clock_;
};
