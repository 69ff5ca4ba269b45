/*
 * Speaks text for reading sessions and for previews through one composite engine, and mirrors the
 * playback state to the system's media controls. Settings go from the store into members; a change
 * marks them dirty, and they reach the engine before the next utterance or at once where a setter
 * applies them. Engine events come back through callbacks that move the playback state and, in a
 * reading session, ask the reader for what follows. Since coroutines overlap, `speechGeneration_`
 * marks the current utterance and `voiceLoadGeneration_` the current voice load; work that wakes
 * up with an older number drops its result.
 */
#include "app/page_controller/tts_service_controller.h"

#include "app/errors/reader_error_text.h"
#include "app/service/main_controller.h"
#include "app/service/composite_reader_tts_engine.h"
#include "app/service/mpris_media_session.h"
#include "app/service/reader_tts_settings_store.h"
#include "app/service/tts_media_handler.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QJsonDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

const QString keySpeechRate = QStringLiteral("ttsSpeechRate");
const QString keyPreviewText = QStringLiteral("ttsPreviewCustomText");
const QString keyEngineId = QStringLiteral("ttsEngineId");
const QString keyVoiceData = QStringLiteral("ttsVoiceData");
// Written and cleared together with the voice data, but initData restores the voice from the data
// alone.
const QString keyVoiceId = QStringLiteral("ttsVoiceId");

// Unreadable text becomes the default rate, and a readable one is still brought into range: "1.26"
// gives 1.3 and "9" gives 3.0.
double parsedSpeechRate(const QString& text)
{
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    return TtsServiceController::normalizeSpeechRate(ok ? value : TtsServiceController::defaultSpeechRate);
}

// Fixed notation with two decimals, so 0.5 is stored as "0.50", which parsedSpeechRate reads back
// as 0.5.
QString speechRateText(double rate)
{
    return QString::number(rate, 'f', 2);
}

// lastError is shown as it stands (voice sheet, preview toast, the reader's error): the
// user reads the message, the log keeps the error's kind.
QString ttsFailureText(std::exception_ptr error)
{
    // The full text, error kind included, goes to the log before the kind is cut off for the user.
    const QString detail = errorText(error);
    debugLog(QStringLiteral("speech"), QStringLiteral("Speech failed: ") + detail);
    return withoutErrorKind(detail);
}

} // namespace

// Passes neither engine nor store; engine() and store() create them on first use.
TtsServiceController::TtsServiceController(QObject* parent) : TtsServiceController(nullptr, nullptr, parent) {}

TtsServiceController::TtsServiceController(std::unique_ptr<CompositeReaderTtsEngine> engine,
                                           std::shared_ptr<ReaderTtsSettingsStore> store, QObject* parent)
    : QObject(parent), engine_(std::move(engine)), store_(std::move(store))
{
    // The cached preference needs no await, so a rate is there before initData has run.
    speechRate_ = parsedSpeechRate(MainController::cachedPreference(keySpeechRate, QStringLiteral("0.5")));
    // Every change republishes the playback state; the last one wins.
    connect(this, &TtsServiceController::changed, this, &TtsServiceController::syncMediaPlaybackState);
}

TtsServiceController::~TtsServiceController() = default;

TtsServiceController& TtsServiceController::instance()
{
    auto& registry = ControllerRegistry::instance();
    if (auto* found = registry.tryFind<TtsServiceController>()) {
        return *found;
    }
    // Ownership moves to the registry; later calls find this same controller there.
    return *registry.put(std::make_unique<TtsServiceController>());
}

// Creates the engine on first use. Code that must not create one, such as onClose, tests `engine_`
// directly.
CompositeReaderTtsEngine& TtsServiceController::engine()
{
    if (!engine_) {
        engine_ = std::make_unique<CompositeReaderTtsEngine>();
    }
    return *engine_;
}

ReaderTtsSettingsStore& TtsServiceController::store()
{
    if (!store_) {
        store_ = std::make_shared<ReaderTtsSettingsStore>();
    }
    return *store_;
}

// The app key is required, together with either a token or the complete access key pair. An app
// key with an id but no secret is not enough, and values of blanks only count as empty.
bool TtsServiceController::aliyunTtsConfigured() const
{
    return !aliyunAppKey_.trimmed().isEmpty() &&
           (!aliyunToken_.trimmed().isEmpty() ||
            (!aliyunAccessKeyId_.trimmed().isEmpty() && !aliyunAccessKeySecret_.trimmed().isEmpty()));
}

bool TtsServiceController::azureTtsConfigured() const
{
    return !azureApiKey_.trimmed().isEmpty() && !azureRegion_.trimmed().isEmpty();
}

// ---- settings ---------------------------------------------------------------------------

