/*
 * Chains the reading-aloud commands one after another and turns driver events into the next
 * sentence. A play, skip or seek step quiets the driver, moves the cursor and passes the sentence
 * to speak, which names it with an id that the driver's events must carry back. A completed event
 * queues the step for the following sentence, so reading goes on until the cursor gives none.
 * After a wait a step checks that the player still exists and its token is still live before it
 * sets a phase or speaks.
 */
#include "reader_core/src/speech/reader_speech_player.h"

#include "platform/tarvo_error.h"

#include <QPointer>

#include <atomic>

namespace detail {
// Shared by all players so that utterance ids differ between them, even on one driver. The
// increment comes first, so numbers start at 1.
static std::atomic<int> speechPlayerNumbers{0};
} // namespace detail

QString toString(ReaderSpeechPhase phase)
{
    // Indexed by the enum's value, so the order must match the declaration: speaking is 1 and
    // gives "ReaderSpeechPhase.speaking".
    static const char* const names[] = {"preparing", "speaking", "paused", "stopped", "completed", "failed"};
    return QStringLiteral("ReaderSpeechPhase.") + QLatin1String(names[int(phase)]);
}

QString toString(ReaderSpeechEventType type)
{
    static const char* const names[] = {"started", "completed", "cancelled", "failed"};
    return QStringLiteral("ReaderSpeechEventType.") + QLatin1String(names[int(type)]);
}

ReaderSpeechPlayer::ReaderSpeechPlayer(QObject* parent) : QObject(parent), playerNumber_(++detail::speechPlayerNumbers) {}

ReaderSpeechPlayer::ReaderSpeechPlayer(std::unique_ptr<ReaderSpeechCursor> cursor, ReaderSpeechDriver* driver,
                                       UtteranceHandler onUtterance, QObject* parent)
    : QObject(parent), cursor_(std::move(cursor)), driver_(driver), onUtterance_(std::move(onUtterance)),
      playerNumber_(++detail::speechPlayerNumbers)
{
    if (driver_) {
        // The listener holds a guarded pointer, not this, so an event delivered after the player
        // is gone is dropped.
        QPointer<ReaderSpeechPlayer> self(this);
        events_ = driver_->events().listen([self](const ReaderSpeechEvent& event) {
            if (self) {
                self->onEvent(event);
            }
        });
    }
}

ReaderSpeechPlayer::~ReaderSpeechPlayer() = default;

const std::optional<ReaderUtterance>& ReaderSpeechPlayer::current() const
{
    static const std::optional<ReaderUtterance> none;
    return cursor_ ? cursor_->current() : none;
}

void ReaderSpeechPlayer::setPhase(ReaderSpeechPhase phase)
{
    phase_ = phase;
    // After close the phase is still recorded, but states_ gets nothing more.
    if (closed_) {
        return;
    }
    states_.add(phase);
}

// Makes the new command the only live one. With generation 4 the token is 5, and steps holding 4
// fail live from now on; clearing speakingId_ makes late events of the old sentence count for
// nothing even before the new step runs.
int ReaderSpeechPlayer::issue()
{
    speakingId_.reset();
    return ++generation_;
}

QCoro::Task<> ReaderSpeechPlayer::runStep(SharedFuture<void> previous, Step step)
{
    // Apart from the ready start value, previous comes from catchStep, which swallows errors, so a
    // failed step does not keep later ones from running.
    co_await previous;
    QCoro::Task<> running = step();
    co_await std::move(running);
}

// Static with a guarded pointer, since the player can be deleted while this waits; fail must then
// not be called.
QCoro::Task<> ReaderSpeechPlayer::catchStep(QPointer<ReaderSpeechPlayer> self, SharedFuture<void> result)
{
    try {
        co_await result;
    } catch (...) {
        if (self) {
            self->fail(std::current_exception());
        }
    }
}

// Appends a step to the chain. Two futures come out of it: result throws the step's error to the
// caller, while tail_ ends normally after fail has recorded it. With reportOnly the caller gets
// the latter, as for an event that nobody awaits.
SharedFuture<void> ReaderSpeechPlayer::enqueue(Step step, bool reportOnly)
{
    if (closed_ || !cursor_) {
        return SharedFuture<void>::failed(std::make_exception_ptr(StateError(QStringLiteral("Speech player is closed"))));
    }
    ++enqueued_;
    const SharedFuture<void> previous = tail_;
    SharedFuture<void> result = share(runStep(previous, std::move(step)));
    tail_ = share(catchStep(QPointer<ReaderSpeechPlayer>(this), result));
    return reportOnly ? tail_ : result;
}

// Raises the generation too, so steps queued before the failure no longer count as live.
void ReaderSpeechPlayer::fail(std::exception_ptr error)
{
    error_ = error;
    ++generation_;
    speakingId_.reset();
    setPhase(ReaderSpeechPhase::failed);
}

