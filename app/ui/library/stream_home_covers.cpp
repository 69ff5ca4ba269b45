/*
 * Lays out, paints and hit-tests the covers of one home section. The section, not the list last
 * set, decides whether book entries or series rows are counted and drawn. After a new list,
 * layOut() must run: it sets the cell size and columns that cellRect() turns into positions, and
 * painting, hovering, clicking and load requests all go through those positions. Covers and book
 * rows are looked up in the stream controller at paint time, so they need no new layout.
 */
#include "app/ui/library/stream_home_covers.h"

#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_cover_grid.h"
#include "app/ui/library/book_cover.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/ui/library/stream_book_cover.h"
#include "app/user_widget/desktop_theme.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace {

constexpr double kHomeCoversSide = 12;
constexpr double kHomeCoversVertical = 7;

} // namespace

StreamHomeCovers::StreamHomeCovers(StreamBookController& stream, HomeLibrarySection section, QWidget* parent)
    : QWidget(parent), stream_(stream), section_(section)
{
    setObjectName(QStringLiteral("home-") + homeLibrarySectionName(section) + QStringLiteral("-covers"));
    // Without tracking, Qt sends move events only while a button is down, and the hover ring would
    // not follow the pointer.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // A cover decoded after a paint appears through this repaint.
    connect(&CoverImageCache::shared(), &CoverImageCache::ready, this, qOverload<>(&QWidget::update));
}

// Size, columns and signature still belong to the old list until layOut() is called. On a series
// section count() stays 0 after this, since it reads the series rows.
void StreamHomeCovers::setEntries(QList<CloudFileInfo> entries)
{
    entries_ = std::move(entries);
    series_.clear();
    update();
}

void StreamHomeCovers::setSeries(QList<QVariantMap> series)
{
    series_ = std::move(series);
    entries_.clear();
    update();
}

void StreamHomeCovers::layOut(bool oneRow, double width, double coverWidth)
{
    oneRow_ = oneRow;
    const double aspect = CoverStyleSettings::gridChildAspectRatio();
    const int n = count();
    if (oneRow) {
        columns_ = std::max(1, n);
        // The inner max keeps the upper bound from falling below 1, which std::clamp requires. A
        // cover wider than the page shrinks to fit: width 100 and cover width 130 give 100 - 24 =
        // 76.
        itemWidth_ = std::clamp(coverWidth, 1.0, std::max(1.0, width - 2 * kHomeCoversSide));
        itemHeight_ = itemWidth_ / aspect;
        // n covers have n - 1 gaps; the max keeps an empty row from counting a negative one.
        const double rowWidth = 2 * kHomeCoversSide + n * itemWidth_ + std::max(0, n - 1) * LibraryCoverGrid::spacing;
        setFixedSize(int(std::ceil(rowWidth)), int(std::ceil(itemHeight_ + 2 * kHomeCoversVertical)));
    } else {
        const LibraryCoverGrid grid(n, width, QMarginsF(kHomeCoversSide, kHomeCoversVertical, kHomeCoversSide, kHomeCoversVertical),
                                    coverWidth, aspect);
        columns_ = grid.crossAxisCount();
        itemWidth_ = grid.itemWidth();
        itemHeight_ = grid.itemHeight();
        setFixedSize(std::max(1, int(width)), int(std::ceil(grid.height())));
    }
    QStringList paths;
    for (const CloudFileInfo& entry : entries_) {
        paths.append(entry.path);
    }
    for (const QVariantMap& row : series_) {
        // Count and name are part of the signature, so a changed count alters it: id 7 with 12
        // books named "Dune" adds "7:12:Dune". The cover id is left out, because a new cover only
        // needs a repaint.
        paths.append(row.value(QStringLiteral("series_id")).toString() + QLatin1Char(':') +
                     row.value(QStringLiteral("book_count")).toString() + QLatin1Char(':') +
                     row.value(QStringLiteral("series_name")).toString());
    }
    signature_ = QStringLiteral("%1|%2|%3|").arg(oneRow).arg(width).arg(coverWidth) + paths.join(QLatin1Char('\n'));
    // The old index may now name another cell or none; the next mouse move finds it again.
    hovered_ = -1;
    update();
}

