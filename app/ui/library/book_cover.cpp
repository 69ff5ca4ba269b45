/*
 * Paints the cover tiles of books and series in a realistic or a modern style. A paint call finds
 * the cover file, wraps it with the cache in a CoverPicture and passes it to a tile painter, which
 * lays out the frame, draws picture and title, and calls back for the marks with the rectangle the
 * cover took. A picture may still be pending in the cache; the tile then sets pictureReady to
 * false, so that flag is set to true before drawing starts. Blurred backdrops of series marks are
 * kept in one small cache shared between tiles.
 */
#include "app/ui/library/book_cover.h"

#include "app/generated/l10n.h"

#include "app/ui/image_blur.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_tile_parts.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/ui/library/realistic_cover_frame.h"

#include <QCache>
#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <functional>
#include <cmath>

double coverReadProgressValue(double readPercent, const QString& readStatus)
{
    if (readStatus == QLatin1String("read")) {
        return 1.0;
    }
    // std::clamp would let a NaN through, so a percent that is not finite counts as 0. 42 gives
    // 0.42 and 250 gives 1.0.
    return std::isfinite(readPercent) ? std::clamp(readPercent, 0.0, 100.0) / 100.0 : 0.0;
}

void CoverReadProgressBadge::paint(QPainter& painter, QPointF topLeft, qint64 readPercent, const QString& readStatus)
{
    const QRectF disc(topLeft, QSizeF(size, size));
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.45)));
    painter.drawEllipse(disc);
    const QRectF ring = disc.adjusted(3, 3, -3, -3);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255, int(255 * 0.3)), 2));
    painter.drawEllipse(ring);
    const double value = coverReadProgressValue(readPercent, readStatus);
    if (value > 0) {
        QPen arc(Qt::white, 2);
        arc.setCapStyle(Qt::FlatCap);
        painter.setPen(arc);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. 90 *
        // 16 starts at the top and the minus sign runs clockwise: a value of 0.25 spans -1440, a
        // quarter turn.
        painter.drawArc(ring, 90 * 16, -int(std::round(value * 360 * 16)));
    }
    if (readStatus == QLatin1String("read")) {
        QPen tick(Qt::white, 1.6);
        tick.setCapStyle(Qt::RoundCap);
        tick.setJoinStyle(Qt::RoundJoin);
        painter.setPen(tick);
        const QPointF c = disc.center();
        painter.drawPolyline(QList<QPointF>{c + QPointF(-3.5, 0), c + QPointF(-1, 2.5), c + QPointF(3.5, -2.5)});
    }
    painter.restore();
}

QColor CoverReadProgressBar::brighter(QColor colour)
{
    const QColor hsl = colour.toHsl();
    const double lightness = std::clamp(hsl.lightnessF() + 0.12, 0.0, 1.0);
    return QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness, hsl.alphaF()).toRgb();
}

void CoverReadProgressBar::paint(QPainter& painter, const QRectF& cover, qint64 readPercent, const QString& readStatus,
                                 QColor primary)
{
    const QRectF track(cover.left(), cover.bottom() - height, cover.width(), height);
    painter.fillRect(track, QColor(0, 0, 0, int(255 * 0.38)));
    const double value = coverReadProgressValue(readPercent, readStatus);
    // The filled part grows from the left: a cover 150 wide at 40 percent gets 60. At 0 the
    // rectangle is empty and just the dark track shows.
    painter.fillRect(QRectF(track.topLeft(), QSizeF(track.width() * value, height)), brighter(primary));
}

namespace {

// The cloud of a book whose file is only on the sync backend: a white outline, then
// the dark fill over it.
void paintCloudMark(QPainter& painter, const QRectF& cover)
{
    const QRectF box(cover.right() - BookCover::markInset - 23, cover.top() + BookCover::markInset, 23, 20);
    QPainterPath cloud;
    cloud.addEllipse(QRectF(box.left() + 2, box.top() + 8, 9, 9));
    cloud.addEllipse(QRectF(box.left() + 6, box.top() + 3, 11, 11));
    cloud.addEllipse(QRectF(box.left() + 12, box.top() + 7, 9, 9));
    cloud.addRoundedRect(QRectF(box.left() + 5, box.top() + 11, 13, 6), 2, 2);
    // Merges the circles and the base into one outline; otherwise the white pen would also trace
    // the edges where they overlap.
    cloud = cloud.simplified();
    painter.save();
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(cloud);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, int(255 * 0.54)));
    painter.drawPath(cloud);
    painter.restore();
}

} // namespace

