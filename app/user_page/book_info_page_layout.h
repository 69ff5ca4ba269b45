#pragma once

#include <QSizeF>
#include <QString>

#include <optional>

// The sizes of the book details header and its tag grid, from the window and the width
// they are given.
namespace BookInfoPageLayout {

// The compact header's cover: 0.42 of the window height within 180..320.
double smallCoverHeight(double windowHeight);
// The wide header's greatest cover height: 0.48 of the window height within 300..520.
double largeCoverMaxHeight(double windowHeight);
// The wide header's cover column: (A - 36) * 0.4 within 210..480.
double wideCoverWidth(double availableWidth);
// The wide header's cover height: 1.4 times the column within 300..maxHeight.
double wideCoverHeight(double coverWidth, double maxHeight);
// A cover of a fixed proportion (width / height) in a box.
QSizeF fixedRatioCoverSize(double ratio, double maxWidth, double maxHeight);
// A cover keeping the picture's own proportions in a box.
QSizeF containedCoverSize(QSizeF picture, double maxWidth, double maxHeight);

// The tag grid: a chip target width from the widest name's width, the columns that fit
// and the chips' width.
double tagTargetWidth(double widestNameWidth);
int tagColumns(double availableWidth, double targetWidth);
double tagChipWidth(double availableWidth, int columns);
constexpr double tagSpacing = 12;

// "/author-books/<mount id or local>/<the trimmed author, URI-encoded>".
QString authorBooksRoute(const QString& author, const std::optional<QString>& mountId);

// "1023 B", "1.0 KB", "1.0 MB", "1.0 GB".
QString byteText(qint64 bytes);

} // namespace BookInfoPageLayout