QCoro::Task<> TtsServiceController::initData()
{
    speechRate_ = parsedSpeechRate(co_await store().getData(keySpeechRate, QStringLiteral("0.5")));
    previewCustomText_ = co_await store().getData(keyPreviewText, QString());
    // An empty id means no engine has been chosen yet; syncSelectedEngineWithInstalledEngines then
    // picks one from the engine list.
    selectedEngineId_ = co_await store().getData(keyEngineId, QString());
    co_await loadAliyunTtsConfig();
    azureApiKey_ = co_await store().getSecureData(QStringLiteral("azureTtsApiKey"), QString());
    azureRegion_ = co_await store().getSecureData(QStringLiteral("azureTtsRegion"), QString());
    const QString voiceData = co_await store().getData(keyVoiceData, QString());
    if (!voiceData.isEmpty()) {
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(voiceData.toUtf8(), &parseError);
        std::optional<ReaderTtsVoice> restored;
        QString problem;
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            problem = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                    : QStringLiteral("not a JSON object");
        } else {
            // A JSON object can still fail to describe a voice. The exception ends here and
            // becomes `problem`, so it takes the same path as text that is not JSON.
            try {
                restored = ReaderTtsVoice::fromJson(document.object());
            } catch (const std::exception& error) {
                problem = errorText(error);
            }
        }
        if (restored) {
            selectedVoice_ = std::move(restored);
        } else {
            // A broken stored voice must not keep the settings from loading for good.
            if (!brokenVoiceLogged_) {
                // Logged once per controller, however often the settings are loaded.
                brokenVoiceLogged_ = true;
                debugLog(QStringLiteral("speech"), QStringLiteral("Stored voice dropped: ") + problem);
            }
            selectedVoice_.reset();
            // Both keys are blanked so that the next load does not meet the broken voice again.
            co_await store().putData(keyVoiceId, QString());
            co_await store().putData(keyVoiceData, QString());
        }
    }
    // The loaded rate and voice are only in members so far; the flag makes applySettingsIfNeeded
    // pass them to the engine.
    settingsDirty_ = true;
    emit changed();
}

// Fills the four members without a signal; both callers mark the settings dirty and emit
// afterwards.
QCoro::Task<> TtsServiceController::loadAliyunTtsConfig()
{
    aliyunAppKey_ = co_await store().getSecureData(QStringLiteral("aliyunTtsAppKey"), QString());
    aliyunToken_ = co_await store().getSecureData(QStringLiteral("aliyunTtsToken"), QString());
    aliyunAccessKeyId_ = co_await store().getSecureData(QStringLiteral("aliyunTtsAccessKeyId"), QString());
    aliyunAccessKeySecret_ = co_await store().getSecureData(QStringLiteral("aliyunTtsAccessKeySecret"), QString());
}

QCoro::Task<> TtsServiceController::setPreviewText(QString text)
{
    previewCustomText_ = text;
    co_await store().putData(keyPreviewText, text);
    emit changed();
}

QCoro::Task<> TtsServiceController::saveAliyunTtsConfig(QString accessKeyId, QString accessKeySecret, QString appKey,
                                                        QString token)
{
    const QString trimmedAppKey = appKey.trimmed();
    const QString trimmedToken = token.trimmed();
    const QString trimmedId = accessKeyId.trimmed();
    const QString trimmedSecret = accessKeySecret.trimmed();
    co_await store().putSecureData(QStringLiteral("aliyunTtsAppKey"), trimmedAppKey);
    co_await store().putSecureData(QStringLiteral("aliyunTtsToken"), trimmedToken);
    co_await store().putSecureData(QStringLiteral("aliyunTtsAccessKeyId"), trimmedId);
    co_await store().putSecureData(QStringLiteral("aliyunTtsAccessKeySecret"), trimmedSecret);
    if (trimmedToken.isEmpty()) {
        // Without a token its stored expiry time has no meaning and is set back to 0.
        co_await store().putSecureData(QStringLiteral("aliyunTtsTokenExpireTime"), QStringLiteral("0"));
    }
    // The members are read back from the store, so they hold what the next start would load.
    co_await loadAliyunTtsConfig();
    settingsDirty_ = true;
    emit changed();
}

QCoro::Task<> TtsServiceController::saveAzureTtsConfig(QString key, QString region)
{
    const QString trimmedKey = key.trimmed();
    // " EastUS " is kept as "eastus".
    const QString trimmedRegion = region.trimmed().toLower();
    co_await store().putSecureData(QStringLiteral("azureTtsApiKey"), trimmedKey);
    co_await store().putSecureData(QStringLiteral("azureTtsRegion"), trimmedRegion);
    azureApiKey_ = trimmedKey;
    azureRegion_ = trimmedRegion;
    settingsDirty_ = true;
    // While another engine is selected, its voice and voice list do not depend on this key and
    // stay as they are.
    if (!isAzureEngineSelected()) {
        emit changed();
        co_return;
    }
    // The voice and the list were obtained with the former key. All members are reset before the
    // signal, so views see an empty list that is loading, not the old voices.
    selectedVoice_.reset();
    voices_.clear();
    isLoadingVoices_ = true;
    voicesLoaded_ = false;
    // Must come before the new load is queued: a load still running with the former key would
    // otherwise be joined and its voices accepted.
    invalidateVoiceLoading();
    emit changed();
    loadVoicesInBackground();
    co_await store().putData(keyVoiceId, QString());
    co_await store().putData(keyVoiceData, QString());
}

