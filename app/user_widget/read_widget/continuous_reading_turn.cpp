/*
 * Reduces drags, wheel runs and page requests at the ends of a book to one number, the progress
 * from 0 (old page in place) to 1 (neighbour's card covering it). A drag sets the progress by hand
 * and animateTo runs it; both go through setProgress, which moves the old page and the card
 * together. A gesture that goes far enough ends in openAtBoundary, which starts the slide and the
 * opening side by side; open then clears the opening state and springs back if the reader is still
 * there. Coroutines hold a QPointer and check it after waiting, because the reader may be gone by
 * then.
 */
#include "app/user_widget/read_widget/continuous_reading_turn.h"

#include "app/service/main_controller.h"
#include "app/ui/reader_loading_overlay.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/show_error_dialog.h"
#include "platform/animation_controller.h"
#include "platform/background_task.h"
#include "platform/cubic_bezier_curve.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <functional>
#include <cmath>

namespace {

// Gives -1, 0 or 1, so that wheel can compare directions without regard to size.
int sign(double value) { return (value > 0) - (value < 0); }

// A plain function: the awaiting frame owns its copy of the future.
QCoro::Task<> awaitSlide(SharedFuture<AnimationOutcome> slide) { co_await slide; }

} // namespace

ContinuousReadingTurn::ContinuousReadingTurn(QWidget* view)
    : QObject(view)
    , view_(view)
{
    view->installEventFilter(this);
    // Pointer input reaches the page's children first; the whole page area is watched.
    qApp->installEventFilter(this);
    // Each counted wheel event starts the timer anew, so it fires once the wheel has rested for
    // kWheelRunGapMs.
    wheelTimer_.setSingleShot(true);
    wheelTimer_.setInterval(kWheelRunGapMs);
    connect(&wheelTimer_, &QTimer::timeout, this, &ContinuousReadingTurn::endWheelRun);
}

ContinuousReadingTurn::~ContinuousReadingTurn()
{
    qApp->removeEventFilter(this);
    if (animation_) {
        animation_->stop();
    }
    // The page belongs to the reader, so it goes back to its own place; the QPointer is null if
    // the page was destroyed first.
    if (shifted_) {
        shifted_->move(shiftedOrigin_);
    }
}

// 18% of the page length, held between 48 and 96: a length of 400 needs a drag of 72, while 200
// gives 48 instead of 36 and 1000 gives 96 instead of 180.
double ContinuousReadingTurn::openingDistance(double extent) { return std::clamp(0.18 * extent, 48.0, 96.0); }

int ContinuousReadingTurn::settleDurationMs(double distance)
{
    // Effects count as reduced unless the preferences are cached and hold the string "false"; a
    // missing entry or missing preferences mean the shorter time.
    const bool reduced = !MainController::hasCachedPrefs()
                         || MainController::cachedPrefs().getString(QStringLiteral("reduceVisualEffects")).value_or(QStringLiteral("true"))
                                != QLatin1String("false");
    const double full = reduced ? 160 : 240;
    // Short moves still get a quarter of the full time: springing back from 0.5 takes 120 ms (80
    // reduced), and from 0.1 it takes 60 ms (40 reduced).
    return static_cast<int>(std::lround(full * std::clamp(std::abs(distance), 0.25, 1.0)));
}

bool ContinuousReadingTurn::enabled() const
{
    // An unset canTurn counts as permission; a set one is asked anew on each call.
    if (!view_ || !ContinuousReadingService::usesPageTurn() || (canTurn && !canTurn())) {
        return false;
    }
    // A sheet or dialog over the reader takes the turn away.
    const QWidget* window = view_->window();
    // Looks at the window's direct children and matches class names, so an overlay nested deeper
    // or of another class does not block the turn.
    for (const QObject* child : window->children()) {
        const auto* widget = qobject_cast<const QWidget*>(child);
        if (widget && widget->isVisible() && (widget->inherits("DesktopDialog") || widget->inherits("DefaultModalBottomSheet"))) {
            return false;
        }
    }
    return true;
}

double ContinuousReadingTurn::extent() const
{
    return view_ ? (axis == Qt::Horizontal ? view_->width() : view_->height()) : 0;
}

