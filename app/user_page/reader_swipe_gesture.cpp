/*
 * Pointer events on the page are reduced to four steps: start, move, end and cancel. Moves add up
 * until the swipe is decided; from then on they set the value of offset_, and each change of that
 * value comes back through setOffset, which places the page and its label. Releasing far enough
 * starts execute as a detached coroutine, and any other ending lets the page spring back.
 * executing_ stays set from the release until that coroutine is over and keeps a new swipe from
 * starting.
 */
#include "app/user_page/reader_swipe_gesture.h"

#include "app/generated/l10n.h"
#include "app/user_page/reader_hot_corners.h"
#include "app/user_widget/show_error_dialog.h"
#include "platform/animation_controller.h"
#include "platform/background_task.h"
#include "platform/cubic_bezier_curve.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTouchEvent>

#include <algorithm>
#include <cmath>

// The label is a child of the page's parent, not of the page, so it stays in place while the page
// moves.
ReaderSwipeGesture::ReaderSwipeGesture(QWidget* page, Config config)
    : QObject(page),
      page_(page),
      config_(std::move(config)),
      offset_(new AnimationController(std::chrono::milliseconds(reboundMs), nullptr, this)),
      indicator_(new QLabel(page->parentWidget()))
{
    indicator_->setObjectName(QStringLiteral("reader-swipe-indicator"));
    indicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    indicator_->setAlignment(Qt::AlignCenter);
    indicator_->setAutoFillBackground(true);
    indicator_->hide();
    // Finger and animation both change only the value of offset_; the page itself is moved in
    // setOffset alone.
    connect(offset_, &AnimationController::valueChanged, this, &ReaderSwipeGesture::setOffset);
    // Without this attribute Qt sends the widget no touch events, and the filter would see none.
    page->setAttribute(Qt::WA_AcceptTouchEvents);
    page->installEventFilter(this);
}

void ReaderSwipeGesture::setActions(ReaderSwipeAction up, ReaderSwipeAction down)
{
    config_.upAction = up;
    config_.downAction = down;
}

double ReaderSwipeGesture::thresholdFor(double height)
{
    // A page 600 high needs 108 pixels; one 300 high would need 54 and gets 72, one 1000 high
    // would need 180 and gets 128.
    return std::clamp(0.18 * height, 72.0, 128.0);
}

double ReaderSwipeGesture::height() const
{
    return page_ ? page_->height() : 0.0;
}

double ReaderSwipeGesture::offset() const
{
    return offset_->value();
}

bool ReaderSwipeGesture::enabled() const
{
    // Without an isEnabled function the gesture is on.
    return !config_.isEnabled || config_.isEnabled();
}

QString ReaderSwipeGesture::actionLabel() const
{
    if (!action_) {
        return QString();
    }
    if (*action_ == ReaderSwipeAction::bookmark) {
        const bool marked = config_.isBookmarked && config_.isBookmarked();
        return marked ? S::texts().swipeRemoveBookmark() : S::texts().swipeAddBookmark();
    }
    return ReaderHotCorners::actionLabel(*action_);
}

void ReaderSwipeGesture::start(qint64 time, bool allowed)
{
    tracking_ = allowed && enabled() && !executing_;
    moved_ = QPointF();
    startTime_ = time;
    action_.reset();
    if (tracking_) {
        offset_->stop();
        if (page_) {
            // A swipe may begin while the page is still springing back, so the rest position is
            // the current one less the offset: at y 30 with offset 30 it is 0.
            pageOrigin_ = page_->pos() - QPoint(0, qRound(offset_->value()));
        }
    }
}

void ReaderSwipeGesture::move(QPointF delta, qint64 time)
{
    if (!tracking_) {
        return;
    }
    if (!enabled()) {
        cancel();
        return;
    }
    moved_ += delta;
    if (!action_) {
        // Half a second without a decision gives the swipe up; tracking stays off until the next
        // press.
        if (time - startTime_ >= decideWithinMs) {
            cancel();
            return;
        }
        if (std::hypot(moved_.x(), moved_.y()) < decideDistance) {
            return;
        }
        // A tie counts as horizontal: (6, 6) is 8.5 long and cancels, (3, 9) is 9.5 long and is
        // vertical, while (3, 6) is only 6.7 long and still waits.
        if (std::abs(moved_.y()) <= std::abs(moved_.x())) {
            cancel();
            return;
        }
        upward_ = moved_.y() < 0;
        const ReaderSwipeAction chosen = upward_ ? config_.upAction : config_.downAction;
        if (chosen == ReaderSwipeAction::none) {
            cancel();
            return;
        }
        action_ = chosen;
    }
    // The page never moves against the swipe.
    const double displacement = std::clamp(upward_ ? -moved_.y() : moved_.y(), 0.0, largestDisplacement(height()));
    // On a page 600 high an upward swipe of 400 gives -270, the limit. Finger movement back below
    // the start gives 0, as the direction stays as decided.
    offset_->setValue(upward_ ? -displacement : displacement);
}

