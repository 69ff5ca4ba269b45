/*
 * Turns window, column and text widths into sizes for the details header and tag grid; nothing is
 * stored, so each function can be called alone. For the tag grid the results chain: the target
 * width feeds the column count, which feeds the chip width. The last two functions build text
 * instead: the author route and a readable byte count.
 */
#include "app/user_page/book_info_page_layout.h"

#include <QUrl>

#include <algorithm>
#include <cmath>

namespace BookInfoPageLayout {

double smallCoverHeight(double windowHeight)
{
    return std::clamp(windowHeight * 0.42, 180.0, 320.0);
}

double largeCoverMaxHeight(double windowHeight)
{
    return std::clamp(windowHeight * 0.48, 300.0, 520.0);
}

double wideCoverWidth(double availableWidth)
{
    return std::clamp((availableWidth - 36) * 0.4, 210.0, 480.0);
}

double wideCoverHeight(double coverWidth, double maxHeight)
{
    // A window too low for 300 gives the cover its greatest height.
    return std::clamp(1.4 * coverWidth, std::min(300.0, maxHeight), maxHeight);
}

QSizeF fixedRatioCoverSize(double ratio, double maxWidth, double maxHeight)
{
    // The box height limits the width too: ratio 0.7 in a 300 by 400 box gives 280 by 400. The
    // outer max keeps the clamp's upper bound from falling below zero.
    const double width = std::clamp(maxWidth, 0.0, std::max(0.0, maxHeight * ratio));
    return {width, ratio > 0 ? width / ratio : 0.0};
}

QSizeF containedCoverSize(QSizeF picture, double maxWidth, double maxHeight)
{
    if (picture.isEmpty()) {
        return {0, 0};
    }
    // The scale has no cap at 1, so a picture smaller than the box is enlarged.
    const double scale = std::min(maxWidth / picture.width(), maxHeight / picture.height());
    return {picture.width() * scale, picture.height() * scale};
}

double tagTargetWidth(double widestNameWidth)
{
    return std::clamp(widestNameWidth + 32, 88.0, 190.0);
}

int tagColumns(double availableWidth, double targetWidth)
{
    // Since n columns have only n - 1 gaps, one gap is added before dividing: width 400 and target
    // 92 give 412 / 104, so 3 columns.
    return std::max(1, int(std::floor((availableWidth + tagSpacing) / (targetWidth + tagSpacing))));
}

double tagChipWidth(double availableWidth, int columns)
{
    const double width = (availableWidth - (columns - 1) * tagSpacing) / columns;
    return std::clamp(width, std::min(88.0, availableWidth), availableWidth);
}

QString authorBooksRoute(const QString& author, const std::optional<QString>& mountId)
{
    // A slash in the name becomes %2F and so stays inside one path segment.
    const QByteArray encoded = QUrl::toPercentEncoding(author.trimmed(), "-_.!~*'()");
    return QStringLiteral("/author-books/") + mountId.value_or(QStringLiteral("local")) + u'/' +
           QString::fromLatin1(encoded);
}

QString byteText(qint64 bytes)
{
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    if (bytes < 1048576) {
        return QString::number(bytes / 1024.0, 'f', 1) + QStringLiteral(" KB");
    }
    if (bytes >= 1073741824) {
        return QString::number(bytes / 1073741824.0, 'f', 1) + QStringLiteral(" GB");
    }
    return QString::number(bytes / 1048576.0, 'f', 1) + QStringLiteral(" MB");
}

} // namespace BookInfoPageLayout
