#include "app/service/online_reader_tts_engine.h"

#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

QString onlineTtsJsonText(const QJsonValue& value)
{
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', 15);
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    return {};
}

QString onlineTtsErrorText(int statusCode, const QByteArray& body, const QStringList& keys)
{
    const QString bodyText = QString::fromUtf8(body);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        QJsonObject object = document.object();
        for (const QString& key : keys) {
            if (object.contains(key)) {
                return onlineTtsJsonText(object.value(key));
            }
        }
        return bodyText;
    }
    return bodyText.isEmpty() ? QStringLiteral("HTTP ") + QString::number(statusCode) : bodyText;
}

OnlineReaderTtsEngine::OnlineReaderTtsEngine(Options options, QString filePrefix, int chunkLimit)
    : store_(options.store ? std::move(options.store) : std::make_shared<ReaderTtsSettingsStore>()),
      player_(std::move(options.player)),
      tls_(std::move(options.tlsConfiguration)), filePrefix_(std::move(filePrefix)), chunkLimit_(chunkLimit)
{
}

OnlineReaderTtsEngine::~OnlineReaderTtsEngine()
{
    // The player lets go of the file before the file goes.
    if (player_) {
        player_->stop();
    }
    currentFile_.reset();
}

QStringList OnlineReaderTtsEngine::splitText(const QString& text, int limit)
{
    QStringList chunks;
    QString buffer;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        buffer.append(text.at(i));
        if (text.at(i).isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            buffer.append(text.at(++i));
        }
        if (buffer.size() >= limit) {
            chunks.append(buffer);
            buffer.clear();
        }
    }
    if (!buffer.isEmpty()) {
        chunks.append(buffer);
    }
    return chunks;
}

double OnlineReaderTtsEngine::playerSpeed(double rate)
{
    return rate <= 1.0 ? 1.0 : std::clamp(rate, 1.0, 3.0);
}

QString OnlineReaderTtsEngine::currentFilePath() const
{
    return currentFile_ ? currentFile_->fileName() : QString();
}

ReaderTtsAudioPlayer& OnlineReaderTtsEngine::player()
{
    // Made at first use: an app that never speaks online never starts the media backend.
    if (!player_) {
        player_ = std::make_unique<MediaReaderTtsAudioPlayer>();
    }
    if (!subscribed_) {
        subscribed_ = true;
        QObject::connect(player_.get(), &ReaderTtsAudioPlayer::completed, player_.get(), [this] { onChunkCompleted(); });
        QObject::connect(player_.get(), &ReaderTtsAudioPlayer::failed, player_.get(), [this](const QString& message) {
            if (speaking_) {
                failSpeech(generation_, std::make_exception_ptr(StateError(message)));
            }
        });
    }
    return *player_;
}

QCoro::Task<> OnlineReaderTtsEngine::init(ReaderTtsCallbacks callbacks)
{
    callbacks_ = std::move(callbacks);
    co_return;
}

QCoro::Task<> OnlineReaderTtsEngine::applySettings(ReaderTtsSettings settings)
{
    clearPreloadSlot();
    voice_ = std::move(settings.voice);
    speechRate_ = settings.speechRate;
    co_return;
}

QCoro::Task<> OnlineReaderTtsEngine::speak(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    co_await stopPlayback(false, false);
    const int noted = generation_;
    std::optional<QList<QByteArray>> taken = co_await takePreloaded(trimmed);
    if (noted != generation_) {
        co_return;
    }
    chunks_ = splitText(trimmed, chunkLimit_);
    if (taken && taken->size() != chunks_.size()) {
        taken.reset();
    }
    taken_ = std::move(taken);
    nextIndex_ = 0;
    const int generation = ++generation_;
    speaking_ = true;
    chunkPlaying_ = false;
    if (callbacks_.onStart) {
        callbacks_.onStart();
    }
    co_await playNextChunk(generation, true);
}

QCoro::Task<> OnlineReaderTtsEngine::playNextChunk(int generation, bool propagateError)
{
    if (generation != generation_ || !speaking_) {
        co_return;
    }
    if (nextIndex_ >= chunks_.size()) {
        finishSpeech(generation);
        co_return;
    }
    try {
        const int index = nextIndex_++;
        const QString chunk = chunks_.at(index);
        QByteArray audio;
        if (taken_ && index < taken_->size()) {
            audio = taken_->at(index);
        } else {
            audio = co_await synthesize(chunk);
        }
        if (generation != generation_ || !speaking_) {
            co_return;
        }
        deleteCurrentFile();
        // A private folder and a name nobody can guess or take first.
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch() * 1000);
        auto file = std::make_unique<QTemporaryFile>(QDir(AppPaths::privateTemporaryDir())
                                                         .filePath(filePrefix_ + stamp + QStringLiteral("_XXXXXX.mp3")));
        if (!file->open() || file->write(audio) != audio.size() || !file->flush()) {
            throw StateError(QStringLiteral("Cannot write the speech audio: ") + file->errorString());
        }
        currentFile_ = std::move(file);
        player().setFile(currentFile_->fileName());
        player().setSpeed(playerSpeed(speechRate_));
        chunkPlaying_ = true;
        player().play();
    } catch (...) {
        if (generation == generation_) {
            failSpeech(generation, std::current_exception());
            if (propagateError) {
                throw;
            }
        }
    }
}

