/*
 * Rules out lines that a heading pattern cannot match by looking at single characters, without
 * running the pattern itself. `forPattern` has a small reader parse the pattern's opening and
 * compiles what it finds into two one-character expressions: the first required item and the
 * optional items before it. `mayMatch` then walks a line, asking `membership` about each
 * character, whose answers are cached in a table. The filter may let a hopeless line through but
 * must not drop a matching one, so an opening that is not understood yields no filter.
 */
#include "reader_core/src/txt/txt_heading_pre_check.h"

#include <QStringList>

namespace {

// One item of a pattern's opening: its text as it stands in the pattern, whether it
// takes exactly one character, and its quantifier's minimum.
struct HeadingPreCheckItem {
    QString text;
    // False for groups, whose text describes just their first character and not all they take.
    bool single = false;
    qsizetype minimum = 1;
};

class HeadingPreCheckReader {
public:
    explicit HeadingPreCheckReader(const QString& pattern) : p_(pattern) {}

    // Meaningful only after `read`, which sets it.
    bool anchored() const { return anchored_; }

    // The first required item's characters and the optional one-character items before
    // it, as expression texts; nothing when the opening is not understood.
    std::optional<std::pair<QString, QStringList>> read()
    {
        // Another alternative could begin with quite different characters, so one opening would
        // not speak for the whole pattern.
        if (hasTopLevelAlternative()) {
            return std::nullopt;
        }
        if (p_.startsWith(QLatin1Char('^'))) {
            anchored_ = true;
            i_ = 1;
        }
        QStringList lead;
        while (i_ < p_.size()) {
            std::optional<HeadingPreCheckItem> item = p_.at(i_) == QLatin1Char('(') ? group() : atom();
            if (!item || !quantifier(*item)) {
                return std::nullopt;
            }
            // The match must take this item, so reading stops here: `^\s*Chapter` gives "C" as the
            // first item and `\s` as the only lead.
            if (item->minimum > 0) {
                return std::pair{item->text, lead};
            }
            // An optional group can take characters beyond its first, and those are not recorded,
            // so they could not be told from a mismatch.
            if (!item->single) {
                return std::nullopt;
            }
            lead << item->text;
        }
        return std::nullopt;
    }

private:
    // The end of a class opening at `at` (the index of its "]"), or -1.
    qsizetype classEnd(qsizetype at) const
    {
        qsizetype j = at + 1;
        if (j < p_.size() && p_.at(j) == QLatin1Char('^')) {
            ++j;
        }
        // A "]" straight after "[" or "[^" closes the class, as in ECMAScript. An escape counts as
        // two, so `\]` does not close it.
        while (j < p_.size() && p_.at(j) != QLatin1Char(']')) {
            j += p_.at(j) == QLatin1Char('\\') ? 2 : 1;
        }
        return j < p_.size() ? j : -1;
    }

    bool hasTopLevelAlternative() const
    {
        int depth = 0;
        for (qsizetype j = 0; j < p_.size(); ++j) {
            const QChar c = p_.at(j);
            if (c == QLatin1Char('\\')) {
                ++j;
            } else if (c == QLatin1Char('[')) {
                // Brackets and bars inside a class are plain characters; the loop goes on after
                // its "]".
                j = classEnd(j);
                if (j < 0) {
                    return true;
                }
            } else if (c == QLatin1Char('(')) {
                ++depth;
            } else if (c == QLatin1Char(')')) {
                --depth;
            } else if (c == QLatin1Char('|') && depth == 0) {
                return true;
            }
        }
        return false;
    }

