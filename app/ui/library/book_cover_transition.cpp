/*
 * Flies a cover picture from its place in a list to the details of a book and back, and shows
 * those details in a sheet that can be dragged shut. Widgets register their covers as ends under a
 * tag; a show function captures the leaving end, decodes the cover, opens the details and starts a
 * BookCoverFlight to the other end. The route drives sheet, dimming and dragging from one
 * animation value, and pop starts the closing, the flight back and the delivery of the result.
 * Routes and flights are children of the window and delete themselves once they are done.
 */
#include "app/ui/library/book_cover_transition.h"

#include "app/generated/l10n.h"
#include "app/ui/library/cover_image.h"
#include "platform/animation_controller.h"
#include "platform/page_navigator.h"

#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace {

// Holds one end per tag, so the details' mark replaces the list's under the same tag; code that
// needs the list's end later must keep a copy.
QHash<QString, BookCoverTransition::End>& ends()
{
    static QHash<QString, BookCoverTransition::End> registry;
    return registry;
}

// The details stand in until their page marks its own cover: the cover at the size a
// details header shows it, in the middle of the window.
QRect standInTarget(const QWidget* window, QSize picture)
{
    const QRect area = window->rect();
    // Without a picture the ratio is 5:7. In a window 800 high the cover is then 360 high and
    // about 257 wide. The result is in global coordinates, as BookCoverFlight maps them back into
    // the window.
    const double ratio = picture.isEmpty() ? 5.0 / 7.0 : double(picture.width()) / picture.height();
    const int height = std::max(1, int(area.height() * 0.45));
    const int width = std::max(1, int(height * ratio));
    const QRect local(area.center().x() - width / 2, area.center().y() - height / 2, width, height);
    return QRect(window->mapToGlobal(local.topLeft()), local.size());
}

// The cover at the details' size, the default cover when the file is missing or broken.
QFuture<QImage> loadCover(const QString& coverPath)
{
    CoverResampledImage request;
    request.source = CoverFileImage{coverPath, QStringLiteral("details")};
    request.decodeSize = CoverDecodeSize{600, 840};
    request.fit = CoverFit::contain;
    const bool exists = !coverPath.isEmpty() && QFileInfo::exists(coverPath);
    return QtConcurrent::run([request, exists]() {
        QImage picture = exists ? CoverImageCache::decode(request) : QImage();
        if (picture.isNull()) {
            CoverResampledImage fallback = request;
            fallback.source = CoverFileImage{CoverImageCache::defaultCoverPath(), QStringLiteral("default")};
            picture = CoverImageCache::decode(fallback);
        }
        return picture;
    });
}

// Flies from `from` to the other end of `tag` (one not owned by `fromOwner`), or to the
// stand-in place of the details while they mark no cover of their own.
void flyToOtherEnd(QWidget* window, QRect from, QImage leaving, const QString& tag, const QWidget* fromOwner,
                   const QImage& cover, int durationMs)
{
    const std::optional<BookCoverTransition::End> target = BookCoverTransition::endOf(tag);
    QRect to;
    QImage arriving = cover;
    // While the details have marked nothing, the tag still leads to the departing end; comparing
    // owners keeps the cover from flying to itself.
    if (target && target->owner != fromOwner) {
        to = target->globalRect();
        arriving = target->snapshot();
    } else {
        to = standInTarget(window, cover.size());
    }
    new BookCoverFlight(window, from, std::move(leaving), to, std::move(arriving), durationMs);
}

constexpr int kCornerRadius = 16;
constexpr double kCloseFlingVelocity = 700; // px/s, as a standard bottom sheet
constexpr double kCloseProgressThreshold = 0.5;

} // namespace

BookCoverTransition BookCoverTransition::localBook(const QObject* page, qint64 bookId)
{
    // The page's address keeps the same book on two pages apart: a page at 0x55d0 and book 12 give
    // "55d0|local|12".
    return {QStringLiteral("%1|local|%2").arg(quintptr(page), 0, 16).arg(bookId)};
}

void BookCoverTransition::wrap(End end) const
{
    ends().insert(tag, std::move(end));
}

std::optional<BookCoverTransition::End> BookCoverTransition::endOf(const QString& tag)
{
    auto found = ends().find(tag);
    if (found == ends().end()) {
        return std::nullopt;
    }
    // An end whose owner is gone is dropped at its next lookup. Callers get a copy of a live one,
    // which a later wrap under the same tag doesn't change.
    if (!found->owner) {
        ends().erase(found);
        return std::nullopt;
    }
    return *found;
}

