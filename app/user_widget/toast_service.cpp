/*
 * Works through a queue of toasts in a single coroutine. show() appends an entry and starts the
 * coroutine if none is running; it takes entries from the front, fades each body in and out, and
 * ends when the queue is empty. An await may outlast the service, the window or the body, so
 * guarded pointers are tested after it.
 */
#include "app/user_widget/toast_service.h"

#include "platform/animation_controller.h"
#include "platform/background_task.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>

ToastService& ToastService::instance()
{
    static ToastService* service = new ToastService;
    return *service;
}

ToastService::ToastService(AnimationClock* clock, QObject* parent) : QObject(parent), clock_(clock) {}

ToastService::~ToastService()
{
    if (current_) {
        current_->removeEventFilter(this);
        delete current_.data();
    }
}

void ToastService::show(QWidget* window, std::unique_ptr<QWidget> body)
{
    if (!window || !body) {
        return;
    }
    pending_.push_back({window->window(), std::move(body)});
    // Set before the launch: a show() made while the coroutine runs, even from a toastShown
    // handler, then just joins the queue.
    if (!running_) {
        running_ = true;
        launchDetached(runQueue(this), QStringLiteral("toast"));
    }
}

double ToastService::currentOpacity() const
{
    if (!current_) {
        return 0.0;
    }
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(current_->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// Sizes the box without its shadow, then adds the shadow back. In an 800 x 600 window, a 220 x 60
// body with margins of 10 has a 200 x 40 box at (300, 510), so the widget goes to (290, 500).
void ToastService::place(QWidget* window, QWidget* body) const
{
    const QMargins shadow = body->contentsMargins();
    const int maxBoxWidth = qMax(1, window->width() - 2 * sideMargin);
    const int boxWidth = qMin(body->sizeHint().width() - shadow.left() - shadow.right(), maxBoxWidth);
    const int outerWidth = boxWidth + shadow.left() + shadow.right();
    const int outerHeight = body->hasHeightForWidth() ? body->heightForWidth(outerWidth) : body->sizeHint().height();
    const int boxHeight = outerHeight - shadow.top() - shadow.bottom();
    const int boxX = sideMargin + (maxBoxWidth - boxWidth) / 2;
    const int boxY = window->height() - bottomMargin - boxHeight;
    body->setGeometry(boxX - shadow.left(), boxY - shadow.top(), outerWidth, outerHeight);
}

bool ToastService::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && current_ && watched == current_->parentWidget()) {
        place(current_->parentWidget(), current_);
    }
    return QObject::eventFilter(watched, event);
}

QCoro::Task<> ToastService::runQueue(QPointer<ToastService> self)
{
    while (self && !self->pending_.empty()) {
        // Taken out of the queue first, so the local entry owns the body and deletes it if the
        // window is gone.
        Entry entry = std::move(self->pending_.front());
        self->pending_.pop_front();
        if (!entry.window) {
            continue;
        }
        // Copied, so a later setTiming() does not alter the toast in progress.
        const Timing timing = self->timing_;
        QWidget* window = entry.window;
        QWidget* body = entry.body.release();
        body->setParent(window);
        body->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* opacity = new QGraphicsOpacityEffect(body);
        // Transparent before show(), or the toast would flash at full opacity.
        opacity->setOpacity(0.0);
        body->setGraphicsEffect(opacity);
        self->place(window, body);
        body->show();
        body->raise();
        window->installEventFilter(self);
        self->current_ = body;
        emit self->toastShown(body);

        // The body goes with its window; the controllers live with the service.
        QPointer<QWidget> shown = body;
        AnimationController fade(timing.fade, self->clock_);
        // The hold leaves out the fade-in: 3000 - 350 = 2650 ms by default, and the fade-out ends
        // 3350 ms after the start.
        AnimationController hold(timing.shown - timing.fade, self->clock_);
        const auto follow = [shown](double value) {
            if (shown) {
                if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(shown->graphicsEffect())) {
                    effect->setOpacity(value);
                }
            }
        };
        QObject::connect(&fade, &AnimationController::valueChanged, &fade, follow);

        co_await fade.animateTo(1.0);
        if (self && shown && timing.shown > timing.fade) {
            co_await hold.animateTo(1.0);
        }
        if (self && shown) {
            co_await fade.animateTo(0.0);
        }
        if (shown) {
            delete shown.data();
        }
        if (!self) {
            co_return;
        }
        if (entry.window) {
            entry.window->removeEventFilter(self);
        }
        // Cleared before the signal, so its handlers see no current toast.
        self->current_ = nullptr;
        emit self->toastGone();
    }
    if (self) {
        // No await lies between finding the queue empty and this reset, so an entry cannot slip in
        // unserved.
        self->running_ = false;
    }
}