    // One character's item at i_: a literal, a class, an escape for a class or a
    // character, or the dot.
    std::optional<HeadingPreCheckItem> atom()
    {
        const QChar c = p_.at(i_);
        if (c == QLatin1Char('\\')) {
            if (i_ + 1 >= p_.size()) {
                return std::nullopt;
            }
            const QChar e = p_.at(i_ + 1);
            const bool known = QStringLiteral("dDwWsStnrfv").contains(e)
                || (e.unicode() < 0x80 && !e.isLetterOrNumber() && e != QLatin1Char('_'));
            if (!known) {
                return std::nullopt;
            }
            i_ += 2;
            return HeadingPreCheckItem{p_.mid(i_ - 2, 2), true};
        }
        if (c == QLatin1Char('[')) {
            const qsizetype end = classEnd(i_);
            if (end < 0) {
                return std::nullopt;
            }
            const qsizetype start = i_;
            i_ = end + 1;
            return HeadingPreCheckItem{p_.mid(start, end + 1 - start), true};
        }
        if (c.isHighSurrogate() && i_ + 1 < p_.size() && p_.at(i_ + 1).isLowSurrogate()) {
            i_ += 2;
            return HeadingPreCheckItem{p_.mid(i_ - 2, 2), true};
        }
        if (c.isSurrogate() || QStringLiteral("^$()|*+?{}]").contains(c)) {
            return std::nullopt;
        }
        ++i_;
        return HeadingPreCheckItem{QString(c), true};
    }

    // A capturing or non-capturing group: its first characters are those of each
    // alternative's first item, which must be a required one-character item.
    std::optional<HeadingPreCheckItem> group()
    {
        qsizetype j = i_ + 1;
        if (p_.mid(j, 2) == QLatin1String("?:")) {
            j += 2;
        } else if (p_.mid(j, 2) == QLatin1String("?<") && p_.mid(j + 2, 1) != QLatin1String("=")
                   && p_.mid(j + 2, 1) != QLatin1String("!")) {
            j = p_.indexOf(QLatin1Char('>'), j);
            if (j < 0) {
                return std::nullopt;
            }
            ++j;
        } else if (p_.mid(j, 1) == QLatin1String("?")) {
            return std::nullopt;  // a look-around takes no character
        }
        // The starts of the alternatives at this group's own depth, and its end.
        std::vector<qsizetype> starts{j};
        int depth = 1;
        for (; j < p_.size() && depth > 0; ++j) {
            const QChar c = p_.at(j);
            if (c == QLatin1Char('\\')) {
                ++j;
            } else if (c == QLatin1Char('[')) {
                j = classEnd(j);
                if (j < 0) {
                    return std::nullopt;
                }
            } else if (c == QLatin1Char('(')) {
                ++depth;
            } else if (c == QLatin1Char(')')) {
                --depth;
            } else if (c == QLatin1Char('|') && depth == 1) {
                starts.push_back(j + 1);
            }
        }
        if (depth > 0) {
            return std::nullopt;
        }
        const qsizetype end = j;  // just after the group's ")"
        QStringList firsts;
        // Each alternative is read by its own reader over the same pattern. In `(?:Chapter|Part)`
        // the starts are 3 and 11 and `end` is 16, which gives `(?:C|P)`. An empty alternative or
        // one opening with a nested group is refused.
        for (const qsizetype start : starts) {
            HeadingPreCheckReader inner(p_);
            inner.i_ = start;
            if (start >= end - 1 || p_.at(start) == QLatin1Char('(')) {
                return std::nullopt;
            }
            std::optional<HeadingPreCheckItem> item = inner.atom();
            // An optional first item would let the alternative begin with its second one, which is
            // not read here.
            if (!item || !inner.quantifier(*item) || item->minimum == 0 || inner.i_ > end - 1) {
                return std::nullopt;
            }
            firsts << item->text;
        }
        i_ = end;
        return HeadingPreCheckItem{QStringLiteral("(?:") + firsts.join(QLatin1Char('|')) + QLatin1Char(')'), false};
    }

