#pragma once

#include <QRgb>
#include <QString>

#include <optional>

// One book read on one day, as the reading calendar paints it.
struct DailyReadingBook {
    qint64 bookId = 0; // book_id of a local book, stream_book_id of a stream book
    QString bookName;
    std::optional<QRgb> colorValue; // none: the theme's primary colour
    bool operator==(const DailyReadingBook&) const = default;
};
