/*
 * Parses, writes, compares and combines EPUB CFIs. Text is cut from the outside in: parse() splits
 * the range at commas, parsePath splits a path at "!" and then at "/", and StepReader reads each
 * step. splitCfi serves all these levels and leaves escapes in place, so unescaping comes last, on
 * single values. A range keeps a shared path plus a start and an end relative to it; collapse()
 * joins them to a plain path, and comparison and range building work on that form.
 */
#include "reader_core/src/location/epub_cfi.h"

#include "platform/tarvo_error.h"

namespace {

// Splits at an unescaped separator; outside assertions only at bracket depth 0. Pieces
// keep their escapes.
QStringList splitCfi(QStringView text, QChar separator, bool anyDepth = false)
{
    // There is at least one piece, an empty one for empty text, so callers may use front()
    // unchecked. "a,b[c,d]" split at commas gives "a" and "b[c,d]".
    QStringList pieces;
    qsizetype pieceStart = 0;
    int depth = 0;
    bool escaped = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // The unit after "^" is skipped whatever it is, so an escaped bracket does not change the
        // depth and an escaped separator does not split.
        if (escaped) {
            escaped = false;
            continue;
        }
        if (ch == QLatin1Char('^')) {
            escaped = true;
        } else if (ch == QLatin1Char('[')) {
            ++depth;
        } else if (ch == QLatin1Char(']')) {
            // Checked at each "]" because a final depth of 0 would also fit "][".
            if (--depth < 0) {
                throw FormatError(QStringLiteral("Unbalanced CFI assertion"), text.toString());
            }
        } else if (ch == separator && (depth == 0 || anyDepth)) {
            pieces << text.mid(pieceStart, i - pieceStart).toString();
            pieceStart = i + 1;
        }
    }
    // A "^" with nothing after it is refused here as well as an open bracket.
    if (escaped || depth != 0) {
        throw FormatError(QStringLiteral("Unclosed CFI assertion"), text.toString());
    }
    pieces << text.mid(pieceStart).toString();
    return pieces;
}

