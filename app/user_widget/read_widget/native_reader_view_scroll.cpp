// Continuous reading in the reader view: the scroll position, its two-way sync with the
// session, tiles, the seamless painter, drags, overscroll turning and the auto-scroll step.
#include "app/user_widget/read_widget/native_reader_view.h"

#include "reader_core/src/layout/reader_view/reader_continuous_painter.h"
#include "reader_core/src/layout/reader_view/reader_page_painter.h"

#include <QDebug>
#include <QPainter>
#include <QTimer>

#include <cmath>

using namespace std::chrono_literals;

namespace {

// Compared in scrollDragEnd with the release velocity along the scroll axis; a slower release
// leaves the content where it is.
constexpr double kMinFlingVelocity = 50.0;
// Turns release velocity into fling distance: 1000 px per second carries the content 350 px
// further.
constexpr double kFlingSeconds = 0.35;
constexpr auto kFlingDuration = 400ms;

// Cubic ease-out for the fling: halfway through the time, 1 - 0.5³ = 0.875 of the distance is
// already covered.
double easeOut(double t)
{
    return 1 - (1 - t) * (1 - t) * (1 - t);
}

} // namespace

// Worked out afresh from the session on each call, so the answer can change between two calls when
// the session swaps its layout. A missing layout counts as paged.
NativeReaderView::Mode NativeReaderView::mode() const
{
    if (!params_.session) {
        return Mode::paged;
    }
    const auto layout = params_.session->layout();
    if (!layout || !layout->continuousPage()) {
        return Mode::paged;
    }
    return params_.session->seamlessScroll() ? Mode::seamless : Mode::section;
}

// Names the scroll that position_ must belong to. In the seamless flow the layout stays null, so a
// new section layout keeps the running scroll; in section mode a new layout means a new scroll.
std::optional<NativeReaderView::ScrollIdentity> NativeReaderView::currentScrollIdentity() const
{
    const Mode current = mode();
    if (current == Mode::paged) {
        return std::nullopt;
    }
    const auto& session = *params_.session;
    return ScrollIdentity{&session, session.scrollGeneration(),
                          current == Mode::seamless ? nullptr : session.layout().get()};
}

// Brings position_ in line with the session: builds a new position when the identity changed,
// refreshes the extents, then moves to the session's offset unless the user's own scroll is ahead
// of it.
void NativeReaderView::syncScroll()
{
    const auto identity = currentScrollIdentity();
    if (!identity) {
        return;
    }
    const auto& session = *params_.session;
    const bool seamless = mode() == Mode::seamless;
    const double target = seamless && session.continuousSource() ? session.continuousSource()->seamlessOffset()
                                                                 : session.scrollOffset();
    if (identity != scrollIdentity_) {
        if (position_) {
            // Disconnected first, so that nothing the old position emits while it stops can reach
            // scrolled(). deleteLater lets a call still running inside it finish.
            position_->disconnect(this);
            position_->stopAnimation();
            position_->deleteLater();
        }
        // An offset measured on the old scroll must not be reported for the new one.
        pendingOffset_.reset();
        const bool horizontal = seamless ? session.horizontalScroll() : session.layout()->horizontalScroll();
        const bool reverse = seamless ? session.reverseScroll() : session.layout()->reverseScroll();
        const ReaderAxisDirection direction = horizontal ? (reverse ? ReaderAxisDirection::left : ReaderAxisDirection::right)
                                                         : (reverse ? ReaderAxisDirection::up : ReaderAxisDirection::down);
        position_ = new ReaderScrollPosition(direction, params_.animationClock, this);
        scrollIdentity_ = identity;
        syncedLayout_ = session.layout();
        updateScrollExtents();
        // Placed before pixelsChanged is connected, so the starting offset is not reported back as
        // a user scroll.
        position_->jumpTo(target);
        connect(position_, &ReaderScrollPosition::pixelsChanged, this, [this] {
            scrolled();
            layoutOverlays();
            update();
            noteShown();
        });
        syncedGeneration_.reset();
        overscrollTurned_ = false;
    }
    // Needed even when the identity is unchanged: in the seamless flow the layout can be replaced
    // under the same position.
    syncedLayout_ = session.layout();
    updateScrollExtents();
    const int generation = session.scrollGeneration();
    // Within one generation a running scroll leads and the session's offset trails behind it;
    // applying that offset would pull the content back.
    if (syncedGeneration_ == generation && position_->isScrolling()) {
        return;
    }
    if (syncedGeneration_ == generation && std::abs(position_->pixels() - target) < 0.5) {
        return;
    }
    syncedGeneration_ = generation;
    QPointer<ReaderScrollPosition> position(position_);
    const ReaderViewSession* seen = &session;
    const ReaderLayout* layout = syncedLayout_.get();
    std::weak_ptr<bool> alive = alive_;
    // The jump waits for the event loop, and by then the session, layout, generation or position
    // may be different. Each is compared with what was captured, and the jump is also dropped
    // while a report is under way or the user scrolls.
    QTimer::singleShot(0, this, [this, alive, position, seen, generation, layout, target] {
        if (!alive.lock() || !position || position != position_ || params_.session.get() != seen) {
            return;
        }
        const auto& session = *params_.session;
        if (session.scrollGeneration() != generation || session.layout().get() != layout || publishing_
            || position_->isScrolling() || std::abs(position_->pixels() - target) < 0.5) {
            return;
        }
        // While this is set, scrolled() returns early, so a move that came from the session is not
        // sent back to it.
        syncing_ = true;
        position_->jumpTo(target);
        syncing_ = false;
    });
}

