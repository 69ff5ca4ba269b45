/*
 * Turns the fields of one stream entry into a painted tile. paint() first settles whether the
 * entry is a plain folder or a book, since that decides the picture path, the placeholder, the
 * title switch and the tag. It then hands these to the shared modern or realistic tile painter,
 * along with a callback that draws the tag, the progress and the check box over the cover. Nothing
 * is kept between paints, so a changed field or setting shows at the next one. The go-back tile is
 * drawn separately, with shapes and text alone.
 */
#include "app/ui/library/stream_book_cover.h"

#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/ui/library/book_cover.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_tile_parts.h"
#include "app/ui/library/library_cover_painter.h"
#include "app/ui/library/realistic_cover_frame.h"

#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace {

constexpr double kStreamCoverRadius = BookCover::modernRadius;

void paintStreamTypeTag(QPainter& painter, const QRectF& cover, const QString& text, bool folder,
                        const detail::CoverPicture& picture, CoverFit fit, bool imageExists, bool reduceEffects)
{
    QFont font = painter.font();
    font.setPixelSize(10);
    font.setWeight(QFont::Bold);
    painter.save();
    painter.setFont(font);
    // Blurred behind only when effects are on and there is a picture to blur.
    std::function<void(QPainter&, const QRectF&)> backdrop;
    QColor fill = QColor::fromRgba(LibraryCoverPainter::cornerTagFill);
    if (!reduceEffects && imageExists) {
        const QImage sharp = picture.image(cover, fit, false);
        if (!sharp.isNull()) {
            fill = QColor(0, 0, 0, int(255 * 0.26));
            backdrop = [&sharp, &cover, &picture](QPainter& p, const QRectF& chip) {
                const QImage blurred = detail::coverMarkBackdrop(sharp, cover, chip, picture.dpr);
                if (!blurred.isNull()) {
                    p.drawImage(chip, blurred);
                }
            };
        }
    }
    // Width kept for the folder icon beside the text: 12 for the glyph and 2 for the gap.
    const double icon = folder ? 12 + 2 : 0;
    const QRectF chip = LibraryCoverPainter::paintCornerTag(painter, cover, text, fill, icon, backdrop);
    if (folder) {
        // The icon and the text as one centred line.
        const double line = icon + painter.fontMetrics().horizontalAdvance(text);
        // With a text 30 wide the line is 14 + 30 = 44, so the glyph starts 22 left of the chip's
        // centre. The width must be measured with the bold 10-pixel font set above.
        const double left = chip.center().x() - line / 2;
        StreamBookCover::paintFolderGlyph(painter, QRectF(left, chip.center().y() - 6, 12, 12), Qt::white);
    }
    painter.restore();
}

// `showProgress` gates both forms; `progressBar` then picks the bar or the badge, which sits
// `markInset` in from the cover's top left corner.
void paintStreamProgress(QPainter& painter, const QRectF& cover, const StreamBook& book, const CoverCellSettings& settings,
                         const ColorScheme& scheme)
{
    if (!settings.showProgress) {
        return;
    }
    if (settings.progressBar) {
        CoverReadProgressBar::paint(painter, cover, book.readPercent, book.readStatus, scheme.primary());
    } else {
        CoverReadProgressBadge::paint(painter, cover.topLeft() + QPointF(StreamBookCover::markInset, StreamBookCover::markInset),
                                      book.readPercent, book.readStatus);
    }
}

} // namespace

// A switch is off only when its text is exactly "false"; any other text leaves it on.
StreamCoverMarks StreamCoverMarks::current()
{
    StreamCoverMarks marks;
    marks.folderTitle = CoverStyleSettings::text(QStringLiteral("showSeriesFolderCoverTitle"), QStringLiteral("true")) !=
                        QLatin1String("false");
    marks.fileType = CoverStyleSettings::text(QStringLiteral("showStreamBookCoverFileType"), QStringLiteral("true")) !=
                     QLatin1String("false");
    return marks;
}

// Either source is enough: the flag marks a comic whose book row is not there yet. Such an entry
// stops being a folder tile, which changes its picture, tag and progress.
bool StreamBookCover::isFolderBook() const
{
    return isFolderComic || (book && StreamBookController::isImageFolderComicBook(*book));
}

QString StreamBookCover::typeText() const
{
    if (isFolderBook()) {
        return QStringLiteral("COMIC");
    }
    // mid(1) drops the leading dot, so ".epub" gives "EPUB"; an empty extension stays empty, and
    // paint() then draws no tag.
    return StreamBookController::getExtension(file.name).mid(1).toUpper();
}

QString StreamBookCover::title() const
{
    if (book && !book->name.isEmpty()) {
        return book->name;
    }
    // A folder's name is kept whole, because a dot in it, as in "Vol. 1", starts no extension.
    if (file.isFolder) {
        return file.name;
    }
    return StreamBookController::getFileNameWithoutExtension(file.name);
}

std::optional<QString> StreamBookCover::imagePath() const
{
    if (isFolderTile()) {
        return folderCoverPath;
    }
    // The folder's picture stands in only while `coverPath` is unset. A path that is set but whose
    // file is missing does not fall back to it; paint() then goes on without a picture.
    if (!coverPath && isFolderBook()) {
        return folderCoverPath;
    }
    return coverPath;
}

// All measures are fractions of `box`, so one shape serves both the 12-pixel tag icon and the
// large placeholder.
void StreamBookCover::paintFolderGlyph(QPainter& painter, const QRectF& box, QColor colour)
{
    const double w = box.width();
    const double h = box.height();
    QPainterPath folder;
    // The tab, then the body under it.
    folder.addRoundedRect(QRectF(box.left() + w * 0.04, box.top() + h * 0.14, w * 0.42, h * 0.2), w * 0.06, w * 0.06);
    folder.addRoundedRect(QRectF(box.left() + w * 0.04, box.top() + h * 0.24, w * 0.92, h * 0.62), w * 0.08, w * 0.08);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawPath(folder.simplified());
    painter.restore();
}