QString unescapeCfi(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('^')) {
            if (++i >= text.size()) {
                throw FormatError(QStringLiteral("Incomplete CFI escape"), text.toString());
            }
            // The escaped character is one code point: a surrogate pair stays whole.
            out += text[i];
            if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                out += text[++i];
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

// ASCII digits only; QChar::isDigit would also accept those of other scripts.
bool isDigit(QChar ch)
{
    return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
}

// Reads one step without its leading "/", such as "4[intro]" or "3:7[ab,cd;s=a]". The read methods
// share the cursor pos_ and leave it just after what they took.
class StepReader {
public:
    explicit StepReader(QStringView text) : text_(text) {}

    CfiStep read()
    {
        const auto index = readInteger();
        if (!index) {
            throw FormatError(QStringLiteral("Missing CFI step index"), text_.toString());
        }
        std::optional<QString> id;
        std::optional<int> offset;
        std::optional<QStringList> assertionText;
        std::optional<QString> side;
        std::optional<double> temporal;
        std::optional<QList<double>> spatial;
        // Suffixes are accepted in any order, and a repeated one replaces the value read before
        // it.
        while (pos_ < text_.size()) {
            const QChar ch = text_[pos_];
            if (ch == QLatin1Char('[')) {
                const QStringView assertion = readAssertion();
                // The brackets are already off, so the split takes separators at any depth. Values
                // come first and parameters after each ";"; of these only "s=" is kept.
                const QStringList parameters = splitCfi(assertion, QLatin1Char(';'), true);
                for (qsizetype i = 1; i < parameters.size(); ++i) {
                    if (parameters[i].startsWith(QLatin1String("s="))) {
                        side = unescapeCfi(QStringView(parameters[i]).mid(2));
                    }
                }
                QStringList values;
                // Unescaping must follow the split: "a^,b,c" gives the values "a,b" and "c", while
                // unescaping first would make three.
                for (const QString& value : splitCfi(parameters.front(), QLatin1Char(','), true)) {
                    values << unescapeCfi(value);
                }
                // The same brackets hold an id or a text assertion. On an even step with no offset
                // before them the first value is the id, and an empty one, as in "4[;s=b]", leaves
                // the id unset.
                if (*index % 2 == 1 || offset || temporal || spatial) {
                    assertionText = values;
                } else if (!values.front().isEmpty()) {
                    id = values.front();
                }
            } else if (ch == QLatin1Char(':')) {
                ++pos_;
                const auto value = readInteger();
                if (!value) {
                    throw FormatError(QStringLiteral("Missing CFI offset"), text_.toString());
                }
                // Checked before CfiStep is built, so that bad text gives a FormatError and not
                // the constructor's ArgumentError.
                if (*index % 2 == 0) {
                    throw FormatError(QStringLiteral("Offset on element CFI"), text_.toString());
                }
                offset = *value;
            } else if (ch == QLatin1Char('~')) {
                ++pos_;
                temporal = readNumber();
                if (!temporal) {
                    throw FormatError(QStringLiteral("Missing CFI offset"), text_.toString());
                }
            } else if (ch == QLatin1Char('@')) {
                ++pos_;
                const auto x = readNumber();
                if (!x) {
                    throw FormatError(QStringLiteral("Missing CFI offset"), text_.toString());
                }
                // A spatial offset needs both numbers: "@10:20" gives the list 10, 20, while "@10"
                // alone throws.
                if (pos_ >= text_.size() || text_[pos_] != QLatin1Char(':')) {
                    throw FormatError(QStringLiteral("Incomplete CFI spatial offset"), text_.toString());
                }
                ++pos_;
                const auto y = readNumber();
                if (!y) {
                    throw FormatError(QStringLiteral("Incomplete spatial offset"), text_.toString());
                }
                spatial = QList<double>{*x, *y};
            } else {
                throw FormatError(QStringLiteral("Invalid CFI character"), text_.toString(), pos_);
            }
        }
        return CfiStep(*index, id, offset, assertionText, side, temporal, spatial);
    }

private:
    std::optional<int> readInteger()
    {
        const qsizetype begin = pos_;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            ++pos_;
        }
        // Having no digits is not an error here; the caller knows what was expected and words the
        // message.
        if (pos_ == begin) {
            return std::nullopt;
        }
        bool ok = false;
        const int value = text_.mid(begin, pos_ - begin).toInt(&ok);
        // A run of digits fails only when it does not fit an int, for example 99999999999. No sign
        // is read, so the value is never negative.
        if (!ok) {
            throw FormatError(QStringLiteral("Invalid EPUB CFI"), text_.toString(), begin);
        }
        return value;
    }

    // Takes digits with an optional fraction, so neither a sign nor an exponent nor a leading "."
    // is part of a number.
    std::optional<double> readNumber()
    {
        const qsizetype begin = pos_;
        while (pos_ < text_.size() && isDigit(text_[pos_])) {
            ++pos_;
        }
        if (pos_ == begin) {
            return std::nullopt;
        }
        if (pos_ < text_.size() && text_[pos_] == QLatin1Char('.')) {
            ++pos_;
            while (pos_ < text_.size() && isDigit(text_[pos_])) {
                ++pos_;
            }
        }
        return text_.mid(begin, pos_ - begin).toDouble();
    }

    // The text between "[" and the first unescaped "]".
    QStringView readAssertion()
    {
        const qsizetype begin = ++pos_;
        for (; pos_ < text_.size(); ++pos_) {
            // Steps over the escaped unit, so "^]" does not end the assertion.
            if (text_[pos_] == QLatin1Char('^')) {
                ++pos_;
            } else if (text_[pos_] == QLatin1Char(']')) {
                const QStringView inside = text_.mid(begin, pos_ - begin);
                ++pos_;
                return inside;
            }
        }
        throw FormatError(QStringLiteral("Unclosed assertion"), text_.toString());
    }

    // A view into the caller's string, which must outlive the reader.
    QStringView text_;
    qsizetype pos_ = 0;
};