namespace detail {

// Chooses the source and asks the cache for it. Without a file it takes the default cover, unless
// there is a placeholder: then it reports a failure, so that draw calls the placeholder. A file
// whose lookup fails falls back to the default cover in the same way, within the same paint.
CoverImageCache::Lookup CoverPicture::find(const QRectF& box, CoverFit fit, bool veiled) const
{
    if (!file && placeholder) {
        return {CoverImageCache::Status::failed, {}};
    }
    CoverResampledImage request;
    request.source = file.value_or(CoverFileImage{CoverImageCache::defaultCoverPath(), QStringLiteral("default")});
    request.decodeSize = CoverDecodeSize::fromLogicalSize(box.width(), box.height(), dpr);
    request.fit = fit;
    request.veiled = veiled;
    request.alignment = settings.alignment;
    request.cropWideOnly = settings.cropWideOnly;
    request.devicePixelRatio = dpr;
    CoverImageCache::Lookup found = cache.lookup(request);
    if (found.status == CoverImageCache::Status::failed && file && !placeholder) {
        request.source = CoverFileImage{CoverImageCache::defaultCoverPath(), QStringLiteral("default")};
        found = cache.lookup(request);
    }
    // Only lowers the flag, so one pending lookup among several keeps the tile marked unfinished.
    // The caller must set it to true beforehand.
    if (found.status == CoverImageCache::Status::pending && ready) {
        *ready = false;
    }
    return found;
}

QImage CoverPicture::image(const QRectF& box, CoverFit fit, bool veiled) const
{
    return find(box, fit, veiled).image;
}

void CoverPicture::draw(QPainter& painter, const QRectF& box, CoverFit fit) const
{
    const CoverImageCache::Lookup found = find(box, fit, false);
    const QImage& picture = found.image;
    // The placeholder is for a failure, not for a pending decode; meanwhile a translucent grey box
    // shows, so the placeholder doesn't flash up before the real cover.
    if (picture.isNull()) {
        if (placeholder && found.status == CoverImageCache::Status::failed) {
            placeholder(painter, box);
        } else {
            painter.fillRect(box, QColor(0x88, 0x88, 0x88, 0x40));
        }
        return;
    }
    // With cropWideOnly the chosen alignment is for pictures wider than high: 900 x 600 follows
    // the setting, while 600 x 840 and a square one are centred.
    const Qt::Alignment alignment =
        settings.cropWideOnly && picture.width() <= picture.height() ? Qt::Alignment(Qt::AlignCenter) : settings.alignment;
    CoverResampledImage::paint(painter, box, picture, fit, alignment);
}

} // namespace detail