std::optional<ContinuousReadingTarget> ContinuousReadingTurn::target(std::optional<ContinuousReadingBoundary> at, bool forward) const
{
    // A captured boundary only counts while the reader still stands there.
    const auto captured = ContinuousReadingService::targetForPageTurn(at, forward);
    const auto present = ContinuousReadingService::targetForPageTurn(boundary ? boundary() : std::nullopt, forward);
    // Both lookups must name the same neighbour. A drag or wheel run that began at one end
    // therefore opens nothing once the reader has moved off that boundary.
    if (!captured || !present || captured->index != present->index) {
        return std::nullopt;
    }
    return captured;
}

bool ContinuousReadingTurn::eventFilter(QObject* watched, QEvent* event)
{
    if (!view_ || !PointerEventOnce::isWithin(view_, watched)) {
        return false;
    }
    const QEvent::Type type = event->type();
    const bool pointer = type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease
                         || type == QEvent::Wheel;
    // One pointer event can pass here several times, for the page, its children and through both
    // installed filters; once_ lets it count a single time, or drag and wheel distances would add
    // up twice. Other events matter for the page itself, not for its children.
    if ((pointer && !once_.firstTime(event)) || (!pointer && watched != view_)) {
        return false;
    }
    switch (type) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (pressed_) {
            // pressed_ stays true, so later moves find dragging_ false and do nothing until a
            // release ends the press.
            cancelGesture(); // a second button
            break;
        }
        pressed_ = true;
        lastPoint_ = mouse->globalPosition();
        startGesture();
        // Another button still counts as a press, which its release must end, but it cannot drag
        // the card.
        dragging_ = dragging_ && mouse->buttons() == Qt::LeftButton;
        break;
    }
    case QEvent::MouseMove:
        if (pressed_) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // Global positions are summed because successive events may be addressed to different
            // children, each with its own local coordinates.
            dragOffset_ += mouse->globalPosition() - lastPoint_;
            lastPoint_ = mouse->globalPosition();
            updateGesture();
        }
        break;
    case QEvent::MouseButtonRelease:
        if (pressed_) {
            pressed_ = false;
            endGesture();
        }
        break;
    case QEvent::Wheel: {
        const auto* wheelEvent = static_cast<QWheelEvent*>(event);
        // Pixel deltas are used as they come. Otherwise angleDelta is in eighths of a degree and
        // 15 degrees become 40 pixels: a notch of 120 gives 120 / 8 * 40 / 15 = 40. The sign is
        // flipped so that scrolling down, towards later pages, is positive.
        wheel(QPointF(wheelEvent->pixelDelta().isNull() ? wheelEvent->angleDelta() / 8.0 * 40.0 / 15.0 : wheelEvent->pixelDelta()) * -1,
              wheelEvent->modifiers());
        break;
    }
    case QEvent::Resize:
        if (card_) {
            // Page and card positions are fractions of the view's size, so both are placed again
            // for the same progress.
            card_->resize(view_->size());
            setProgress(progress_);
        }
        break;
    default:
        break;
    }
    return false; // observed, never taken
}

void ContinuousReadingTurn::startGesture()
{
    dragOffset_ = {};
    // The boundary is recorded at the press and not at the release, so a drag is judged by where
    // the reader stood when it began.
    dragBoundary_ = boundary ? boundary() : std::nullopt;
    dragging_ = !opening_ && enabled();
    // A new drag takes over a card that is still springing back.
    if (dragging_ && animation_) {
        animation_->stop();
    }
}

void ContinuousReadingTurn::updateGesture()
{
    if (!dragging_ || opening_ || !enabled() || extent() <= 0) {
        return;
    }
    const double primary = axis == Qt::Horizontal ? dragOffset_.x() : dragOffset_.y();
    const double secondary = axis == Qt::Horizontal ? dragOffset_.y() : dragOffset_.x();
    // Dragging left or up goes forward, as with an ordinary page; reverse mirrors this.
    const bool forward = reverse ? primary > 0 : primary < 0;
    std::optional<ContinuousReadingTarget> found;
    if (std::abs(primary) >= kPreviewStart && std::abs(primary) > std::abs(secondary)) {
        found = target(dragBoundary_, forward);
    }
    // Too short, too slanted or no neighbour that way: page and card return at once, yet the drag
    // goes on and can show the card again.
    if (!found) {
        setProgress(0);
        return;
    }
    if (!incoming_ || incoming_->index != found->index) {
        incoming_ = found;
    }
    // Dragging 200 along a page 800 long gives a progress of 0.25.
    setProgress(std::clamp(std::abs(primary) / extent(), 0.0, 1.0));
}

