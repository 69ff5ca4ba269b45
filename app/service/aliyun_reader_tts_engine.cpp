#include "app/service/aliyun_reader_tts_engine.h"

#include "app/errors/speech_error.h"
#include "app/generated/l10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

struct AliyunVoiceRow {
    const char* voice;
    const char* label;
    const char* locale;
};

constexpr AliyunVoiceRow aliyunVoiceTable[] = {
    {"xiaoyun", "小云 (xiaoyun)", "zh-CN"},
    {"xiaogang", "小刚 (xiaogang)", "zh-CN"},
    {"siqi", "思琪 (siqi)", "zh-CN"},
    {"sijia", "思佳 (sijia)", "zh-CN"},
    {"sicheng", "思诚 (sicheng)", "zh-CN"},
    {"aiqi", "艾琪 (aiqi)", "zh-CN"},
    {"aijia", "艾佳 (aijia)", "zh-CN"},
    {"aicheng", "艾诚 (aicheng)", "zh-CN"},
    {"zhixiaobai", "知小白 (zhixiaobai)", "zh-CN"},
    {"zhifeng_emo", "知锋_多情感 (zhifeng_emo)", "zh-CN"},
    {"zhiyuan", "知媛 (zhiyuan)", "zh-CN"},
    {"zhiya", "知雅 (zhiya)", "zh-CN"},
    {"zhiyue", "知悦 (zhiyue)", "zh-CN"},
    {"zhida", "知达 (zhida)", "zh-CN"},
    {"zhistella", "知莎 (zhistella)", "zh-CN"},
    {"jiajia", "佳佳 (jiajia)", "zh-HK"},
    {"kelly", "粤语 Kelly (kelly)", "zh-HK"},
    {"zhiqing", "台湾话 知青 (zhiqing)", "zh-TW"},
    {"annie", "美语 Annie (annie)", "en-US"},
    {"ava", "美语 Ava (ava)", "en-US"},
    {"becca", "美语 Becca (becca)", "en-US"},
    {"betty", "美语 Betty (betty)", "en-US"},
    {"brian", "美语 Brian (brian)", "en-US"},
    {"david", "美语 David (david)", "en-US"},
    {"abby_ecmix", "英中混合 Abby (abby_ecmix)", "en-US"},
    {"andy_ecmix", "英中混合 Andy (andy_ecmix)", "en-US"},
    {"tomoka", "日语 智香 (tomoka)", "ja-JP"},
    {"tomoya", "日语 智也 (tomoya)", "ja-JP"},
    {"Kyong", "韩语 Kyong (Kyong)", "ko-KR"},
    {"masha", "俄语 Masha (masha)", "ru-RU"},
    {"tala", "菲律宾语 Tala (tala)", "fil-PH"},
    {"waan", "泰语 Waan (waan)", "th-TH"},
    {"tien", "越南语 Tien (tien)", "vi-VN"},
    {"hanna", "德语 Hanna (hanna)", "de-DE"},
    {"clara", "法语 Clara (clara)", "fr-FR"},
    {"perla", "意大利语 Perla (perla)", "it-IT"},
    {"camila", "西班牙语 Camila (camila)", "es-ES"},
};

QString aliyunTimestamp(const QDateTime& now)
{
    const QDateTime utc = now.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QStringLiteral("%1-%2-%3T%4:%5:%6Z")
        .arg(date.year())
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

} // namespace

AliyunReaderTtsEngine::AliyunReaderTtsEngine(Options options, Endpoints endpoints, std::function<QDateTime()> clock)
    : OnlineReaderTtsEngine(std::move(options), QStringLiteral("aliyun_tts_"), chunkLimit),
      endpoints_(std::move(endpoints)), clock_(clock ? std::move(clock) : [] { return QDateTime::currentDateTimeUtc(); })
{
}

QCoro::Task<QList<ReaderTtsEngineOption>> AliyunReaderTtsEngine::getEngines()
{
    const QList<ReaderTtsEngineOption> options{ReaderTtsEngineOption{ReaderTtsEngineIds::aliyun(), S::texts().ttsAliyunEngine(), false}};
    co_return options;
}

