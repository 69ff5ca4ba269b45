#pragma once

#include "app/model/reader_tts_voice.h"
#include "app/model/tts_media_info.h"
#include "app/service/reader_tts_engine.h"
#include "platform/shared_future.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class CompositeReaderTtsEngine;
class MprisMediaSession;
class TtsMediaHandler;
class ReaderTtsSettingsStore;

// The one owner of speech output, registered once at start-up: the engine list, the
// voices of the chosen engine, the chosen voice and rate, the preview text and the online
// credentials (kept in the secure store only). It speaks one text at a time and tells the
// reading session how each utterance ended. Stale work is told apart by generation
// counters: an operation that finds another value after a wait ends quietly.
class TtsServiceController : public QObject {
    Q_OBJECT
public:
    static constexpr double defaultSpeechRate = 0.5;

    // Reads the stored "ttsSpeechRate" when the settings are open. The engines are made
    // at their first use.
    explicit TtsServiceController(QObject* parent = nullptr);
    TtsServiceController(std::unique_ptr<CompositeReaderTtsEngine> engine, std::shared_ptr<ReaderTtsSettingsStore> store,
                         QObject* parent = nullptr);
    ~TtsServiceController() override;

    // The registered service, registered when missing.
    static TtsServiceController& instance();

    const QList<ReaderTtsEngineOption>& engines() const { return engines_; }
    virtual QList<ReaderTtsVoice> voices() const { return voices_; }
    const QString& selectedEngineId() const { return selectedEngineId_; }
    const std::optional<ReaderTtsVoice>& selectedVoice() const { return selectedVoice_; }
    double speechRate() const { return speechRate_; }
    const QString& previewCustomText() const { return previewCustomText_; }
    ReaderTtsPlaybackState playbackState() const { return playbackState_; }
    const QString& currentText() const { return currentText_; }
    bool isReadingSession() const { return isReadingSession_; }
    const QString& lastError() const { return lastError_; }
    bool enginesLoaded() const { return enginesLoaded_; }
    bool isLoadingVoices() const { return isLoadingVoices_; }
    bool voicesLoaded() const { return voicesLoaded_; }
    const QString& aliyunAppKey() const { return aliyunAppKey_; }
    const QString& aliyunToken() const { return aliyunToken_; }
    const QString& aliyunAccessKeyId() const { return aliyunAccessKeyId_; }
    const QString& aliyunAccessKeySecret() const { return aliyunAccessKeySecret_; }
    const QString& azureApiKey() const { return azureApiKey_; }
    const QString& azureRegion() const { return azureRegion_; }
    bool aliyunTtsConfigured() const;
    bool azureTtsConfigured() const;
    bool isAliyunEngineSelected() const { return selectedEngineId_ == ReaderTtsEngineIds::aliyun(); }
    bool isAzureEngineSelected() const { return selectedEngineId_ == ReaderTtsEngineIds::azure(); }

    // Re-reads rate, preview text, engine id, credentials and the voice. A stored voice
    // that does not read as a voice is dropped and its keys cleared.
    QCoro::Task<> initData();
    // Once per run; concurrent callers share the load.
    QCoro::Task<> refreshEngines();
    QCoro::Task<> loadVoicesIfNeeded();
    // Joins a running load of the same engine; a newer load makes older results stale.
    QCoro::Task<> refreshVoices(bool force = true);
    QCoro::Task<> selectEngine(QString engineId);
    // Takes effect at once; storing and restarting the current text follow.
    void selectVoice(std::optional<ReaderTtsVoice> voice);
    // The same, done once the choice is stored and applied; a failure reaches the caller.
    QCoro::Task<> selectVoiceAndWait(std::optional<ReaderTtsVoice> voice);
    // Not a finite number: 0.5; else held to 0.1..3.0 and rounded to one decimal.
    static double normalizeSpeechRate(double rate);
    // Stores "ttsSpeechRate" with two decimals when the normalised rate differs from the
    // current one by 0.001 or more.
    QCoro::Task<> setSpeechRate(double rate);

    // Never throws: false when nothing was spoken or newer speech came first; the reason
    // of a failure is in `lastError`.
    QCoro::Task<bool> speakText(QString text, bool isReading);
    QCoro::Task<bool> preview(QString text) { return speakText(std::move(text), false); }
    QCoro::Task<> preloadText(QString text);
    QCoro::Task<> pause();
    // Speaks the whole current text again.
    QCoro::Task<> resume();
    // Without `clearSession` a reading session stands paused with its text. A stop that
    // ends a reading session tells `onReadingCancel`, so its driver never waits forever.
    QCoro::Task<> stop(bool clearSession = true);

    QCoro::Task<> setPreviewText(QString text);
    QCoro::Task<> saveAliyunTtsConfig(QString accessKeyId, QString accessKeySecret, QString appKey, QString token);
    QCoro::Task<> saveAzureTtsConfig(QString key, QString region);
    // Releases the engines without waiting.
    void onClose();