void ContinuousReadingTurn::endGesture()
{
    if (opening_) {
        return;
    }
    const double primary = axis == Qt::Horizontal ? dragOffset_.x() : dragOffset_.y();
    const double secondary = axis == Qt::Horizontal ? dragOffset_.y() : dragOffset_.x();
    // Distance alone decides, not speed, and the drag must still run mainly along the axis when
    // the button is let go.
    if (dragging_ && enabled() && std::abs(primary) >= openingDistance(extent()) && std::abs(primary) > std::abs(secondary)) {
        const bool forward = reverse ? primary > 0 : primary < 0;
        dragging_ = false;
        if (openAtBoundary(dragBoundary_, forward)) {
            return;
        }
    }
    dragging_ = false;
    rebound();
}

void ContinuousReadingTurn::cancelGesture()
{
    dragging_ = false;
    if (!opening_) {
        rebound();
    }
}

void ContinuousReadingTurn::rebound()
{
    // With nothing on screen to bring back there is no run to wait for, so the state is cleared
    // directly.
    if (progress_ == 0) {
        if (animation_) {
            animation_->stop(); // a slide that had not moved yet goes nowhere
        }
        incoming_.reset();
        setProgress(0);
        return;
    }
    const SharedFuture<AnimationOutcome> done = animateTo(0);
    const QPointer<ContinuousReadingTurn> self(this);
    // The lambda captures nothing and takes its values as parameters: parameters are copied into
    // the coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension.
    launchDetached([](QPointer<ContinuousReadingTurn> turn, SharedFuture<AnimationOutcome> settled) -> QCoro::Task<> {
        co_await settled;
        // The run may have ended because a drag or an opening took over; then the incoming target
        // is in use again and must stay.
        if (turn && !turn->opening_ && turn->progress_ == 0) {
            turn->incoming_.reset();
            turn->setProgress(0);
        }
    }(self, done),
                   QStringLiteral("continuous turn"));
}

SharedFuture<AnimationOutcome> ContinuousReadingTurn::animateTo(double goal)
{
    if (!animation_) {
        animation_ = new AnimationController(std::chrono::milliseconds(1), nullptr, this);
        connect(animation_, &AnimationController::valueChanged, this, &ContinuousReadingTurn::setProgress);
    }
    // A drag moved the progress by hand; the run starts from there. A newer run or a drag
    // ends the previous one quietly.
    animation_->setValue(progress_);
    // The time follows the distance left to go, so a card that is nearly home does not crawl.
    const int duration = settleDurationMs(progress_ - goal);
    const auto curve = [](double t) { return Curves::easeOutCubic.transform(t); };
    return animation_->animateTo(goal, std::chrono::milliseconds(std::max(1, duration)), curve);
}

// The one place that changes progress_, which keeps the page and the card in step.
void ContinuousReadingTurn::setProgress(double progress)
{
    progress_ = progress;
    if (!view_) {
        return;
    }
    placeOutgoing();
    if (!incoming_ || progress_ <= 0) {
        if (card_) {
            card_->hide();
        }
        return;
    }
    showCard();
}

void ContinuousReadingTurn::placeOutgoing()
{
    QWidget* page = outgoing ? outgoing() : nullptr;
    // Also taken when the reader has no page at present; the old one is put back before it is
    // forgotten.
    if (shifted_ && shifted_ != page) {
        shifted_->move(shiftedOrigin_); // the reader swapped its page view meanwhile
        shifted_.clear();
    }
    if (!page) {
        return;
    }
    if (!incoming_ || progress_ <= 0) {
        if (shifted_) {
            shifted_->move(shiftedOrigin_);
            shifted_.clear();
        }
        return;
    }
    // The origin is read once, before the first move. Every later position is counted from it, so
    // repeated steps do not add up.
    if (!shifted_) {
        shifted_ = page;
        shiftedOrigin_ = page->pos();
    }
    // It leaves towards the side opposite to the one the card comes from.
    const int away = incoming_->previous == reverse ? -1 : 1;
    // For the next book in an unreversed horizontal reader 800 wide, progress 0.25 puts the page
    // 200 to the left.
    const double shift = away * progress_;
    page->move(shiftedOrigin_ + (axis == Qt::Horizontal ? QPoint(static_cast<int>(std::lround(shift * view_->width())), 0)
                                                         : QPoint(0, static_cast<int>(std::lround(shift * view_->height())))));
}

