#pragma once

#include "platform/broadcast_stream.h"
#include "platform/shared_future.h"
#include "reader_core/src/speech/reader_speech_cursor.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

enum class ReaderSpeechPhase { preparing, speaking, paused, stopped, completed, failed };
enum class ReaderSpeechEventType { started, completed, cancelled, failed };

QString toString(ReaderSpeechPhase phase);
QString toString(ReaderSpeechEventType type);

// What a driver reports about one utterance it was asked to speak.
struct ReaderSpeechEvent {
    QString utteranceId;
    ReaderSpeechEventType type = ReaderSpeechEventType::completed;
    std::exception_ptr error;
};

// What the player speaks through. After `speak`, exactly one completed, cancelled or
// failed event with the same id follows, unless pause, stop or stopForTransition came
// first (then nothing more is reported for it).
class ReaderSpeechDriver {
public:
    virtual ~ReaderSpeechDriver() = default;

    BroadcastStream<ReaderSpeechEvent>& events() { return events_; }

    // Completes once the text is handed over, not when it has been spoken.
    virtual QCoro::Task<> speak(QString text, QString utteranceId) = 0;
    virtual QCoro::Task<> preload(QString text) = 0;
    virtual QCoro::Task<> pause() = 0;
    virtual QCoro::Task<> stop() = 0;
    // Ends the current utterance because another follows at once.
    virtual QCoro::Task<> stopForTransition() = 0;

protected:
    BroadcastStream<ReaderSpeechEvent> events_;
};

// Reads a publication aloud sentence by sentence through a driver. Commands run one at a
// time on a queue; each raises the generation when issued, so a waiting older step sees
// it was overtaken when it resumes and ends quietly. Only events of the utterance being
// spoken count. UI thread only.
class ReaderSpeechPlayer : public QObject {
public:
    using UtteranceHandler = std::function<QCoro::Task<>(ReaderUtterance)>;

    ReaderSpeechPlayer(std::unique_ptr<ReaderSpeechCursor> cursor, ReaderSpeechDriver* driver,
                       UtteranceHandler onUtterance, QObject* parent = nullptr);
    ~ReaderSpeechPlayer() override;

    ReaderSpeechPhase phase() const { return phase_; }
    bool isSpeaking() const { return phase_ == ReaderSpeechPhase::speaking; }
    std::exception_ptr error() const { return error_; }
    // The cursor's current utterance.
    const std::optional<ReaderUtterance>& current() const;
    // None for a stand-in player.
    const ReaderSpeechCursor* cursor() const { return cursor_.get(); }
    bool isClosed() const { return closed_; }
    // The phases as they are set (delivered on the loop).
    BroadcastStream<ReaderSpeechPhase>& states() { return states_; }

    // At the location, else at the current utterance (the book's first when none).
    QCoro::Task<> play(std::optional<QString> location = std::nullopt);
    virtual QCoro::Task<> pause();
    virtual QCoro::Task<> stop();
    // -1 or +1; ArgumentError on "direction" otherwise.
    QCoro::Task<> skip(int direction);
    // Exactly one of the two; while paused or stopped it moves without speaking.
    QCoro::Task<> seek(std::optional<double> fraction, std::optional<QString> location);
    // Only the first call acts: waits for the queue and stops the driver.
    QCoro::Task<> close();
    // Completes once nothing is queued or running.
    QCoro::Task<> settle();

protected:
    // For stand-ins that have no cursor to move.
    explicit ReaderSpeechPlayer(QObject* parent = nullptr);
    void setPhase(ReaderSpeechPhase phase);

private:
    using Step = std::function<QCoro::Task<>()>;

    int issue();
    SharedFuture<void> enqueue(Step step, bool reportOnly = false);
    void fail(std::exception_ptr error);
    void onEvent(const ReaderSpeechEvent& event);
    bool live(int token) const { return token == generation_ && !closed_; }

    QCoro::Task<> playStep(int token, std::optional<QString> location);
    QCoro::Task<> pauseStep(int token);
    QCoro::Task<> stopStep(int token);
    QCoro::Task<> skipStep(int token, int direction);
    QCoro::Task<> seekStep(int token, bool idle, std::optional<double> fraction, std::optional<QString> location);
    QCoro::Task<> nextStep(int token);
    QCoro::Task<> speak(std::optional<ReaderUtterance> utterance, int token);

    static QCoro::Task<> runStep(SharedFuture<void> previous, Step step);
    static QCoro::Task<> catchStep(QPointer<ReaderSpeechPlayer> self, SharedFuture<void> result);

    std::unique_ptr<ReaderSpeechCursor> cursor_;
    ReaderSpeechDriver* driver_ = nullptr;
    UtteranceHandler onUtterance_;
    ReaderSpeechPhase phase_ = ReaderSpeechPhase::stopped;
    std::exception_ptr error_;
    int generation_ = 0;
    qint64 utteranceCounter_ = 0;
    std::optional<QString> speakingId_;
    bool closed_ = false;
    int playerNumber_ = 0;
    BroadcastStream<ReaderSpeechPhase> states_;
    SharedFuture<void> tail_ = SharedFuture<void>::ready();
    quint64 enqueued_ = 0;
    BroadcastStream<ReaderSpeechEvent>::Subscription events_;
};