QCoro::Task<> ReaderSpeechPlayer::play(std::optional<QString> location)
{
    if (closed_ || !cursor_) {
        throw StateError(QStringLiteral("Speech player is closed"));
    }
    const int token = issue();
    SharedFuture<void> done = enqueue([this, token, location] { return playStep(token, location); });
    co_await done;
}

QCoro::Task<> ReaderSpeechPlayer::pause()
{
    if (closed_ || !cursor_) {
        throw StateError(QStringLiteral("Speech player is closed"));
    }
    const int token = issue();
    SharedFuture<void> done = enqueue([this, token] { return pauseStep(token); });
    co_await done;
}

QCoro::Task<> ReaderSpeechPlayer::stop()
{
    if (closed_ || !cursor_) {
        throw StateError(QStringLiteral("Speech player is closed"));
    }
    const int token = issue();
    SharedFuture<void> done = enqueue([this, token] { return stopStep(token); });
    co_await done;
}

QCoro::Task<> ReaderSpeechPlayer::skip(int direction)
{
    if (direction != -1 && direction != 1) {
        throw ArgumentError(QStringLiteral("Invalid argument (direction): must be -1 or 1"));
    }
    if (closed_ || !cursor_) {
        throw StateError(QStringLiteral("Speech player is closed"));
    }
    const int token = issue();
    SharedFuture<void> done = enqueue([this, token, direction] { return skipStep(token, direction); });
    co_await done;
}

QCoro::Task<> ReaderSpeechPlayer::seek(std::optional<double> fraction, std::optional<QString> location)
{
    if (fraction.has_value() == location.has_value()) {
        throw ArgumentError(QStringLiteral("Specify either a location or a fraction"));
    }
    if (closed_ || !cursor_) {
        throw StateError(QStringLiteral("Speech player is closed"));
    }
    // Read at the call: by the time the step runs, phase_ may have changed, and the step itself
    // sets preparing.
    const bool idle = phase_ == ReaderSpeechPhase::paused || phase_ == ReaderSpeechPhase::stopped;
    const int token = issue();
    SharedFuture<void> done =
        enqueue([this, token, idle, fraction, location] { return seekStep(token, idle, fraction, location); });
    co_await done;
}

QCoro::Task<> ReaderSpeechPlayer::playStep(int token, std::optional<QString> location)
{
    QPointer<ReaderSpeechPlayer> self(this);
    co_await driver_->stopForTransition();
    if (!self || !live(token)) {
        co_return;
    }
    error_ = nullptr;
    setPhase(ReaderSpeechPhase::preparing);
    std::optional<ReaderUtterance> utterance;
    if (location) {
        utterance = co_await cursor_->seek(*location);
    } else if (cursor_->current()) {
        // Playing on after a pause lands here: the current sentence is spoken again from its start
        // under a new id.
        utterance = cursor_->current();
    } else {
        utterance = co_await cursor_->next();
    }
    if (!self || !live(token)) {
        co_return;
    }
    co_await speak(std::move(utterance), token);
}

QCoro::Task<> ReaderSpeechPlayer::pauseStep(int token)
{
    QPointer<ReaderSpeechPlayer> self(this);
    // The driver is paused even when a newer command has overtaken this one; only the phase
    // depends on the token.
    co_await driver_->pause();
    if (self && live(token)) {
        setPhase(ReaderSpeechPhase::paused);
    }
}

QCoro::Task<> ReaderSpeechPlayer::stopStep(int token)
{
    QPointer<ReaderSpeechPlayer> self(this);
    co_await driver_->stop();
    if (self && live(token)) {
        setPhase(ReaderSpeechPhase::stopped);
    }
}

QCoro::Task<> ReaderSpeechPlayer::skipStep(int token, int direction)
{
    QPointer<ReaderSpeechPlayer> self(this);
    co_await driver_->stopForTransition();
    if (!self || !live(token)) {
        co_return;
    }
    std::optional<ReaderUtterance> utterance;
    if (direction < 0) {
        utterance = co_await cursor_->previous();
        // Before the book's first sentence there is nothing: that sentence again, never
        // the end of the book.
        if (!utterance && self) {
            utterance = cursor_->current();
        }
    } else {
        utterance = co_await cursor_->next();
    }
    if (!self || !live(token)) {
        co_return;
    }
    co_await speak(std::move(utterance), token);
}