// An index out of range gives an empty rectangle, which contains no point; indexAt() relies on
// this. In a grid of 3 columns index 4 is row 1, column 1.
QRectF StreamHomeCovers::cellRect(int index) const
{
    if (index < 0 || index >= count()) {
        return {};
    }
    const int row = oneRow_ ? 0 : index / columns_;
    const int column = oneRow_ ? index : index % columns_;
    return {kHomeCoversSide + column * (itemWidth_ + LibraryCoverGrid::spacing),
            kHomeCoversVertical + row * (itemHeight_ + LibraryCoverGrid::spacing), itemWidth_, itemHeight_};
}

int StreamHomeCovers::indexAt(QPointF point) const
{
    const double x = point.x() - kHomeCoversSide;
    const double y = point.y() - kHomeCoversVertical;
    // Tested before the division, because int() rounds toward zero and would turn a point just
    // left of or above the cells into column or row 0.
    if (x < 0 || y < 0) {
        return -1;
    }
    const int column = int(x / (itemWidth_ + LibraryCoverGrid::spacing));
    const int row = oneRow_ ? 0 : int(y / (itemHeight_ + LibraryCoverGrid::spacing));
    // Right of the last column the formula below would run into the next row: column 3 of 3 in row
    // 0 would give index 3.
    if (!oneRow_ && column >= columns_) {
        return -1;
    }
    const int index = oneRow_ ? column : row * columns_ + column;
    // The division counts the gap after a cell as part of it, so the rectangle has the last word;
    // it also rejects places past the last entry.
    return cellRect(index).contains(point) ? index : -1;
}

void StreamHomeCovers::activate(int index)
{
    // Takes the -1 of a click beside the cells, and does nothing until a callback is set.
    if (index >= 0 && index < count() && activate_) {
        activate_(index);
    }
}

std::optional<QString> StreamHomeCovers::coverPathAt(int index) const
{
    if (isSeries()) {
        // value() on an index out of range gives an empty row, hence a null id and no cover. A
        // cover is found only if its book is in the controller's cache.
        const QVariant coverId = series_.value(index).value(QStringLiteral("cover_id"));
        const std::optional<StreamBook> book =
            coverId.isNull() ? std::nullopt : stream_.getCachedBookByDatabaseId(coverId.toLongLong());
        return book ? stream_.getCoverPath(book->uniqueId) : std::nullopt;
    }
    if (index < 0 || index >= entries_.size()) {
        return std::nullopt;
    }
    return stream_.getCoverPath(stream_.bookKey(entries_[index].path));
}

QList<StreamLoadScope::Item> StreamHomeCovers::visibleLoadItems() const
{
    QList<StreamLoadScope::Item> items;
    if (isSeries() || !isVisible()) {
        return items; // a series' covers are its books'; they load on the series page
    }
    // The bounding box of what is not clipped away, for example by a scroll area, in the same
    // coordinates as cellRect().
    const QRect shown = visibleRegion().boundingRect();
    if (shown.isEmpty()) {
        return items;
    }
    for (int i = 0; i < entries_.size(); ++i) {
        // toAlignedRect() rounds outward, so a cell showing only by a fraction of a pixel still
        // counts.
        if (!cellRect(i).toAlignedRect().intersects(shown)) {
            continue;
        }
        StreamLoadScope::Item item;
        item.key = stream_.bookKey(entries_[i].path);
        item.file = entries_[i];
        item.kind = StreamLoadScope::Kind::book;
        items.append(item);
    }
    return items;
}