void ContinuousReadingTurn::showCard()
{
    // A hidden card is kept and shown again for the same neighbour, which saves decoding the cover
    // twice; another index needs a new card.
    if (card_ && cardIndex_ != incoming_->index) {
        delete card_;
        card_ = nullptr;
    }
    if (!card_) {
        // The library's cover file, or the item's own; decoded at the size it is drawn.
        const std::optional<ContinuousReadingContext>& context = ContinuousReadingService::current();
        const ContinuousReadingItem& item = incoming_->item;
        const qint64 bookId = item.book ? item.book->bookId : 0;
        const QString path = item.coverPath && !item.coverPath->isEmpty()
                                 ? *item.coverPath
                                 : (context ? context->documentsPath : QString()) + QStringLiteral("/image/") + QString::number(bookId)
                                       + QStringLiteral(".jpg");
        card_ = new ReaderLoadingOverlay(QString(), item.title, view_);
        card_->setObjectName(QStringLiteral("continuousIncoming"));
        // Pointer input passes through the card to the page beneath it.
        card_->setAttribute(Qt::WA_TransparentForMouseEvents);
        card_->resize(view_->size());
        cardIndex_ = incoming_->index;
        launchDetached(loadCover(QPointer<ReaderLoadingOverlay>(card_), path), QStringLiteral("continuous reading cover"));
    }
    card_->resize(view_->size());
    // The next book comes in from the side the next page would.
    const int towards = incoming_->previous == reverse ? 1 : -1;
    // The same example as for the page: at progress 0.25 the card stands at 0.75 * 800 = 600,
    // exactly where the page moved left by 200 ends.
    const double shift = towards * (1 - progress_);
    card_->move(axis == Qt::Horizontal ? QPoint(static_cast<int>(std::lround(shift * view_->width())), 0)
                                       : QPoint(0, static_cast<int>(std::lround(shift * view_->height()))));
    card_->show();
    card_->raise();
}

QCoro::Task<> ContinuousReadingTurn::loadCover(QPointer<ReaderLoadingOverlay> card, QString path)
{
    if (!card || !QFileInfo::exists(path)) {
        co_return;
    }
    // The size is read here, on the UI thread; the worker receives plain copies and never touches
    // the widget.
    const QSize size = card->coverPixelSize();
    QFuture<QImage> decoding = QtConcurrent::run([path, size] {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QSize stored = reader.size();
        // A cover smaller than its box is decoded whole; a larger one straight at the box.
        if (stored.isValid() && (stored.width() > size.width() || stored.height() > size.height())) {
            // Expanding covers the box in both directions: a 1000 x 1500 cover for a 200 x 280 box
            // is decoded at 200 x 300.
            reader.setScaledSize(stored.scaled(size, Qt::KeepAspectRatioByExpanding));
        }
        return reader.read();
    });
    QImage cover = co_await decoding;
    // The card may have been replaced during decoding, and an unreadable file gives a null image;
    // in both cases nothing is set.
    if (card && !cover.isNull()) {
        card->setCoverImage(std::move(cover));
    }
}

bool ContinuousReadingTurn::openAtBoundary(std::optional<ContinuousReadingBoundary> at, bool forward)
{
    // An opening under way answers true, so callers treat the request as handled and do not turn a
    // page or rebound.
    if (opening_) {
        return true;
    }
    if (!enabled()) {
        return false;
    }
    std::optional<ContinuousReadingTarget> found = target(at, forward);
    if (!found) {
        return false;
    }
    // Set before animateTo, because that ends a running spring-back, whose coroutine would
    // otherwise be free to clear incoming_.
    opening_ = true;
    incoming_ = found;
    const SharedFuture<AnimationOutcome> slide = animateTo(1);
    launchDetached(open(QPointer<ContinuousReadingTurn>(this), *found, slide), QStringLiteral("continuous turn"));
    return true;
}