QCoro::Task<> ReaderSpeechPlayer::seekStep(int token, bool idle, std::optional<double> fraction,
                                           std::optional<QString> location)
{
    QPointer<ReaderSpeechPlayer> self(this);
    co_await driver_->stopForTransition();
    if (!self || !live(token)) {
        co_return;
    }
    error_ = nullptr;
    setPhase(ReaderSpeechPhase::preparing);
    std::optional<ReaderUtterance> utterance;
    if (location) {
        utterance = co_await cursor_->seek(*location);
    } else {
        utterance = co_await cursor_->seekFraction(*fraction);
    }
    if (!self || !live(token)) {
        co_return;
    }
    // An idle player ends up paused, even if it was stopped, and the driver gets no text. Without
    // an utterance it goes on to speak, which sets completed.
    if (idle && utterance) {
        co_await onUtterance_(*utterance);
        if (self && live(token)) {
            setPhase(ReaderSpeechPhase::paused);
        }
        co_return;
    }
    co_await speak(std::move(utterance), token);
}

QCoro::Task<> ReaderSpeechPlayer::nextStep(int token)
{
    QPointer<ReaderSpeechPlayer> self(this);
    // A command issued between the completed event and this step has raised the generation; the
    // cursor must then stay where it is.
    if (!live(token)) {
        co_return;
    }
    std::optional<ReaderUtterance> utterance = co_await cursor_->next();
    if (!self || !live(token)) {
        co_return;
    }
    co_await speak(std::move(utterance), token);
}

QCoro::Task<> ReaderSpeechPlayer::speak(std::optional<ReaderUtterance> utterance, int token)
{
    QPointer<ReaderSpeechPlayer> self(this);
    if (!live(token)) {
        co_return;
    }
    if (!utterance) {
        speakingId_.reset();
        co_await driver_->stop();
        if (self && live(token)) {
            setPhase(ReaderSpeechPhase::completed);
        }
        co_return;
    }
    setPhase(ReaderSpeechPhase::preparing);
    if (onUtterance_) {
        co_await onUtterance_(*utterance);
    }
    if (!self || !live(token)) {
        co_return;
    }
    // Player 2, token 5 and counter 7 give "2:5:7". The counter keeps sentences apart that follow
    // each other under the same token.
    const QString id =
        QStringLiteral("%1:%2:%3").arg(playerNumber_).arg(token).arg(utteranceCounter_++);
    // Set before the hand-over, since an event that arrives while speak is still awaited would
    // otherwise match nothing.
    speakingId_ = id;
    setPhase(ReaderSpeechPhase::speaking);
    co_await driver_->speak(utterance->text, id);
    if (!self || !live(token)) {
        co_return;
    }
    std::optional<ReaderUtterance> ahead = co_await cursor_->peekNext();
    // A completed event clears speakingId_ without raising the generation, so live alone would let
    // a preload through for a sentence already finished.
    if (self && ahead && live(token) && speakingId_ == id) {
        co_await driver_->preload(ahead->text);
    }
}

void ReaderSpeechPlayer::onEvent(const ReaderSpeechEvent& event)
{
    if (closed_ || !speakingId_ || event.utteranceId != *speakingId_) {
        return;
    }
    const int noted = generation_;
    // A started event leaves speakingId_ set, so the event that ends the sentence still matches;
    // that one clears it, and a repeat is ignored.
    if (event.type == ReaderSpeechEventType::started) {
        return;
    }
    speakingId_.reset();
    switch (event.type) {
    case ReaderSpeechEventType::failed:
        fail(event.error ? event.error : std::make_exception_ptr(StateError(QStringLiteral("Speech driver failed"))));
        break;
    case ReaderSpeechEventType::cancelled:
        ++generation_;
        setPhase(ReaderSpeechPhase::stopped);
        break;
    case ReaderSpeechEventType::completed:
        // Queued behind the step that spoke, which may still be in peekNext, so the two never move
        // the cursor at once. The noted generation lets a newer command override it.
        enqueue([this, noted] { return nextStep(noted); }, true);
        break;
    case ReaderSpeechEventType::started:
        break;
    }
}

QCoro::Task<> ReaderSpeechPlayer::close()
{
    if (closed_) {
        co_return;
    }
    QPointer<ReaderSpeechPlayer> self(this);
    // All of this is set before the first wait, so new commands are refused and a second call
    // returns at once, without waiting for the first. The driver is stopped after the queue has
    // drained, so no queued step can speak afterwards.
    ++generation_;
    speakingId_.reset();
    closed_ = true;
    SharedFuture<void> tail = tail_;
    co_await tail;
    if (!self) {
        co_return;
    }
    if (driver_) {
        co_await driver_->stop();
    }
    if (!self) {
        co_return;
    }
    events_.cancel();
    states_.close();
}

QCoro::Task<> ReaderSpeechPlayer::settle()
{
    QPointer<ReaderSpeechPlayer> self(this);
    // A completed event can queue another step during the wait, so this repeats until enqueued_ is
    // unchanged: 3 before and 4 after means one more round.
    for (;;) {
        const quint64 seen = enqueued_;
        SharedFuture<void> tail = tail_;
        co_await tail;
        if (!self || enqueued_ == seen) {
            co_return;
        }
    }
}
