/*
 * Cuts HTML text into tokens on demand, moving pos_ through a view of input that must outlive the
 * tokenizer. In the data state next() dispatches on the current character to markup, character
 * references, white space or plain text. After a start tag the caller may switch to raw text or
 * script data before the next call; readRawContent() then returns the content as text and goes
 * back to the data state at the end tag matching lastStartTag_, or at the end of the input. text_
 * views either the input or decoded_, so no token text is copied unless a reference is decoded.
 */
#include "reader_core/src/document/html_tokenizer.h"

#include "reader_core/src/document/html_entity_table.h"

#include <algorithm>

namespace {

// The longest legacy name ("middot", "frac12"...) and a bound on any reference name.
constexpr qsizetype kLongestLegacyName = 6;
constexpr qsizetype kLongestReferenceName = 40;

bool isWhiteSpace(QChar c)
{
    const char16_t u = c.unicode();
    return u == u' ' || u == u'\t' || u == u'\n' || u == u'\f' || u == u'\r';
}

bool isAsciiAlpha(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isAsciiAlphanumeric(QChar c)
{
    return isAsciiAlpha(c) || isAsciiDigit(c);
}

char16_t asciiLower(char16_t u)
{
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}

bool startsWithAt(QStringView input, qsizetype at, QStringView prefix, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    return at + prefix.size() <= input.size() && input.mid(at, prefix.size()).compare(prefix, cs) == 0;
}

// What a numeric reference names, after the HTML5 replacements.
char32_t numericReferenceValue(char32_t value)
{
    static constexpr char16_t kWindows1252[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Also catches 0x110000, the value at which readCharacterReference() saturates.
    if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0xFFFD;
    }
    // The table is indexed from 0x80: "&#150;" is 0x96 and takes entry 0x16.
    if (value >= 0x80 && value <= 0x9F) {
        return kWindows1252[value - 0x80];
    }
    return value;
}

} // namespace

// Once pos_ reaches the end, further calls keep answering end. Text arrives in pieces that the
// caller has to join: "a b" gives characters, white space and characters, and "a&amp;b" gives
// three characters tokens, since a reference is a token of its own.
HtmlTokenizer::Kind HtmlTokenizer::next()
{
    if (pos_ >= input_.size()) {
        return Kind::end;
    }
    if (state_ != State::data) {
        return readRawContent();
    }
    const QChar c = input_[pos_];
    if (c == u'<') {
        return readMarkup();
    }
    if (c == u'&') {
        return readCharacterReference();
    }
    const qsizetype start = pos_;
    if (isWhiteSpace(c)) {
        while (pos_ < input_.size() && isWhiteSpace(input_[pos_])) {
            ++pos_;
        }
        text_ = input_.mid(start, pos_ - start);
        return Kind::whiteSpace;
    }
    while (pos_ < input_.size()) {
        const QChar d = input_[pos_];
        if (d == u'<' || d == u'&' || isWhiteSpace(d)) {
            break;
        }
        ++pos_;
    }
    text_ = input_.mid(start, pos_ - start);
    return Kind::characters;
}

HtmlTokenizer::Kind HtmlTokenizer::readMarkup()
{
    const qsizetype n = input_.size();
    const qsizetype i = pos_ + 1;
    if (i < n && isAsciiAlpha(input_[i])) {
        return readTag(i, false);
    }
    if (i < n && input_[i] == u'/') {
        if (i + 1 < n && isAsciiAlpha(input_[i + 1])) {
            return readTag(i + 1, true);
        }
        if (i + 1 < n && input_[i + 1] == u'>') {
            // "</>" stands for nothing; an empty comment says so without recursing.
            text_ = {};
            pos_ = i + 2;
            return Kind::comment;
        }
        if (i + 1 >= n) {
            text_ = input_.mid(pos_);
            pos_ = n;
            return Kind::characters;
        }
        // For input such as "</3>": the comment text starts after the slash.
        return bogusComment(i + 1);
    }
    if (i < n && input_[i] == u'!') {
        if (startsWithAt(input_, i + 1, u"--")) {
            const qsizetype start = i + 3;
            // "<!-->" and "<!--->" end at once.
            if (start < n && input_[start] == u'>') {
                text_ = {};
                pos_ = start + 1;
                return Kind::comment;
            }
            if (startsWithAt(input_, start, u"->")) {
                text_ = {};
                pos_ = start + 2;
                return Kind::comment;
            }
            qsizetype end = start;
            qsizetype after = n;
            while (true) {
                end = input_.indexOf(u"--", end);
                if (end < 0) {
                    end = n;
                    break;
                }
                if (startsWithAt(input_, end + 2, u">")) {
                    after = end + 3;
                    break;
                }
                if (startsWithAt(input_, end + 2, u"!>")) {
                    after = end + 4;
                    break;
                }
                // Steps by one dash, not two, so that a longer run still closes: in "<!-- a --->"
                // the first "--" is followed by "-", the second by ">", and the text is " a -". An
                // unclosed comment runs to the end.
                ++end;
            }
            text_ = input_.mid(start, end - start);
            pos_ = std::min(after, n);
            return Kind::comment;
        }
        if (startsWithAt(input_, i + 1, u"doctype", Qt::CaseInsensitive)) {
            const qsizetype close = input_.indexOf(u'>', i);
            // The text starts after "!", so "<!DOCTYPE html>" gives "DOCTYPE html".
            text_ = input_.mid(i + 1, (close < 0 ? n : close) - i - 1);
            pos_ = close < 0 ? n : close + 1;
            return Kind::doctype;
        }
        // Other declarations end at the first ">", including "<![CDATA[x]]>", which becomes a
        // comment with the text "[CDATA[x]]".
        return bogusComment(i + 1);
    }
    if (i < n && input_[i] == u'?') {
        return bogusComment(i);
    }
    // A "<" that opens nothing, as in "a < b", is one character of text; what follows is read
    // afresh by the next call.
    text_ = input_.mid(pos_, 1);
    ++pos_;
    return Kind::characters;
}

HtmlTokenizer::Kind HtmlTokenizer::bogusComment(qsizetype contentStart)
{
    const qsizetype close = input_.indexOf(u'>', contentStart);
    const qsizetype end = close < 0 ? input_.size() : close;
    text_ = input_.mid(contentStart, end - contentStart);
    pos_ = close < 0 ? input_.size() : close + 1;
    return Kind::comment;
}

// Expects nameStart to be at an ASCII letter, which readMarkup() has checked. Only ASCII letters
// are lower-cased. Attributes are parsed just far enough to find the ">" that really closes the
// tag.
HtmlTokenizer::Kind HtmlTokenizer::readTag(qsizetype nameStart, bool endTag)
{
    const qsizetype n = input_.size();
    qsizetype j = nameStart;
    tagName_.resize(0);
    while (j < n) {
        const QChar c = input_[j];
        if (isWhiteSpace(c) || c == u'/' || c == u'>') {
            break;
        }
        tagName_.append(c.unicode() == 0 ? QChar(0xFFFD) : QChar(asciiLower(c.unicode())));
        ++j;
    }
    selfClosing_ = false;
    while (true) {
        while (j < n && isWhiteSpace(input_[j])) {
            ++j;
        }
        if (j >= n) {
            // A tag cut off by the end of the input is no tag.
            pos_ = n;
            return Kind::end;
        }
        const QChar c = input_[j];
        if (c == u'>') {
            ++j;
            break;
        }
        if (c == u'/') {
            if (j + 1 < n && input_[j + 1] == u'>') {
                selfClosing_ = true;
                j += 2;
                break;
            }
            // A slash that is not right before ">" separates attributes like white space.
            ++j;
            continue;
        }
        // An attribute: its name (which may start with "="), then maybe a value.
        ++j;
        // The first character was taken without a test, so even a stray "=" moves j forward and
        // the outer loop cannot stall.
        while (j < n) {
            const QChar d = input_[j];
            if (isWhiteSpace(d) || d == u'/' || d == u'>' || d == u'=') {
                break;
            }
            ++j;
        }
        while (j < n && isWhiteSpace(input_[j])) {
            ++j;
        }
        if (j < n && input_[j] == u'=') {
            ++j;
            while (j < n && isWhiteSpace(input_[j])) {
                ++j;
            }
            if (j < n && (input_[j] == u'"' || input_[j] == u'\'')) {
                // Jumps over the quoted value, so the ">" in title="x>y" does not close the tag.
                // If the quote is never closed, the rest of the input is used up and the tag is
                // dropped.
                const qsizetype close = input_.indexOf(input_[j], j + 1);
                if (close < 0) {
                    pos_ = n;
                    return Kind::end;
                }
                j = close + 1;
            } else {
                // A slash belongs to an unquoted value: "<a href=x/>" is not self-closing.
                while (j < n && !isWhiteSpace(input_[j]) && input_[j] != u'>') {
                    ++j;
                }
            }
        }
    }
    pos_ = j;
    // End tags leave lastStartTag_ alone, since it decides which end tag closes raw content.
    if (endTag) {
        return Kind::endTag;
    }
    // A copy into its own buffer: sharing would make the next tag name allocate.
    lastStartTag_.resize(0);
    lastStartTag_.append(tagName_);
    return Kind::startTag;
}

// Falls through to the bottom when nothing matches, giving "&" alone as text; the characters after
// it are then read normally, so "&#x;" comes out unchanged in pieces.
HtmlTokenizer::Kind HtmlTokenizer::readCharacterReference()
{
    const qsizetype n = input_.size();
    const qsizetype i = pos_ + 1;
    if (i < n && input_[i] == u'#') {
        qsizetype j = i + 1;
        const bool hex = j < n && (input_[j] == u'x' || input_[j] == u'X');
        if (hex) {
            ++j;
        }
        const qsizetype digitsStart = j;
        char32_t value = 0;
        while (j < n) {
            const char16_t u = input_[j].unicode();
            int digit = -1;
            if (u >= u'0' && u <= u'9') {
                digit = u - u'0';
            } else if (hex && u >= u'a' && u <= u'f') {
                digit = u - u'a' + 10;
            } else if (hex && u >= u'A' && u <= u'F') {
                digit = u - u'A' + 10;
            }
            if (digit < 0) {
                break;
            }
            // Saturates above the last code point, however many digits follow.
            value = std::min<char32_t>(value * (hex ? 16 : 10) + char32_t(digit), 0x110000);
            ++j;
        }
        if (j > digitsStart) {
            // The semicolon is optional after digits and is swallowed if present.
            if (j < n && input_[j] == u';') {
                ++j;
            }
            const char32_t codePoint = numericReferenceValue(value);
            // decoded_ owns the characters that text_ views; the next decoded reference overwrites
            // them.
            decoded_ = QString::fromUcs4(&codePoint, 1);
            text_ = decoded_;
            pos_ = j;
            return Kind::characters;
        }
    } else if (i < n && isAsciiAlphanumeric(input_[i])) {
        qsizetype j = i;
        while (j < n && j - i < kLongestReferenceName && isAsciiAlphanumeric(input_[j])) {
            ++j;
        }
        const QStringView name = input_.mid(i, j - i);
        const QHash<QString, QString>& table = htmlEntityTable();
        // The full table is consulted only for a name closed by ";". A longer run than
        // kLongestReferenceName is cut before its ";" and so misses this test.
        if (j < n && input_[j] == u';') {
            const auto found = table.constFind(name.toString());
            if (found != table.cend()) {
                decoded_ = *found;
                text_ = decoded_;
                pos_ = j + 1;
                return Kind::characters;
            }
        }
        const QSet<QString>& legacy = htmlLegacyEntityNames();
        // Tries the longest prefix first. For "&ampx" the four letters "ampx" fail, "amp" matches,
        // and pos_ stops at "x", which becomes text.
        for (qsizetype length = std::min(name.size(), kLongestLegacyName); length >= 2; --length) {
            const QString prefix = name.left(length).toString();
            if (legacy.contains(prefix)) {
                // Each legacy name needs an entry in the full table too; without one the reference
                // would decode to an empty string.
                decoded_ = table.value(prefix);
                text_ = decoded_;
                pos_ = i + length;
                return Kind::characters;
            }
        }
    }
    text_ = input_.mid(pos_, 1);
    ++pos_;
    return Kind::characters;
}

// lessThan is the position of a "<". The name must match lastStartTag_ in full and be followed by
// a delimiter: after "<title>", "</TITLE >" matches but "</titles>" does not. A name cut off by
// the end of the input does not match, nor does anything before the first start tag.
bool HtmlTokenizer::isAppropriateEndTag(qsizetype lessThan) const
{
    const qsizetype nameStart = lessThan + 2;
    if (!startsWithAt(input_, lessThan, u"</") || lastStartTag_.isEmpty()
        || !startsWithAt(input_, nameStart, lastStartTag_, Qt::CaseInsensitive)) {
        return false;
    }
    const qsizetype after = nameStart + lastStartTag_.size();
    if (after >= input_.size()) {
        return false;
    }
    const QChar c = input_[after];
    return isWhiteSpace(c) || c == u'/' || c == u'>';
}

// Finds the "<" of the end tag that closes the script, or the end of the input. "<!--" enters
// escaped, "<script" inside that enters doubleEscaped, "</script" steps back to escaped, and "-->"
// returns to none from either. In "<!-- <script> </script> --></script>" the first end tag only
// undoes the inner start tag, and the second ends the content.
qsizetype HtmlTokenizer::scriptContentEnd(qsizetype from) const
{
    enum class Escape { none, escaped, doubleEscaped };
    const qsizetype n = input_.size();
    Escape escape = Escape::none;
    // Reads "script" and a delimiter after i; answers the position after the name or -1.
    auto scriptNameAt = [&](qsizetype i) -> qsizetype {
        if (!startsWithAt(input_, i, u"script", Qt::CaseInsensitive) || i + 6 >= n) {
            return -1;
        }
        const QChar c = input_[i + 6];
        return (isWhiteSpace(c) || c == u'/' || c == u'>') ? i + 6 : -1;
    };
    qsizetype i = from;
    while (i < n) {
        const QChar c = input_[i];
        if (escape != Escape::none && c == u'-') {
            qsizetype j = i;
            while (j < n && input_[j] == u'-') {
                ++j;
            }
            // Takes the whole run of dashes at once, so "--->" leaves the escape just as "-->"
            // does.
            if (j - i >= 2 && j < n && input_[j] == u'>') {
                escape = Escape::none;
                i = j + 1;
            } else {
                i = j;
            }
            continue;
        }
        if (c != u'<') {
            ++i;
            continue;
        }
        // In the escaped state an end tag still closes the script; only doubleEscaped hides it.
        if (escape != Escape::doubleEscaped && isAppropriateEndTag(i)) {
            return i;
        }
        if (escape == Escape::none && startsWithAt(input_, i, u"<!--")) {
            escape = Escape::escaped;
            // Dashes right after "<!--" may already belong to the closing "-->", so "<!-->" opens
            // and closes the escape at once.
            qsizetype j = i + 4;
            while (j < n && input_[j] == u'-') {
                ++j;
            }
            if (j < n && input_[j] == u'>') {
                escape = Escape::none;
                ++j;
            }
            i = j;
            continue;
        }
        if (escape == Escape::escaped) {
            if (const qsizetype after = scriptNameAt(i + 1); after > 0) {
                escape = Escape::doubleEscaped;
                i = after;
                continue;
            }
        } else if (escape == Escape::doubleEscaped && startsWithAt(input_, i, u"</")) {
            if (const qsizetype after = scriptNameAt(i + 2); after > 0) {
                escape = Escape::escaped;
                i = after;
                continue;
            }
        }
        ++i;
    }
    return n;
}

// Content comes back as one characters token, with references left undecoded and white space not
// split off. The state stays raw after it, so the next call finds the end tag at pos_ and takes
// the first branch. An element without content gives its end tag directly, with no empty token
// before it.
HtmlTokenizer::Kind HtmlTokenizer::readRawContent()
{
    if (isAppropriateEndTag(pos_)) {
        state_ = State::data;
        return readTag(pos_ + 2, true);
    }
    qsizetype end = input_.size();
    if (state_ == State::scriptData) {
        end = scriptContentEnd(pos_);
    } else {
        for (qsizetype at = input_.indexOf(u"</", pos_); at >= 0; at = input_.indexOf(u"</", at + 1)) {
            if (isAppropriateEndTag(at)) {
                end = at;
                break;
            }
        }
    }
    text_ = input_.mid(pos_, end - pos_);
    pos_ = end;
    if (pos_ >= input_.size()) {
        state_ = State::data;
    }
    return Kind::characters;
}