void OnlineReaderTtsEngine::onChunkCompleted()
{
    if (!speaking_ || !chunkPlaying_) {
        return;
    }
    chunkPlaying_ = false;
    player().stop();
    deleteCurrentFile();
    launchDetached(playNextChunk(generation_, false), QStringLiteral("speech chunk"));
}

void OnlineReaderTtsEngine::finishSpeech(int generation)
{
    if (generation != generation_ || !speaking_) {
        return;
    }
    speaking_ = false;
    chunkPlaying_ = false;
    chunks_.clear();
    nextIndex_ = 0;
    taken_.reset();
    deleteCurrentFile();
    if (callbacks_.onComplete) {
        callbacks_.onComplete();
    }
}

void OnlineReaderTtsEngine::failSpeech(int generation, std::exception_ptr error)
{
    if (generation != generation_) {
        return;
    }
    speaking_ = false;
    chunkPlaying_ = false;
    if (player_) {
        player_->stop();
    }
    deleteCurrentFile();
    if (callbacks_.onError) {
        callbacks_.onError(std::move(error));
    }
}

QCoro::Task<> OnlineReaderTtsEngine::stopPlayback(bool clearPreload, bool notifyCancel)
{
    const bool wasSpeaking = speaking_ || chunkPlaying_;
    ++generation_;
    speaking_ = false;
    chunkPlaying_ = false;
    chunks_.clear();
    nextIndex_ = 0;
    taken_.reset();
    if (clearPreload) {
        clearPreloadSlot();
    }
    if (player_) {
        player_->stop();
    }
    deleteCurrentFile();
    if (notifyCancel && wasSpeaking && callbacks_.onCancel) {
        callbacks_.onCancel();
    }
    co_return;
}

QCoro::Task<> OnlineReaderTtsEngine::stop()
{
    co_await stopPlayback(true, true);
}

QCoro::Task<> OnlineReaderTtsEngine::pause()
{
    co_await stopPlayback(false, false);
}

QCoro::Task<> OnlineReaderTtsEngine::dispose()
{
    co_await stopPlayback(true, false);
    if (player_) {
        QObject::disconnect(player_.get(), nullptr, player_.get(), nullptr);
    }
}

void OnlineReaderTtsEngine::deleteCurrentFile()
{
    if (currentFile_) {
        currentFile_->remove();
        currentFile_.reset();
    }
}

void OnlineReaderTtsEngine::clearPreloadSlot()
{
    ++preloadGeneration_;
    preloadText_.clear();
    preloadRun_.reset();
    preloadAudio_.reset();
    taken_.reset();
}

QCoro::Task<> OnlineReaderTtsEngine::preload(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        co_return;
    }
    if (trimmed == preloadText_ && (preloadAudio_ || preloadRun_)) {
        if (preloadAudio_) {
            co_return;
        }
        const SharedFuture<void> running = *preloadRun_;
        co_await running;
        co_return;
    }
    const int preloadGeneration = ++preloadGeneration_;
    preloadText_ = trimmed;
    preloadAudio_.reset();
    const SharedFuture<void> run = share(runPreload(this, preloadGeneration, trimmed, splitText(trimmed, chunkLimit_)));
    if (!run.isDone()) {
        preloadRun_ = run;
    }
    co_await run;
}

QCoro::Task<> OnlineReaderTtsEngine::runPreload(OnlineReaderTtsEngine* self, int preloadGeneration, QString text,
                                                QStringList chunks)
{
    QList<QByteArray> audio;
    try {
        for (const QString& chunk : chunks) {
            audio.append(co_await self->synthesize(chunk));
            if (preloadGeneration != self->preloadGeneration_) {
                co_return;
            }
        }
    } catch (...) {
        if (preloadGeneration == self->preloadGeneration_) {
            self->preloadRun_.reset();
        }
        throw;
    }
    if (preloadGeneration == self->preloadGeneration_ && text == self->preloadText_) {
        self->preloadAudio_ = std::move(audio);
    }
    if (preloadGeneration == self->preloadGeneration_) {
        self->preloadRun_.reset();
    }
}

QCoro::Task<std::optional<QList<QByteArray>>> OnlineReaderTtsEngine::takePreloaded(QString text)
{
    std::optional<QList<QByteArray>> none;
    if (text != preloadText_) {
        co_return none;
    }
    if (preloadRun_ && !preloadAudio_) {
        const SharedFuture<void> running = *preloadRun_;
        try {
            co_await running;
        } catch (...) {
            if (text == preloadText_) {
                clearPreloadSlot();
            }
            co_return none;
        }
    }
    if (text != preloadText_) {
        co_return none;
    }
    std::optional<QList<QByteArray>> taken = std::move(preloadAudio_);
    preloadAudio_.reset();
    preloadText_.clear();
    co_return taken;
}
