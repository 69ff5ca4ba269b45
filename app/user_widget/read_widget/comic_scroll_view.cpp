/*
 * Paints a strip of pages along one axis without a widget for each page: the model gives offsets
 * and files, position_ holds the scroll offset, and pictures come from DecodedImageCache. A change
 * of position syncs the scroll bar, repaints and schedules loads; a finished load repaints and
 * schedules again, so reading goes on until enough is decoded. extras_ keeps the filter and
 * enhancement objects of the visible items by index and is brought up to date at the start of each
 * paint. Mouse, wheel and scroll bar input all move position_ and leave the rest to its signals.
 * When item lengths change, refresh() has to recompute the extents.
 */
#include "app/user_widget/read_widget/comic_scroll_view.h"

#include "app/generated/l10n.h"
#include "app/model/box_fit.h"
#include "app/user_widget/broken_image_mark.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "app/user_widget/waifu2x_image.h"
#include "app/model/reader_scroll_controller.h"
#include "app/model/reader_scroll_position.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QContextMenuEvent>
#include <QHelpEvent>
#include <QToolTip>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// An item's filter or enhancement that left the screen: its waiting request is dropped,
// and an answer still under way finds it gone.
template <class Extra>
void letGoOfStripExtra(Extra*& extra)
{
    if (extra) {
        // The pointer is taken by reference and cleared below, so later tests see the object as
        // gone. deleteLater() keeps the object itself alive until control is back in the event
        // loop, so a call still on its stack can finish.
        extra->setShown(false);
        extra->deleteLater();
        extra = nullptr;
    }
}

// Starts with slope 3 and ends with slope 0; halfway through the time, 1 - 0.125 = 0.875 of the
// way is done. fling() depends on that starting slope.
double easeOutCubic(double t)
{
    const double u = 1.0 - t;
    return 1.0 - u * u * u;
}

} // namespace

ComicScrollView::ComicScrollView(ReaderScrollController* controller, Model model, Axis axis, bool reversed,
                                 AnimationClock* clock, QWidget* parent)
    : QAbstractScrollArea(parent), controller_(controller), model_(std::move(model)), axis_(axis), reversed_(reversed)
{
    setObjectName(QStringLiteral("comicScrollView"));
    setFrameShape(QFrame::NoFrame);
    // `reversed` turns just a horizontal strip around; a vertical one runs down either way.
    const ReaderAxisDirection direction = axis == Axis::vertical ? ReaderAxisDirection::down
                                          : reversed                ? ReaderAxisDirection::left
                                                                    : ReaderAxisDirection::right;
    position_ = new ReaderScrollPosition(direction, clock, this);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The reading page's background shows between and behind the pages.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    connect(position_, &ReaderScrollPosition::pixelsChanged, this, [this] {
        syncScrollBar();
        viewport()->update();
        scheduleLoads();
        // False means the strip is moving; true, sent below when scrolling ends, means it has come
        // to rest.
        if (onScroll) {
            onScroll(false);
        }
    });
    connect(position_, &ReaderScrollPosition::isScrollingChanged, this, [this](bool scrolling) {
        if (!scrolling && onScroll) {
            onScroll(true);
        }
    });
    // Gives the timestamps for the drag velocity, so it has to run before the first press.
    clock_.start();
    // The extents are set before attach(), so the controller receives a position that already
    // knows its range.
    updateExtents();
    if (controller_) {
        controller_->attach(position_);
    }
}

ComicScrollView::~ComicScrollView()
{
    // The controller has to let go of the position while this view, and the position with it,
    // still exists.
    if (controller_) {
        controller_->detach(position_);
    }
}

void ComicScrollView::setPageWidth(double width)
{
    if (width != pageWidth_) {
        pageWidth_ = width;
        viewport()->update();
    }
}

void ComicScrollView::setCacheExtent(double extent)
{
    // A negative extent counts as 0, which loads nothing beyond the visible items.
    cacheExtent_ = std::max(0.0, extent);
    scheduleLoads();
}

void ComicScrollView::setScrollBarShown(bool shown)
{
    const Qt::ScrollBarPolicy policy = shown ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (axis_ == Axis::vertical) {
        setVerticalScrollBarPolicy(policy);
    } else {
        setHorizontalScrollBarPolicy(policy);
    }
}