QList<ReaderTtsVoice> AliyunReaderTtsEngine::builtInVoices()
{
    QList<ReaderTtsVoice> voices;
    for (const AliyunVoiceRow& row : aliyunVoiceTable) {
        const QString voice = QString::fromUtf8(row.voice);
        voices.append({voice, QString::fromUtf8(row.label), QString::fromUtf8(row.locale), {{QStringLiteral("voice"), voice}}});
    }
    return voices;
}

QCoro::Task<QList<ReaderTtsVoice>> AliyunReaderTtsEngine::getVoices()
{
    co_return builtInVoices();
}

QString AliyunReaderTtsEngine::percentEncode(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()")).replace(QLatin1Char('*'), QStringLiteral("%2A"));
}

QString AliyunReaderTtsEngine::canonicalQuery(const QList<std::pair<QString, QString>>& parameters)
{
    QList<std::pair<QString, QString>> sorted = parameters;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList pairs;
    for (const auto& [name, value] : sorted) {
        pairs.append(percentEncode(name) + QLatin1Char('=') + percentEncode(value));
    }
    return pairs.join(QLatin1Char('&'));
}

QString AliyunReaderTtsEngine::signature(const QString& canonical, const QString& secret)
{
    const QString toSign = QStringLiteral("POST&") + percentEncode(QStringLiteral("/")) + QLatin1Char('&') + percentEncode(canonical);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(toSign.toUtf8(), (secret + QLatin1Char('&')).toUtf8(), QCryptographicHash::Sha1)
            .toBase64());
}

int AliyunReaderTtsEngine::serviceRate(double rate)
{
    const double scaled = std::round((rate - 0.5) * 1000.0); // std::round takes halves away from zero
    return static_cast<int>(std::clamp(scaled, -500.0, 500.0));
}

HttpRequestPolicy AliyunReaderTtsEngine::requestPolicy() const
{
    HttpRequestPolicy policy;
    policy.httpsOnly = true;
    policy.timeout = std::chrono::seconds(60);
    policy.maxBodyBytes = 32 * 1024 * 1024;
    policy.tlsConfiguration = tlsConfiguration();
    return policy;
}

QList<std::pair<QString, QString>> AliyunReaderTtsEngine::tokenParameters(const QString& accessKeyId,
                                                                         const QString& accessKeySecret) const
{
    QList<std::pair<QString, QString>> parameters{
        {QStringLiteral("AccessKeyId"), accessKeyId},
        {QStringLiteral("Action"), QStringLiteral("CreateToken")},
        {QStringLiteral("Format"), QStringLiteral("JSON")},
        {QStringLiteral("RegionId"), QStringLiteral("cn-shanghai")},
        {QStringLiteral("SignatureMethod"), QStringLiteral("HMAC-SHA1")},
        {QStringLiteral("SignatureNonce"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("SignatureVersion"), QStringLiteral("1.0")},
        {QStringLiteral("Timestamp"), aliyunTimestamp(clock_())},
        {QStringLiteral("Version"), QStringLiteral("2019-02-28")},
    };
    parameters.append({QStringLiteral("Signature"), signature(canonicalQuery(parameters), accessKeySecret)});
    return parameters;
}

QCoro::Task<AliyunReaderTtsEngine::Token> AliyunReaderTtsEngine::createToken(QString accessKeyId, QString accessKeySecret)
{
    const QList<std::pair<QString, QString>> parameters = tokenParameters(accessKeyId, accessKeySecret);
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/x-www-form-urlencoded"));
    // Everything named first: g++ 12 destroys temporaries of a co_await expression twice.
    const QByteArray verb("POST");
    const QByteArray form = canonicalQuery(parameters).toUtf8();
    const HttpRequestPolicy policy = requestPolicy();
    const HttpResponse response = co_await NetworkTools::sendRequest(verb, endpoints_.meta, form, headers, policy);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw SpeechError(S::texts().ttsAliyunTokenFailed() + QStringLiteral(": ") + parseError.errorString());
    }
    const QJsonObject answer = document.object();
    if (response.statusCode == 200 && document.isObject() && answer.value(QStringLiteral("Token")).isObject()) {
        const QJsonObject token = answer.value(QStringLiteral("Token")).toObject();
        Token result;
        result.id = onlineTtsJsonText(token.value(QStringLiteral("Id")));
        result.expireTime = onlineTtsJsonText(token.value(QStringLiteral("ExpireTime"))).toLongLong();
        if (result.id.isEmpty() || result.expireTime == 0) {
            throw SpeechError(S::texts().ttsAliyunTokenIncomplete());
        }
        co_return result;
    }
    QString reason = QString::fromUtf8(response.body);
    if (document.isObject()) {
        const QStringList keys{QStringLiteral("Message"), QStringLiteral("ErrMsg")};
        for (const QString& key : keys) {
            if (answer.contains(key)) {
                reason = onlineTtsJsonText(answer.value(key));
                break;
            }
        }
    }
    throw SpeechError(S::texts().ttsAliyunTokenFailed() + QStringLiteral(": ") + reason);
}

