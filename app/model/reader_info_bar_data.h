#pragma once

#include "app/model/reader_info_bar_item.h"

#include <QDateTime>
#include <QString>

#include <optional>

// What the text reader's information bars show, taken from the page's state at each
// rebuild. Page numbers are 1-based; 0 means not known yet (the book's pages are counted
// in the background).
struct ReaderInfoBarData {
    QString bookTitle;
    QString chapterTitle;
    int chapterPageNumber = 0;
    int chapterPageCount = 0;
    int chapterPagesLeft = 0;
    int bookPageNumber = 0;
    int bookPageCount = 0;
    double bookPercent = 0; // 0..100
    std::optional<int> batteryLevel;
    QDateTime time;

    // The item as one short plain text; empty for `empty`, and for `battery` without a level.
    QString text(ReaderInfoBarItem item) const;

    bool operator==(const ReaderInfoBarData&) const = default;
};