    // Reads the quantifier after an item, if any, into its minimum; false when it is not
    // understood.
    bool quantifier(HeadingPreCheckItem& item)
    {
        if (i_ >= p_.size()) {
            return true;
        }
        const QChar c = p_.at(i_);
        if (c == QLatin1Char('*') || c == QLatin1Char('?')) {
            item.minimum = 0;
            ++i_;
        } else if (c == QLatin1Char('+')) {
            ++i_;
        } else if (c == QLatin1Char('{')) {
            qsizetype j = i_ + 1;
            qsizetype minimum = 0;
            const qsizetype digits = j;
            while (j < p_.size() && p_.at(j).isDigit() && p_.at(j).unicode() < 0x80) {
                // The cap keeps a long run of digits from overflowing; callers only ask whether
                // the minimum is zero.
                minimum = std::min<qsizetype>(minimum * 10 + (p_.at(j).unicode() - '0'), 1'000'000);
                ++j;
            }
            // A brace without a leading number, as in `{,3}`, is not taken for a quantifier.
            if (j == digits) {
                return false;
            }
            if (j < p_.size() && p_.at(j) == QLatin1Char(',')) {
                ++j;
                while (j < p_.size() && p_.at(j).isDigit() && p_.at(j).unicode() < 0x80) {
                    ++j;
                }
            }
            if (j >= p_.size() || p_.at(j) != QLatin1Char('}')) {
                return false;
            }
            item.minimum = minimum;
            i_ = j + 1;
        } else {
            return true;
        }
        if (i_ < p_.size() && p_.at(i_) == QLatin1Char('?')) {
            ++i_;  // lazy: takes the same characters
        }
        return true;
    }

    // A reference, so the pattern must outlive the reader.
    const QString& p_;
    qsizetype i_ = 0;
    bool anchored_ = false;
};

} // namespace

std::optional<TxtHeadingPreCheck> TxtHeadingPreCheck::forPattern(const QString& pattern,
                                                                 const EcmaRegExp::Options& options)
{
    // With this option "^" also matches after a line break inside the text, so `anchored_` would
    // no longer mean the start of the line.
    if (options.multiLine) {
        return std::nullopt;
    }
    HeadingPreCheckReader reader(pattern);
    const auto opening = reader.read();
    if (!opening) {
        return std::nullopt;
    }
    // The items are tried alone on one character, so the time limit has nothing to stop.
    EcmaRegExp::Options single = options;
    single.timeLimitSteps = 0;
    try {
        EcmaRegExp first(QStringLiteral("^(?:") + opening->first + QLatin1Char(')'), single);
        std::optional<EcmaRegExp> lead;
        // Without optional items the expression would be `^(?:)`, which matches before any
        // character and would make each one a lead.
        if (!opening->second.isEmpty()) {
            lead.emplace(QStringLiteral("^(?:") + opening->second.join(QLatin1Char('|')) + QLatin1Char(')'), single);
        }
        return TxtHeadingPreCheck(reader.anchored(), std::move(first), std::move(lead));
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

TxtHeadingPreCheck::TxtHeadingPreCheck(bool anchored, EcmaRegExp first, std::optional<EcmaRegExp> lead)
    : anchored_(anchored), first_(std::move(first)), lead_(std::move(lead)), table_(0x10000, 0)
{
}

// Fills `table_` on first use although it is const, and takes no lock, so calls on one object must
// not overlap.
std::uint8_t TxtHeadingPreCheck::membership(char16_t unit) const
{
    std::uint8_t& entry = table_[unit];
    if (entry == 0) {
        const QString one(QChar{unit});
        // Set even when neither expression matches, so that the entry is no longer 0 and is not
        // worked out again.
        entry = kKnown;
        if (first_.hasMatch(one)) {
            entry |= kFirst;
        }
        if (lead_ && lead_->hasMatch(one)) {
            entry |= kLead;
        }
    }
    return entry;
}

// True means only that the full expression has to decide. Leads are a plain set, without order or
// count: for `^a?b` the line "aab" passes, though the pattern refuses it, while "cab" stops at
// "c". Unanchored, a line passes once it holds a first character anywhere. An empty line gives
// false, since the pattern needs at least one character.
bool TxtHeadingPreCheck::mayMatch(const QString& line) const
{
    for (const QChar c : line) {
        // A pair is one character to the engine: left to the expression.
        if (c.isSurrogate()) {
            return true;
        }
        const std::uint8_t entry = membership(c.unicode());
        if (entry & kFirst) {
            return true;
        }
        if (anchored_ && !(entry & kLead)) {
            return false;
        }
    }
    return false;
}