    // The system's now-playing item of a reading session; the same data is published once.
    QCoro::Task<> configureMediaSession(QString author, QString chapterTitle, std::optional<QString> coverPath, QString id,
                                        QString title);
    const std::optional<TtsMediaInfo>& mediaInfo() const { return mediaInfo_; }
    // The system media session, started at the first publish; none when it could not start
    // (then nothing is published for the rest of the run).
    TtsMediaHandler* ensureMediaHandler();
    bool mediaHandlerUnavailable() const { return mediaHandlerUnavailable_; }
    // The desktop has no audio session: playback may always begin.
    static bool activateAudioSessionForPlayback() { return true; }

    // Set by the reading session's speech driver before each utterance.
    std::function<QCoro::Task<>()> onReadingUtteranceComplete;
    std::function<void(std::exception_ptr)> onReadingError;
    std::function<void()> onReadingCancel;
    // The system's media commands while a reading session is bound; unset, play resumes or
    // speaks the current text, pause and stop act on the service itself.
    std::function<QCoro::Task<>()> onMediaPlay;
    std::function<QCoro::Task<>()> onMediaPause;
    std::function<QCoro::Task<>()> onMediaStop;
    std::function<QCoro::Task<>()> onMediaSkipNext;
    std::function<QCoro::Task<>()> onMediaSkipPrevious;

signals:
    void changed();

private:
    CompositeReaderTtsEngine& engine();
    ReaderTtsSettingsStore& store();
    QCoro::Task<> ensureInitialized();
    QCoro::Task<> ensureSelectedEngine();
    QCoro::Task<> applyEngineSettings();
    QCoro::Task<> applySettingsIfNeeded();
    QCoro::Task<> syncSelectedEngineWithInstalledEngines();
    QCoro::Task<> clearSelectedVoice();
    QCoro::Task<> loadAliyunTtsConfig();
    void invalidateVoiceLoading();
    void loadVoicesInBackground();
    bool isCurrentVoiceLoading(int generation, const QString& engineId) const;
    QCoro::Task<> restartCurrentText();
    void handleComplete();
    void handleCancel();
    void handleError(std::exception_ptr error, int generation);
    void notifyReadingUtteranceComplete(int generation);
    void syncMediaPlaybackState();
    void updateMediaInfo();
    QCoro::Task<> handleMediaPlay();

    static QCoro::Task<> refreshEnginesRun(TtsServiceController* self);
    static QCoro::Task<> refreshVoicesRun(TtsServiceController* self, int generation, QString engineId);
    static QCoro::Task<> selectVoiceRun(QPointer<TtsServiceController> self, std::optional<ReaderTtsVoice> voice);
    static QCoro::Task<> completionRun(QPointer<TtsServiceController> self, int generation,
                                       std::function<QCoro::Task<>()> callback);

    std::unique_ptr<CompositeReaderTtsEngine> engine_;
    std::shared_ptr<ReaderTtsSettingsStore> store_;

    QList<ReaderTtsEngineOption> engines_;
    QList<ReaderTtsVoice> voices_;
    QString selectedEngineId_;
    std::optional<ReaderTtsVoice> selectedVoice_;
    double speechRate_ = defaultSpeechRate;
    QString previewCustomText_;
    ReaderTtsPlaybackState playbackState_ = ReaderTtsPlaybackState::stopped;
    QString currentText_;
    bool isReadingSession_ = false;
    QString lastError_;
    bool enginesLoaded_ = false;
    bool isLoadingVoices_ = false;
    bool voicesLoaded_ = false;
    QString aliyunAppKey_;
    QString aliyunToken_;
    QString aliyunAccessKeyId_;
    QString aliyunAccessKeySecret_;
    QString azureApiKey_;
    QString azureRegion_;

    bool engineInitialized_ = false;
    QString appliedEngineId_;
    bool settingsDirty_ = true;
    int speechGeneration_ = 0;
    bool suppressNextEngineEvent_ = false;
    bool utteranceCompletionHandled_ = false;
    bool completionNotifyRunning_ = false;
    bool completionNotifyPending_ = false;
    int pendingCompletionGeneration_ = 0;
    int voiceLoadGeneration_ = 0;
    QString voiceLoadingEngineId_;
    std::optional<SharedFuture<void>> voiceLoad_;
    std::optional<SharedFuture<void>> engineLoad_;
    std::optional<SharedFuture<void>> initializing_;
    bool brokenVoiceLogged_ = false;

    std::optional<TtsMediaInfo> mediaInfo_;
    bool mediaHandlerUnavailable_ = false;
    TtsMediaHandler* mediaHandler_ = nullptr;
    MprisMediaSession* mediaSession_ = nullptr;
};
