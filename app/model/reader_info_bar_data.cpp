/*
 * Turns one bar item into display text from the values held in the struct. Items whose numbers are
 * not known yet degrade to the bare percentage, a dash or an empty string, depending on the item,
 * so a bar can be drawn before page counting ends.
 */
#include "app/model/reader_info_bar_data.h"

#include <algorithm>

namespace {

const QString kNone = QStringLiteral("\u2014");

QString percent(double value)
{
    return QString::number(std::clamp(value, 0.0, 100.0), 'f', 2) + QLatin1Char('%');
}

QString pair(int a, int b)
{
    return QStringLiteral("%1/%2").arg(a).arg(b);
}

} // namespace

QString ReaderInfoBarData::text(ReaderInfoBarItem item) const
{
    const bool chapterKnown = chapterPageNumber >= 1 && chapterPageCount >= 1;
    // Both number and count must be known; this also keeps the bookPercentage division away from a
    // zero count.
    const bool bookKnown = bookPageNumber >= 1 && bookPageCount >= 1;
    switch (item) {
    case ReaderInfoBarItem::empty:
        return {};
    case ReaderInfoBarItem::bookTitle:
        return bookTitle;
    case ReaderInfoBarItem::chapterTitle:
        return chapterTitle;
    case ReaderInfoBarItem::chapterProgress:
        return chapterKnown ? pair(chapterPageNumber, chapterPageCount) + QStringLiteral(" - ") + percent(bookPercent)
                            : percent(bookPercent);
    case ReaderInfoBarItem::bookProgress:
        return bookKnown ? pair(bookPageNumber, bookPageCount) + QStringLiteral(" - ") + percent(bookPercent)
                         : percent(bookPercent);
    case ReaderInfoBarItem::bookProgressRemaining:
        // With no chapter pages left, the percentage replaces the whole text rather than showing a
        // 0.
        return bookKnown && chapterPagesLeft > 0
                   ? pair(bookPageNumber, bookPageCount) + QStringLiteral(" - ") + QString::number(chapterPagesLeft)
                   : percent(bookPercent);
    case ReaderInfoBarItem::bookPercentage:
        // Derived from the pages when they are known, so it can differ from bookPercent: page 30
        // of 120 gives 25.00%.
        return percent(bookKnown ? 100.0 * bookPageNumber / bookPageCount : bookPercent);
    case ReaderInfoBarItem::bookRemainingPages:
        // Counts the current page too: on page 120 of 120, one page remains.
        return bookKnown ? QString::number(bookPageCount - bookPageNumber + 1) : kNone;
    case ReaderInfoBarItem::chapterRemainingPages:
        return chapterPagesLeft >= 1 ? QString::number(chapterPagesLeft) : kNone;
    case ReaderInfoBarItem::bookPages:
        return bookKnown ? pair(bookPageNumber, bookPageCount) : kNone;
    case ReaderInfoBarItem::chapterPages:
        return chapterKnown ? pair(chapterPageNumber, chapterPageCount) : kNone;
    case ReaderInfoBarItem::battery:
        return batteryLevel ? QString::number(std::clamp(*batteryLevel, 0, 100)) + QLatin1Char('%') : QString();
    case ReaderInfoBarItem::time:
        return time.isValid() ? time.toString(QStringLiteral("HH:mm")) : QString();
    }
    return {};
}