void StreamHomeCovers::paintBook(QPainter& painter, const QRectF& rect, const CloudFileInfo& entry,
                                 const CoverCellSettings& settings, const ColorScheme& scheme) const
{
    const QString key = stream_.bookKey(entry.path);
    StreamBookCover cover;
    cover.file = entry;
    cover.book = stream_.getCachedMetadata(key);
    cover.coverPath = stream_.getCoverPath(key);
    cover.reduceEffects = settings.reduceVisualEffects;
    if (cover.coverPath) {
        const QString hash = cover.book && cover.book->hasCustomCover() ? cover.book->customCoverHash : QStringLiteral("none");
        // The key changes with the custom cover's hash or the file's cache key, so a replaced
        // picture is not mistaken for the one already decoded.
        cover.imageKey = key + QLatin1Char('|') + hash + QLatin1Char('|') + MountedBookCoverService::cacheKey(*cover.coverPath);
    }
    cover.paint(painter, rect, settings, StreamCoverMarks::current(), scheme, devicePixelRatioF(), CoverImageCache::shared());
}

void StreamHomeCovers::paintSeries(QPainter& painter, const QRectF& rect, int index, const CoverCellSettings& settings,
                                   const ColorScheme& scheme) const
{
    // at() needs a valid index; paintEvent() passes only those below count().
    const QVariantMap& row = series_.at(index);
    const std::optional<QString> path = coverPathAt(index);
    SeriesCover tile;
    tile.name = row.value(QStringLiteral("series_name")).toString();
    tile.readyCoverPath = path.value_or(QString());
    const QVariant count = row.value(QStringLiteral("book_count"));
    // A NULL count would read as 0 through toLongLong(), so the tile's count is then left
    // untouched.
    if (count.isValid() && !count.isNull()) {
        tile.bookCount = count.toLongLong();
    }
    // Series 7 without a cover gets "flat_series|7|null"; once a path is known the last part
    // changes and so does the key.
    tile.imageKey = QStringLiteral("flat_series|") + row.value(QStringLiteral("series_id")).toString() + QLatin1Char('|') +
                    (path ? MountedBookCoverService::cacheKey(*path) : QStringLiteral("null"));
    tile.reduceVisualEffects = settings.reduceVisualEffects;
    tile.showBookCount = SeriesCover::shouldShowBookCount();
    tile.showTitle = SeriesCover::shouldShowCoverTitle();
    tile.paint(painter, rect, settings, scheme, devicePixelRatioF(), CoverImageCache::shared());
}

void StreamHomeCovers::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF dirty = event->rect();
    const ColorScheme scheme = DesktopTheme::of(this);
    const CoverCellSettings settings = CoverCellSettings::current();
    for (int i = 0; i < count(); ++i) {
        const QRectF cell = cellRect(i);
        if (!cell.intersects(dirty)) {
            continue;
        }
        // The cover is drawn 3 in from each side while the hover ring gets the whole cell: a cell
        // of 130 x 182 leaves 124 x 176 for the cover.
        const QRectF inner = cell.adjusted(3, 3, -3, -3);
        if (isSeries()) {
            paintSeries(painter, inner, i, settings, scheme);
        } else {
            paintBook(painter, inner, entries_[i], settings, scheme);
        }
        if (i == hovered_) {
            LibraryCoverPainter::paintRing(painter, cell, scheme.primary());
        }
    }
}

void StreamHomeCovers::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // The position at release decides; in a gap or outside the widget it gives -1, which
        // activate() ignores.
        activate(indexAt(event->position()));
    }
    QWidget::mouseReleaseEvent(event);
}

void StreamHomeCovers::mouseMoveEvent(QMouseEvent* event)
{
    const int over = indexAt(event->position());
    // Moves within one cell cause no repaint; entering a gap gives -1 and clears the ring.
    if (over != hovered_) {
        hovered_ = over;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void StreamHomeCovers::leaveEvent(QEvent* event)
{
    // No move event follows once the pointer has left, so the ring is cleared here.
    if (hovered_ >= 0) {
        hovered_ = -1;
        update();
    }
    QWidget::leaveEvent(event);
}