namespace {

using detail::CoverPicture;
using detail::CoverTile;
using detail::CoverTileMarks;

// Writes the title upwards from the bottom of the cover. Its font and pen stay set on the painter,
// so the caller must save before and restore after.
void paintModernTitle(QPainter& painter, const QRectF& cover, const QString& name)
{
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    const QFontMetricsF metrics(font);
    const QRectF area = cover.adjusted(7, 0, -7, -5);
    // At most two lines, the second cut with an ellipsis.
    QTextLayout text(name, font);
    text.beginLayout();
    QStringList lines;
    int start = 0;
    for (int i = 0; i < 2; ++i) {
        QTextLine line = text.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(area.width());
        const bool last = i == 1;
        if (last) {
            // The last line takes the whole rest of the name, not the part the layout would fit,
            // so that elidedText sees there is more and adds the ellipsis. A rest that fits stays
            // as it is.
            lines.append(metrics.elidedText(name.mid(start), Qt::ElideRight, area.width()));
        } else {
            lines.append(name.mid(line.textStart(), line.textLength()).trimmed());
        }
        start = line.textStart() + line.textLength();
    }
    text.endLayout();
    painter.setPen(QColor(255, 255, 255, 0xCD));
    double y = area.bottom() - lines.size() * metrics.height();
    for (const QString& line : lines) {
        painter.drawText(QRectF(area.left(), y, area.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         line);
        y += metrics.height();
    }
}

} // namespace

namespace detail {

// The layout comes first, as it decides the fit, the title's place and the cover's size; picture
// and marks are then drawn through callbacks with the frame's rectangle.
QRectF paintRealisticTile(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                          const ColorScheme& scheme, CoverImageCache& cache, const CoverTile& tile, bool stacked,
                          bool* pictureReady, const CoverTileMarks& marks)
{
    const std::optional<double> natural = RealisticCoverFrame::naturalAspectRatio(cache, tile.file);
    if (tile.file && !natural && !settings.fixedRatio && pictureReady) {
        *pictureReady = false; // drawn at the default proportions until the picture is measured
    }
    // The layout is relative to the cell, so its title and cover are moved by rect.topLeft()
    // before use below.
    const auto layout =
        RealisticCoverFrame::layout(rect.width(), rect.height(), tile.showTitle, stacked, settings.fixedRatio, natural);
    RealisticCoverFrame::paint(
        painter, rect.topLeft(), layout, scheme.role(QStringLiteral("surfaceContainerHighest")),
        [&](QPainter& p, const QRectF& cover) { tile.picture.draw(p, cover, layout.fit); },
        [&](QPainter& p, const QRectF& cover) { marks(p, cover, layout.fit); });
    if (layout.title) {
        QFont font = painter.font();
        font.setPixelSize(13);
        font.setWeight(QFont::DemiBold);
        painter.save();
        painter.setFont(font);
        painter.setPen(scheme.onSurface());
        const QRectF title = layout.title->translated(rect.topLeft());
        painter.drawText(title, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                         QFontMetricsF(font).elidedText(tile.name, Qt::ElideRight, title.width()));
        painter.restore();
    }
    return layout.cover.translated(rect.topLeft());
}

// Fits the cover into the cell by width and, if that is too high, by height. A ratio of 0.7 in a
// cell of 140 x 180 first gives 140 x 200, then 126 x 180, with 7 free on each side. The shadow is
// drawn here, before the caller sets the rounded clip that would cut it off.
QRectF paintModernCoverFrame(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings)
{
    const double ratio = settings.fixedRatio.value_or(CoverStyleSettings::bookAspectRatio);
    QSizeF size(rect.width(), rect.width() / ratio);
    if (size.height() > rect.height()) {
        size = QSizeF(rect.height() * ratio, rect.height());
    }
    const QRectF cover(QPointF(rect.center().x() - size.width() / 2, rect.top()), size);
    paintCoverShadow(painter, cover, BookCover::modernRadius, QPointF(5, 5), 10, QColor(0, 0, 0, int(255 * 0.38)));
    return cover;
}

QRectF paintModernTile(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings, const CoverTile& tile,
                       const CoverTileMarks& marks)
{
    const QRectF cover = paintModernCoverFrame(painter, rect, settings);
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(cover, BookCover::modernRadius, BookCover::modernRadius);
    // Rounds the corners of what is drawn until restore, marks included. IntersectClip keeps a
    // clip the caller has set instead of replacing it.
    painter.setClipPath(clip, Qt::IntersectClip);
    // With a title and full effects the tile uses the veiled picture and draws no band. While that
    // picture is null, the plain one or the grey box is drawn, so the cover isn't left blank.
    if (tile.showTitle && !tile.reduceVisualEffects && !tile.plainBand) {
        const QImage veiled = tile.picture.image(cover, CoverFit::cover, true);
        if (veiled.isNull()) {
            tile.picture.draw(painter, cover, CoverFit::cover);
        } else {
            painter.drawImage(cover, veiled);
        }
    } else {
        tile.picture.draw(painter, cover, CoverFit::cover);
    }
    if (tile.showTitle) {
        if (tile.reduceVisualEffects || tile.plainBand) {
            // A placeholder without picture takes a lighter band.
            const QRectF lower(cover.left(), cover.center().y(), cover.width(), cover.height() / 2);
            // The band darkens downwards over the lower half: on a cover 200 high it stays clear
            // from 100 to 130, reaches its middle tone at 160 and is darkest at 200.
            QLinearGradient band(lower.topLeft(), lower.bottomLeft());
            band.setColorAt(0, Qt::transparent);
            band.setColorAt(0.3, Qt::transparent);
            band.setColorAt(0.6, QColor(0, 0, 0, tile.plainBand ? 0x32 : 0x46));
            band.setColorAt(1, QColor(0, 0, 0, tile.plainBand ? 0x96 : 0xB4));
            painter.fillRect(lower, band);
        }
        paintModernTitle(painter, cover, tile.name);
    }
    marks(painter, cover, CoverFit::cover);
    painter.restore();
    return cover;
}

} // namespace detail

using detail::paintModernTile;
using detail::paintRealisticTile;

QString BookCover::coverPath() const
{
    if (!readyCoverPath.isEmpty()) {
        return readyCoverPath;
    }
    return QDir(appPath).filePath(QStringLiteral("image/%1.jpg").arg(book.bookId));
}

void BookCover::paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                      const ColorScheme& scheme, double devicePixelRatio, CoverImageCache& cache, QRectF* coverOut,
                      bool* pictureReady) const
{
    // Tested at each paint, so a cover added or removed shows at once.
    std::optional<CoverFileImage> file;
    // With both paths empty there is nothing to look up: a QDir of an empty path means the working
    // directory, where a file could match by chance.
    if (!appPath.isEmpty() || !readyCoverPath.isEmpty()) {
        const QString path = coverPath();
        if (QFileInfo::exists(path)) {
            file = CoverFileImage{path, imageKey};
        }
    }
    if (pictureReady) {
        *pictureReady = true;
    }
    const CoverPicture picture{cache, file, settings, devicePixelRatio, pictureReady};
    auto drawProgress = [&](QPainter& p, const QRectF& cover) {
        if (!settings.showProgress) {
            return;
        }
        if (settings.progressBar) {
            CoverReadProgressBar::paint(p, cover, book.readPercent, book.readStatus, scheme.primary());
        } else {
            CoverReadProgressBadge::paint(p, cover.topLeft() + QPointF(markInset, markInset), book.readPercent,
                                          book.readStatus);
        }
    };
    const bool cloud = book.syncStatus == QLatin1String("remote") && !selectionMode;
    const CoverTile tile{picture, file, book.name, settings.showTitle, settings.reduceVisualEffects};
    QRectF cover;
    if (settings.realistic) {
        cover = paintRealisticTile(painter, rect, settings, scheme, cache, tile, false, pictureReady,
                                   [&](QPainter& p, const QRectF& drawn, CoverFit) {
                                       drawProgress(p, drawn);
                                       if (selectionCheckBox) {
                                           LibraryCoverPainter::paintCheckBox(p, drawn, *selectionCheckBox);
                                       } else if (cloud) {
                                           paintCloudMark(p, drawn);
                                       }
                                   });
    } else {
        cover = paintModernTile(painter, rect, settings, tile, [&](QPainter& p, const QRectF& drawn, CoverFit) {
            drawProgress(p, drawn);
            if (cloud) {
                paintCloudMark(p, drawn);
            }
        });
    }
    if (coverOut) {
        *coverOut = cover;
    }
}