QEasingCurve BookCoverTransition::curve()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.4, 0.0), QPointF(0.2, 1.0), QPointF(1.0, 1.0));
    return curve;
}

BookCoverTransition::Opacities BookCoverTransition::crossFade(double t)
{
    const double u = std::clamp((t - 0.15) / 0.7, 0.0, 1.0);
    return {1.0 - std::max(0.0, (u - 0.5) / 0.5), std::min(1.0, u / 0.5)};
}

namespace {

// The leaving end of a flight, taken at once: the page under the details may change meanwhile.
struct Departure {
    std::optional<BookCoverTransition::End> end;
    QRect from;
    QImage picture;
};

Departure departureOf(const std::optional<BookCoverTransition>& transition)
{
    Departure departure;
    departure.end = transition ? BookCoverTransition::endOf(transition->tag) : std::nullopt;
    if (departure.end) {
        departure.from = departure.end->globalRect();
        departure.picture = departure.end->snapshot();
    }
    return departure;
}

detail::BookCoverDetailRoute* openRoute(QWidget* context, std::function<QWidget*()> builder,
                                        const BookCoverTransition::SheetOptions& options)
{
    auto* route = new detail::BookCoverDetailRoute(context->window(), std::move(builder), options);
    // The themes where the sheet was asked for apply around it.
    route->setPalette(context->palette());
    route->setFont(context->font());
    route->show();
    route->raise();
    return route;
}

} // namespace

// Runs the caller's own opening with a flight. The departure is taken before the first wait, and
// the opening waits for the decoded cover. If the context dies meanwhile, open is not called and
// the result is false; true means this point was passed, with or without a flight.
QCoro::Task<bool> BookCoverTransition::show(QPointer<QWidget> context, QString coverPath,
                                            std::optional<BookCoverTransition> transition, std::function<void()> open)
{
    const Departure departure = departureOf(transition);
    QFuture<QImage> loading = loadCover(coverPath);
    const QImage arriving = co_await loading;
    if (!context) {
        co_return false;
    }
    const QPointer<QWidget> window = context->window();
    if (open) {
        open();
    }
    if (!departure.end || departure.from.isEmpty() || !window) {
        co_return true;
    }
    // The details mark their cover with the same tag as they are built.
    flyToOtherEnd(window, departure.from, departure.picture, transition->tag, departure.end->owner, arriving, showDuration);
    co_return true;
}

// Opens the sheet with flights in both directions and waits for its value. An empty result means
// it closed without a value, or the context was gone before opening. The durations in the options
// are replaced, so that sheet and cover move over the same time.
QCoro::Task<std::optional<QVariant>> BookCoverTransition::show(QPointer<QWidget> context, QString coverPath,
                                                                std::optional<BookCoverTransition> transition,
                                                                std::function<QWidget*()> builder, SheetOptions options)
{
    const Departure departure = departureOf(transition);
    QFuture<QImage> loading = loadCover(coverPath);
    const QImage arriving = co_await loading;
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    QWidget* window = context->window();
    options.duration = showDuration;
    options.reverseDuration = showDuration;
    // The route runs the builder at once, so the details can mark their cover before flyToOtherEnd
    // looks for it.
    detail::BookCoverDetailRoute* route = openRoute(context, std::move(builder), options);
    if (departure.end && !departure.from.isEmpty()) {
        route->setReturnFlight(transition->tag, *departure.end, arriving);
        flyToOtherEnd(window, departure.from, departure.picture, transition->tag, departure.end->owner, arriving,
                      showDuration);
    }
    // The future is held here because the route deletes itself after closing. It completes as pop
    // begins the closing, or from the route's destructor, so the wait also ends when the window is
    // torn down.
    const SharedFuture<std::optional<QVariant>> popped = route->poppedFuture();
    std::optional<QVariant> value = co_await popped;
    co_return value;
}

QCoro::Task<std::optional<QVariant>> BookCoverTransition::showSheet(QPointer<QWidget> context,
                                                                     std::function<QWidget*()> builder,
                                                                     SheetOptions options)
{
    if (!context || !context->window()) {
        co_return std::nullopt;
    }
    detail::BookCoverDetailRoute* route = openRoute(context, std::move(builder), options);
    const SharedFuture<std::optional<QVariant>> popped = route->poppedFuture();
    std::optional<QVariant> value = co_await popped;
    co_return value;
}