CfiPath parsePath(const QString& piece)
{
    CfiPath path;
    // "/6/4!/4/1:3" gives two parts, steps 6 and 4, then 4 and 1 with offset 3. An empty piece
    // gives an empty part, so the path itself is never empty, which the EpubCfi constructor and
    // collapse() need.
    for (const QString& part : splitCfi(piece, QLatin1Char('!'))) {
        CfiPart steps;
        if (!part.isEmpty()) {
            if (!part.startsWith(QLatin1Char('/'))) {
                throw FormatError(QStringLiteral("CFI paths must start with a step"), part);
            }
            const QStringList pieces = splitCfi(part, QLatin1Char('/'));
            // The piece before the first "/" is empty and is skipped. A trailing "/" leaves an
            // empty last piece, which StepReader refuses for its missing index.
            for (qsizetype i = 1; i < pieces.size(); ++i) {
                steps << StepReader(pieces[i]).read();
            }
        }
        path << steps;
    }
    return path;
}

QString partText(const CfiPart& part)
{
    QString out;
    for (const CfiStep& step : part) {
        out += step.serialize();
    }
    return out;
}

// The reverse of parsePath: an empty part becomes empty text between the "!" marks.
QString pathText(const CfiPath& path)
{
    QStringList parts;
    for (const CfiPart& part : path) {
        parts << partText(part);
    }
    return parts.join(QLatin1Char('!'));
}

// Orders by index and then offset, step by step, as numbers: /4/1:3 comes before /4/1:10. Ids,
// assertions, side, temporal and spatial values are not compared, so 0 does not mean that the
// paths are equal under ==.
int comparePaths(const CfiPath& a, const CfiPath& b)
{
    for (qsizetype p = 0; p < a.size() && p < b.size(); ++p) {
        const CfiPart& x = a[p];
        const CfiPart& y = b[p];
        for (qsizetype s = 0; s < x.size() && s < y.size(); ++s) {
            if (x[s].index() != y[s].index()) {
                return x[s].index() < y[s].index() ? -1 : 1;
            }
            // A missing offset counts as 0, so /4/1 and /4/1:0 compare as the same place.
            const int ox = x[s].offset().value_or(0);
            const int oy = y[s].offset().value_or(0);
            if (ox != oy) {
                return ox < oy ? -1 : 1;
            }
        }
        // When one part is the beginning of the other, the shorter comes first: /4 before /4/2.
        // This is settled before the next part is looked at.
        if (x.size() != y.size()) {
            return x.size() < y.size() ? -1 : 1;
        }
    }
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return 0;
}

} // namespace

EpubCfi::EpubCfi(CfiPath path, std::optional<CfiPath> start, std::optional<CfiPath> end)
    : path_(std::move(path)), start_(std::move(start)), end_(std::move(end))
{
    // Start and end come together or not at all, so the other methods test start_ alone before
    // they use both.
    if (path_.isEmpty() || start_.has_value() != end_.has_value()) {
        throw ArgumentError(QStringLiteral("Invalid CFI path or range"));
    }
}

EpubCfi EpubCfi::parse(const QString& text)
{
    if (!text.startsWith(QLatin1String("epubcfi(")) || !text.endsWith(QLatin1Char(')'))) {
        throw FormatError(QStringLiteral("Invalid EPUB CFI"), text);
    }
    // The prefix has 8 characters and the closing bracket 1: "epubcfi(/4)" has 11, which leaves
    // the 2 of "/4".
    const QStringView inside = QStringView(text).mid(8, text.size() - 9);
    // Commas inside assertions do not split. One piece is a point, three are the shared path, the
    // start and the end; any other count is refused.
    const QStringList pieces = splitCfi(inside, QLatin1Char(','));
    if (pieces.size() == 1) {
        return EpubCfi(parsePath(pieces[0]));
    }
    if (pieces.size() == 3) {
        return EpubCfi(parsePath(pieces[0]), parsePath(pieces[1]), parsePath(pieces[2]));
    }
    throw FormatError(QStringLiteral("Invalid CFI range"), text);
}

