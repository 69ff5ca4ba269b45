#pragma once

#include "app/service/network_tools.h"
#include "app/service/online_reader_tts_engine.h"

#include <QDateTime>

#include <functional>

// The meta service that answers CreateToken and the gateway that synthesizes.
struct AliyunTtsEndpoints {
    QString meta = QStringLiteral("https://nls-meta.cn-shanghai.aliyuncs.com/");
    QString gateway = QStringLiteral("https://nls-gateway-cn-shanghai.aliyuncs.com/stream/v1/tts");
};

// The engine "aliyun_nls_tts": Alibaba Cloud Intelligent Speech Interaction, region
// cn-shanghai. A token comes from the meta service's CreateToken, signed with the user's
// AccessKey pair and kept in the secure store until 300 s before it expires, or is the
// one the user entered; chunks of 280 code units are synthesized as MP3 by the gateway.

class AliyunReaderTtsEngine : public OnlineReaderTtsEngine {
public:
    using Endpoints = AliyunTtsEndpoints;
    static constexpr int chunkLimit = 280;

    explicit AliyunReaderTtsEngine(Options options = {}, Endpoints endpoints = {},
                                   std::function<QDateTime()> clock = nullptr);

    QCoro::Task<QList<ReaderTtsEngineOption>> getEngines() override;
    // The built-in voice table; no request.
    QCoro::Task<QList<ReaderTtsVoice>> getVoices() override;

    static QList<ReaderTtsVoice> builtInVoices();
    // URI-component encoding with "*" as "%2A".
    static QString percentEncode(const QString& text);
    // Sorted by name, encoded, joined with "&".
    static QString canonicalQuery(const QList<std::pair<QString, QString>>& parameters);
    // Base64 of HMAC-SHA1 over "POST&%2F&" + the encoded canonical query, keyed by secret + "&".
    static QString signature(const QString& canonical, const QString& secret);
    // r − 0.5 times 1000, rounded half away from zero, held to −500..500.
    static int serviceRate(double rate);

protected:
    QCoro::Task<QByteArray> synthesize(QString chunk) override;

private:
    struct Token {
        QString id;
        qint64 expireTime = 0;
    };
    QCoro::Task<QString> resolveToken();
    QCoro::Task<Token> createToken(QString accessKeyId, QString accessKeySecret);
    // The nine CreateToken parameters with a new nonce and the current time, then "Signature".
    QList<std::pair<QString, QString>> tokenParameters(const QString& accessKeyId, const QString& accessKeySecret) const;
    HttpRequestPolicy requestPolicy() const;

    Endpoints endpoints_;
    std::function<QDateTime()> clock_;
};
