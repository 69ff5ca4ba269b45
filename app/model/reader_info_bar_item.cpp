/*
 * Maps items to their stored names and back by searching one table, so both directions stay in
 * step.
 */
#include "app/model/reader_info_bar_item.h"

#include <array>
#include <utility>

namespace {

// Every item needs a row: without one, storedName() would write "empty" and tryParse() would never
// return it. Renaming a string makes values already stored under the old name unreadable.
constexpr std::array<std::pair<ReaderInfoBarItem, const char*>, 13> kNames{{
    {ReaderInfoBarItem::empty, "empty"},
    {ReaderInfoBarItem::bookTitle, "bookTitle"},
    {ReaderInfoBarItem::chapterTitle, "chapterTitle"},
    {ReaderInfoBarItem::chapterProgress, "chapterProgress"},
    {ReaderInfoBarItem::bookProgress, "bookProgress"},
    {ReaderInfoBarItem::bookProgressRemaining, "bookProgressRemaining"},
    {ReaderInfoBarItem::bookPercentage, "bookPercentage"},
    {ReaderInfoBarItem::bookRemainingPages, "bookRemainingPages"},
    {ReaderInfoBarItem::chapterRemainingPages, "chapterRemainingPages"},
    {ReaderInfoBarItem::bookPages, "bookPages"},
    {ReaderInfoBarItem::chapterPages, "chapterPages"},
    {ReaderInfoBarItem::battery, "battery"},
    {ReaderInfoBarItem::time, "time"},
}};

} // namespace

QString ReaderInfoBarItems::storedName(ReaderInfoBarItem item)
{
    for (const auto& [value, name] : kNames) {
        if (value == item) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("empty");
}

std::optional<ReaderInfoBarItem> ReaderInfoBarItems::tryParse(const QString& text)
{
    for (const auto& [value, name] : kNames) {
        if (text == QLatin1String(name)) {
            return value;
        }
    }
    // No match is left to the caller; ReaderInfoBarConfig::fromStored(), for one, puts the slot's
    // default in its place.
    return std::nullopt;
}