// ---- engine -----------------------------------------------------------------------------

QCoro::Task<> TtsServiceController::ensureInitialized()
{
    if (engineInitialized_) {
        co_return;
    }
    // The first caller starts the engine and the others wait for that same start, so the callbacks
    // are handed over once.
    if (!initializing_) {
        ReaderTtsCallbacks callbacks;
        // The engine keeps the callbacks, so they hold a guarded pointer and do nothing once the
        // controller is gone.
        QPointer<TtsServiceController> self(this);
        callbacks.onStart = [self] {
            if (self) {
                self->playbackState_ = ReaderTtsPlaybackState::playing;
                emit self->changed();
            }
        };
        callbacks.onComplete = [self] {
            if (self) {
                self->handleComplete();
            }
        };
        callbacks.onCancel = [self] {
            if (self) {
                self->handleCancel();
            }
        };
        callbacks.onError = [self](std::exception_ptr error) {
            if (self) {
                // The engine names no utterance, so its error is charged to the current generation
                // and passes the check in handleError.
                self->handleError(std::move(error), self->speechGeneration_);
            }
        };
        initializing_ = share(engine().init(std::move(callbacks)));
    }
    const SharedFuture<void> running = *initializing_;
    co_await running;
    engineInitialized_ = true;
}

// Brings the engine in line with `selectedEngineId_`. It returns at once when nothing is selected
// or the selection is already applied, so callers can run it before each use.
QCoro::Task<> TtsServiceController::ensureSelectedEngine()
{
    if (selectedEngineId_.isEmpty() || selectedEngineId_ == appliedEngineId_) {
        co_return;
    }
    // The selection can change during the await, so the id being applied is kept apart from the
    // member.
    const QString id = selectedEngineId_;
    co_await engine().selectEngine(id);
    if (selectedEngineId_ == id) {
        appliedEngineId_ = id;
        // The engine just selected has not been given the voice and rate yet.
        settingsDirty_ = true;
    } else {
        // Another engine was chosen meanwhile. With no applied id, the next call selects again
        // instead of trusting this outdated result.
        appliedEngineId_.clear();
    }
}

// The order matters: the engine must be started, then the right one selected, before voice and
// rate are sent to it.
QCoro::Task<> TtsServiceController::applyEngineSettings()
{
    co_await ensureInitialized();
    co_await ensureSelectedEngine();
    // Named first: g++ 12 destroys temporaries of a co_await expression twice.
    ReaderTtsSettings settings{selectedVoice_, speechRate_};
    co_await engine().applySettings(std::move(settings));
    // Cleared only after success, which also covers the mark set by ensureSelectedEngine. If a
    // step throws, the flag stays up and the next utterance tries again.
    settingsDirty_ = false;
}

QCoro::Task<> TtsServiceController::applySettingsIfNeeded()
{
    if (settingsDirty_) {
        co_await applyEngineSettings();
    }
}

QCoro::Task<> TtsServiceController::refreshEngines()
{
    // Set after a failed listing as well as a successful one, so later calls return here without
    // asking the engine again.
    if (enginesLoaded_) {
        co_return;
    }
    if (!engineLoad_) {
        const SharedFuture<void> run = share(refreshEnginesRun(this));
        // The run can finish before share returns, and it has then already reset `engineLoad_`.
        // Storing it now would leave a finished run behind as if it were in progress. Awaiting it
        // still passes its failure to the caller.
        if (run.isDone()) {
            co_await run;
            co_return;
        }
        engineLoad_ = run;
    }
    // The run resets `engineLoad_` when it ends, so each waiter holds its own copy.
    const SharedFuture<void> running = *engineLoad_;
    co_await running;
}

QCoro::Task<> TtsServiceController::refreshEnginesRun(TtsServiceController* self)
{
    try {
        co_await self->ensureInitialized();
        emit self->changed();
        self->engines_ = co_await self->engine().getEngines();
        co_await self->syncSelectedEngineWithInstalledEngines();
    } catch (...) {
        self->lastError_ = ttsFailureText(std::current_exception());
        // Marked as loaded and no longer running before the signal, so a view that reacts to
        // `changed` sees the final state.
        self->enginesLoaded_ = true;
        self->engineLoad_.reset();
        emit self->changed();
        // Passes the failure on to every caller that waits for this run.
        throw;
    }
    self->lastError_.clear();
    self->enginesLoaded_ = true;
    self->engineLoad_.reset();
    emit self->changed();
}

