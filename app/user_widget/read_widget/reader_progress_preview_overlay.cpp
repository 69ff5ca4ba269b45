/*
 * Draws a row of page tiles on a blurred backdrop and slides between rows when the centre page
 * changes. The static helpers work out how many tiles fit and which pages they stand for;
 * setPages() then takes the row and, for a new centre, keeps the old one as outgoing. From there
 * tick() asks for repaints until the slide is over, and paintEvent() places both rows by
 * slideProgress(). An engaged slideStart_ marks a running slide and the hold on the clock that
 * goes with it.
 */
#include "app/user_widget/read_widget/reader_progress_preview_overlay.h"

#include "app/user_widget/desktop_theme.h"
#include "platform/animation_clock.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QColor previewRole(const QWidget* widget, const char* name, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QLatin1String(fallback));
}

// Fast at first, slow at the end: half of the time covers 1 - 0.125 = 0.875 of the way.
double easeOutCubic(double t)
{
    const double u = 1 - t;
    return 1 - u * u * u;
}

} // namespace

ReaderProgressPreviewOverlay::ReaderProgressPreviewOverlay(AnimationClock* clock, QWidget* parent)
    : QWidget(parent), clock_(clock ? clock : AnimationClock::defaultClock())
{
    setObjectName(QStringLiteral("reader-progress-preview"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(clock_, &AnimationClock::tick, this, &ReaderProgressPreviewOverlay::tick);
}

ReaderProgressPreviewOverlay::~ReaderProgressPreviewOverlay()
{
    // A slide cut short still holds the clock, and tick() will not come to release it.
    if (slideStart_ && clock_) {
        clock_->release();
    }
}

int ReaderProgressPreviewOverlay::pageCountForWidth(double width)
{
    // n tiles with their gaps need 118n - 8 px, hence the + 8. A width of 800 gives 808 / 118, so
    // 6, made odd as 5 to keep a tile in the middle; 200 gives 1, raised to 3.
    const int n = static_cast<int>(std::floor((width + 8) / 118));
    if (n < 3) {
        return 3;
    }
    if (n >= 10) {
        return 9;
    }
    return n % 2 == 1 ? n : n - 1;
}

QList<ReaderProgressPreviewPage> ReaderProgressPreviewOverlay::pagesAround(int centre, int pageCount, int count,
                                                                          bool reversed)
{
    QList<ReaderProgressPreviewPage> pages;
    // Runs evenly to both sides of the centre, so an even count yields one tile more: 4 gives -2
    // to 2, five tiles. Around page 0 with a count of 5, the first two tiles are placeholders and
    // the centre reads "1 / 120" in a book of 120.
    for (int i = -(count / 2); i <= count / 2; ++i) {
        ReaderProgressPreviewPage tile;
        tile.page = centre + i;
        tile.isCenter = i == 0;
        tile.isPlaceholder = tile.page < 0 || tile.page >= pageCount;
        if (!tile.isPlaceholder) {
            tile.positionText = QStringLiteral("%1 / %2").arg(tile.page + 1).arg(pageCount);
        }
        pages.append(tile);
    }
    if (reversed) {
        // Mirrors the order on screen; page numbers and the centre flag stay with their tiles.
        std::reverse(pages.begin(), pages.end());
    }
    return pages;
}

// Gives the page of the centre tile, or nothing for an empty row. setPages() compares these to
// tell a move from a mere refresh of the same row.
std::optional<int> ReaderProgressPreviewOverlay::anchorOf(const QList<ReaderProgressPreviewPage>& pages)
{
    for (const ReaderProgressPreviewPage& tile : pages) {
        if (tile.isCenter) {
            return tile.page;
        }
    }
    return std::nullopt;
}

void ReaderProgressPreviewOverlay::setPages(QList<ReaderProgressPreviewPage> pages, bool reversed)
{
    const std::optional<int> before = anchorOf(pages_);
    const std::optional<int> after = anchorOf(pages);
    // The first row, an emptied row and new images or captions for the same centre replace the
    // tiles without a slide.
    if (!pages_.isEmpty() && !pages.isEmpty() && before && after && *before != *after) {
        ++generation_;
        // Positive means the new row comes in from the right. Going from page 3 to 5 gives 1, or
        // -1 in a reversed reader.
        direction_ = (*before < *after ? 1.0 : -1.0) * (reversed ? -1.0 : 1.0);
        // Only the most recent outgoing row is drawn.
        outgoing_ = pages_;
        // A change during a slide restarts the time but keeps the hold already taken, so one
        // release() is enough at the end.
        if (!slideStart_ && clock_) {
            clock_->acquire();
        }
        slideStart_ = clock_ ? clock_->nowMs() : 0;
    }
    pages_ = std::move(pages);
    update();
}

void ReaderProgressPreviewOverlay::setBackdrop(const QImage& behind)
{
    if (behind.isNull()) {
        backdrop_ = QImage();
        return;
    }
    // A σ 16 blur, approximated by a box of the picture at one sixteenth and a smooth
    // scale back; made once for the whole drag.
    const QSize small = (behind.size() / 16).expandedTo(QSize(1, 1));
    backdrop_ = behind.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                    .scaled(behind.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    update();
}

double ReaderProgressPreviewOverlay::slideProgress() const
{
    // Without a slide or a clock the row counts as settled, so it is drawn in place.
    if (!slideStart_ || !clock_) {
        return 1;
    }
    return std::clamp((clock_->nowMs() - *slideStart_) / slideMs, 0.0, 1.0);
}

void ReaderProgressPreviewOverlay::tick()
{
    if (!slideStart_) {
        return;
    }
    if (slideProgress() >= 1) {
        slideStart_.reset();
        outgoing_.clear();
        if (clock_) {
            clock_->release();
        }
    }
    // Also runs on the tick that ends the slide, so the last frame shows the new row at rest.
    update();
}

void ReaderProgressPreviewOverlay::paintEvent(QPaintEvent*)
{
    if (pages_.isEmpty()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixel puts the 1 px outline on pixel centres, where it draws sharp.
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(panel, 8, 8);
    painter.save();
    painter.setClipPath(shape);
    if (!backdrop_.isNull()) {
        painter.drawImage(rect(), backdrop_);
    }
    painter.fillRect(rect(), DesktopTheme::withOpacity(previewRole(this, "surface", "surface"), 0.78));
    const QRectF row = panel.adjusted(10, 10, -10, -10);
    const double t = easeOutCubic(slideProgress());
    if (!outgoing_.isEmpty() && t < 1) {
        // The rows stay one row width apart. With 800 px, direction 1 and t at 0.875, the old row
        // is at -700 and the new one at 100.
        paintRow(painter, outgoing_, row.translated(-direction_ * row.width() * t, 0));
    }
    paintRow(painter, pages_, row.translated(direction_ * row.width() * (1 - t), 0));
    // Drops the clip first, which would otherwise cut off the outer half of the outline.
    painter.restore();
    painter.setPen(QPen(DesktopTheme::withOpacity(previewRole(this, "outlineVariant", "onSurface"), 0.45), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

void ReaderProgressPreviewOverlay::paintRow(QPainter& painter, const QList<ReaderProgressPreviewPage>& pages,
                                            const QRectF& row) const
{
    // The centre tile is 5 units wide, the others 4. Five tiles weigh 21, so a row of 662 px less
    // 32 px of gaps has a unit of 30: 150 px for the centre and 120 px for each of the rest.
    double weights = 0;
    for (const ReaderProgressPreviewPage& tile : pages) {
        weights += tile.isCenter ? 5 : 4;
    }
    const double gaps = 8.0 * double(pages.size() - 1);
    const double unit = weights > 0 ? (row.width() - gaps) / weights : 0;
    const QColor primary = previewRole(this, "primary", "primary");
    QFont caption = font();
    caption.setPixelSize(11);
    const QFontMetrics captionMetrics(caption);
    double x = row.left();
    for (const ReaderProgressPreviewPage& tile : pages) {
        const double width = unit * (tile.isCenter ? 5 : 4);
        const QRectF cell(x, row.top(), width, row.height());
        x += width + 8;
        if (tile.isPlaceholder) {
            continue; // keeps its cell
        }
        // Leaves room below the picture for the caption line and the 6 px above it.
        const QRectF box(cell.left(), cell.top(), cell.width(), cell.height() - 6 - captionMetrics.height());
        QPainterPath boxShape;
        boxShape.addRoundedRect(box, 8, 8);
        painter.fillPath(boxShape, DesktopTheme::withOpacity(previewRole(this, "surfaceContainerHighest", "surface"), 0.45));
        if (!tile.image.isNull()) {
            QPainterPath clip;
            clip.addRoundedRect(box, 6, 6);
            painter.save();
            // Intersecting keeps the panel's clip in force; replacing it would let sliding tiles
            // paint outside the strip.
            painter.setClipPath(clip, Qt::IntersectClip);
            const QSizeF fitted = QSizeF(tile.image.size()).scaled(box.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRectF(box.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), tile.image);
            painter.restore();
        }
        if (tile.isCenter) {
            painter.setPen(QPen(primary, 2.5));
            painter.drawPath(boxShape);
            QFont badge = font();
            badge.setPixelSize(12);
            badge.setWeight(QFont::DemiBold);
            const QFontMetrics badgeMetrics(badge);
            // The 20 px are the pill's side padding, 10 px on each side, so a long text is cut
            // before the pill outgrows the tile.
            const QString text = badgeMetrics.elidedText(tile.positionText, Qt::ElideRight, int(box.width() - 20));
            const QSizeF size(badgeMetrics.horizontalAdvance(text) + 20, badgeMetrics.height() + 10);
            const QRectF pill(box.center() - QPointF(size.width() / 2, size.height() / 2), size);
            painter.setPen(Qt::NoPen);
            painter.setBrush(DesktopTheme::withOpacity(primary, 0.88));
            painter.drawRoundedRect(pill, 8, 8);
            painter.setFont(badge);
            painter.setPen(previewRole(this, "onPrimary", "surface"));
            painter.drawText(pill, Qt::AlignCenter, text);
        }
        caption.setBold(tile.isCenter);
        painter.setFont(caption);
        painter.setPen(tile.isCenter ? primary : previewRole(this, "onSurface", "onSurface"));
        const QRectF captionBox(cell.left(), box.bottom() + 6, cell.width(), captionMetrics.height());
        painter.drawText(captionBox, Qt::AlignCenter, captionMetrics.elidedText(tile.caption, Qt::ElideRight, int(cell.width())));
    }
}
