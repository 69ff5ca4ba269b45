#pragma once

#include "app/service/reader_tts_audio_player.h"
#include "app/service/reader_tts_engine.h"
#include "app/service/reader_tts_settings_store.h"
#include "platform/shared_future.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>
#include <optional>

// What the two cloud engines share: the text cut into chunks, each synthesized just
// before it plays from a private temporary file, the next text synthesized ahead
// (preload), and a generation counter that drops whatever an abandoned speech still
// brings back. Subclasses synthesize one chunk.
// What an online engine is made with; what is left empty is the app's own.
struct OnlineTtsOptions {
    std::shared_ptr<ReaderTtsSettingsStore> store;
    // Made at first use when empty.
    std::unique_ptr<ReaderTtsAudioPlayer> player;
    // A test's own authority to trust; certificates are always checked.
    std::optional<QSslConfiguration> tlsConfiguration;
};

class OnlineReaderTtsEngine : public ReaderTtsEngine {
public:
    using Options = OnlineTtsOptions;

    OnlineReaderTtsEngine(Options options, QString filePrefix, int chunkLimit);
    ~OnlineReaderTtsEngine() override;

    QCoro::Task<> init(ReaderTtsCallbacks callbacks) override;
    QCoro::Task<> applySettings(ReaderTtsSettings settings) override;
    QCoro::Task<> speak(QString text) override;
    QCoro::Task<> preload(QString text) override;
    // Playback stops without a cancel and the preloaded audio stays: the controller
    // resumes by speaking the text again, and a chunk still being synthesized must not
    // start playing meanwhile.
    QCoro::Task<> pause() override;
    QCoro::Task<> stop() override;
    QCoro::Task<> dispose() override;

    // Cut after `limit` UTF-16 code units or more, never inside a surrogate pair.
    static QStringList splitText(const QString& text, int limit);
    // 1.0 up to the rate 1.0, else the rate held to 1.0..3.0.
    static double playerSpeed(double rate);

    ReaderTtsAudioPlayer& player();
    // The file of the chunk playing now; empty between chunks.
    QString currentFilePath() const;

protected:
    virtual QCoro::Task<QByteArray> synthesize(QString chunk) = 0;

    ReaderTtsSettingsStore& store() { return *store_; }
    const std::optional<QSslConfiguration>& tlsConfiguration() const { return tls_; }
    const std::optional<ReaderTtsVoice>& voice() const { return voice_; }
    double speechRate() const { return speechRate_; }

private:
    QCoro::Task<> stopPlayback(bool clearPreload, bool notifyCancel);
    QCoro::Task<> playNextChunk(int generation, bool propagateError);
    void finishSpeech(int generation);
    void failSpeech(int generation, std::exception_ptr error);
    void onChunkCompleted();
    void clearPreloadSlot();
    void deleteCurrentFile();
    QCoro::Task<std::optional<QList<QByteArray>>> takePreloaded(QString text);
    static QCoro::Task<> runPreload(OnlineReaderTtsEngine* self, int preloadGeneration, QString text, QStringList chunks);

    std::shared_ptr<ReaderTtsSettingsStore> store_;
    std::unique_ptr<ReaderTtsAudioPlayer> player_;
    std::optional<QSslConfiguration> tls_;
    QString filePrefix_;
    int chunkLimit_;
    ReaderTtsCallbacks callbacks_;
    bool subscribed_ = false;

    std::optional<ReaderTtsVoice> voice_;
    double speechRate_ = 0.5;

    QStringList chunks_;
    int nextIndex_ = 0;
    std::optional<QList<QByteArray>> taken_;
    bool speaking_ = false;
    bool chunkPlaying_ = false;
    int generation_ = 0;
    std::unique_ptr<QTemporaryFile> currentFile_;

    QString preloadText_;
    int preloadGeneration_ = 0;
    std::optional<SharedFuture<void>> preloadRun_;
    std::optional<QList<QByteArray>> preloadAudio_;
};

// The error text of a cloud answer: in a JSON object body the first present of `keys`,
// else the whole body; any other body as it is, or "HTTP " and the status when empty.
QString onlineTtsErrorText(int statusCode, const QByteArray& body, const QStringList& keys);
// A JSON value as text: strings as they are, whole numbers without a fraction.
QString onlineTtsJsonText(const QJsonValue& value);