// Makes the selected engine one that exists. With a stored "a" and the engines "b" and "c", where
// "c" is the default, "c" is selected and stored and the voice of "a" is dropped. Without a
// default the first in the list is taken.
QCoro::Task<> TtsServiceController::syncSelectedEngineWithInstalledEngines()
{
    if (engines_.isEmpty()) {
        // Only the member is cleared; the stored id stays for a time when engines are listed
        // again.
        selectedEngineId_.clear();
        co_return;
    }
    const bool listed = std::any_of(engines_.cbegin(), engines_.cend(),
                                    [this](const ReaderTtsEngineOption& option) { return option.id == selectedEngineId_; });
    if (selectedEngineId_.isEmpty() || !listed) {
        const auto fallback = std::find_if(engines_.cbegin(), engines_.cend(),
                                           [](const ReaderTtsEngineOption& option) { return option.isDefault; });
        const QString previous = selectedEngineId_;
        selectedEngineId_ = fallback != engines_.cend() ? fallback->id : engines_.first().id;
        co_await store().putData(keyEngineId, selectedEngineId_);
        // A voice belongs to its engine, so it goes when the engine is replaced. If no engine had
        // been chosen before, a restored voice is kept.
        if (!previous.isEmpty() && previous != selectedEngineId_) {
            co_await clearSelectedVoice();
        }
    }
    co_await ensureSelectedEngine();
}

QCoro::Task<> TtsServiceController::clearSelectedVoice()
{
    selectedVoice_.reset();
    co_await store().putData(keyVoiceId, QString());
    co_await store().putData(keyVoiceData, QString());
}

// ---- voices -----------------------------------------------------------------------------

QCoro::Task<> TtsServiceController::loadVoicesIfNeeded()
{
    // The engines come first, since listing them can change the selected engine and the voices are
    // loaded for that one.
    co_await refreshEngines();
    co_await refreshVoices(false);
}

QCoro::Task<> TtsServiceController::refreshVoices(bool force)
{
    // An empty list does not count as loaded, so it is asked for again even without `force`.
    if (!force && voicesLoaded_ && !voices_.isEmpty()) {
        co_return;
    }
    // A running load is joined only if it is for the engine selected now. Otherwise a new
    // generation starts and the older load finds itself outdated.
    if (!voiceLoad_ || voiceLoadingEngineId_ != selectedEngineId_) {
        const int generation = ++voiceLoadGeneration_;
        voiceLoadingEngineId_ = selectedEngineId_;
        const SharedFuture<void> run = share(refreshVoicesRun(this, generation, selectedEngineId_));
        // As in refreshEngines, a run that is already done is awaited but not stored.
        if (run.isDone()) {
            co_await run;
            co_return;
        }
        voiceLoad_ = run;
    }
    const SharedFuture<void> running = *voiceLoad_;
    co_await running;
}

bool TtsServiceController::isCurrentVoiceLoading(int generation, const QString& engineId) const
{
    // The id is checked as well because syncSelectedEngineWithInstalledEngines can change the
    // engine without raising the generation.
    return voiceLoadGeneration_ == generation && selectedEngineId_ == engineId;
}

QCoro::Task<> TtsServiceController::refreshVoicesRun(TtsServiceController* self, int generation, QString engineId)
{
    co_await self->ensureInitialized();
    // Checked after each await, since the user can pick another engine or save a new key in
    // between.
    if (!self->isCurrentVoiceLoading(generation, engineId)) {
        co_return;
    }
    co_await self->ensureSelectedEngine();
    if (!self->isCurrentVoiceLoading(generation, engineId)) {
        co_return;
    }
    self->isLoadingVoices_ = true;
    emit self->changed();
    // The failure is held back until the loading state has been ended below, and then rethrown.
    std::exception_ptr failure;
    try {
        QList<ReaderTtsVoice> list = co_await self->engine().getVoices();
        if (self->isCurrentVoiceLoading(generation, engineId)) {
            if (self->selectedVoice_) {
                const QString id = self->selectedVoice_->id;
                // The selected voice is replaced by the engine's own entry with the same id, which
                // can carry newer details than the stored copy. A voice missing from the list
                // stays selected.
                const auto found = std::find_if(list.cbegin(), list.cend(), [&id](const ReaderTtsVoice& v) { return v.id == id; });
                if (found != list.cend()) {
                    self->selectedVoice_ = *found;
                }
            }
            self->voices_ = std::move(list);
            self->lastError_.clear();
            self->voicesLoaded_ = true;
        }
    } catch (...) {
        // The failure of an outdated load is dropped: it says nothing about the engine selected
        // now.
        if (self->isCurrentVoiceLoading(generation, engineId)) {
            self->lastError_ = ttsFailureText(std::current_exception());
            self->voicesLoaded_ = true;
            failure = std::current_exception();
        }
    }
    // Only the generation counts here. If the engine changed without a new load, this run must
    // still lower the flag it raised; if a newer load exists, these members belong to that one.
    if (self->voiceLoadGeneration_ == generation) {
        self->isLoadingVoices_ = false;
        self->voiceLoad_.reset();
        self->voiceLoadingEngineId_.clear();
        emit self->changed();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TtsServiceController::invalidateVoiceLoading()
{
    // The running coroutine is not cancelled; the new number only makes it discard its result.
    // With `voiceLoad_` empty, the next refreshVoices starts afresh.
    ++voiceLoadGeneration_;
    voiceLoad_.reset();
    voiceLoadingEngineId_.clear();
}

void TtsServiceController::loadVoicesInBackground()
{
    QPointer<TtsServiceController> self(this);
    // Starts from the event loop, after the caller has finished its current synchronous steps.
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        // Its failure is already in lastError.
        launchDetached(
            [](QPointer<TtsServiceController> controller) -> QCoro::Task<> {
                // The controller is passed as a parameter, which the coroutine frame copies. A
                // capture would live in the temporary lambda and be gone after the first
                // suspension.
                try {
                    co_await controller->refreshVoices(true);
                } catch (...) {
                }
            }(self),
            QStringLiteral("speech voices"));
    });
}

