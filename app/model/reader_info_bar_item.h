#pragma once

#include <QString>

#include <optional>

// What one slot of the text reader's information bars shows. Stored by the value's own
// name ("chapterTitle", "battery", ...).
enum class ReaderInfoBarItem {
    empty,
    bookTitle,
    chapterTitle,
    chapterProgress,
    bookProgress,
    bookProgressRemaining,
    bookPercentage,
    bookRemainingPages,
    chapterRemainingPages,
    bookPages,
    chapterPages,
    battery,
    time,
};

namespace ReaderInfoBarItems {

QString storedName(ReaderInfoBarItem item);
// Exact and case-sensitive: a name with another case or a blank is none.
std::optional<ReaderInfoBarItem> tryParse(const QString& text);

} // namespace ReaderInfoBarItems