QString EpubCfi::toString() const
{
    QString out = QStringLiteral("epubcfi(") + pathText(path_);
    if (start_) {
        out += QLatin1Char(',') + pathText(*start_) + QLatin1Char(',') + pathText(*end_);
    }
    return out + QLatin1Char(')');
}

EpubCfi EpubCfi::collapse(bool toEnd) const
{
    if (!start_) {
        return *this;
    }
    const CfiPath& chosen = toEnd ? *end_ : *start_;
    CfiPath joined = path_;
    // The chosen end goes on inside the last part of the shared path, so its first part is merged
    // and only the others are added as parts: /6/4!/4 with /2/1:3 gives /6/4!/4/2/1:3.
    joined.last() += chosen.front();
    for (qsizetype i = 1; i < chosen.size(); ++i) {
        joined << chosen[i];
    }
    return EpubCfi(joined);
}

int EpubCfi::compareTo(const EpubCfi& other) const
{
    // Ranges are ordered by their start, and by their end when the starts tie. A point is its own
    // start and end.
    if (const int starts = comparePaths(collapse().path_, other.collapse().path_)) {
        return starts;
    }
    return comparePaths(collapse(true).path_, other.collapse(true).path_);
}

EpubCfi EpubCfi::append(const EpubCfi& other) const
{
    if (start_) {
        throw ArgumentError(QStringLiteral("Cannot append to a range CFI"));
    }
    // Adding the parts of other puts a "!" between the two: /6/4 and /4/1:3 give /6/4!/4/1:3. A
    // range in other stays valid, as its ends are relative to the last part, which comes from
    // other.
    return EpubCfi(path_ + other.path_, other.start_, other.end_);
}

EpubCfi EpubCfi::range(const EpubCfi& startCfi, const EpubCfi& endCfi)
{
    // Either argument may itself be a range: the result runs from the start of the first to the
    // end of the second.
    const CfiPath from = startCfi.collapse().path_;
    const CfiPath to = endCfi.collapse(true).path_;
    if (from.size() != to.size()) {
        throw ArgumentError(QStringLiteral("A CFI range cannot cross documents"));
    }
    for (qsizetype i = 0; i + 1 < from.size(); ++i) {
        // Parts before the last "!" lead to the document, and must match in their full text, ids
        // included.
        if (partText(from[i]) != partText(to[i])) {
            throw ArgumentError(QStringLiteral("A CFI range cannot cross documents"));
        }
    }
    if (comparePaths(from, to) > 0) {
        throw ArgumentError(QStringLiteral("Reversed CFI range"));
    }
    const CfiPart& a = from.last();
    const CfiPart& b = to.last();
    qsizetype common = 0;
    // Moves the shared leading steps into the path but leaves each end at least its final step.
    // /4/2/1:3 and /4/2/1:9 stop at common = 2, giving /4/2 with the ends /1:3 and /1:9. A step
    // with an offset is not shared, since the offset belongs to one end.
    while (common + 1 < a.size() && common + 1 < b.size() && a[common].index() == b[common].index()
           && !a[common].offset() && !b[common].offset()) {
        ++common;
    }
    CfiPath path = from.mid(0, from.size() - 1);
    // With nothing in common this adds an empty part, which collapse() still needs as the place to
    // attach the ends.
    path << a.mid(0, common);
    return EpubCfi(path, CfiPath{a.mid(common)}, CfiPath{b.mid(common)});
}