QCoro::Task<> TtsServiceController::selectEngine(QString engineId)
{
    if (engineId == selectedEngineId_) {
        co_return;
    }
    // Stopped while the old engine is still the selected one.
    if (playbackState_ == ReaderTtsPlaybackState::playing || playbackState_ == ReaderTtsPlaybackState::paused) {
        co_await stop();
    }
    selectedEngineId_ = engineId;
    // Makes ensureSelectedEngine select again even if the new id equals the one applied last.
    appliedEngineId_.clear();
    voices_.clear();
    // Raised before the load begins, so the signal below already shows loading instead of an empty
    // list.
    isLoadingVoices_ = true;
    voicesLoaded_ = false;
    selectedVoice_.reset();
    settingsDirty_ = true;
    invalidateVoiceLoading();
    emit changed();
    loadVoicesInBackground();
    co_await store().putData(keyVoiceId, QString());
    co_await store().putData(keyVoiceData, QString());
    // Another engine can have been chosen during the writes; only the latest choice is stored.
    if (selectedEngineId_ == engineId) {
        co_await store().putData(keyEngineId, engineId);
    }
}

// The choice is visible at once, while storing it and passing it to the engine go on in the
// background. No value clears the choice.
void TtsServiceController::selectVoice(std::optional<ReaderTtsVoice> voice)
{
    selectedVoice_ = voice;
    settingsDirty_ = true;
    emit changed();
    launchDetached(selectVoiceRun(QPointer<TtsServiceController>(this), std::move(voice)), QStringLiteral("speech voice"));
}

// Does the same as selectVoice, but the caller waits and receives any failure.
QCoro::Task<> TtsServiceController::selectVoiceAndWait(std::optional<ReaderTtsVoice> voice)
{
    selectedVoice_ = voice;
    settingsDirty_ = true;
    emit changed();
    co_await selectVoiceRun(QPointer<TtsServiceController>(this), std::move(voice));
}

// Static with a guarded pointer, because the detached run can outlive the controller; the pointer
// is tested after each store write.
QCoro::Task<> TtsServiceController::selectVoiceRun(QPointer<TtsServiceController> self, std::optional<ReaderTtsVoice> voice)
{
    const QString id = voice ? voice->id : QString();
    const QString data = voice ? QString::fromUtf8(QJsonDocument(voice->toJson()).toJson(QJsonDocument::Compact)) : QString();
    co_await self->store().putData(keyVoiceId, id);
    if (!self) {
        co_return;
    }
    co_await self->store().putData(keyVoiceData, data);
    if (!self) {
        co_return;
    }
    // A running utterance is begun again so that the new voice is heard now. When paused or
    // stopped, the engine only gets the settings, and the next speakText uses them.
    if (self->playbackState_ == ReaderTtsPlaybackState::playing && !self->currentText_.trimmed().isEmpty()) {
        co_await self->restartCurrentText();
    } else {
        co_await self->applyEngineSettings();
    }
    if (self) {
        emit self->changed();
    }
}

// ---- rate -------------------------------------------------------------------------------

double TtsServiceController::normalizeSpeechRate(double rate)
{
    // A NaN fails every comparison, so clamp could not bring it into range.
    if (!std::isfinite(rate)) {
        return defaultSpeechRate;
    }
    // Limits to 0.1 to 3.0 and rounds to one decimal: 1.26 gives 1.3, 0.04 gives 0.1 and 7 gives
    // 3.0.
    return std::round(std::clamp(rate, 0.1, 3.0) * 10.0) / 10.0;
}

QCoro::Task<> TtsServiceController::setSpeechRate(double rate)
{
    const double normalized = normalizeSpeechRate(rate);
    // Compared after rounding, so a slider moving from 1.3 to 1.26 neither stores anything nor
    // restarts the speech.
    if (std::abs(normalized - speechRate_) < 0.001) {
        co_return;
    }
    speechRate_ = normalized;
    settingsDirty_ = true;
    emit changed();
    const QString stored = speechRateText(normalized);
    co_await store().putData(keySpeechRate, stored);
    if (playbackState_ == ReaderTtsPlaybackState::playing && !currentText_.trimmed().isEmpty()) {
        co_await restartCurrentText();
    } else {
        co_await applyEngineSettings();
    }
    emit changed();
}