bool SeriesCover::shouldShowBookCount()
{
    return CoverStyleSettings::text(QStringLiteral("showSeriesCoverBookCount"), QStringLiteral("true")) != QLatin1String("false");
}

bool SeriesCover::shouldShowCoverTitle()
{
    return CoverStyleSettings::text(QStringLiteral("showSeriesFolderCoverTitle"), QStringLiteral("true")) != QLatin1String("false");
}

QString SeriesCover::countText(qint64 count)
{
    return S::texts().seriesBookCount(count);
}

QString SeriesCover::seriesMarkText()
{
    return S::texts().seriesLabel();
}

// A ready path that is set wins even when empty; it then fails the existence test in paint, and
// the tile has no file. BookCover differs: there an empty ready path falls back to the local one.
QString SeriesCover::coverPath() const
{
    return readyCoverPath ? *readyCoverPath : QDir(appPath).filePath(QStringLiteral("image/%1.jpg").arg(coverId));
}

namespace detail {

// Cuts out the part of the picture under a mark and blurs it as the chip's backdrop. Results are
// kept, as the blur would otherwise run at each repaint.
QImage coverMarkBackdrop(const QImage& picture, const QRectF& cover, const QRectF& mark, double dpr)
{
    static QCache<QString, QImage> kept(64);
    // The mark's place is counted from the cover, so a scrolled tile still finds its entry;
    // cacheKey identifies the picture's content, so a changed picture gets a new one. Each entry
    // costs 1, which makes the limit 64 images.
    const QString key = QStringLiteral("%1|%2|%3,%4,%5,%6|%7")
                            .arg(picture.cacheKey())
                            .arg(dpr)
                            .arg(mark.left() - cover.left())
                            .arg(mark.top() - cover.top())
                            .arg(mark.width())
                            .arg(mark.height())
                            .arg(cover.width());
    if (const QImage* found = kept.object(key)) {
        return *found;
    }
    // Picture pixels per unit of the cover; the lower bound of 1 avoids dividing by zero. A
    // picture 320 wide on a cover 160 wide gives 2, so a mark 7 in and 60 wide is cut from pixel
    // 14, 120 wide.
    const double sx = picture.width() / std::max(1.0, cover.width());
    const double sy = picture.height() / std::max(1.0, cover.height());
    const QRect source(int(std::floor((mark.left() - cover.left()) * sx)), int(std::floor((mark.top() - cover.top()) * sy)),
                       int(std::ceil(mark.width() * sx)), int(std::ceil(mark.height() * sy)));
    const QImage piece = picture.copy(source.intersected(picture.rect()));
    const QImage blurred = piece.isNull() ? QImage() : ImageBlur::gaussian(piece.convertToFormat(QImage::Format_ARGB32_Premultiplied), 8 * dpr);
    // QCache owns the inserted copy and may delete it at a later insert, so images are returned by
    // value and not as a cached pointer.
    kept.insert(key, new QImage(blurred));
    return blurred;
}

} // namespace detail