double ComicScrollView::viewportExtent() const
{
    return axis_ == Axis::vertical ? viewport()->height() : viewport()->width();
}

void ComicScrollView::updateExtents()
{
    // offsetOf() is asked for the index one past the last item, whose offset is the length of the
    // strip. With a length of 5000 and a viewport of 800 the range ends at 4200; a strip shorter
    // than the viewport gets 0 and does not scroll.
    const double length = model_.offsetOf ? model_.offsetOf(count()) : 0.0;
    position_->setViewportDimension(viewportExtent());
    position_->setExtents(0.0, std::max(0.0, length - viewportExtent()));
    // When the strip has become shorter, the old offset can lie past its end and is pulled back.
    if (position_->pixels() > position_->maxScrollExtent()) {
        position_->jumpTo(position_->maxScrollExtent());
    }
    syncScrollBar();
}

void ComicScrollView::refresh()
{
    updateExtents();
    viewport()->update();
    scheduleLoads();
}

void ComicScrollView::syncScrollBar()
{
    QScrollBar* bar = axis_ == Axis::vertical ? verticalScrollBar() : horizontalScrollBar();
    // setRange() and setValue() can call scrollContentsBy() at once. The flag keeps that call from
    // writing the bar's rounded value back into the position.
    syncingBar_ = true;
    bar->setRange(0, static_cast<int>(std::lround(position_->maxScrollExtent())));
    bar->setPageStep(static_cast<int>(viewportExtent()));
    // A reversed strip starts at the right, so the bar's start is turned to that side as well.
    bar->setInvertedAppearance(reversed_);
    bar->setValue(static_cast<int>(std::lround(position_->pixels())));
    syncingBar_ = false;
}

void ComicScrollView::scrollContentsBy(int, int)
{
    if (syncingBar_) {
        return;
    }
    const QScrollBar* bar = axis_ == Axis::vertical ? verticalScrollBar() : horizontalScrollBar();
    // The bar holds whole pixels and the position fractions. With the position at 120.4 and the
    // bar at 120, the gap of 0.4 is mere rounding and must not cause a jump; a gap of a pixel or
    // more is a real move of the bar.
    if (std::abs(bar->value() - position_->pixels()) >= 1.0) {
        position_->jumpTo(bar->value());
    }
}

void ComicScrollView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    refresh();
}

double ComicScrollView::crossOffset() const
{
    // Margins exist just for a vertical strip with a page width narrower than the viewport: 700 in
    // 1000 leaves 150 on each side.
    if (axis_ != Axis::vertical || pageWidth_ <= 0 || pageWidth_ >= viewport()->width()) {
        return 0.0;
    }
    return (viewport()->width() - pageWidth_) / 2.0;
}

QRectF ComicScrollView::itemRect(int index) const
{
    // Item edges are taken relative to the scroll offset, so the result is in viewport coordinates
    // and can be negative for an item partly scrolled away. offsetOf(index + 1) is the item's end,
    // which has to work for the last item too.
    const double start = model_.offsetOf(index) - position_->pixels();
    const double end = model_.offsetOf(index + 1) - position_->pixels();
    if (axis_ == Axis::vertical) {
        const double width = pageWidth_ > 0 ? std::min<double>(pageWidth_, viewport()->width()) : viewport()->width();
        return {crossOffset(), start, width, end - start};
    }
    if (reversed_) {
        // Distances count from the right edge here. In a viewport 1000 wide, an item from 200 to
        // 900 along the strip lies at x = 100 with a width of 700.
        return {viewport()->width() - end, 0.0, end - start, static_cast<double>(viewport()->height())};
    }
    return {start, 0.0, end - start, static_cast<double>(viewport()->height())};
}

QList<int> ComicScrollView::visibleItems() const
{
    QList<int> items;
    const int n = count();
    if (n == 0 || !model_.itemAt) {
        return items;
    }
    const double from = position_->pixels();
    const double to = from + viewportExtent();
    // Starts at the item under the leading edge and stops at the first one that begins at or past
    // the far edge, so an item that merely touches that edge is left out.
    for (int i = model_.itemAt(from); i < n && model_.offsetOf(i) < to; ++i) {
        items.append(i);
    }
    return items;
}