void StreamBookCover::paintFolderPlaceholder(QPainter& painter, const QRectF& box)
{
    QLinearGradient amber(box.topLeft(), box.bottomLeft());
    amber.setColorAt(0, QColor::fromRgba(0xFFFFD54F));
    amber.setColorAt(1, QColor::fromRgba(0xFFFFB300));
    painter.fillRect(box, amber);
    // The icon is at most 55 and never over 0.6 of either side: a box of 80 x 120 gives min(55,
    // 48, 72) = 48.
    const double side = std::min({placeholderIconSize, box.width() * 0.6, box.height() * 0.6});
    paintFolderGlyph(painter, QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                     QColor(255, 255, 255, 200));
}

QRectF StreamBookCover::paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                              const StreamCoverMarks& marks, const ColorScheme& scheme, double devicePixelRatio,
                              CoverImageCache& cache, bool* pictureReady) const
{
    // Set before any drawing, because the pointer is passed on to the picture and the realistic
    // painter; setting it afterwards would overwrite their answer.
    if (pictureReady) {
        *pictureReady = true;
    }
    const bool folder = isFolderTile();
    const std::optional<QString> path = imagePath();
    // Tested at each paint, so a cover stored or deleted shows at once.
    std::optional<CoverFileImage> image;
    if (path && !path->isEmpty() && QFileInfo::exists(*path)) {
        // Without an `imageKey` the path itself is the key, so a file replaced under the same path
        // keeps the same key.
        image = CoverFileImage{*path, imageKey.isEmpty() ? *path : imageKey};
    }
    detail::CoverPicture picture{cache, image, settings, devicePixelRatio, pictureReady, {}};
    if (folder) {
        picture.placeholder = &StreamBookCover::paintFolderPlaceholder;
    }
    const QString name = title();
    const bool showTitle = folder ? marks.folderTitle : settings.showTitle;
    // A folder's tag depends on the style alone and is left out of the realistic one. A book's tag
    // follows its own switch and gives way to the check box in selection mode.
    const bool showTag = folder ? !settings.realistic : marks.fileType && !selectionCheckBox;
    const QString tag = folder ? S::current().folderTag() : typeText();
    const detail::CoverTile tile{picture, image, name, showTitle, reduceEffects, folder && !image};
    // Captures by reference, so it may only be called while paint() runs. The check box comes last
    // and lies over the other marks.
    const auto drawMarks = [&](QPainter& p, const QRectF& cover, CoverFit fit) {
        if (showTag && !tag.isEmpty()) {
            paintStreamTypeTag(p, cover, tag, folder, picture, fit, image.has_value(), reduceEffects);
        }
        if (!folder && book) {
            paintStreamProgress(p, cover, *book, settings, scheme);
        }
        // Tests that a state is given, not its value: an unticked box holds false and is still
        // drawn.
        if (selectionCheckBox) {
            LibraryCoverPainter::paintCheckBox(p, cover, *selectionCheckBox);
        }
    };
    if (settings.realistic) {
        // A folder stands as a pile: a second card 8 behind its cover.
        return detail::paintRealisticTile(painter, rect, settings, scheme, cache, tile, folder, pictureReady, drawMarks);
    }
    return detail::paintModernTile(painter, rect, settings, tile, drawMarks);
}

QRectF StreamGoBackCover::paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings,
                                const ColorScheme& scheme)
{
    const QRectF box = detail::paintModernCoverFrame(painter, rect, settings);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = scheme.role(QStringLiteral("surfaceContainerHighest"));
    // A scheme may lack the first role and give an invalid colour, hence the plain surface colour.
    if (!fill.isValid()) {
        fill = scheme.role(QStringLiteral("surface"));
    }
    painter.setBrush(fill);
    painter.drawRoundedRect(box, kStreamCoverRadius, kStreamCoverRadius);
    QColor ink = scheme.onSurface();
    ink.setAlpha(180);
    QFont font = painter.font();
    font.setPixelSize(14);
    font.setWeight(QFont::Bold);
    const QString label = S::texts().goBack();
    const double textHeight = QFontMetricsF(font).height();
    // The arrow, a gap of 8 and one text line are centred as one column: with a text height of 16
    // it is 64 high and starts 32 above the centre. The label's rectangle below repeats the same
    // 8.
    const double column = 40 + 8 + textHeight;
    const double top = box.center().y() - column / 2;
    // The arrow: a shaft and its head, drawn in a 40 x 40 box.
    const QRectF arrow(box.center().x() - 20, top, 40, 40);
    QPen pen(ink, 3.5);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // In box coordinates the shaft runs from x 8 to 33 at mid height; the head's two strokes meet
    // at its left end, (8, 20).
    painter.drawLine(QPointF(arrow.left() + 8, arrow.center().y()), QPointF(arrow.right() - 7, arrow.center().y()));
    painter.drawPolyline(QList<QPointF>{QPointF(arrow.left() + 19, arrow.top() + 9), QPointF(arrow.left() + 8, arrow.center().y()),
                                        QPointF(arrow.left() + 19, arrow.bottom() - 9)});
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(box.left() + 4, arrow.bottom() + 8, box.width() - 8, textHeight),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
                     QFontMetricsF(font).elidedText(label, Qt::ElideRight, box.width() - 8));
    painter.restore();
    return box;
}