namespace {

// One mark: white 11 px text on a rounded chip, blurred behind unless effects are reduced.
void paintSeriesMark(QPainter& painter, const QRectF& mark, const QString& text, bool reduce, const QImage& picture,
                     const QRectF& cover, double dpr)
{
    painter.save();
    QPainterPath chip;
    chip.addRoundedRect(mark, 5, 5);
    painter.setClipPath(chip, Qt::IntersectClip);
    if (reduce || picture.isNull()) {
        painter.fillRect(mark, QColor(0, 0, 0, int(255 * 0.45)));
    } else {
        const QImage backdrop = detail::coverMarkBackdrop(picture, cover, mark, dpr);
        if (!backdrop.isNull()) {
            painter.drawImage(mark, backdrop);
        }
        painter.fillRect(mark, QColor(0, 0, 0, 0x50));
    }
    QFont font = painter.font();
    font.setPointSizeF(11);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(mark, Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
}

// Must use the same font size as paintSeriesMark, or the text would not fit its chip. The 10
// leaves 5 on each side: a text 32 wide gets a mark of 42.
double seriesMarkWidthFor(const QPainter& painter, const QString& text)
{
    QFont font = painter.font();
    font.setPointSizeF(11);
    return QFontMetricsF(font).horizontalAdvance(text) + 10;
}

} // namespace

// Like BookCover::paint, but the title and effects switches come from this object and not from the
// settings, and the tile shows no reading progress.
void SeriesCover::paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                        const ColorScheme& scheme, double devicePixelRatio, CoverImageCache& cache, QRectF* coverOut,
                        bool* pictureReady) const
{
    std::optional<CoverFileImage> file;
    const QString path = coverPath();
    if ((readyCoverPath || !appPath.isEmpty()) && QFileInfo::exists(path)) {
        file = CoverFileImage{path, imageKey.isEmpty() ? path : imageKey};
    }
    if (pictureReady) {
        *pictureReady = true;
    }
    const CoverPicture picture{cache, file, settings, devicePixelRatio, pictureReady};
    // Needs both the switch and a known number: an unknown count draws no mark, while a count of 0
    // does.
    const bool count = showBookCount && bookCount.has_value();
    const QString countMark = count ? countText(*bookCount) : QString();
    const CoverTile tile{picture, file, name, showTitle, reduceVisualEffects};
    QRectF cover;
    if (settings.realistic) {
        cover = paintRealisticTile(painter, rect, settings, scheme, cache, tile, true, pictureReady,
                                   [&](QPainter& p, const QRectF& drawn, CoverFit fit) {
                                       // The stacked card says "series" here: no series mark.
                                       if (count) {
                                           const QRectF mark(drawn.left() + BookCover::markInset,
                                                             drawn.top() + BookCover::markInset,
                                                             seriesMarkWidthFor(p, countMark), markHeight);
                                           paintSeriesMark(p, mark, countMark, reduceVisualEffects,
                                                           picture.image(drawn, fit, false), drawn, devicePixelRatio);
                                       }
                                   });
    } else {
        cover = paintModernTile(painter, rect, settings, tile, [&](QPainter& p, const QRectF& drawn, CoverFit fit) {
            // The sharp picture is asked for even when the tile drew the veiled one, so a pending
            // decode of it also keeps pictureReady false.
            const QImage sharp = picture.image(drawn, fit, false);
            const double inset = BookCover::markInset;
            // As wide as its word: "Series" was cut to "erie" in a mark sized for "系列".
            const QString mark = seriesMarkText();
            // 30 is the least width; a longer label grows to the left, as the mark hangs on the
            // right edge: with the cover ending at 160 and a width of 42 it starts at 111.
            const double width = std::max(seriesMarkWidth, seriesMarkWidthFor(p, mark));
            paintSeriesMark(p, QRectF(drawn.right() - inset - width, drawn.top() + inset, width, markHeight), mark,
                            reduceVisualEffects, sharp, drawn, devicePixelRatio);
            if (count) {
                paintSeriesMark(p,
                                QRectF(drawn.left() + inset, drawn.top() + inset, seriesMarkWidthFor(p, countMark), markHeight),
                                countMark, reduceVisualEffects, sharp, drawn, devicePixelRatio);
            }
        });
    }
    if (coverOut) {
        *coverOut = cover;
    }
}