QCoro::Task<> ContinuousReadingTurn::open(QPointer<ContinuousReadingTurn> self, ContinuousReadingTarget target,
                                          SharedFuture<AnimationOutcome> slide)
{
    const std::optional<ContinuousReadingContext> before = ContinuousReadingService::current();
    ContinuousReadingOpenOptions options;
    options.pageTurn = true;
    options.axis = self->axis;
    options.reverse = self->reverse;
    // The bound call carries its own copy of the future, so the service can wait for the slide
    // even if this object is gone.
    options.transitionCompleted = std::bind(awaitSlide, slide);
    try {
        co_await ContinuousReadingService::openTarget(self ? self->view_.data() : nullptr, target, std::move(options));
        // An opening quicker than the slide still waits for it. After an exception this wait is
        // skipped, and the spring-back starts from wherever the card is.
        co_await SharedFuture<AnimationOutcome>(slide);
    } catch (const std::exception& error) {
        const QString text = QString::fromUtf8(error.what());
        reportBackgroundError(QStringLiteral("continuous reading"), text);
        if (self) {
            showErrorDialog(text);
        }
    }
    if (!self) {
        co_return;
    }
    // The old book still shows (a details sheet closed without reading, a failed open):
    // the list goes back to where it stood.
    const auto& now = ContinuousReadingService::current();
    // Restores the earlier context only if the list is the same one and still points at this
    // target; a context changed by something else meanwhile is left alone.
    if (before && now && now->sourceKey == before->sourceKey && now->currentIndex == target.index && self->view_
        && self->view_->isVisible()) {
        ContinuousReadingService::setContext(*before);
    }
    // Must come before rebound, whose final clean-up does nothing while opening_ is set.
    self->opening_ = false;
    self->rebound();
}

void ContinuousReadingTurn::wheel(QPointF delta, Qt::KeyboardModifiers modifiers)
{
    if (!enabled() || (modifiers & (Qt::ControlModifier | Qt::MetaModifier))) {
        return;
    }
    // The boundary is recorded at the first event of a run. Scrolling that merely arrives at the
    // last page did not start there, so it takes a pause and a fresh run to go on into the next
    // book.
    if (!wheelRunOpen_) {
        wheelRunOpen_ = true;
        wheelBoundary_ = boundary ? boundary() : std::nullopt;
        wheelDistance_ = 0;
        wheelConsumed_ = false;
    }
    wheelTimer_.start();
    // The timer was restarted above even so, which lets the tail of a long swipe die out without
    // opening a second book.
    if (wheelConsumed_) {
        return;
    }
    double value = 0;
    if (axis == Qt::Horizontal) {
        const double horizontal = reverse ? -delta.x() : delta.x();
        // A mainly sideways wheel follows the reading direction; a vertical one means forward when
        // scrolled down, reversed or not.
        value = std::abs(delta.x()) > std::abs(delta.y()) ? horizontal : delta.y();
    } else {
        value = delta.y();
    }
    // Turning back starts the count afresh, so the distance must be covered in one direction.
    if (sign(value) != sign(wheelDistance_)) {
        wheelDistance_ = 0;
    }
    wheelDistance_ += value;
    // One notch of 40 stays below 48 and the second one, at 80, opens. If nothing could be opened,
    // the run is not consumed and later events try again.
    if (std::abs(wheelDistance_) >= kWheelOpeningDistance) {
        wheelConsumed_ = openAtBoundary(wheelBoundary_, wheelDistance_ > 0);
    }
}

void ContinuousReadingTurn::endWheelRun()
{
    wheelTimer_.stop();
    wheelRunOpen_ = false;
}

bool ContinuousReadingTurn::turn(bool forward)
{
    if (opening_) {
        return true;
    }
    if (!enabled()) {
        return false;
    }
    if (pressed_) {
        // During a drag the release decides; a request only says whether it could open.
        return dragging_ && target(dragBoundary_, forward).has_value();
    }
    const bool opened = openAtBoundary(wheelRunOpen_ ? wheelBoundary_ : (boundary ? boundary() : std::nullopt), forward);
    // The rest of this wheel run is spent, or it could ask for another opening by itself.
    if (opened && wheelRunOpen_) {
        wheelConsumed_ = true;
    }
    return opened;
}