void ReaderSwipeGesture::end()
{
    // Worked out before tracking_ is cleared, which it depends on. action_ is left set, because
    // the label needs it until the page is back.
    const bool runs = tracking_ && enabled() && action_ && std::abs(offset_->value()) >= threshold();
    tracking_ = false;
    if (runs) {
        // Set before the launch, so that start refuses a swipe from this moment on.
        executing_ = true;
        launchDetached(execute(QPointer<ReaderSwipeGesture>(this), *action_), QStringLiteral("reader swipe"));
    } else {
        rebound();
    }
}

void ReaderSwipeGesture::cancel()
{
    tracking_ = false;
    rebound();
}

void ReaderSwipeGesture::rebound()
{
    if (offset_->value() != 0.0) {
        const auto curve = [](double t) { return Curves::easeOut.transform(t); };
        offset_->animateTo(0.0, std::chrono::milliseconds(reboundMs), curve);
    }
}

// Static with a guarded pointer, since the page can be closed while the coroutine waits; self is
// checked again after each wait.
QCoro::Task<> ReaderSwipeGesture::execute(QPointer<ReaderSwipeGesture> self, ReaderSwipeAction action)
{
    try {
        // The page springs back first.
        if (self->offset_->value() != 0.0) {
            const auto curve = [](double t) { return Curves::easeOut.transform(t); };
            SharedFuture<AnimationOutcome> back =
                self->offset_->animateTo(0.0, std::chrono::milliseconds(reboundMs), curve);
            co_await back;
        }
        if (self && self->enabled() && self->config_.onAction) {
            // The copy keeps the function and what it captured alive in this coroutine, even if
            // the gesture is destroyed while the action runs.
            std::function<QCoro::Task<>(ReaderSwipeAction)> run = self->config_.onAction;
            co_await run(action);
        }
    } catch (...) {
        const QString text = errorText(std::current_exception());
        reportBackgroundError(QStringLiteral("reader swipe"), text);
        if (self) {
            showErrorDialog(text);
        }
    }
    if (self) {
        // Reached after an error too, so a failed action does not block later swipes.
        self->executing_ = false;
    }
}

void ReaderSwipeGesture::setOffset(double offset)
{
    if (!page_) {
        return;
    }
    // Placed from the rest position each time, not from the last one, so rounding errors do not
    // add up.
    page_->move(pageOrigin_ + QPoint(0, qRound(offset)));
    showIndicator();
}

void ReaderSwipeGesture::showIndicator()
{
    const double shift = offset_->value();
    if (shift == 0.0 || !action_ || !page_) {
        indicator_->hide();
        return;
    }
    indicator_->setText(actionLabel());
    indicator_->setAccessibleName(actionLabel());
    const int width = qMax(0, page_->width() - 32);
    const QSize hint = indicator_->sizeHint();
    const int y = upward_ ? page_->height() - 12 - hint.height() - 24 : 12;
    // Centred with at least 16 pixels at each side: on a page 400 wide, a hint of 100 gives a
    // label 132 wide at x 134. An upward swipe puts it 24 pixels above the bottom edge, a downward
    // one 12 below the top.
    indicator_->setGeometry(16 + (width - qMin(width, hint.width() + 32)) / 2, y, qMin(width, hint.width() + 32), hint.height() + 12);
    indicator_->show();
    indicator_->raise();
}

bool ReaderSwipeGesture::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
        auto* touch = static_cast<QTouchEvent*>(event);
        const qint64 time = static_cast<qint64>(touch->timestamp());
        if (touch->points().size() > 1) {
            // A second finger ends the swipe for good.
            if (tracking_) {
                cancel();
            }
            break;
        }
        if (touch->points().isEmpty()) {
            break;
        }
        // Global coordinates are needed because the page moves with the finger; positions relative
        // to it would shift with each step.
        const QPointF at = touch->points().first().globalPosition();
        if (event->type() == QEvent::TouchBegin) {
            last_ = at;
            start(time, true);
        } else if (event->type() == QEvent::TouchUpdate) {
            move(at - last_, time);
            last_ = at;
        } else {
            end();
        }
        break;
    }
    case QEvent::MouseButtonPress:
        if (config_.allowMouse) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            last_ = mouse->globalPosition();
            // A press while another button is held is not allowed as a swipe, but still resets the
            // state of the last one.
            start(static_cast<qint64>(mouse->timestamp()), mouse->buttons() == Qt::LeftButton);
        }
        break;
    case QEvent::MouseMove:
        if (config_.allowMouse && tracking_) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            move(mouse->globalPosition() - last_, static_cast<qint64>(mouse->timestamp()));
            last_ = mouse->globalPosition();
            if (action_) {
                return true; // a decided swipe keeps the moves from the page
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        if (config_.allowMouse && tracking_) {
            end();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