// ---- speaking ---------------------------------------------------------------------------

QCoro::Task<bool> TtsServiceController::speakText(QString text, bool isReading)
{
    // Stays 0 until this call owns an utterance, which tells the catch block how far it got.
    int generation = 0;
    try {
        co_await ensureInitialized();
        // Without a voice or text the call ends with false and no error, and a running utterance
        // is left alone.
        if (!selectedVoice_) {
            co_return false;
        }
        const QString trimmed = text.trimmed();
        if (trimmed.isEmpty()) {
            co_return false;
        }
        // From here on an earlier speakText or restart that is still waiting finds itself replaced
        // and gives up.
        generation = ++speechGeneration_;
        isReadingSession_ = isReading;
        utteranceCompletionHandled_ = false;
        // A pause or stop may have left this flag up without an event to use it; it would then
        // swallow the end of the new utterance.
        suppressNextEngineEvent_ = false;
        currentText_ = trimmed;
        playbackState_ = ReaderTtsPlaybackState::playing;
        lastError_.clear();
        emit changed();
        co_await applySettingsIfNeeded();
        // A pause, a stop or another text may have come during the await; the outdated text must
        // not reach the engine.
        if (speechGeneration_ != generation) {
            co_return false;
        }
        co_await engine().speak(trimmed);
        if (speechGeneration_ != generation) {
            co_return false;
        }
    } catch (...) {
        // The error came before an utterance was begun, so only the message is set. handleError
        // would also stop playback and end the reading session.
        if (generation == 0) {
            lastError_ = ttsFailureText(std::current_exception());
            emit changed();
        } else {
            handleError(std::current_exception(), generation);
        }
        co_return false;
    }
    co_return true;
}

QCoro::Task<> TtsServiceController::preloadText(QString text)
{
    co_await ensureInitialized();
    // Previews are single texts, so only a reading session prepares its next one.
    if (!selectedVoice_ || !isReadingSession_ || text.trimmed().isEmpty()) {
        co_return;
    }
    // Applied first, so the text is prepared with the voice and rate that will speak it.
    co_await applySettingsIfNeeded();
    const QString trimmed = text.trimmed();
    co_await engine().preload(trimmed);
}

QCoro::Task<> TtsServiceController::pause()
{
    if (playbackState_ != ReaderTtsPlaybackState::playing) {
        co_return;
    }
    // Makes a waiting speakText return false and invalidates a completion that has not been
    // delivered yet.
    ++speechGeneration_;
    completionNotifyPending_ = false;
    pendingCompletionGeneration_ = 0;
    // The engine may report the interruption as an event of its own; one such event is swallowed,
    // so it does not look like the end of the text.
    suppressNextEngineEvent_ = true;
    co_await engine().pause();
    playbackState_ = ReaderTtsPlaybackState::paused;
    emit changed();
}

QCoro::Task<> TtsServiceController::resume()
{
    if (playbackState_ != ReaderTtsPlaybackState::paused || currentText_.isEmpty()) {
        co_return;
    }
    // Speaks the whole current text again as a new utterance, from its beginning.
    co_await speakText(currentText_, isReadingSession_);
}

QCoro::Task<> TtsServiceController::stop(bool clearSession)
{
    ++speechGeneration_;
    completionNotifyPending_ = false;
    pendingCompletionGeneration_ = 0;
    suppressNextEngineEvent_ = true;
    // Noted before the await and before the session flag is cleared below.
    const bool endsReading = clearSession && isReadingSession_;
    co_await engine().stop();
    // A reading session that is kept counts as paused, so resume can take it up again. A preview
    // or a cleared session is stopped.
    playbackState_ = clearSession || !isReadingSession_ ? ReaderTtsPlaybackState::stopped : ReaderTtsPlaybackState::paused;
    if (clearSession) {
        isReadingSession_ = false;
        currentText_.clear();
    }
    // The engine's own cancel event is suppressed above, so the reader is told here.
    if (endsReading && onReadingCancel) {
        onReadingCancel();
    }
    emit changed();
}

// Lets a new voice or rate take effect on the text being spoken, by stopping it and speaking it
// again from the start in the same session.
QCoro::Task<> TtsServiceController::restartCurrentText()
{
    const QString text = currentText_.trimmed();
    if (text.isEmpty()) {
        co_await applyEngineSettings();
        co_return;
    }
    const bool reading = isReadingSession_;
    const int generation = ++speechGeneration_;
    suppressNextEngineEvent_ = true;
    co_await engine().stop();
    // Lowered again even if the stop raised no event; otherwise the first completion or cancel of
    // the restarted text would be lost.
    suppressNextEngineEvent_ = false;
    utteranceCompletionHandled_ = false;
    isReadingSession_ = reading;
    currentText_ = text;
    playbackState_ = ReaderTtsPlaybackState::playing;
    lastError_.clear();
    emit changed();
    try {
        co_await applyEngineSettings();
        if (speechGeneration_ != generation) {
            co_return;
        }
        co_await engine().speak(text);
    } catch (...) {
        handleError(std::current_exception(), generation);
    }
}

