#pragma once

#include "reader_core/src/document/source_range.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"

#include <QColor>

#include <optional>

// A mark to paint over a page: a fill, or an underline, and a note badge after its text
// when it carries a note.
class ReaderHighlight {
public:
    ReaderHighlight(SourceRange range, QColor color, bool underline = false, bool hasNote = false)
        : range(std::move(range)), color(color), underline(underline), hasNote(hasNote)
    {
    }

    SourceRange range;
    QColor color;
    bool underline = false;
    bool hasNote = false;

    // The 12 x 12 badge after the last visible character of the range, kept inside the
    // page; none without a note, with a transparent colour, or when that character is not
    // on this page.
    std::optional<QRectF> noteBadgeBounds(const ReaderLayoutPage& page, QSizeF size) const;

    static constexpr double badgeExtent = 12.0;

private:
    std::optional<SourcePoint> badgePoint() const;
};
