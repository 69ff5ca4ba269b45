/*
 * Drives the attached reader from one of two timers: a page timer for paged reading, a frame timer
 * for continuous scrolling. `start()` ends an active speech session first, then
 * `restartPlayback()` picks the timer by the reader's mode; `stop()` halts both. Manual page turns
 * and interval changes during playback restart the timer too, so a full interval follows them. The
 * interval is loaded and stored through the main controller, and code that resumes after a wait
 * checks that this object still exists before touching it.
 */
#include "app/page_controller/auto_page_turn_controller.h"

#include "app/service/main_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QGuiApplication>

#include <algorithm>

namespace {

const QString intervalKey = QStringLiteral("autoPageTurnIntervalSeconds");

} // namespace

AutoPageTurnController::AutoPageTurnController(QObject* parent) : QObject(parent)
{
    connect(&pageTimer_, &QTimer::timeout, this, &AutoPageTurnController::pageTimerFired);
    frameTimer_.setInterval(frameMs);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        frameTick(std::chrono::microseconds(frameClock_.nsecsElapsed() / 1000));
    });
    // Without a GUI application the cast gives null and `resumed_` simply stays true.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) { setResumed(state == Qt::ApplicationActive); });
    }
}

QCoro::Task<> AutoPageTurnController::initData()
{
    QPointer<AutoPageTurnController> self(this);
    auto* main = ControllerRegistry::instance().find<MainController>();
    const QString text = co_await main->getGlobalData(intervalKey, QStringLiteral("30"));
    if (!self) {
        co_return;
    }
    bool ok = false;
    int seconds = text.toInt(&ok);
    if (!ok) {
        seconds = 30;
    }
    // Only the value in use is held to the range: a stored "3" plays as 5 while the store keeps
    // "3".
    intervalSeconds_ = std::clamp(seconds, minInterval, maxInterval);
    emit changed();
}

void AutoPageTurnController::attachReader(Reader reader)
{
    // Must come before the swap, or a timer started for the old reader would go on turning the new
    // one. The new reader waits for its own `start()`.
    stop();
    reader_ = std::move(reader);
}

void AutoPageTurnController::detachReader(const void* owner)
{
    // A page that closes after another reader has attached must not detach its successor.
    if (!isAttached(owner)) {
        return;
    }
    stop();
    reader_ = Reader();
}

bool AutoPageTurnController::currentMode() const
{
    // The reader's own answer wins; without that callback, being able to advance continuously
    // counts as continuous mode.
    if (reader_.isContinuous) {
        return reader_.isContinuous();
    }
    return static_cast<bool>(reader_.onContinuousAdvance);
}

void AutoPageTurnController::refreshReaderMode(const void* owner)
{
    // Restarting only on a real change of mode keeps repeated calls from putting off the next page
    // turn.
    if (isAttached(owner) && running_ && currentMode() != continuous_) {
        restartPlayback();
    }
}

QCoro::Task<> AutoPageTurnController::start()
{
    if (!reader_.onNextPage) {
        throw StateError(QStringLiteral("Auto page turn reader is not attached"));
    }
    const void* owner = reader_.owner;
    QPointer<AutoPageTurnController> self(this);
    ReaderSpeechSessionController& speech = ReaderSpeechSessionController::instance();
    if (speech.isActive()) {
        co_await speech.stop();
    }
    // A reader replaced while speech stopped is not started.
    if (!self || reader_.owner != owner || !reader_.onNextPage) {
        co_return;
    }
    running_ = true;
    restartPlayback();
    emit changed();
}

void AutoPageTurnController::stop()
{
    pageTimer_.stop();
    frameTimer_.stop();
    lastTick_.reset();
    // Stopping what does not run still clears the timers but emits nothing.
    if (running_) {
        running_ = false;
        emit changed();
    }
}

void AutoPageTurnController::nextPage()
{
    if (!reader_.onNextPage) {
        throw StateError(QStringLiteral("Auto page turn reader is not attached"));
    }
    reader_.onNextPage();
    // Read after the callback, so a reader that stops playback while turning its page is not
    // started again.
    if (running_) {
        restartPlayback();
    }
}

void AutoPageTurnController::previousPage()
{
    if (!reader_.onPreviousPage) {
        throw StateError(QStringLiteral("Auto page turn reader is not attached"));
    }
    reader_.onPreviousPage();
    if (running_) {
        restartPlayback();
    }
}

QCoro::Task<> AutoPageTurnController::increaseInterval()
{
    return setInterval(intervalSeconds_ + intervalStep);
}

QCoro::Task<> AutoPageTurnController::decreaseInterval()
{
    return setInterval(intervalSeconds_ - intervalStep);
}

QCoro::Task<> AutoPageTurnController::setInterval(int seconds)
{
    const int wished = std::clamp(seconds, minInterval, maxInterval);
    // At a limit nothing is written or emitted: 990 + 5 is clamped back to 990 and ends here.
    if (wished == intervalSeconds_) {
        co_return;
    }
    // Set before the wait, so a second quick press counts from the new value: 30, 35, then 40.
    intervalSeconds_ = wished;
    QPointer<AutoPageTurnController> self(this);
    co_await ControllerRegistry::instance().find<MainController>()->putData(intervalKey, QString::number(wished));
    if (!self) {
        co_return;
    }
    if (running_) {
        restartPlayback();
    }
    emit changed();
}

void AutoPageTurnController::setResumed(bool resumed)
{
    resumed_ = resumed;
    // Forgetting the last tick makes the next frame a mere starting point, so time spent away is
    // not scrolled in one jump.
    lastTick_.reset();
}

void AutoPageTurnController::restartPlayback()
{
    pageTimer_.stop();
    frameTimer_.stop();
    // Zero matches the frame clock started below, so the first frame already counts the time since
    // playback began.
    lastTick_ = std::chrono::microseconds(0);
    continuous_ = currentMode();
    if (continuous_) {
        frameClock_.start();
        frameTimer_.start();
    } else {
        pageTimer_.start(intervalSeconds_ * 1000);
    }
}

void AutoPageTurnController::pageTimerFired()
{
    // The page timer keeps running in the background; a firing there is dropped, not made up for
    // later.
    if (running_ && resumed_ && reader_.onNextPage) {
        reader_.onNextPage();
    }
}

void AutoPageTurnController::frameTick(std::chrono::microseconds elapsed)
{
    const std::optional<std::chrono::microseconds> previous = lastTick_;
    // Moved on even when the frame is ignored, so skipped time never piles up.
    lastTick_ = elapsed;
    if (!running_ || !resumed_ || !previous || !reader_.onContinuousAdvance) {
        return;
    }
    const auto grown = elapsed - *previous;
    if (grown.count() > 0) {
        // Fraction of a page for the time passed: 16000 µs at a 30 s interval is 16000 / 30000000,
        // about 0.00053 page. Measuring real time keeps the speed right when frames come late.
        reader_.onContinuousAdvance(static_cast<double>(grown.count()) / (intervalSeconds_ * 1e6));
    }
}
