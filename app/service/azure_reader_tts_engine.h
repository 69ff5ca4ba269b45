#pragma once

#include "app/service/network_tools.h"
#include "app/service/online_reader_tts_engine.h"

#include <functional>
#include <optional>

// Where the region's host is; a test routes the requests for it to its stand-in.
struct AzureTtsEndpoints {
    QString hostSuffix = QStringLiteral(".tts.speech.microsoft.com");
    // Where a request for the host goes: "https://" + host unless a test routes it.
    std::function<QString(const QString& host)> route;
};

// The engine "azure_tts": Azure Speech in the user's region. Voices come from the
// region's list, each chunk of 1800 code units is posted as one SSML document and comes
// back as MP3. The region names the host that receives the key, so only letters and
// digits are taken and the host must end in the service's suffix.
class AzureReaderTtsEngine : public OnlineReaderTtsEngine {
public:
    using Endpoints = AzureTtsEndpoints;
    static constexpr int chunkLimit = 1800;

    explicit AzureReaderTtsEngine(Options options = {}, Endpoints endpoints = {});

    QCoro::Task<QList<ReaderTtsEngineOption>> getEngines() override;
    // Empty without a key and a region (no request); sorted by locale, then name.
    QCoro::Task<QList<ReaderTtsVoice>> getVoices() override;

    // The region's host, or none when the region is not letters and digits.
    static std::optional<QString> regionHost(const QString& region, const QString& suffix);
    // One line, no declaration: speak > voice > prosody > the text.
    static QString buildSsml(const QString& text, const QString& voiceName, const QString& locale, const QString& rate);
    // "0.50".."2.00" from the app's rate.
    static QString prosodyRate(double rate);
    // The voice of one list entry, or none without a short name and a locale.
    static std::optional<ReaderTtsVoice> voiceFromData(const QJsonObject& entry);

protected:
    QCoro::Task<QByteArray> synthesize(QString chunk) override;

private:
    struct Config {
        QString key;
        QString region;
        bool configured() const { return !key.isEmpty() && !region.isEmpty(); }
    };
    QCoro::Task<Config> loadConfig();
    QString addressFor(const QString& region, const QString& path) const;
    HttpRequestPolicy requestPolicy(qint64 maxBytes) const;

    Endpoints endpoints_;
};
