/*
 * Numbers list items and turns a number into the marker text of a list style. ListCounters keeps
 * one counter per parent node, made when the first item of that list is met, and listMarkerText
 * writes such a number in letters, roman digits or decimals. Asking for a number moves the counter
 * on, so each item must be asked for once and in document order. The counters are found by the
 * address of the list node and mean something only while those nodes live.
 */
#include "reader_core/src/layout/page_layout/list_marker.h"

#include "reader_core/src/document/reader_node.h"

#include <QStringList>

#include <algorithm>
#include <optional>

#include <climits>

namespace detail {

namespace {

// Letters as spreadsheets count: a..z, aa..az, ...
QString alphabetic(int number, char16_t first)
{
    // The letters have no zero, so zero and negative numbers are written in digits.
    if (number < 1) {
        return QString::number(number);
    }
    QString out;
    qint64 n = number;
    while (n > 0) {
        // Taking one off first makes a..z stand for 1 to 26 without a zero digit. For 28: n
        // becomes 27, 27 % 26 = 1 gives "b", 27 / 26 = 1; then n becomes 0 and gives "a", so the
        // text is "ab".
        --n;
        out.prepend(QChar(char16_t(first + n % 26)));
        n /= 26;
    }
    return out;
}

QString roman(int number, bool upper)
{
    // Above 3999 the numerals would need signs beyond "m".
    if (number < 1 || number > 3999) {
        return QString::number(number);
    }
    static const struct {
        int value;
        const char* text;
    } digits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    QString out;
    // The largest value that still fits is taken each time, and pairs such as "cm" stand before
    // the smaller digits: 1994 gives m, cm, xc, iv.
    for (const auto& digit : digits) {
        while (number >= digit.value) {
            out += QLatin1String(digit.text);
            number -= digit.value;
        }
    }
    return upper ? out.toUpper() : out;
}

std::optional<int> integerAttribute(const ReaderNode& node, QStringView name)
{
    const std::optional<QString> value = node.attribute(name);
    if (!value) {
        return std::nullopt;
    }
    bool ok = false;
    const qlonglong number = value->trimmed().toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    // Half the range of int leaves a counter room to step on from an extreme value without
    // overflowing.
    return int(std::clamp<qlonglong>(number, INT_MIN / 2, INT_MAX / 2));
}

} // namespace

QString listMarkerText(const QString& type, int number)
{
    // A no-break space keeps the marker on its item's first line.
    const QString gap = QStringLiteral("\u00A0");
    if (type == u"none") {
        return {};
    }
    if (type == u"circle") {
        return QStringLiteral("\u25E6") + gap;
    }
    if (type == u"square") {
        return QStringLiteral("\u25AA") + gap;
    }
    if (type == u"disc") {
        return QStringLiteral("\u2022") + gap;
    }
    QString digits;
    if (type == u"lower-alpha" || type == u"lower-latin") {
        digits = alphabetic(number, u'a');
    } else if (type == u"upper-alpha" || type == u"upper-latin") {
        digits = alphabetic(number, u'A');
    } else if (type == u"lower-roman") {
        digits = roman(number, false);
    } else if (type == u"upper-roman") {
        digits = roman(number, true);
    } else if (type == u"decimal-leading-zero") {
        // 7 becomes "07", while 10 and -3 stay as they are.
        digits = number >= 0 && number < 10 ? QStringLiteral("0%1").arg(number) : QString::number(number);
    } else if (type == u"decimal" || type.contains(u"decimal") || type.contains(u"roman") || type.contains(u"alpha")
               || type.contains(u"latin") || type.contains(u"greek") || type.contains(u"ideographic")
               || type.contains(u"numeric")) {
        digits = QString::number(number);
    } else {
        return QStringLiteral("\u2022") + gap;
    }
    return digits + QLatin1Char('.') + gap;
}

int ListCounters::next(const ReaderNode& item)
{
    // Items without a parent share the one counter kept under null.
    const ReaderNode* list = item.parent();
    auto found = counters_.find(list);
    if (found == counters_.end()) {
        Counter counter;
        if (list && list->isElement()) {
            const bool reversed = list->localName() == u"ol" && list->attribute(u"reversed").has_value();
            if (reversed) {
                int items = 0;
                for (const ReaderNode* child : list->elements()) {
                    items += child->localName() == u"li" ? 1 : 0;
                }
                counter.next = items;
                counter.step = -1;
            }
            if (list->localName() == u"ol") {
                // Read after the count, so an explicit start wins over it: three reversed items
                // count 3, 2, 1, but with start 10 they count 10, 9, 8.
                counter.next = integerAttribute(*list, u"start").value_or(counter.next);
            }
        }
        found = counters_.emplace(list, counter).first;
    }
    Counter& counter = found->second;
    if (const std::optional<int> value = integerAttribute(item, u"value")) {
        // The counter itself is moved, so the items after this one go on from here: a value of 7
        // is followed by 8, or by 6 in a reversed list.
        counter.next = *value;
    }
    const int number = counter.next;
    counter.next += counter.step;
    return number;
}

size_t ListCounters::forgetSome(size_t lists)
{
    size_t forgotten = 0;
    // An answer smaller than `lists` tells that none are left. A list whose counter is gone would
    // start anew if asked again.
    for (; forgotten < lists && !counters_.empty(); ++forgotten) {
        counters_.erase(counters_.begin());
    }
    return forgotten;
}

} // namespace detail