void ComicScrollView::paintEvent(QPaintEvent*)
{
    // A filtered or enhanced copy already cached shows in this very frame.
    painting_ = true;
    // While painting_ is set, the extras' `changed` handlers skip update(). A copy that is ready
    // at once is drawn below anyway, and asking for a repaint from inside a paint could go on
    // without end.
    syncExtras();
    painting_ = false;
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool placeholders = model_.placeholdersOnly && model_.placeholdersOnly();
    for (int index : visibleItems()) {
        const QRectF box = itemRect(index);
        if (placeholders) {
            continue;
        }
        const Item item = model_.item(index);
        std::optional<QImage> picture = DecodedImageCache::shared().find({item.path, item.decodeWidth});
        // While the wanted width is still being decoded, a picture at the fallback width stands
        // in. startLoads() does not ask for that width, so it shows just when it is already in the
        // cache.
        if (!picture && item.fallbackWidth > 0 && item.fallbackWidth != item.decodeWidth) {
            picture = DecodedImageCache::shared().find({item.path, item.fallbackWidth});
        }
        // Points into an object held by extras_, so it stays usable only as long as that item's
        // extras are not changed.
        const QImage* better = betterPicture(index);
        if (!picture && !better) {
            // The failure mark is for an item with nothing at all to show; a fallback or better
            // picture goes before it.
            if (const auto failed = failed_.constFind(item.path); failed != failed_.constEnd()) {
                paintBrokenPage(painter, box, *failed, DecodedImageCache::shared().isByteSource(item.path));
            }
            continue;
        }
        const QImage& shown = better ? *better : *picture;
        const QSizeF size = shown.size();
        const ReaderImageEffects effects = model_.effects ? model_.effects() : ReaderImageEffects();
        // `slot` keys the effect output kept between paints. Each item has two numbers, so item 7
        // uses 14 for a whole page or an upper half and 15 for a lower half, and the halves do not
        // overwrite each other's result.
        const auto draw = [&](const QRectF& target, const QRectF& source, qint64 slot) {
            if (effects.isIdentity()) {
                painter.drawImage(target, shown, source);
                return;
            }
            // The effect program fills a box by fit: one whose fill puts the source on the target.
            const double sx = target.width() / source.width();
            const double sy = target.height() / source.height();
            const QRectF whole(target.left() - source.left() * sx, target.top() - source.top() * sy,
                               shown.width() * sx, shown.height() * sy);
            painter.save();
            painter.setClipRect(target, Qt::IntersectClip);
            ReaderRawImage::paintImage(painter, whole, shown, 1.0, BoxFit::fill, BoxAlignment::center(), true, false,
                                       effects, effectCaches_[slot]);
            painter.restore();
        };
        if (!item.split) {
            const FittedSizes fitted = applyBoxFit(BoxFit::contain, size, box.size());
            draw(BoxAlignment::center().inscribe(fitted.destination, box),
                 BoxAlignment::center().inscribe(fitted.source, QRectF(QPointF(0, 0), size)), qint64(index) * 2);
        } else {
            // Both halves stacked: the one read first on top.
            const QRectF leftHalf(0, 0, size.width() / 2.0, size.height());
            const QRectF rightHalf(size.width() / 2.0, 0, size.width() / 2.0, size.height());
            // Each half gets an equal part of the item's box. A 2000x1500 spread in an 800x2400
            // box has slots of 800x1200, which its 1000x1500 halves fill exactly at a scale of
            // 0.8.
            const QRectF top(box.left(), box.top(), box.width(), box.height() / 2.0);
            const QRectF bottom(box.left(), box.top() + box.height() / 2.0, box.width(), box.height() / 2.0);
            const QRectF first = item.leftHalfFirst ? leftHalf : rightHalf;
            const QRectF second = item.leftHalfFirst ? rightHalf : leftHalf;
            qint64 half = 0;
            for (const auto& [source, slot] : {std::pair{first, top}, std::pair{second, bottom}}) {
                const FittedSizes fitted = applyBoxFit(BoxFit::contain, source.size(), slot.size());
                draw(BoxAlignment::center().inscribe(fitted.destination, slot), source, qint64(index) * 2 + half++);
            }
        }
        if (const QRectF badge = badgeRect(index); !badge.isEmpty()) {
            Waifu2xImage::paintBadge(painter, badge.toRect(), this);
        }
    }
    // Entries are not removed one by one, so the whole set is cleared above 16. Outputs still in
    // view are simply made again at the next paint.
    if (effectCaches_.size() > 16) {
        effectCaches_.clear(); // outputs of items scrolled away
    }
}

