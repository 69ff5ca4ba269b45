#pragma once

#include "app/model/reader_tts_voice.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

// What an engine speaks with: the voice and the app's speech rate (0.1..3.0, 0.5 normal).
struct ReaderTtsSettings {
    std::optional<ReaderTtsVoice> voice;
    double speechRate = 0.5;
};

// One entry of the engine list; the system engine's label is empty (shown as "System").
struct ReaderTtsEngineOption {
    QString id;
    QString label;
    bool isDefault = false;

    bool operator==(const ReaderTtsEngineOption&) const = default;
};

enum class ReaderTtsPlaybackState { playing, paused, stopped };

// "ReaderTtsPlaybackState.playing" and so on.
QString readerTtsPlaybackStateName(ReaderTtsPlaybackState state);

// How an utterance ended, or that it began. Every engine reports through these only.
struct ReaderTtsCallbacks {
    std::function<void()> onCancel;
    std::function<void()> onComplete;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onStart;
};

namespace ReaderTtsEngineIds {
inline QString system() { return QStringLiteral("system"); }
inline QString aliyun() { return QStringLiteral("aliyun_nls_tts"); }
inline QString azure() { return QStringLiteral("azure_tts"); }
} // namespace ReaderTtsEngineIds

// A speech engine. Calls come from the UI thread and may interleave at their waits; a
// failed call throws, and the fate of an utterance arrives only through the callbacks.
class ReaderTtsEngine {
public:
    virtual ~ReaderTtsEngine() = default;

    // Remembers the callbacks and prepares once.
    virtual QCoro::Task<> init(ReaderTtsCallbacks callbacks) = 0;
    // Voice and rate for the following speak and preload; drops audio made under the old ones.
    virtual QCoro::Task<> applySettings(ReaderTtsSettings settings) = 0;
    virtual QCoro::Task<QList<ReaderTtsEngineOption>> getEngines() = 0;
    virtual QCoro::Task<QList<ReaderTtsVoice>> getVoices() = 0;
    // Trimmed; an empty text does nothing. Done once speaking has started.
    virtual QCoro::Task<> speak(QString text) = 0;
    // Prepares the audio of the text expected next.
    virtual QCoro::Task<> preload(QString text) = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> stop() = 0;
    virtual QCoro::Task<> dispose() = 0;
};