QCoro::Task<QString> AliyunReaderTtsEngine::resolveToken()
{
    const QString accessKeyId = (co_await store().getSecureData(QStringLiteral("aliyunTtsAccessKeyId"), QString())).trimmed();
    const QString accessKeySecret =
        (co_await store().getSecureData(QStringLiteral("aliyunTtsAccessKeySecret"), QString())).trimmed();
    const QString stored = (co_await store().getSecureData(QStringLiteral("aliyunTtsToken"), QString())).trimmed();
    const qint64 expireTime =
        (co_await store().getSecureData(QStringLiteral("aliyunTtsTokenExpireTime"), QStringLiteral("0"))).trimmed().toLongLong();
    if (accessKeyId.isEmpty() || accessKeySecret.isEmpty()) {
        co_return stored;
    }
    if (!stored.isEmpty() && clock_().toSecsSinceEpoch() + 300 < expireTime) {
        co_return stored;
    }
    const Token token = co_await createToken(accessKeyId, accessKeySecret);
    co_await store().putSecureData(QStringLiteral("aliyunTtsToken"), token.id);
    const QString expiry = QString::number(token.expireTime);
    co_await store().putSecureData(QStringLiteral("aliyunTtsTokenExpireTime"), expiry);
    const QString created = token.id;
    co_return created;
}

QCoro::Task<QByteArray> AliyunReaderTtsEngine::synthesize(QString chunk)
{
    const QString appKey = (co_await store().getSecureData(QStringLiteral("aliyunTtsAppKey"), QString())).trimmed();
    if (appKey.isEmpty()) {
        throw SpeechError(S::texts().ttsAliyunAppKeyRequired());
    }
    const QString token = co_await resolveToken();
    if (token.isEmpty()) {
        throw SpeechError(S::texts().ttsAliyunTokenRequired());
    }
    const std::optional<ReaderTtsVoice>& chosen = voice();
    const QString voiceName = chosen && !chosen->id.isEmpty() ? chosen->id : QStringLiteral("xiaoyun");
    // Members in the documented order; QJsonObject would sort them.
    const auto quoted = [](const QString& text) {
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return array.mid(1, array.size() - 2);
    };
    QByteArray body = "{";
    body += "\"appkey\":" + quoted(appKey) + ",\"token\":" + quoted(token) + ",\"text\":" + quoted(chunk);
    body += ",\"format\":\"mp3\",\"sample_rate\":16000,\"voice\":" + quoted(voiceName);
    body += ",\"volume\":50,\"speech_rate\":" + QByteArray::number(serviceRate(speechRate())) + ",\"pitch_rate\":0}";
    QList<std::pair<QByteArray, QByteArray>> headers;
    headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    const QByteArray verb("POST");
    const HttpRequestPolicy policy = requestPolicy();
    const HttpResponse response = co_await NetworkTools::sendRequest(verb, endpoints_.gateway, body, headers, policy);
    if (response.statusCode == 200 && response.contentType.toLower().contains("audio/mpeg")) {
        const QByteArray audio = response.body;
        co_return audio;
    }
    const QStringList keys{QStringLiteral("error_message"), QStringLiteral("message"), QStringLiteral("Message"),
                           QStringLiteral("ErrMsg")};
    throw SpeechError(S::texts().ttsAliyunSynthesisFailed() + QStringLiteral(": ") +
                      onlineTtsErrorText(response.statusCode, response.body, keys));
}