// ---- filtered and enhanced copies ----------------------------------------------------------

ResampledImage* ComicScrollView::resampler(int index) const
{
    // Extras are kept for items visible at the last syncExtras(), so null is a normal answer for
    // the others and callers must test for it.
    const auto found = extras_.constFind(index);
    return found == extras_.constEnd() ? nullptr : found->resampler;
}

EnhancedPageState* ComicScrollView::enhancement(int index) const
{
    const auto found = extras_.constFind(index);
    return found == extras_.constEnd() ? nullptr : found->enhancement;
}

QRectF ComicScrollView::badgeRect(int index) const
{
    const EnhancedPageState* state = enhancement(index);
    // Empty unless an enhancement is being computed. The paint code and the tooltip both take the
    // badge's place from here, so they cannot drift apart.
    if (!state || !state->isProcessing()) {
        return {};
    }
    const QRectF box = itemRect(index);
    const double inset = PhysicalPixelPageBounds::kCornerInset;
    return {box.right() - inset - Waifu2xImage::kBadgeSide, box.top() + inset, double(Waifu2xImage::kBadgeSide),
            double(Waifu2xImage::kBadgeSide)};
}

const QImage* ComicScrollView::betterPicture(int index) const
{
    const auto found = extras_.constFind(index);
    if (found == extras_.constEnd()) {
        return nullptr;
    }
    // The enhanced picture goes before the filtered one. Both answers point to the image inside
    // the extra and must not be kept past a change of extras_.
    if (found->enhancement && !found->enhancement->enhanced().isNull()) {
        return &found->enhancement->enhanced();
    }
    if (found->resampler && !found->resampler->image().isNull()) {
        return &found->resampler->image();
    }
    return nullptr;
}

void ComicScrollView::dropExtras(Extras& extras)
{
    letGoOfStripExtra(extras.resampler);
    letGoOfStripExtra(extras.enhancement);
}

// Makes extras_ match what is on screen: visible items get their objects created and configured,
// and entries not marked as kept are dropped at the end. With placeholders, or a model that offers
// neither a filter nor an enhancement, nothing is marked and all entries go.
void ComicScrollView::syncExtras()
{
    QSet<int> kept;
    const bool placeholders = model_.placeholdersOnly && model_.placeholdersOnly();
    if (!placeholders && (model_.resampling || model_.enhancement)) {
        const auto repaint = [this] {
            if (!painting_) {
                viewport()->update();
            }
        };
        for (int index : visibleItems()) {
            const Item item = model_.item(index);
            Extras& extras = extras_[index];
            // After a model change the same index can stand for another file. The old objects must
            // go, because the enhancement's loader has the old path captured.
            if (extras.path != item.path) {
                dropExtras(extras);
                extras.path = item.path;
            }
            kept.insert(index);
            if (model_.resampling) {
                ResampledImage::Config config = model_.resampling(index);
                // The item's own file and width replace what the model put into the config, so the
                // filter works from the same page that is drawn.
                config.filePath = item.path;
                config.bytes.reset();
                config.targetWidth = item.decodeWidth;
                if (!extras.resampler) {
                    extras.resampler = new ResampledImage(this);
                    connect(extras.resampler, &ResampledImage::changed, this, repaint);
                }
                extras.resampler->configure(config);
                extras.resampler->setShown(true);
            }
            // Split items get no enhancement; an object left from before the split is let go just
            // below.
            const std::optional<EnhancedPageState::Inputs> inputs =
                model_.enhancement && !item.split ? model_.enhancement(index) : std::nullopt;
            if (!inputs) {
                letGoOfStripExtra(extras.enhancement);
                continue;
            }
            if (!extras.enhancement) {
                // Captured by value, because the loader can run after this loop's item is gone.
                const QString path = item.path;
                extras.enhancement = new EnhancedPageState(
                    [path](QString key, int generation, ImageEnhancementMethod method) {
                        return Waifu2xService::enhanceImageFromSource(path, key, generation, method);
                    },
                    this);
                connect(extras.enhancement, &EnhancedPageState::changed, this, repaint);
            }
            extras.enhancement->setInputs(*inputs);
            extras.enhancement->setShown(true);
        }
    }
    for (auto it = extras_.begin(); it != extras_.end();) {
        if (kept.contains(it.key())) {
            ++it;
            continue;
        }
        dropExtras(*it);
        // erase() returns the next entry, so the iterator is advanced by hand just for entries
        // that stay.
        it = extras_.erase(it);
    }
}