namespace detail {

// Builds the content and starts opening. The filter on the sheet serves dragging and content
// changes, the one on the window its resizing. A missing builder gives an empty widget.
BookCoverDetailRoute::BookCoverDetailRoute(QWidget* window, std::function<QWidget*()> builder,
                                           BookCoverTransition::SheetOptions options)
    : QWidget(window), window_(window), options_(std::move(options)),
      controller_(new AnimationController(std::chrono::milliseconds(options_.duration), nullptr, this))
{
    setObjectName(QStringLiteral("bookCoverDetailRoute"));
    setProperty(PageNavigator::layerProperty, true);
    previousFocus_ = window->focusWidget();
    setAccessibleName(S::texts().close());
    setFocusPolicy(Qt::StrongFocus);
    sheet_ = new QWidget(this);
    sheet_->setObjectName(QStringLiteral("bookCoverDetailSheet"));
    auto* column = new QVBoxLayout(sheet_);
    column->setContentsMargins(0, 0, 0, 0);
    content_ = builder ? builder() : new QWidget;
    content_->setParent(sheet_);
    column->addWidget(content_);
    sheet_->installEventFilter(this);
    window->installEventFilter(this);
    connect(controller_, &AnimationController::valueChanged, this, [this](double value) {
        layoutSheet();
        update();
        // The status listener: a drag released mid-way ends once the sheet has settled.
        if (statusListener_) {
            finishDrag(status());
        }
        if (popped_ && value <= 0.0 && !dragging_) {
            hide();
            deleteLater();
        }
    });
    layoutSheet();
    controller_->forward();
}

// A route destroyed while open still ends a running gesture and completes its future without a
// value, so that no waiting caller hangs; popped_ keeps the completion to one.
BookCoverDetailRoute::~BookCoverDetailRoute()
{
    statusListener_ = false;
    if (gesture_) {
        gesture_ = false;
        emit userGestureEnded();
    }
    if (!popped_) {
        popped_ = true;
        done_.complete(std::nullopt);
    }
}

BookCoverDetailRoute* BookCoverDetailRoute::openOver(const QWidget* widget)
{
    if (!widget || !widget->window()) {
        return nullptr;
    }
    // Searched from the last child back, to find the topmost sheet. One that is popped but still
    // sliding out is skipped.
    const auto routes = widget->window()->findChildren<BookCoverDetailRoute*>(Qt::FindDirectChildrenOnly);
    for (auto it = routes.crbegin(); it != routes.crend(); ++it) {
        if (!(*it)->isPopped() && !(*it)->isHidden()) {
            return *it;
        }
    }
    return nullptr;
}

// Keeps a copy of the list's end, since the registry entry is replaced once the details mark their
// cover under the same tag. Without this call, as for showSheet, pop closes without a flight.
void BookCoverDetailRoute::setReturnFlight(QString tag, BookCoverTransition::End listEnd, QImage cover)
{
    flightTag_ = std::move(tag);
    listEnd_ = std::move(listEnd);
    cover_ = std::move(cover);
}

// Closes the sheet once; later calls, such as Escape while it slides out, do nothing. reversing_
// must be set before the controller moves, since status and sheetValue read it. The value is
// delivered last, when the closing is under way.
void BookCoverDetailRoute::pop(std::optional<QVariant> value)
{
    if (popped_) {
        return;
    }
    popped_ = true;
    setProperty(PageNavigator::layerProperty, false);
    // The keyboard goes back to where it was before the sheet opened, not to whatever
    // the window would pick next once the sheet hides.
    if (previousFocus_ && previousFocus_->isVisible() && !isAncestorOf(previousFocus_)) {
        previousFocus_->setFocus(Qt::OtherFocusReason);
    }
    reversing_ = true;
    flyBack();
    controller_->setDuration(std::chrono::milliseconds(options_.reverseDuration));
    controller_->reverse();
    done_.complete(std::move(value));
}

void BookCoverDetailRoute::flyBack()
{
    // The list may have changed since the opening: a vanished owner or an empty place means no
    // flight, and place and picture are taken anew.
    if (!listEnd_ || !listEnd_->owner || !window_) {
        return;
    }
    const QRect to = listEnd_->globalRect();
    if (to.isEmpty()) {
        return;
    }
    // From where the details show the cover (their own mark, else the stand-in place).
    const std::optional<BookCoverTransition::End> details = BookCoverTransition::endOf(flightTag_);
    QRect from;
    QImage leaving = cover_;
    if (details && details->owner != listEnd_->owner) {
        from = details->globalRect();
        leaving = details->snapshot();
    } else {
        from = standInTarget(window_, cover_.size());
    }
    new BookCoverFlight(window_, from, std::move(leaving), to, listEnd_->snapshot(), options_.reverseDuration);
}

double BookCoverDetailRoute::animationValue() const
{
    return controller_->value();
}

double BookCoverDetailRoute::sheetValue() const
{
    // The eased position, from 0 for closed to 1 for open. A value of 0.5 gives about 0.78 on the
    // way up and 0.22 on the way down.
    const double v = controller_->value();
    const QEasingCurve curve = BookCoverTransition::curve();
    // Backwards the curve is flipped, so the sheet leaves as it came.
    return status() == Status::reverse ? 1.0 - curve.valueForProgress(1.0 - v) : curve.valueForProgress(v);
}

BookCoverDetailRoute::Status BookCoverDetailRoute::status() const
{
    const double v = controller_->value();
    if (v >= 1.0) {
        return Status::completed;
    }
    if (v <= 0.0) {
        return Status::dismissed;
    }
    return reversing_ ? Status::reverse : Status::forward;
}

QColor BookCoverDetailRoute::barrierColor() const
{
    // Widgets carry no scrim colour of their own: black, as a colour scheme without one.
    QColor colour(Qt::black);
    colour.setAlphaF(0.54);
    return colour;
}

void BookCoverDetailRoute::layoutSheet()
{
    if (!window_) {
        return;
    }
    setGeometry(window_->rect());
    QSize limit = window_->size();
    if (options_.constraints) {
        limit = limit.boundedTo(*options_.constraints);
    }
    const int width = std::max(1, limit.width());
    // The layout takes the content's fixed and minimum heights into account.
    QLayout* column = sheet_->layout();
    const int wanted = column->hasHeightForWidth() ? column->heightForWidth(width) : column->sizeHint().height();
    const int height = std::clamp(wanted, 1, std::max(1, limit.height()));
    // Moved down by the sheet's height times what is left of the opening.
    const int offset = int(std::lround(height * (1.0 - sheetValue())));
    // In a window 1000 high a sheet of 400 at a sheet value of 0.25 moves down by 300: its top is
    // at 900 and the rest lies below the window.
    sheet_->setGeometry((window_->width() - width) / 2, window_->height() - height + offset, width, height);
}

// gesture_ keeps the started and ended signals in pairs. statusListener_ makes later changes of
// the value check whether the drag can end.
void BookCoverDetailRoute::dragStart()
{
    dragging_ = true;
    if (!gesture_) {
        gesture_ = true;
        emit userGestureStarted();
    }
    statusListener_ = true;
}

void BookCoverDetailRoute::dragUpdate(double deltaY)
{
    if (!dragging_ || popped_) {
        return;
    }
    const double height = std::max(1, sheet_->height());
    controller_->setValue(std::clamp(controller_->value() - deltaY / height, 0.0, 1.0));
}

void BookCoverDetailRoute::dragEnd(double velocityY)
{
    if (!dragging_) {
        return;
    }
    // A quick downward release closes from wherever the sheet is, a slow one below half: pulled
    // down 240 of 400 the value is 0.4 and the sheet goes; at 100 it is 0.75 and it opens again.
    const bool close = velocityY > kCloseFlingVelocity || controller_->value() < kCloseProgressThreshold;
    if (close) {
        pop();
    } else if (!popped_) {
        reversing_ = false;
        controller_->forward();
    }
    finishDrag(status());
}

void BookCoverDetailRoute::finishDrag(Status current)
{
    // Between the ends dragging_ stays true and the call does nothing; the value handler calls
    // again as the sheet settles. dragEnd also calls it directly, as the value may already be at
    // an end.
    if (!dragging_ || (current != Status::completed && current != Status::dismissed)) {
        return;
    }
    dragging_ = false;
    statusListener_ = false;
    if (gesture_) {
        gesture_ = false;
        emit userGestureEnded();
    }
    if (popped_ && current == Status::dismissed) {
        hide();
        deleteLater();
    }
}

bool BookCoverDetailRoute::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        layoutSheet();
    }
    // Content that grew or shrank (details longer than the sheet) resizes the sheet.
    if (watched == sheet_ && event->type() == QEvent::LayoutRequest) {
        layoutSheet();
    }
    if (watched == sheet_) {
        // Presses the content leaves to the sheet drag it.
        const bool isMouse = event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove ||
                             event->type() == QEvent::MouseButtonRelease;
        const auto* mouse = isMouse ? static_cast<QMouseEvent*>(event) : nullptr;
        const double now = AnimationClock::defaultClock()->nowMs();
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            lastDragY_ = mouse->globalPosition().y();
            lastDragMs_ = now;
            velocity_ = 0;
            return true;
        case QEvent::MouseMove:
            if (mouse->buttons() & Qt::LeftButton) {
                const double y = mouse->globalPosition().y();
                // Moves under 4 are swallowed, so that a click is no drag. lastDragY_ stays at the
                // press, so slow moves add up and the first update covers the whole distance.
                if (!dragging_ && std::abs(y - lastDragY_) < 4) {
                    return true;
                }
                if (!dragging_) {
                    dragStart();
                }
                // Two moves with the same time keep the last speed instead of dividing by zero. 20
                // px in 16 ms give 1250 px/s, enough to close.
                if (now > lastDragMs_) {
                    velocity_ = (y - lastDragY_) / (now - lastDragMs_) * 1000.0;
                }
                dragUpdate(y - lastDragY_);
                lastDragY_ = y;
                lastDragMs_ = now;
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (dragging_) {
                dragEnd(velocity_);
            }
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void BookCoverDetailRoute::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor barrier = barrierColor();
    barrier.setAlphaF(barrier.alphaF() * std::clamp(controller_->value(), 0.0, 1.0));
    painter.fillRect(rect(), barrier);
    const QColor background = options_.backgroundColor.value_or(palette().window().color());
    if (background.alpha() == 0) {
        return;
    }
    const int radius = options_.cornerRadius.value_or(kCornerRadius);
    QPainterPath path;
    // The shape reaches one radius below the sheet, so on an open sheet the lower rounded corners
    // fall past the window's edge and only the upper ones show.
    path.addRoundedRect(QRectF(sheet_->geometry()).adjusted(0, 0, 0, radius), radius, radius);
    painter.fillPath(path, background);
}

void BookCoverDetailRoute::mousePressEvent(QMouseEvent* event)
{
    if (!sheet_->geometry().contains(event->position().toPoint())) {
        pop();
    }
    event->accept();
}

void BookCoverDetailRoute::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        pop();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace detail

// Lies over the whole window, lets the mouse through and deletes itself at the end. The global
// rectangles are mapped into the window, which must exist here.
BookCoverFlight::BookCoverFlight(QWidget* window, QRect from, QImage leaving, QRect to, QImage arriving,
                                 int durationMs)
    : QWidget(window), from_(QRectF(window->mapFromGlobal(from.topLeft()), from.size())),
      to_(QRectF(window->mapFromGlobal(to.topLeft()), to.size())), leaving_(std::move(leaving)),
      arriving_(std::move(arriving)), durationMs_(durationMs),
      animation_(new AnimationController(std::chrono::milliseconds(durationMs), nullptr, this))
{
    setObjectName(QStringLiteral("bookCoverFlight"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(window->rect());
    // The controller runs linearly: the fade follows time, the position the curve.
    connect(animation_, &AnimationController::valueChanged, this, [this](double value) {
        t_ = BookCoverTransition::curve().valueForProgress(value);
        // Raised at each step, as a sheet or page opened meanwhile would cover the flight.
        raise();
        update();
        if (value >= 1.0) {
            deleteLater();
        }
    });
    show();
    raise();
    animation_->forward(0.0);
}

QRectF BookCoverFlight::rectAt(const QRectF& from, const QRectF& to, double t)
{
    return {from.left() + (to.left() - from.left()) * t, from.top() + (to.top() - from.top()) * t,
            from.width() + (to.width() - from.width()) * t, from.height() + (to.height() - from.height()) * t};
}

void BookCoverFlight::jumpTo(int ms)
{
    // 150 ms of 300 sets 0.5, and the flight runs on from there; a duration of 0 goes straight to
    // the end.
    animation_->setValue(durationMs_ > 0 ? std::clamp(double(ms) / durationMs_, 0.0, 1.0) : 1.0);
    animation_->forward();
}

void BookCoverFlight::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF rect = rectAt(from_, to_, t_);
    // The fade follows the flight's progress in time, not its eased position.
    const BookCoverTransition::Opacities fade = BookCoverTransition::crossFade(animation_->value());
    if (fade.leaving > 0 && !leaving_.isNull()) {
        painter.setOpacity(fade.leaving);
        painter.drawImage(rect, leaving_);
    }
    // Drawn over the leaving picture, which is still opaque while this one fades in; the other
    // order would hide it.
    if (fade.arriving > 0 && !arriving_.isNull()) {
        painter.setOpacity(fade.arriving);
        painter.drawImage(rect, arriving_);
    }
}
