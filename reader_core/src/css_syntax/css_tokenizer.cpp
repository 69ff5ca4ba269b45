/*
 * Turns style sheet text into a vector of tokens in one pass, with a single cursor, pos_, that
 * only moves forward. run() calls next() until EndOfFile; next() drops comments, picks a token
 * kind from the first few characters and hands longer tokens to a consume method, which leaves
 * pos_ just after them. A token's start and end are offsets into the source, while names and
 * strings are stored with their escapes decoded. Malformed input does not stop the scan: it comes
 * out as BadString, BadUrl or Delim.
 */
#include "reader_core/src/css_syntax/css_tokenizer.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool isNewline(char16_t c) { return c == u'\n' || c == u'\r' || c == u'\f'; }
bool isWhitespace(char16_t c) { return c == u' ' || c == u'\t' || isNewline(c); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isHexDigit(char16_t c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
// Tests single UTF-16 units, so both halves of a surrogate pair pass through the 0x80 test and
// stay together in a name.
bool isNameStart(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c >= 0x80; }
bool isNameChar(char16_t c) { return isNameStart(c) || isDigit(c) || c == u'-'; }
bool isNonPrintable(char16_t c) { return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1F) || c == 0x7F; }

// Holds a bare pointer into the caller's text, which must stay alive and unchanged until run()
// returns; the tokens get copies.
class Scanner {
public:
    explicit Scanner(const QString& text) : s_(text.constData()), n_(int(text.size())) {}

    // The last token is always EndOfFile, even for empty text. The loop ends because next() moves
    // pos_ on by at least one unit for any other token.
    std::vector<CssToken> run()
    {
        std::vector<CssToken> tokens;
        tokens.reserve(size_t(n_ / 4) + 4);
        for (;;) {
            CssToken token = next();
            const bool end = token.type == CssTokenType::EndOfFile;
            tokens.push_back(std::move(token));
            if (end) {
                return tokens;
            }
        }
    }

private:
    // Positions past the end read as 0, so the tests below can look ahead without a bounds check.
    // A real NUL in the text reads the same; more() tells the two apart.
    char16_t at(int i) const { return i < n_ ? s_[i].unicode() : char16_t(0); }
    bool more(int i) const { return i < n_; }

    // A backslash before a newline, or as the last unit of the text, starts no escape; met between
    // tokens, it becomes a Delim.
    bool validEscape(int i) const { return at(i) == u'\\' && more(i + 1) && !isNewline(at(i + 1)); }
    bool startsIdent(int i) const
    {
        const char16_t c = at(i);
        if (c == u'-') {
            return (more(i + 1) && (isNameStart(at(i + 1)) || at(i + 1) == u'-')) || validEscape(i + 1);
        }
        if (more(i) && isNameStart(c)) {
            return true;
        }
        return validEscape(i);
    }
    bool startsNumber(int i) const
    {
        const char16_t c = at(i);
        if (c == u'+' || c == u'-') {
            return isDigit(at(i + 1)) || (at(i + 1) == u'.' && isDigit(at(i + 2)));
        }
        if (c == u'.') {
            return isDigit(at(i + 1));
        }
        return more(i) && isDigit(c);
    }

    // After the backslash.
    void consumeEscape(QString& out)
    {
        if (!more(pos_)) {
            out.append(QChar(kReplacement));
            return;
        }
        if (isHexDigit(at(pos_))) {
            // Six digits at most keep code below 0x1000000, so it cannot overflow. Setting bit
            // 0x20 lower-cases a letter: "B" is 0x42, becomes 0x62 and counts as 11.
            uint code = 0;
            int digits = 0;
            while (digits < 6 && more(pos_) && isHexDigit(at(pos_))) {
                const char16_t d = at(pos_);
                code = code * 16 + uint(isDigit(d) ? d - u'0' : (d | 0x20) - u'a' + 10);
                ++pos_;
                ++digits;
            }
            // One white-space character, or one CR LF, ends the digits and is swallowed, so a hex
            // digit can follow: "\26 B" gives "&B", while "\26B" is the single code 0x26B.
            if (more(pos_) && isWhitespace(at(pos_))) {
                if (at(pos_) == u'\r' && at(pos_ + 1) == u'\n') {
                    ++pos_;
                }
                ++pos_;
            }
            if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
                code = kReplacement;
            }
            out.append(QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1));
            return;
        }
        out.append(s_[pos_]);
        ++pos_;
    }

    // Copies plain stretches in one append and decodes the escapes between them. The first
    // character is not checked: callers that need an identifier ask startsIdent() first, while
    // "#1a" relies on a leading digit being accepted.
    QString consumeName()
    {
        QString out;
        for (;;) {
            if (more(pos_) && isNameChar(at(pos_))) {
                const int from = pos_;
                while (more(pos_) && isNameChar(at(pos_))) {
                    ++pos_;
                }
                out.append(s_ + from, pos_ - from);
            } else if (validEscape(pos_)) {
                ++pos_;
                consumeEscape(out);
            } else {
                return out;
            }
        }
    }

    // Expects startsNumber() to hold at pos_. A point or an exponent is taken only if a digit
    // follows: "1." leaves the point for the next token, "1em" stops before "e" so that "em"
    // becomes the unit, and "1e3" is read whole as 1000.
    void consumeNumber(CssToken& token)
    {
        const int from = pos_;
        if (at(pos_) == u'+' || at(pos_) == u'-') {
            ++pos_;
        }
        while (isDigit(at(pos_)) && more(pos_)) {
            ++pos_;
        }
        if (at(pos_) == u'.' && isDigit(at(pos_ + 1))) {
            pos_ += 2;
            while (isDigit(at(pos_)) && more(pos_)) {
                ++pos_;
            }
        }
        if ((at(pos_) == u'e' || at(pos_) == u'E')
            && (isDigit(at(pos_ + 1)) || ((at(pos_ + 1) == u'+' || at(pos_ + 1) == u'-') && isDigit(at(pos_ + 2))))) {
            pos_ += 2;
            while (isDigit(at(pos_)) && more(pos_)) {
                ++pos_;
            }
        }
        token.numberText = QString(s_ + from, pos_ - from);
        token.number = token.numberText.toDouble();
    }

    void consumeComments()
    {
        while (at(pos_) == u'/' && at(pos_ + 1) == u'*') {
            const int close = QStringView(s_, n_).indexOf(u"*/", pos_ + 2);
            pos_ = close < 0 ? n_ : close + 2;
        }
    }

    // Starts after the opening quote. An unescaped newline is left unread and becomes the next
    // Whitespace token; the BadString keeps the value read so far.
    void consumeString(CssToken& token, char16_t quote)
    {
        token.type = CssTokenType::String;
        for (;;) {
            if (!more(pos_)) {
                return; // an unclosed string at the end still counts
            }
            const char16_t c = at(pos_);
            if (c == quote) {
                ++pos_;
                return;
            }
            if (isNewline(c)) {
                token.type = CssTokenType::BadString;
                return;
            }
            if (c == u'\\') {
                if (!more(pos_ + 1)) {
                    ++pos_;
                    continue;
                }
                if (isNewline(at(pos_ + 1))) {
                    // An escaped newline continues the string and adds nothing to its value. With
                    // the backslash, CR LF takes three units.
                    pos_ += (at(pos_ + 1) == u'\r' && at(pos_ + 2) == u'\n') ? 3 : 2;
                    continue;
                }
                ++pos_;
                consumeEscape(token.value);
                continue;
            }
            const int from = pos_;
            while (more(pos_) && at(pos_) != quote && at(pos_) != u'\\' && !isNewline(at(pos_))) {
                ++pos_;
            }
            token.value.append(s_ + from, pos_ - from);
        }
    }

    // Skips past the closing parenthesis, or to the end, so that the rest of a bad url is not read
    // as tokens. Escapes are consumed whole because "\)" must not end it.
    void consumeBadUrlRemnants()
    {
        while (more(pos_)) {
            if (at(pos_) == u')') {
                ++pos_;
                return;
            }
            if (validEscape(pos_)) {
                ++pos_;
                QString ignored;
                consumeEscape(ignored);
            } else {
                ++pos_;
            }
        }
    }

    // Reads an unquoted url from just after "url(". White space may stand at either edge but not
    // inside: "url( a )" gives "a", while "url(a b)" becomes a BadUrl whose value stops at "a".
    // The end of the text closes a url too.
    void consumeUrl(CssToken& token)
    {
        token.type = CssTokenType::Url;
        while (more(pos_) && isWhitespace(at(pos_))) {
            ++pos_;
        }
        for (;;) {
            if (!more(pos_)) {
                return;
            }
            const char16_t c = at(pos_);
            if (c == u')') {
                ++pos_;
                return;
            }
            if (isWhitespace(c)) {
                while (more(pos_) && isWhitespace(at(pos_))) {
                    ++pos_;
                }
                if (!more(pos_) || at(pos_) == u')') {
                    if (more(pos_)) {
                        ++pos_;
                    }
                    return;
                }
                token.type = CssTokenType::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            if (c == u'"' || c == u'\'' || c == u'(' || isNonPrintable(c)) {
                token.type = CssTokenType::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            if (c == u'\\') {
                if (validEscape(pos_)) {
                    ++pos_;
                    consumeEscape(token.value);
                    continue;
                }
                token.type = CssTokenType::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            token.value.append(s_[pos_]);
            ++pos_;
        }
    }

    void consumeIdentLike(CssToken& token)
    {
        token.value = consumeName();
        if (at(pos_) != u'(') {
            token.type = CssTokenType::Ident;
            return;
        }
        ++pos_;
        if (token.value.compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
            int look = pos_;
            while (more(look) && isWhitespace(at(look))) {
                ++look;
            }
            // With a quoted argument this is a Function token, and the string follows as its own
            // token; white space before the quote falls into the Function's range.
            if (at(look) != u'"' && at(look) != u'\'') {
                token.value.clear();
                consumeUrl(token);
                return;
            }
            pos_ = look;
        }
        // The "(" is already consumed and no OpenParen follows, so code that matches parentheses
        // must count a Function as an opening one.
        token.type = CssTokenType::Function;
    }

    CssToken next()
    {
        // Comes before start is recorded, so a token's range excludes the comments ahead of it.
        // White space on both sides of a comment gives two Whitespace tokens in a row.
        consumeComments();
        CssToken token;
        token.start = pos_;
        if (!more(pos_)) {
            token.type = CssTokenType::EndOfFile;
            token.end = pos_;
            return token;
        }
        const char16_t c = at(pos_);
        if (isWhitespace(c)) {
            while (more(pos_) && isWhitespace(at(pos_))) {
                ++pos_;
            }
            token.type = CssTokenType::Whitespace;
        } else if (c == u'"' || c == u'\'') {
            ++pos_;
            consumeString(token, c);
        } else if (c == u'#') {
            ++pos_;
            if (more(pos_) && (isNameChar(at(pos_)) || validEscape(pos_))) {
                token.type = CssTokenType::Hash;
                // Tells "#a1", whose name could be an identifier, from "#1a", whose name could
                // not.
                token.idHash = startsIdent(pos_);
                token.value = consumeName();
            } else {
                token.type = CssTokenType::Delim;
                token.delim = c;
            }
        } else if (startsNumber(pos_)) {
            consumeNumber(token);
            if (startsIdent(pos_)) {
                token.type = CssTokenType::Dimension;
                token.value = consumeName();
            } else if (at(pos_) == u'%') {
                ++pos_;
                token.type = CssTokenType::Percentage;
            } else {
                token.type = CssTokenType::Number;
            }
        } else if (c == u'-' && at(pos_ + 1) == u'-' && at(pos_ + 2) == u'>') {
            // Tested ahead of startsIdent(), which accepts "--" and would turn "-->" into an
            // identifier and a ">" Delim.
            pos_ += 3;
            token.type = CssTokenType::Cdc;
        } else if (c == u'<' && QStringView(s_ + pos_, n_ - pos_).startsWith(u"<!--")) {
            pos_ += 4;
            token.type = CssTokenType::Cdo;
        } else if (startsIdent(pos_)) {
            consumeIdentLike(token);
        } else if (c == u'@') {
            ++pos_;
            if (startsIdent(pos_)) {
                token.type = CssTokenType::AtKeyword;
                token.value = consumeName();
            } else {
                token.type = CssTokenType::Delim;
                token.delim = c;
            }
        } else {
            ++pos_;
            switch (c) {
            case u'(': token.type = CssTokenType::OpenParen; break;
            case u')': token.type = CssTokenType::CloseParen; break;
            case u'[': token.type = CssTokenType::OpenSquare; break;
            case u']': token.type = CssTokenType::CloseSquare; break;
            case u'{': token.type = CssTokenType::OpenCurly; break;
            case u'}': token.type = CssTokenType::CloseCurly; break;
            case u',': token.type = CssTokenType::Comma; break;
            case u':': token.type = CssTokenType::Colon; break;
            case u';': token.type = CssTokenType::Semicolon; break;
            default:
                token.type = CssTokenType::Delim;
                token.delim = c;
                break;
            }
        }
        token.end = pos_;
        return token;
    }

    const QChar* s_;
    int n_;
    int pos_ = 0;
};

} // namespace

std::vector<CssToken> CssTokenizer::tokenize(const QString& text)
{
    return Scanner(text).run();
}