bool ComicScrollView::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        const QPoint point = static_cast<QHelpEvent*>(event)->pos();
        for (int index : visibleItems()) {
            // Badges are painted and not widgets, so the strip finds the tooltip's target itself.
            // The event position and badgeRect() are both in viewport coordinates.
            if (badgeRect(index).contains(point)) {
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), S::texts().waifu2xEnhance(), viewport());
                return true;
            }
        }
        // Away from the badges, a text still showing from one of them is taken down before the
        // base class sees the event.
        QToolTip::hideText();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void ComicScrollView::retryFailed(const QString& source)
{
    // startLoads() passes over every source in failed_, so removing the entry is what allows a new
    // read. For a source that has not failed, nothing happens.
    if (failed_.remove(source) > 0) {
        viewport()->update();
        scheduleLoads();
    }
}

std::optional<QString> ComicScrollView::failure(int index) const
{
    // Guards model_.item(), which is otherwise asked only for indexes within the strip.
    if (index < 0 || index >= count()) {
        return std::nullopt;
    }
    const auto found = failed_.constFind(model_.item(index).path);
    return found == failed_.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

void ComicScrollView::paintBrokenPage(QPainter& painter, const QRectF& box, const QString& error, bool ownText) const
{
    // At the page's size, so a broken page reads as one page and not as a stalled strip.
    const QRectF page = box.adjusted(8, 8, -8, -8);
    // With 8 pixels taken off each side, a box less than 32 wide or high has no room for the frame
    // and its text.
    if (page.width() < 16 || page.height() < 16) {
        return;
    }
    // Dark or light by the page colour behind the strip, which follows the reader's
    // background and not the theme (a light page under a dark theme), as a paged failure.
    const QColor ground = palette().color(QPalette::Window);
    const QColor ink = qGray(ground.rgb()) >= 128 ? QColor(0x1f, 0x1f, 0x1f) : QColor(0xf2, 0xf2, 0xf2);
    QColor faint = ink;
    faint.setAlphaF(0.5);
    painter.save();
    painter.setPen(QPen(faint, 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(page);
    // The mark and the reason in the middle of what the viewport shows of the page: a page
    // as tall as the strip is wide has its own middle below the fold.
    const QRectF inView = page & QRectF(viewport()->rect());
    // When less than 16 pixels of the page are in view there is no useful middle, so the page's
    // own is taken.
    const QRectF middle = inView.height() >= 16 && inView.width() >= 16 ? inView : page;
    // In a visible part of 800x1000 the 160 limit decides, and the mark is 64 pixels high. Its box
    // ends on the centre line and the text starts 8 pixels below it, so the two do not meet.
    const double mark = std::min({middle.width(), middle.height(), 160.0}) * 0.4;
    const QRectF markBox(middle.left(), middle.center().y() - mark, middle.width(), mark);
    paintBrokenImageMark(painter, markBox, mark, faint);
    painter.setPen(ink);
    const QRectF text(middle.left() + 16, middle.center().y() + 8, middle.width() - 32, middle.height() / 2 - 16);
    painter.drawText(text, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     ownText ? error : S::texts().loadFailed() + QStringLiteral(": ") + error);
    painter.restore();
}

// ---- loading ahead -------------------------------------------------------------------

void ComicScrollView::scheduleLoads()
{
    // Many calls within one turn of the event loop, as during scrolling, lead to a single pass.
    if (loadsScheduled_) {
        return;
    }
    loadsScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the pass, so a request made during it schedules another one and is not
        // lost.
        loadsScheduled_ = false;
        startLoads();
    });
}

void ComicScrollView::startLoads()
{
    const int n = count();
    if (n == 0 || (model_.placeholdersOnly && model_.placeholdersOnly())) {
        return;
    }
    DecodedImageCache& cache = DecodedImageCache::shared();
    const double from = position_->pixels();
    const double to = from + viewportExtent();
    // Visible items first, then ahead, then behind.
    QList<int> order = visibleItems();
    // A page that arrives as bytes (a remote comic's) and failed is asked again once it
    // has left the screen and comes back: its server may be back.
    QSet<QString> onScreen;
    for (int i : order) {
        onScreen.insert(model_.item(i).path);
    }
    for (auto it = failed_.begin(); it != failed_.end();) {
        // A failed plain file stays in the list even off screen; its entry goes when retryFailed()
        // is called for it.
        it = !onScreen.contains(it.key()) && cache.isByteSource(it.key()) ? failed_.erase(it) : std::next(it);
    }
    // If nothing is visible, the search still starts from the item at the scroll offset.
    const int last = order.isEmpty() ? model_.itemAt(from) : order.back();
    // With the far edge at 1800 and a cache extent of 1000, items that begin before 2800 are
    // taken.
    for (int i = last + 1; i < n && model_.offsetOf(i) < to + cacheExtent_; ++i) {
        order.append(i);
    }
    const int first = order.isEmpty() ? 0 : model_.itemAt(from);
    // Behind the viewport an item's end decides: it is taken if any part of it lies within the
    // cache extent.
    for (int i = first - 1; i >= 0 && model_.offsetOf(i + 1) > from - cacheExtent_; --i) {
        order.append(i);
    }
    // `order` has grown by now, so the visible items are counted again. They are its first
    // entries, which the test on k below relies on.
    const qsizetype visibleCount = visibleItems().size();
    // What is shown always loads; ahead only while the pictures fit in three quarters of
    // the cache, so decoding ahead never evicts what is on screen and never runs in circles.
    const qsizetype allowance = cache.budget() / 4 * 3;
    qsizetype sum = 0;
    for (qsizetype k = 0; k < order.size(); ++k) {
        const Item item = model_.item(order[k]);
        const DecodedImageCache::Key key{item.path, item.decodeWidth};
        if (failed_.contains(item.path)) {
            continue;
        }
        if (cache.contains(key)) {
            // A decoded picture counts with its real size and one still to be read with the
            // model's estimate, or 0 when the model has none. The sum runs over all pages up to
            // this one, including those that need no read.
            sum += DecodedImageCache::imageBytes(*cache.find(key));
        } else {
            sum += model_.estimatedBytes ? model_.estimatedBytes(order[k]) : 0;
        }
        if (k >= visibleCount && sum > allowance) {
            // The list is sorted by need, so once a page does not fit, the less needed ones after
            // it are not tried either.
            break;
        }
        if (cache.contains(key) || pending_.contains(key)) {
            continue;
        }
        if (pending_.size() >= kMaxPendingLoads) {
            // Nothing is lost by stopping here: each finished load schedules another pass, which
            // takes up the rest.
            break;
        }
        // Entered before the start, because a QCoro task runs at once up to its first suspension.
        // If it finished there, its remove() would come before a later insert(), and the key would
        // stay pending.
        pending_.insert(key, true);
        launchDetached(load(QPointer<ComicScrollView>(this), key), QStringLiteral("comic strip page"));
    }
}

// Reads one page into the shared cache; the decoded picture is not passed on, as the next paint
// finds it there. The guarded pointer is tested after the co_await, since the view may be gone by
// then.
QCoro::Task<> ComicScrollView::load(QPointer<ComicScrollView> view, DecodedImageCache::Key key)
{
    std::optional<QString> failed;
    try {
        co_await DecodedImageCache::shared().loadFile(key.source, key.decodeWidth);
    } catch (const TarvoError& error) {
        failed = error.message();
    }
    if (!view) {
        co_return;
    }
    view->pending_.remove(key);
    if (failed) {
        // Stored by source without the width, so a failed file is not tried again at another
        // decode width.
        view->failed_.insert(key.source, *failed);
    }
    view->viewport()->update();
    view->scheduleLoads();
}

// ---- input ---------------------------------------------------------------------------

double ComicScrollView::along(QPointF point) const
{
    // Gives a coordinate that grows in the direction the strip runs, so drag code needs no case
    // for a reversed strip.
    if (axis_ == Axis::vertical) {
        return point.y();
    }
    return reversed_ ? -point.x() : point.x();
}

void ComicScrollView::fling(double velocity)
{
    // Distance and duration belong together: the way covers kFlingTime at full speed but takes
    // three times as long. At 900 pixels per second the mean is 300, and the curve's starting
    // slope of 3 makes it 900 again. Changing one alone makes the speed jump at release.
    const double distance = velocity * kFlingTime;
    if (std::abs(distance) < 1.0) {
        // No animation follows for less than a pixel, so the scrolling state that the drag
        // switched on has to be ended here.
        position_->setScrolling(false);
        return;
    }
    // easeOutCubic starts at three times the mean speed: the strip leaves at the release
    // velocity and comes to rest.
    const auto duration = std::chrono::milliseconds(static_cast<int>(std::lround(3.0 * kFlingTime * 1000.0)));
    position_->animateTo(position_->pixels() + distance, duration, easeOutCubic);
}

void ComicScrollView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A strip still gliding must stop before its offset is read below, or the drag would start
    // from an offset that moves on.
    position_->stopAnimation();
    pressed_ = true;
    dragging_ = false;
    pressPoint_ = event->position();
    pressPixels_ = position_->pixels();
    velocity_.reset();
    velocity_.addPosition(clock_.elapsed(), event->position());
    event->accept();
}