// ---- engine events ----------------------------------------------------------------------

void TtsServiceController::handleComplete()
{
    // The flag covers one event: the first completion or cancel after a pause or stop uses it up.
    if (suppressNextEngineEvent_) {
        suppressNextEngineEvent_ = false;
        return;
    }
    if (!isReadingSession_) {
        playbackState_ = ReaderTtsPlaybackState::stopped;
        emit changed();
        return;
    }
    // An utterance is completed once, even if the engine reports it twice. speakText and
    // restartCurrentText lower the flag for the next one.
    if (utteranceCompletionHandled_) {
        return;
    }
    utteranceCompletionHandled_ = true;
    // Between two utterances of a session the state stays playing, so the media controls do not
    // show a stop after each text.
    playbackState_ = ReaderTtsPlaybackState::playing;
    emit changed();
    notifyReadingUtteranceComplete(speechGeneration_);
}

void TtsServiceController::handleCancel()
{
    if (suppressNextEngineEvent_) {
        suppressNextEngineEvent_ = false;
        return;
    }
    // An unsuppressed cancel did not come from pause or stop here, so the reader must hear of it.
    if (isReadingSession_ && onReadingCancel) {
        onReadingCancel();
    }
    playbackState_ = ReaderTtsPlaybackState::stopped;
    emit changed();
}

void TtsServiceController::handleError(std::exception_ptr error, int generation)
{
    // The error belongs to an utterance that has been stopped or replaced, so it must not end the
    // current one.
    if (generation != speechGeneration_) {
        return;
    }
    // Called before the state is reset, while the session is still marked as reading.
    if (isReadingSession_ && onReadingError) {
        onReadingError(error ? error : std::make_exception_ptr(StateError(QStringLiteral("Speech failed"))));
    }
    // Coroutines still waiting on this utterance give up, and a late error of theirs is dropped by
    // the check above.
    ++speechGeneration_;
    completionNotifyPending_ = false;
    pendingCompletionGeneration_ = 0;
    lastError_ = error ? ttsFailureText(error) : QStringLiteral("Speech failed");
    playbackState_ = ReaderTtsPlaybackState::stopped;
    isReadingSession_ = false;
    emit changed();
}

void TtsServiceController::notifyReadingUtteranceComplete(int generation)
{
    std::function<QCoro::Task<>()> callback = onReadingUtteranceComplete;
    // One notification runs at a time. The reader's callback can still be running when the text it
    // started is already finished; that completion is noted here and delivered by completionRun.
    // There is one slot, so the latest generation wins.
    if (completionNotifyRunning_) {
        completionNotifyPending_ = true;
        pendingCompletionGeneration_ = generation;
        return;
    }
    completionNotifyRunning_ = true;
    // Outside the engine's callback: the next utterance never starts inside it.
    QPointer<TtsServiceController> self(this);
    QTimer::singleShot(0, this, [self, generation, callback = std::move(callback)] {
        launchDetached(completionRun(self, generation, callback), QStringLiteral("speech completion"));
    });
}

QCoro::Task<> TtsServiceController::completionRun(QPointer<TtsServiceController> self, int generation,
                                                  std::function<QCoro::Task<>()> callback)
{
    if (!self) {
        co_return;
    }
    // A stop or a new text between the engine's event and this run changes the generation, and the
    // reader is then not asked to go on.
    if (self->speechGeneration_ == generation && self->isReadingSession_ && callback) {
        try {
            co_await callback();
        } catch (...) {
            if (self) {
                // If the callback has already begun another utterance, the generation no longer
                // matches and handleError ignores the failure.
                self->handleError(std::current_exception(), generation);
            }
        }
    }
    if (!self) {
        co_return;
    }
    self->completionNotifyRunning_ = false;
    // Say generation 5 ends, the callback speaks generation 6, and 6 ends before the callback
    // returns. The noted 6 equals the current generation, so the reader is notified again for 6.
    // Had a stop raised it to 7, the note would not be delivered.
    if (self->completionNotifyPending_ && self->pendingCompletionGeneration_ == self->speechGeneration_ &&
        self->isReadingSession_) {
        const int pending = self->pendingCompletionGeneration_;
        // Emptied before the new notification, which can run into a further completion and needs
        // the slot.
        self->completionNotifyPending_ = false;
        self->pendingCompletionGeneration_ = 0;
        self->notifyReadingUtteranceComplete(pending);
    } else if (self->speechGeneration_ != generation || !self->isReadingSession_) {
        self->completionNotifyPending_ = false;
        self->pendingCompletionGeneration_ = 0;
    }
}

