/*
 * Supplies a silent speech engine whose behaviour a test sets through public fields: flags make
 * chosen calls fail, and a completer can hold the voice list back. The callbacks received by init
 * are kept, so stop() can report a cancel and complete() the end of an utterance. The speaking
 * flag ties speak, stop and complete together.
 */
#pragma once

#include "app/service/reader_tts_engine.h"
#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QStringList>

// An engine that records its calls; a test raises its callbacks and can hold getVoices.
class FakeReaderTtsEngine : public ReaderTtsEngine {
public:
    explicit FakeReaderTtsEngine(QString id, bool isDefault = false) : id_(std::move(id)), isDefault_(isDefault) {}

    // In call order, with the text after a colon for speech and preloads, such as "speak:hi".
    // Listing the engines leaves no entry.
    QStringList calls;
    ReaderTtsCallbacks callbacks;
    // Empty until settings are applied, which tells "never applied" from default values.
    std::optional<ReaderTtsSettings> settings;
    QList<ReaderTtsVoice> voices;
    std::optional<Completer<void>> holdVoices;
    bool failEngines = false;
    bool failVoices = false;
    bool failInit = false;
    std::optional<QString> failSpeak;
    bool speaking = false;

    QCoro::Task<> init(ReaderTtsCallbacks value) override
    {
        calls.append(QStringLiteral("init"));
        callbacks = std::move(value);
        // Thrown after the call is recorded and the callbacks are stored, so both can be checked
        // for an engine that failed to start.
        if (failInit) {
            throw StateError(QStringLiteral("no engine"));
        }
        co_return;
    }
    QCoro::Task<> applySettings(ReaderTtsSettings value) override
    {
        calls.append(QStringLiteral("apply"));
        settings = std::move(value);
        co_return;
    }
    QCoro::Task<QList<ReaderTtsEngineOption>> getEngines() override
    {
        if (failEngines) {
            throw StateError(QStringLiteral("cannot list"));
        }
        QList<ReaderTtsEngineOption> options;
        options.append(ReaderTtsEngineOption{id_, id_, isDefault_});
        co_return options;
    }
    QCoro::Task<QList<ReaderTtsVoice>> getVoices() override
    {
        calls.append(QStringLiteral("voices"));
        if (holdVoices) {
            // Held in a local so that the future lives on in the coroutine while it is suspended.
            const SharedFuture<void> wait = holdVoices->future();
            co_await wait;
        }
        // Read after the wait, so a test can still choose the failure while the call is held.
        if (failVoices) {
            throw StateError(QStringLiteral("voice list unreachable"));
        }
        QList<ReaderTtsVoice> result = voices;
        co_return result;
    }
    QCoro::Task<> speak(QString text) override
    {
        calls.append(QStringLiteral("speak:") + text);
        // A failed speak leaves the speaking flag as it was, so it does not itself give a later
        // stop anything to cancel.
        if (failSpeak) {
            throw StateError(*failSpeak);
        }
        speaking = true;
        co_return;
    }
    QCoro::Task<> preload(QString text) override
    {
        calls.append(QStringLiteral("preload:") + text);
        co_return;
    }
    QCoro::Task<> pause() override
    {
        calls.append(QStringLiteral("pause"));
        co_return;
    }
    // Cancels what it speaks, as the online engines do.
    QCoro::Task<> stop() override
    {
        calls.append(QStringLiteral("stop"));
        if (speaking) {
            // Cleared before the callback, so a stop made from inside it, or a second one later,
            // reports no further cancel.
            speaking = false;
            if (callbacks.onCancel) {
                callbacks.onCancel();
            }
        }
        co_return;
    }
    QCoro::Task<> dispose() override
    {
        calls.append(QStringLiteral("dispose"));
        co_return;
    }
    // Needs an init with a completion callback first. The flag is cleared before the call, so
    // speech started by the callback stays marked as speaking.
    void complete()
    {
        speaking = false;
        callbacks.onComplete();
    }

private:
    QString id_;
    bool isDefault_;
};