void NativeReaderView::updateScrollExtents()
{
    if (!position_ || !params_.session) {
        return;
    }
    const auto& session = *params_.session;
    const Mode current = mode();
    if (current == Mode::seamless) {
        const auto sections = session.scrollSections();
        const QSizeF viewport = session.settings().viewport;
        const double extent = session.horizontalScroll() ? viewport.width() : viewport.height();
        const double min = sections.empty() ? 0 : sections.front().start;
        const double max = sections.empty() ? 0 : sections.back().end() - extent;
        position_->setViewportDimension(extent);
        // Sections shorter than the viewport would put the maximum below the minimum: 500 px in an
        // 800 px viewport gives -300, raised here to 0. The std::clamp calls on these extents need
        // the minimum not to exceed the maximum.
        position_->setExtents(min, std::max(min, max));
    } else if (current == Mode::section && syncedLayout_) {
        position_->setViewportDimension(syncedLayout_->scrollViewport());
        position_->setExtents(0, syncedLayout_->maxScrollOffset());
    }
}

// Keeps just the newest offset. If a report is already awaited, its loop picks this one up;
// otherwise a new loop starts. An offset of a scroll the session has already left is ignored.
void NativeReaderView::scrolled()
{
    if (syncing_ || !params_.interactive || !position_ || currentScrollIdentity() != scrollIdentity_) {
        return;
    }
    pendingOffset_ = position_->pixels();
    if (!publishing_) {
        publishScroll();
    }
}