// ---- media session ----------------------------------------------------------------------

TtsMediaHandler* TtsServiceController::ensureMediaHandler()
{
    // A media session that failed to start is not tried again by this controller; speech goes on
    // without media controls.
    if (mediaHandlerUnavailable_) {
        return nullptr;
    }
    if (mediaHandler_) {
        return mediaHandler_;
    }
    auto* handler = new TtsMediaHandler(this);
    auto* session = new MprisMediaSession(*handler, this);
    if (!session->start()) {
        // The session was built on the handler, so it is deleted first.
        delete session;
        delete handler;
        mediaHandlerUnavailable_ = true;
        return nullptr;
    }
    QPointer<TtsServiceController> self(this);
    // Each reads the bound callback at the moment of the command.
    handler->onPlay = [self]() -> QCoro::Task<> {
        if (self) {
            co_await self->handleMediaPlay();
        }
    };
    handler->onPause = [self]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        // Copied before the await, so the callable stays alive even if the reader replaces or
        // clears the member while it runs.
        std::function<QCoro::Task<>()> bound = self->onMediaPause;
        if (bound) {
            co_await bound();
        } else {
            co_await self->pause();
        }
    };
    handler->onStop = [self]() -> QCoro::Task<> {
        if (!self) {
            co_return;
        }
        std::function<QCoro::Task<>()> bound = self->onMediaStop;
        if (bound) {
            co_await bound();
        } else {
            // Without a bound callback, stop ends the whole session and clears the text, while
            // pause above keeps both.
            co_await self->stop(true);
        }
    };
    handler->onSkipToNext = [self]() -> QCoro::Task<> {
        // Skipping needs the reader's knowledge of the text, so without a bound callback it does
        // nothing.
        std::function<QCoro::Task<>()> bound = self ? self->onMediaSkipNext : nullptr;
        if (bound) {
            co_await bound();
        }
    };
    handler->onSkipToPrevious = [self]() -> QCoro::Task<> {
        std::function<QCoro::Task<>()> bound = self ? self->onMediaSkipPrevious : nullptr;
        if (bound) {
            co_await bound();
        }
    };
    // Stored only after a successful start, so a handler found in the member is ready for use.
    mediaHandler_ = handler;
    mediaSession_ = session;
    return handler;
}

void TtsServiceController::syncMediaPlaybackState()
{
    // Started lazily, by the first speech or the first media item.
    if (!mediaHandler_ && playbackState_ == ReaderTtsPlaybackState::stopped && !mediaInfo_) {
        return;
    }
    TtsMediaHandler* handler = ensureMediaHandler();
    if (!handler) {
        return;
    }
    // An idle handler is given the media item again before it learns that speech has begun, so the
    // state does not appear without its title.
    if (handler->playbackState().idle && playbackState_ != ReaderTtsPlaybackState::stopped && mediaInfo_) {
        handler->updateMediaInfo(*mediaInfo_);
    }
    handler->updatePlaybackState(playbackState_, speechRate_);
}

void TtsServiceController::updateMediaInfo()
{
    // Without an item there is nothing to show, and no media session is started for it.
    if (!mediaInfo_) {
        return;
    }
    if (TtsMediaHandler* handler = ensureMediaHandler()) {
        handler->updateMediaInfo(*mediaInfo_);
    }
}

QCoro::Task<> TtsServiceController::configureMediaSession(QString author, QString chapterTitle,
                                                          std::optional<QString> coverPath, QString id, QString title)
{
    // The fields are filled by position, in another order than the parameters. Four of them are
    // strings, so a swap would still compile.
    TtsMediaInfo info{std::move(id), std::move(title), std::move(author), std::move(chapterTitle), std::move(coverPath)};
    // The same item again, for example on each text of one chapter, is not published a second
    // time.
    if (mediaInfo_ && *mediaInfo_ == info) {
        co_return;
    }
    mediaInfo_ = std::move(info);
    updateMediaInfo();
}

QCoro::Task<> TtsServiceController::handleMediaPlay()
{
    // The reader's callback takes precedence. Otherwise a paused text is resumed, and any other
    // remaining text, such as a finished preview, is spoken again.
    std::function<QCoro::Task<>()> bound = onMediaPlay;
    if (bound) {
        co_await bound();
        co_return;
    }
    if (playbackState_ == ReaderTtsPlaybackState::paused) {
        co_await resume();
        co_return;
    }
    if (!currentText_.trimmed().isEmpty()) {
        const QString text = currentText_;
        const bool reading = isReadingSession_;
        co_await speakText(text, reading);
    }
}

void TtsServiceController::onClose()
{
    // Tests the member instead of calling engine(), which would create an engine only to dispose
    // of it. The disposal is not awaited.
    if (engine_) {
        launchDetached(engine_->dispose(), QStringLiteral("speech engines"));
    }
}