void ComicScrollView::mouseMoveEvent(QMouseEvent* event)
{
    if (!pressed_ || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    velocity_.addPosition(clock_.elapsed(), event->position());
    const double delta = along(event->position()) - along(pressPoint_);
    // Up to the slop distance a press can still become a tap; past it, scrolling is announced once
    // and the release will not tap.
    if (!dragging_ && dragEnabled_ && std::abs(delta) > kDragSlop) {
        dragging_ = true;
        position_->setScrolling(true);
    }
    if (dragging_) {
        // Counted from the press and not from the last move, so no errors add up. With the press
        // at offset 500 and the pointer 40 pixels up, delta is -40 and the strip goes to 540.
        position_->jumpTo(pressPixels_ - delta);
    }
    event->accept();
}

void ComicScrollView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!pressed_ || event->button() != Qt::LeftButton) {
        return;
    }
    pressed_ = false;
    if (dragging_) {
        dragging_ = false;
        const QPointF v = velocity_.velocity(clock_.elapsed());
        const double speed = axis_ == Axis::vertical ? v.y() : (reversed_ ? -v.x() : v.x());
        // The strip moves against the pointer: a finger going up has a negative speed and scrolls
        // forward.
        fling(-speed);
    } else if (onTap) {
        onTap(event->globalPosition().toPoint());
    }
    event->accept();
}