// Reports offsets one after another until none is pending. If 20 and then 30 arrive while 10 is
// awaited, the next report is 30 and 20 is skipped.
QCoro::Task<> NativeReaderView::publishScroll()
{
    // The view can be destroyed during co_await, so members are touched afterwards only once this
    // pointer has been checked.
    QPointer<NativeReaderView> self(this);
    publishing_ = true;
    try {
        while (self && pendingOffset_) {
            if (currentScrollIdentity() != scrollIdentity_) {
                pendingOffset_.reset();
                break;
            }
            const double offset = *pendingOffset_;
            const std::shared_ptr<ReaderLayout> layout = syncedLayout_;
            // Cleared before the await, so a value found afterwards is a newer scroll.
            pendingOffset_.reset();
            const auto& session = *params_.session;
            if (mode() == Mode::seamless) {
                if (!syncedGeneration_ || *syncedGeneration_ != session.scrollGeneration()) {
                    break;
                }
                if (params_.onScrollContinuouslyTo) {
                    SharedFuture<void> done = params_.onScrollContinuouslyTo(offset, *syncedGeneration_);
                    co_await done;
                }
            } else {
                // The offset has meaning only in the layout it was measured in; once the session
                // has another, it is dropped.
                if (!layout || layout != session.layout()) {
                    break;
                }
                if (params_.onScrollTo) {
                    SharedFuture<void> done = params_.onScrollTo(offset, layout);
                    co_await done;
                }
            }
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "Reader scroll report failed:" << error.what();
    }
    if (self) {
        // Reached after a failed report too; otherwise scrolled() would never start another loop.
        publishing_ = false;
    }
}

// Projects a movement on the scroll axis, positive in the direction in which the offset grows: on
// a left-running axis, a delta of x = -30 gives 30.
double NativeReaderView::alongAxis(QPointF delta) const
{
    if (!position_) {
        return 0;
    }
    switch (position_->axisDirection()) {
    case ReaderAxisDirection::down:
        return delta.y();
    case ReaderAxisDirection::up:
        return -delta.y();
    case ReaderAxisDirection::right:
        return delta.x();
    case ReaderAxisDirection::left:
        return -delta.x();
    }
    return 0;
}

void NativeReaderView::scrollDragStart()
{
    overscrollSum_ = 0;
    overscrollTurned_ = false;
    // Remembered so that updates and the release can tell whether syncScroll has replaced the
    // position during the drag.
    dragPosition_ = position_;
    if (position_) {
        position_->stopAnimation();
        position_->setScrolling(true);
    }
}

void NativeReaderView::scrollDragUpdate(QPointF position)
{
    if (!position_ || !scrollDragLast_ || !params_.interactive || dragPosition_ != position_) {
        // The point is recorded even when nothing moves, so a later update does not apply the
        // skipped distance in one leap.
        scrollDragLast_ = position;
        return;
    }
    // The content follows the finger: dragging towards the start scrolls on.
    const double wanted = position_->pixels() - alongAxis(position - *scrollDragLast_);
    scrollDragLast_ = position;
    const double reached = std::clamp(wanted, position_->minScrollExtent(), position_->maxScrollExtent());
    if (std::abs(reached - position_->pixels()) > 1e-9) {
        // Real movement starts the overscroll count again; only pushing against an edge adds up.
        overscrollSum_ = 0;
        position_->jumpTo(reached);
    }
    if (mode() != Mode::section || overscrollTurned_) {
        return;
    }
    // Positive past the end, negative before the start. At 1990 of 2000, a 30 px drag reaches 2000
    // and leaves 20; another 20 px makes 40 and turns forward. The flag then blocks further turns
    // in this drag.
    overscrollSum_ += wanted - reached;
    if (std::abs(overscrollSum_) >= overscrollTurnDistance) {
        overscrollTurned_ = true;
        if (params_.onTurn) {
            params_.onTurn(overscrollSum_ > 0);
        }
    }
}

void NativeReaderView::scrollDragEnd(QPointF velocity)
{
    scrollDragLast_.reset();
    if (!position_ || dragPosition_ != position_) {
        return;
    }
    position_->setScrolling(false);
    // Negated because the content moves against the offset: a finger flung upwards on a downward
    // axis raises it.
    const double along = -alongAxis(velocity);
    if (std::abs(along) < kMinFlingVelocity || overscrollTurned_) {
        return;
    }
    position_->animateTo(position_->pixels() + along * kFlingSeconds, kFlingDuration, easeOut);
}

void NativeReaderView::scrollByPageFraction(double fraction)
{
    if (mode() == Mode::paged || !params_.interactive || !position_ || currentScrollIdentity() != scrollIdentity_) {
        return;
    }
    // The automatic step gives way to a pressed pointer and to a scroll still running.
    if (!pointersDown_.empty() || position_->isScrolling()) {
        return;
    }
    const double target = std::clamp(position_->pixels() + position_->viewportDimension() * fraction,
                                     position_->minScrollExtent(), position_->maxScrollExtent());
    // No gain means the end has been reached, and the code below decides about turning.
    if (target > position_->pixels()) {
        position_->jumpTo(target);
        return;
    }
    // Waits until the last offset has been reported. The flag keeps repeated steps from turning
    // again before a new scroll or drag clears it.
    if (mode() == Mode::seamless || publishing_ || overscrollTurned_ || params_.session->atBookEnd()) {
        return;
    }
    overscrollTurned_ = true;
    if (params_.onTurn) {
        params_.onTurn(true);
    }
}

bool NativeReaderView::scrollByKey(double delta, bool mayTurn)
{
    if (mode() == Mode::paged || !position_ || delta == 0 || currentScrollIdentity() != scrollIdentity_) {
        return false;
    }
    const double target =
        std::clamp(position_->pixels() + delta, position_->minScrollExtent(), position_->maxScrollExtent());
    if (std::abs(target - position_->pixels()) >= 0.5) {
        position_->stopAnimation();
        position_->jumpTo(target);
        return true;
    }
    // At the edge: the section turns (or, at the book's end, the page says so). The whole
    // book scrolls as one in the seamless flow, so only its end is told.
    const bool forward = delta > 0;
    if (mayTurn && !publishing_ && params_.onTurn && (mode() == Mode::section || (forward && params_.session->atBookEnd()))) {
        params_.onTurn(forward);
    }
    // An edge also answers true, whether or not a turn was asked for.
    return true;
}

std::shared_ptr<const ReaderLayoutPage> NativeReaderView::displayPage() const
{
    if (!params_.session) {
        return nullptr;
    }
    const auto& session = *params_.session;
    const Mode current = mode();
    // Until the position is synced with the session's generation, its pixels may belong to another
    // scroll, so the session's own page is returned instead.
    if (current == Mode::seamless && position_ && syncedGeneration_ == session.scrollGeneration()
        && session.continuousSource()) {
        return session.continuousSource()->scrollPageAt(position_->pixels());
    }
    if (current == Mode::section && position_ && syncedLayout_ && syncedLayout_ == session.layout()) {
        return std::make_shared<const ReaderLayoutPage>(syncedLayout_->scrollWindow(position_->pixels()));
    }
    return session.page();
}

// Requires a synced layout, which paintContinuous checks before calling.
std::shared_ptr<const ReaderLayoutPage> NativeReaderView::tile(int index) const
{
    if (tileLayout_ != syncedLayout_.get()) {
        tiles_.clear();
        tileLayout_ = syncedLayout_.get();
    }
    auto found = tiles_.find(index);
    if (found == tiles_.end()) {
        // Only tiles near the viewport are kept.
        for (auto it = tiles_.begin(); it != tiles_.end();) {
            // Cutting tile 5 keeps 3 to 7 of those already held; erase hands back the next
            // iterator, so the walk stays valid.
            it = std::abs(it->first - index) > 2 ? tiles_.erase(it) : std::next(it);
        }
        const double viewport = syncedLayout_->scrollViewport();
        found = tiles_.emplace(index, std::make_shared<const ReaderLayoutPage>(
                                          syncedLayout_->scrollWindow(index * viewport, true))).first;
    }
    return found->second;
}

void NativeReaderView::paintContinuous(QPainter& canvas)
{
    const auto& session = *params_.session;
    const auto selection = session.selection();
    const auto selectionRange = selection ? std::make_shared<const SourceRange>(selection->range) : nullptr;
    if (mode() == Mode::seamless) {
        detail::ReaderContinuousPainter painter;
        painter.source = session.continuousSource();
        QPointer<ReaderScrollPosition> position(position_);
        painter.scrollPixels = [position]() -> std::optional<double> {
            return position ? std::optional<double>(position->pixels()) : std::nullopt;
        };
        painter.selectionColor = selectionColor();
        painter.highlights = params_.highlights;
        painter.speechRange = params_.speechRange;
        painter.paint(canvas, size());
        return;
    }
    // Nothing is drawn while the session's layout differs from the synced one, since the offset
    // would not fit it.
    if (!syncedLayout_ || syncedLayout_ != session.layout() || !position_) {
        return;
    }
    const ReaderLayout& layout = *syncedLayout_;
    detail::ReaderBackgroundPainter background;
    background.page = std::make_shared<const ReaderLayoutPage>(*layout.continuousPage());
    background.paint(canvas, size());

    const QRectF inner = QRectF(rect()).marginsRemoved(layout.insets());
    const double viewport = layout.scrollViewport();
    if (viewport <= 0 || inner.isEmpty()) {
        return;
    }
    // At least one tile, which keeps the clamp bounds below valid. A length of 2000 in an 800 px
    // viewport gives three; at offset 900, tiles 1 and 2 are drawn.
    const int count = std::max(1, int(std::ceil(layout.scrollLength() / viewport)));
    const double pixels = position_->pixels();
    const int first = std::clamp(int(std::floor(pixels / viewport)), 0, count - 1);
    const int last = std::clamp(int(std::floor((pixels + viewport) / viewport)), 0, count - 1);
    canvas.save();
    canvas.setClipRect(inner);
    for (int index = first; index <= last; ++index) {
        const auto page = tile(index);
        const double along = index * viewport - pixels;
        QRectF placed;
        if (layout.horizontalScroll()) {
            const double length = page->size.width();
            // Reversed scrolls are laid out from the right edge: with a width and length of 800
            // and along at -100, x is 100, so the tile slides out to the right.
            const double x = layout.reverseScroll() ? inner.width() - along - length : along;
            placed = QRectF(inner.left() + x, inner.top(), length, inner.height());
        } else {
            placed = QRectF(inner.left(), inner.top() + along, inner.width(), page->size.height());
        }
        ReaderPagePainter painter;
        painter.page = page;
        painter.selection = selectionRange;
        painter.selectionColor = selectionColor();
        painter.highlights = params_.highlights;
        painter.speechRange = params_.speechRange;
        painter.imageRevision = session.imageRevision();
        canvas.save();
        // setClipRect replaces the outer clip, hence the intersection with inner. It comes before
        // translate because placed is in widget coordinates.
        canvas.setClipRect(placed.intersected(inner));
        canvas.translate(placed.topLeft());
        painter.paint(canvas, placed.size());
        canvas.restore();
    }
    canvas.restore();
}