void ComicScrollView::wheelEvent(QWheelEvent* event)
{
    if (event->modifiers() & Qt::ControlModifier) {
        // An ignored event goes on to the parent widget, which can use Ctrl with the wheel for
        // itself.
        event->ignore();
        return;
    }
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // A vertical wheel scrolls a horizontal strip too, unless Shift asks for the other axis.
    int delta = 0;
    // Exact pixel deltas are used when the device gives them. Otherwise a usual wheel notch of 120
    // becomes 100 pixels; turned towards the user it is -120, so the strip moves forward by 100.
    if (!pixels.isNull()) {
        delta = std::abs(pixels.y()) >= std::abs(pixels.x()) ? pixels.y() : pixels.x();
    } else {
        delta = (std::abs(angle.y()) >= std::abs(angle.x()) ? angle.y() : angle.x()) * 100 / 120;
    }
    // Turning dragging off stops the wheel too. The event is accepted all the same, so the parent
    // does not scroll in its place.
    if (delta != 0 && dragEnabled_) {
        position_->pointerScroll(-delta);
        if (onScroll) {
            onScroll(true);
        }
    }
    event->accept();
}

void ComicScrollView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!onContextMenu || !model_.itemAt) {
        return;
    }
    // Forwarded from the viewport: the position is the viewport's.
    const QPointF point = event->pos();
    double offset = position_->pixels();
    if (axis_ == Axis::vertical) {
        offset += point.y();
    } else {
        // A reversed strip is measured from the right edge, as in itemRect(). With a viewport of
        // 1000, a click at x = 300 and an offset of 200, the point on the strip is 200 + 700 =
        // 900.
        offset += reversed_ ? viewport()->width() - point.x() : point.x();
    }
    onContextMenu(model_.itemAt(offset), event->globalPos());
    event->accept();
}
