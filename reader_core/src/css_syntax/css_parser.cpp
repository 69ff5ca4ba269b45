/*
 * Turns style sheet text into a tree of statements and a list of messages with line and column.
 * The text is cut into tokens and its brackets are paired before parsing starts, and the parsing
 * methods then descend over index ranges of that one token list. Rules, at-rules and declarations
 * fail separately: a bad one is reported and stepped over, and parsing goes on behind it. A bad
 * selector or value makes its helper answer false or none, and the caller drops the rule or
 * declaration around it. Values are rewritten in a fixed spacing and quoting, while selector text
 * and media feature values are cut from the source.
 */
#include "reader_core/src/css_syntax/css_parser.h"

#include "reader_core/src/css_syntax/css_tokenizer.h"

#include <QStringList>

#include <algorithm>
#include <optional>

namespace {

using T = CssTokenType;

// A Function token already contains its '(', so it counts as an opener and needs a ')' just as a
// bare parenthesis does.
bool opens(const CssToken& t)
{
    return t.type == T::OpenCurly || t.type == T::OpenParen || t.type == T::OpenSquare || t.type == T::Function;
}

// Expects a type that opens() accepts; OpenParen and Function share the default branch.
T closerOf(T open)
{
    switch (open) {
    case T::OpenCurly: return T::CloseCurly;
    case T::OpenSquare: return T::CloseSquare;
    default: return T::CloseParen;
    }
}

// Appends to `out` without clearing it, and uses double quotes whatever the source used: 'a"b'
// comes out as "a\"b".
void appendQuoted(QString& out, const QString& text)
{
    out.append(u'"');
    for (QChar c : text) {
        if (c == u'"' || c == u'\\') {
            out.append(u'\\');
            out.append(c);
        } else if (c == u'\n') {
            // The space after \a ends the hex escape; without it a following letter such as 'b'
            // would be read as another hex digit.
            out.append(QLatin1String("\\a "));
        } else {
            out.append(c);
        }
    }
    out.append(u'"');
}

// Ranges are half-open token indices, [begin, end). Methods that consume a statement answer the
// index to go on from, which can be end + 1 when a bracket stays open, so loops test `i < end` and
// not `i != end`.
class Parser {
public:
    // Pairing needs the finished token list and must come before any parsing, since matching()
    // only looks its answer up.
    explicit Parser(const QString& text) : text_(text), tokens_(CssTokenizer::tokenize(text)) { pairBrackets(); }

    // Meant for one call per Parser: the messages are moved out at the end, after parsing has
    // added the last of them.
    CssParser::Result run()
    {
        CssParser::Result result;
        result.sheet.statements = parseRules(0, eof(), 0, true);
        result.messages = std::move(messages_);
        return result;
    }

private:
    // The last token serves as the end mark, so the token list must hold at least one token.
    int eof() const { return int(tokens_.size()) - 1; }
    // An index past the end yields the last token, so callers may look at tok(stop) or one token
    // ahead without a bounds check. Negative indices are not caught.
    const CssToken& tok(int i) const { return tokens_[size_t(std::min(i, eof()))]; }

    void report(int tokenIndex, const QString& message)
    {
        // The line table is built at the first message, so a sheet without messages does not pay
        // for the scan.
        if (lineStarts_.empty()) {
            lineStarts_.push_back(0);
            for (int i = 0; i < text_.size(); ++i) {
                const QChar c = text_[i];
                // A "\r\n" pair counts as one break, taken at the '\n': "a\r\nb" gives line starts
                // 0 and 3.
                if (c == u'\n' || c == u'\f' || (c == u'\r' && (i + 1 >= text_.size() || text_[i + 1] != u'\n'))) {
                    lineStarts_.push_back(i + 1);
                }
            }
        }
        const int offset = tok(tokenIndex).start;
        const auto it = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset);
        const int line = int(it - lineStarts_.begin());
        messages_.push_back({message, line, offset - *(it - 1) + 1});
    }

    // Pairs every opening token with its closer in one pass, so that skipping a block
    // costs nothing however deep it nests. A closer that does not fit the innermost open
    // bracket is ignored, as a scan from the opener alone would ignore it.
    void pairBrackets()
    {
        // Everything starts as "stays open", so only openers that find a closer need writing
        // below.
        closers_.assign(tokens_.size(), eof());
        std::vector<int> open;
        for (int i = 0; i < eof(); ++i) {
            const CssToken& t = tokens_[size_t(i)];
            if (opens(t)) {
                // For "( [ )" the ')' does not fit the innermost '[', so it is ignored and both
                // openers keep eof().
                open.push_back(i);
            } else if (!open.empty() && t.type == closerOf(tokens_[size_t(open.back())].type)) {
                closers_[size_t(open.back())] = i;
                open.pop_back();
            }
        }
    }

    // Index of the token that closes the one at `open`, or `end` when it stays open.
    int matching(int open, int end)
    {
        const int close = closers_[size_t(std::min(open, eof()))];
        // Pairs were made over the whole text, so a closer can lie outside the caller's range; it
        // then counts as missing.
        if (close < end) {
            return close;
        }
        // Several methods may ask about the same open bracket, so the flag keeps this message to
        // one per parse. A range that ends before the end of the text stays silent.
        if (end == eof() && !reportedEnd_) {
            reportedEnd_ = true;
            report(end, QStringLiteral("Unexpected end of input"));
        }
        return end;
    }

    int skipWhitespace(int i, int end) const
    {
        while (i < end && tok(i).type == T::Whitespace) {
            ++i;
        }
        return i;
    }

    // Stops at `begin`, so a range of nothing but whitespace comes out empty.
    int trimEnd(int begin, int end) const
    {
        while (end > begin && tok(end - 1).type == T::Whitespace) {
            --end;
        }
        return end;
    }

    // Cuts the original text instead of joining tokens, which keeps the spelling and spacing
    // between them as written.
    QString source(int begin, int end) const
    {
        // An empty range has no last token: tok(end - 1) would be the one before `begin`.
        if (begin >= end) {
            return {};
        }
        const int from = tok(begin).start;
        return text_.mid(from, tok(end - 1).end - from).trimmed();
    }

    // ---- statements ----

    std::vector<CssStatement> parseRules(int begin, int end, int depth, bool topLevel)
    {
        std::vector<CssStatement> out;
        int i = begin;
        while (i < end) {
            const CssToken& t = tok(i);
            // The markers <!-- and --> are skipped between top-level statements only; inside a
            // block they fall through and are read as part of a selector.
            if (t.type == T::Whitespace || (topLevel && (t.type == T::Cdo || t.type == T::Cdc))) {
                ++i;
            } else if (t.type == T::AtKeyword) {
                i = parseAtRule(i, end, depth, out);
            } else if (t.type == T::CloseCurly || t.type == T::Semicolon) {
                // Only the stray token is consumed, so in "} p { }" the rule for p is still read.
                report(i, t.type == T::CloseCurly ? QStringLiteral("Unexpected '}'") : QStringLiteral("Unexpected ';'"));
                ++i;
            } else {
                i = parseQualifiedRule(i, end, depth, out);
            }
        }
        return out;
    }

    // Scans a prelude from `i`; returns the index of the '{' or ';' that ends it, or `end`.
    int preludeEnd(int i, int end)
    {
        while (i < end) {
            const CssToken& t = tok(i);
            // A '}' stops the scan as well, so callers must check which of the three tokens they
            // got.
            if (t.type == T::OpenCurly || t.type == T::Semicolon || t.type == T::CloseCurly) {
                return i;
            }
            // Bracketed parts are jumped over whole, so a ';' or '{' inside parentheses does not
            // end the prelude. With an open bracket this becomes end + 1 and the loop ends.
            i = opens(t) ? matching(i, end) + 1 : i + 1;
        }
        return end;
    }

    // Appends at most one rule to `out`; the answer is where parsing goes on, whether or not the
    // rule was kept.
    int parseQualifiedRule(int i, int end, int depth, std::vector<CssStatement>& out)
    {
        const int stop = preludeEnd(i, end);
        if (stop >= end || tok(stop).type != T::OpenCurly) {
            report(i, QStringLiteral("Expected '{' after selector"));
            // The token that ended the prelude is consumed too: in "p ; q { }" parsing goes on at
            // q.
            return stop >= end ? end : stop + 1;
        }
        // The block's end is found before the checks below, so that a rejected rule is skipped
        // together with its whole block.
        const int close = matching(stop, end);
        if (depth >= CssParser::kMaxNesting) {
            report(stop, QStringLiteral("Nesting too deep"));
            return close + 1;
        }
        // One bad selector discards the whole rule: "p, > a { }" applies to nothing, not even p.
        auto selectors = parseSelectorList(i, stop);
        if (!selectors) {
            report(i, QStringLiteral("Invalid selector: ") + source(i, stop));
            return close + 1;
        }
        CssStatement statement;
        statement.kind = CssStatement::Kind::RuleSet;
        statement.selectors = std::move(*selectors);
        // For a block that stays open `close` is `end`, so the declarations up to there are still
        // read.
        statement.declarations = parseDeclarations(stop + 1, close, depth + 1);
        out.push_back(std::move(statement));
        return close + 1;
    }

    int parseAtRule(int i, int end, int depth, std::vector<CssStatement>& out)
    {
        // Lower-cased so that "@MEDIA" matches below; the stored name is lower case too.
        const QString name = tok(i).value.toLower();
        const int preludeBegin = i + 1;
        const int stop = preludeEnd(preludeBegin, end);
        const bool hasBlock = stop < end && tok(stop).type == T::OpenCurly;
        // Without a block the rule ends at the stop token itself. If '@import' is token 0, a space
        // 1, the string 2 and ';' 3, then stop and close are 3 and next is 4.
        const int close = hasBlock ? matching(stop, end) : stop;
        const int next = stop >= end ? end : close + 1;
        if (stop < end && tok(stop).type == T::CloseCurly) {
            report(stop, QStringLiteral("Unexpected '}'"));
        }
        // Media blocks recurse through parseRules with depth + 1, so this check bounds the call
        // stack on deeply nested input.
        if (depth >= CssParser::kMaxNesting) {
            report(i, QStringLiteral("Nesting too deep"));
            return next;
        }
        CssStatement statement;
        statement.atName = name;
        if (name == QLatin1String("media")) {
            if (!hasBlock) {
                report(i, QStringLiteral("Expected '{' after @media"));
                return next;
            }
            statement.kind = CssStatement::Kind::Media;
            // A query that cannot be read is marked invalid in the list, and the rules in the
            // block are kept all the same.
            statement.media = parseMediaList(preludeBegin, stop);
            statement.statements = parseRules(stop + 1, close, depth + 1, false);
        } else if (name == QLatin1String("font-face")) {
            if (!hasBlock) {
                report(i, QStringLiteral("Expected '{' after @font-face"));
                return next;
            }
            statement.kind = CssStatement::Kind::FontFace;
            statement.declarations = parseDeclarations(stop + 1, close, depth + 1);
        } else if (name == QLatin1String("import")) {
            if (hasBlock) {
                report(stop, QStringLiteral("Unexpected block after @import"));
                return next;
            }
            // Three spellings of the address are taken: a plain string, url(a.css) as a single Url
            // token, and url("a.css") as a function around a string.
            int k = skipWhitespace(preludeBegin, stop);
            const CssToken& u = tok(k);
            if (k < stop && u.type == T::String) {
                // The plain string is stored with its quotes and escapes, while both url forms
                // store the bare value; readers of `url` meet both.
                appendQuoted(statement.url, u.value);
                ++k;
            } else if (k < stop && u.type == T::Url) {
                statement.url = u.value;
                ++k;
            } else if (k < stop && u.type == T::Function && u.value.compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
                const int fnClose = matching(k, stop);
                const int arg = skipWhitespace(k + 1, fnClose);
                // The string must be the sole argument, with whitespace allowed around it; url("a"
                // b) is refused.
                if (tok(arg).type != T::String || skipWhitespace(arg + 1, fnClose) != fnClose) {
                    report(i, QStringLiteral("Invalid @import"));
                    return next;
                }
                statement.url = tok(arg).value;
                k = fnClose + 1;
            } else {
                report(i, QStringLiteral("Invalid @import"));
                return next;
            }
            statement.kind = CssStatement::Kind::Import;
            // Whatever follows the address is the media list; nothing there gives an empty list.
            statement.media = parseMediaList(k, stop);
        } else {
            // Other at-rules keep just their name: prelude and block are skipped without a
            // message.
            statement.kind = CssStatement::Kind::OtherAtRule;
        }
        out.push_back(std::move(statement));
        return next;
    }

    // ---- declarations ----

    int declarationEnd(int i, int end)
    {
        // A ';' inside brackets does not end the declaration.
        while (i < end && tok(i).type != T::Semicolon) {
            i = opens(tok(i)) ? matching(i, end) + 1 : i + 1;
        }
        // An open bracket pushes `i` to end + 1, so it is pulled back into the range.
        return std::min(i, end);
    }

    // A bad declaration costs only itself: "color red; top: 0" gives one message and one
    // declaration.
    std::vector<CssSyntaxDeclaration> parseDeclarations(int begin, int end, int depth)
    {
        std::vector<CssSyntaxDeclaration> out;
        int i = begin;
        while (i < end) {
            const CssToken& t = tok(i);
            if (t.type == T::Whitespace || t.type == T::Semicolon) {
                ++i;
                continue;
            }
            const int stop = declarationEnd(i, end);
            if (t.type == T::Ident) {
                if (auto declaration = parseDeclaration(i, stop)) {
                    out.push_back(std::move(*declaration));
                }
            } else if (t.type == T::AtKeyword) {
                report(i, QStringLiteral("Unexpected at-rule in a declaration block"));
                int k = i + 1;
                // An at-rule with a block ends at its '}' and not at the next ';', which may lie
                // further on. In "@x { a: b } color: red;" this keeps the color declaration.
                while (k < stop && tok(k).type != T::OpenCurly) {
                    k = opens(tok(k)) ? matching(k, stop) + 1 : k + 1;
                }
                if (k < stop) {
                    i = matching(k, end) + 1;
                    continue;
                }
            } else {
                report(i, QStringLiteral("Invalid declaration"));
            }
            (void)depth;
            i = stop + 1;
        }
        return out;
    }

    // `begin` must be an identifier, which the caller has checked, and `end` leaves out the ';'.
    // The property name keeps its case as written.
    std::optional<CssSyntaxDeclaration> parseDeclaration(int begin, int end)
    {
        CssSyntaxDeclaration declaration;
        declaration.property = tok(begin).value;
        int k = skipWhitespace(begin + 1, end);
        if (k >= end || tok(k).type != T::Colon) {
            report(begin, QStringLiteral("Expected ':' after ") + declaration.property);
            return std::nullopt;
        }
        int from = skipWhitespace(k + 1, end);
        int to = trimEnd(from, end);
        // Looks backwards for "!important", with whitespace allowed after the '!'. For "red !
        // important" the tokens are 0 to 4: bang becomes 3, token 2 is the '!', and `to` ends at
        // 1, leaving "red". Without a '!' the word stays part of the value.
        if (to - from >= 2 && tok(to - 1).type == T::Ident
            && tok(to - 1).value.compare(QLatin1String("important"), Qt::CaseInsensitive) == 0) {
            const int bang = trimEnd(from, to - 1);
            if (bang > from && tok(bang - 1).isDelim(u'!')) {
                declaration.important = true;
                to = trimEnd(from, bang - 1);
            }
        }
        // Tested after the flag is taken off, so "color: !important" counts as empty.
        if (from >= to) {
            report(begin, QStringLiteral("Empty value for ") + declaration.property);
            return std::nullopt;
        }
        // This pass looks at tokens inside brackets too, so one forbidden token at any depth
        // refuses the value. A '!' found here was not part of a closing "!important".
        for (int i = from; i < to; ++i) {
            const CssToken& t = tok(i);
            if (t.type == T::BadString || t.type == T::BadUrl || t.type == T::OpenCurly || t.type == T::CloseCurly
                || t.isDelim(u'!') || t.type == T::Semicolon || t.type == T::Cdo || t.type == T::Cdc) {
                report(i, QStringLiteral("Invalid value for ") + declaration.property);
                return std::nullopt;
            }
            // A second colon often means a forgotten ';', as in "color: red top: 0", and the whole
            // declaration is dropped. Custom properties may contain colons.
            if (t.type == T::Colon && !declaration.property.startsWith(QLatin1String("--"))) {
                report(i, QStringLiteral("Unexpected ':' in the value of ") + declaration.property);
                return std::nullopt;
            }
        }
        auto value = writeValue(from, to);
        // No message is added here because writeValue has already reported why it gave up.
        if (!value) {
            return std::nullopt;
        }
        declaration.value = std::move(*value);
        declaration.hasValue = true;
        return declaration;
    }

    // The value in the fixed form, or none when its brackets nest deeper than the cap.
    // Iterative: a value may hold many thousands of brackets.
    std::optional<QString> writeValue(int begin, int end)
    {
        struct Group {
            int close;  // the token that ends the group: its closer, or the end of the range around it
            QChar closer; // written at `close`; null when the group stays open
        };
        std::vector<Group> groups;
        QString out;
        // Set when a space is owed before the next token, whatever the source had: "rgb( 1,2 )"
        // becomes "rgb(1, 2)" and "12px / 1.5" becomes "12px/ 1.5".
        bool space = false;
        for (int i = begin;; ++i) {
            // The innermost group limits the scan, so its closer is met here and not in the
            // switch.
            const int rangeEnd = groups.empty() ? end : groups.back().close;
            // Must be >= and not ==. In "a(b(c" both groups end at token 4: closing the inner one
            // moves `i` to 5, which still has to close the outer one.
            if (i >= rangeEnd) {
                if (groups.empty()) {
                    break;
                }
                const Group group = groups.back();
                groups.pop_back();
                if (!group.closer.isNull()) {
                    out.append(group.closer);
                }
                space = true;
                i = group.close; // the loop steps past it
                continue;
            }
            const CssToken& t = tok(i);
            if (t.type == T::Whitespace) {
                continue;
            }
            if (t.type == T::Comma || t.isDelim(u'/')) {
                out.append(t.type == T::Comma ? u',' : u'/');
                space = true;
                continue;
            }
            if (space) {
                out.append(u' ');
            }
            space = true;
            switch (t.type) {
            case T::Ident: out.append(t.value); break;
            case T::Function:
            case T::OpenParen:
            case T::OpenSquare:
            case T::OpenCurly: {
                // The groups live on a heap list, so this cap limits the depth of the written
                // value, not the call stack.
                if (int(groups.size()) >= CssParser::kMaxNesting) {
                    report(i, QStringLiteral("Nesting too deep"));
                    return std::nullopt;
                }
                const int close = matching(i, rangeEnd);
                if (t.type == T::Function) {
                    out.append(t.value);
                }
                out.append(t.type == T::OpenSquare ? u'[' : t.type == T::OpenCurly ? u'{' : u'(');
                const QChar closer = t.type == T::OpenSquare ? u']' : t.type == T::OpenCurly ? u'}' : u')';
                // A group that stays open gets no closer, so the output does not invent a bracket
                // the source lacks.
                groups.push_back({close, close < rangeEnd ? closer : QChar()});
                // No space follows an opening bracket.
                space = false;
                break;
            }
            case T::String: appendQuoted(out, t.value); break;
            // Written with quotes, so url(a.png) and url("a.png") give the same text.
            case T::Url:
                out.append(QLatin1String("url("));
                appendQuoted(out, t.value);
                out.append(u')');
                break;
            case T::Hash: out.append(u'#').append(t.value); break;
            case T::Number: out.append(t.numberText); break;
            case T::Percentage: out.append(t.numberText).append(u'%'); break;
            case T::Dimension: out.append(t.numberText).append(t.value); break;
            case T::Delim: out.append(QChar(t.delim)); break;
            case T::AtKeyword: out.append(u'@').append(t.value); break;
            // Tokens without a form of their own, such as a colon, are copied from the source
            // text.
            default: out.append(QStringView(text_).mid(t.start, t.end - t.start)); break;
            }
        }
        return out;
    }

    // The token ranges between the top-level commas of [begin, end).
    std::vector<std::pair<int, int>> splitAtCommas(int begin, int end)
    {
        std::vector<std::pair<int, int>> out;
        int from = begin;
        // Runs up to and including `end` so that the range after the last comma is added. For "a,
        // b" with tokens 0 to 3 the result is (0, 1) and (2, 4).
        for (int i = begin; i <= end; ++i) {
            if (i < end && opens(tok(i))) {
                i = matching(i, end);
                continue;
            }
            if (i == end || tok(i).type == T::Comma) {
                // Two commas in a row give an empty range; the callers refuse it as a selector and
                // mark it invalid as a media query.
                out.emplace_back(from, i);
                from = i + 1;
            }
        }
        return out;
    }

    // ---- selectors ----

    std::optional<std::vector<std::shared_ptr<const CssSelector>>> parseSelectorList(int begin, int end)
    {
        std::vector<std::shared_ptr<const CssSelector>> out;
        for (const auto& [from, to] : splitAtCommas(begin, end)) {
            // An empty prelude arrives as one empty range and fails here, so "{ }" without a
            // selector is reported as invalid.
            auto selector = parseComplex(from, to);
            if (!selector) {
                return std::nullopt;
            }
            out.push_back(std::make_shared<const CssSelector>(std::move(*selector)));
        }
        return out;
    }

    // Parts of all compounds go into one flat list, and the first part of each later compound
    // carries the combinator that links it to the one before. "ul > li.x" gives ul, li with Child,
    // and .x.
    std::optional<CssSelector> parseComplex(int begin, int end)
    {
        begin = skipWhitespace(begin, end);
        end = trimEnd(begin, end);
        if (begin >= end) {
            return std::nullopt;
        }
        CssSelector selector;
        selector.text = source(begin, end);
        std::optional<CssCombinator> pending;
        bool sawSpace = false;
        int k = begin;
        while (k < end) {
            const CssToken& t = tok(k);
            if (t.type == T::Whitespace) {
                sawSpace = true;
                ++k;
                continue;
            }
            if (t.isDelim(u'>') || t.isDelim(u'+') || t.isDelim(u'~')) {
                // Refuses a leading combinator, as in "> a", and two in a row, as in "a > > b".
                if (selector.parts.empty() || pending) {
                    return std::nullopt;
                }
                pending = t.delim == u'>' ? CssCombinator::Child
                        : t.delim == u'+' ? CssCombinator::NextSibling
                                          : CssCombinator::SubsequentSibling;
                ++k;
                continue;
            }
            const size_t first = selector.parts.size();
            // parseCompound may succeed without consuming anything, for instance at a number;
            // without the size test this loop would never end.
            if (!parseCompound(k, end, selector.parts) || selector.parts.size() == first) {
                return std::nullopt;
            }
            if (first > 0) {
                // Compounds that touch are refused: in "[x]b" the name cannot follow the attribute
                // directly.
                if (!pending && !sawSpace) {
                    return std::nullopt;
                }
                // An explicit combinator wins over the whitespace around it; whitespace alone
                // means Descendant.
                selector.parts[first].combinator = pending.value_or(CssCombinator::Descendant);
            }
            pending.reset();
            sawSpace = false;
        }
        // A combinator with nothing after it, as in "a >", is refused.
        if (pending) {
            return std::nullopt;
        }
        return selector;
    }

    static bool isNameOrStar(const CssToken& t) { return t.type == T::Ident || t.isDelim(u'*'); }
    // Call it only for tokens that isNameOrStar accepts, since everything but an identifier
    // becomes "*".
    static QString nameOf(const CssToken& t) { return t.type == T::Ident ? t.value : QStringLiteral("*"); }

    // Moves `k` past what it read. On false, `k` and `parts` may be half changed, so the caller
    // must throw the whole selector away.
    bool parseCompound(int& k, int end, std::vector<CssSimpleSelector>& parts)
    {
        const CssToken& first = tok(k);
        if (k < end && (isNameOrStar(first) || first.isDelim(u'|'))) {
            CssSimpleSelector simple;
            // "|a" has no prefix and leaves `ns` unset, while "x|a" stores x there.
            if (first.isDelim(u'|')) {
                if (k + 1 >= end || !isNameOrStar(tok(k + 1))) {
                    return false;
                }
                simple.kind = CssSimpleSelector::Kind::NamespacedType;
                simple.name = nameOf(tok(k + 1));
                k += 2;
            } else if (k + 2 < end && tok(k + 1).isDelim(u'|') && isNameOrStar(tok(k + 2))) {
                simple.kind = CssSimpleSelector::Kind::NamespacedType;
                simple.ns = nameOf(first);
                simple.name = nameOf(tok(k + 2));
                k += 3;
            } else {
                simple.kind = CssSimpleSelector::Kind::Type;
                simple.name = nameOf(first);
                k += 1;
            }
            parts.push_back(std::move(simple));
        }
        while (k < end) {
            const CssToken& t = tok(k);
            CssSimpleSelector simple;
            if (t.type == T::Hash) {
                // A hash whose name is not an identifier, such as #1a, cannot be an id selector.
                if (!t.idHash) {
                    return false;
                }
                simple.kind = CssSimpleSelector::Kind::Id;
                simple.name = t.value;
                ++k;
            } else if (t.isDelim(u'.')) {
                // The name must follow the dot directly; in ". a" the next token is whitespace and
                // the selector fails.
                if (k + 1 >= end || tok(k + 1).type != T::Ident) {
                    return false;
                }
                simple.kind = CssSimpleSelector::Kind::Class;
                simple.name = tok(k + 1).value;
                k += 2;
            } else if (t.type == T::OpenSquare) {
                const int close = matching(k, end);
                if (close >= end || !parseAttribute(k + 1, close, simple)) {
                    return false;
                }
                k = close + 1;
            } else if (t.type == T::Colon) {
                if (!parsePseudo(k, end, simple)) {
                    return false;
                }
            } else {
                // Whitespace, combinators and unknown tokens are left for parseComplex to judge.
                break;
            }
            parts.push_back(std::move(simple));
        }
        return true;
    }

    bool parseAttribute(int begin, int end, CssSimpleSelector& simple)
    {
        simple.kind = CssSimpleSelector::Kind::Attribute;
        int k = skipWhitespace(begin, end);
        if (k + 1 < end && tok(k).isDelim(u'|')) {
            // The namespace prefix of an attribute is stepped over and not stored.
            ++k;
        } else if (k + 2 < end && isNameOrStar(tok(k)) && tok(k + 1).isDelim(u'|') && tok(k + 2).type == T::Ident) {
            k += 2;
        }
        if (k >= end || tok(k).type != T::Ident) {
            return false;
        }
        simple.name = tok(k).value;
        k = skipWhitespace(k + 1, end);
        // Only a name, as in [href]: `op` and `value` stay unset and the selector is valid.
        if (k >= end) {
            return true;
        }
        const CssToken& o = tok(k);
        if (o.isDelim(u'=')) {
            simple.op = QStringLiteral("=");
            // These operators arrive as two tokens that must touch, so "~ =" is refused.
            ++k;
        } else if (o.type == T::Delim && QStringView(u"~|^$*").contains(QChar(o.delim)) && k + 1 < end
                   && tok(k + 1).isDelim(u'=')) {
            simple.op = QString(QChar(o.delim)) + u'=';
            k += 2;
        } else {
            return false;
        }
        k = skipWhitespace(k, end);
        if (k >= end) {
            return false;
        }
        if (tok(k).type == T::Ident) {
            // A bare word is stored as it is, but a string is stored with its quotes, so readers
            // of `value` must handle both forms.
            simple.value = tok(k).value;
        } else if (tok(k).type == T::String) {
            appendQuoted(simple.value, tok(k).value);
        } else {
            return false;
        }
        k = skipWhitespace(k + 1, end);
        // A trailing i or s flag is accepted but not stored.
        if (k < end && tok(k).type == T::Ident
            && (tok(k).value.compare(QLatin1String("i"), Qt::CaseInsensitive) == 0
                || tok(k).value.compare(QLatin1String("s"), Qt::CaseInsensitive) == 0)) {
            k = skipWhitespace(k + 1, end);
        }
        // Tokens left over before the bracket make the attribute invalid.
        return k == end;
    }

    // Starts with `k` on the first colon and, on success, leaves it behind the name or the closing
    // parenthesis.
    bool parsePseudo(int& k, int end, CssSimpleSelector& simple)
    {
        bool element = false;
        ++k;
        if (k < end && tok(k).type == T::Colon) {
            element = true;
            ++k;
        }
        if (k >= end) {
            return false;
        }
        const CssToken& t = tok(k);
        if (t.type == T::Ident) {
            simple.name = t.value.toLower();
            // These four names are pseudo-elements even with a single colon, so ":before" and
            // "::before" get the same kind.
            static const QStringList legacy{QStringLiteral("before"), QStringLiteral("after"),
                                            QStringLiteral("first-letter"), QStringLiteral("first-line")};
            element = element || legacy.contains(simple.name);
            simple.kind = element ? CssSimpleSelector::Kind::PseudoElement : CssSimpleSelector::Kind::PseudoClass;
            ++k;
            return true;
        }
        if (t.type != T::Function) {
            return false;
        }
        const int close = matching(k, end);
        if (close >= end) {
            return false;
        }
        simple.name = t.value.toLower();
        simple.argument = source(k + 1, close);
        // Remembered before `k` moves on, because the argument of :not() is parsed further down.
        const int argBegin = k + 1;
        k = close + 1;
        if (element) {
            simple.kind = CssSimpleSelector::Kind::PseudoElement;
            return true;
        }
        if (simple.name != QLatin1String("not")) {
            simple.kind = CssSimpleSelector::Kind::FunctionalPseudoClass;
            return true;
        }
        // An empty :not() is kept as a Negation whose `negated` is null, so readers must test the
        // pointer.
        if (skipWhitespace(argBegin, close) == close) {
            simple.kind = CssSimpleSelector::Kind::Negation;
            return true;
        }
        // :not() recurses through parseComplex, which takes no depth argument, so the level is
        // counted in a member.
        if (selectorDepth_ >= CssParser::kMaxNesting) {
            report(argBegin, QStringLiteral("Nesting too deep"));
            return false;
        }
        ++selectorDepth_;
        // Reads a single selector and not a list: the comma in ":not(a, b)" makes it fail, and the
        // rule is dropped.
        auto inner = parseComplex(argBegin, close);
        // Counted back before the failure test, so a failed argument does not leave the level
        // raised for later selectors.
        --selectorDepth_;
        if (!inner) {
            return false;
        }
        // ":not(.a)" becomes a Negation of one simple selector; ":not(a.b)" and ":not(a b)" have
        // two parts and keep the whole selector instead.
        if (inner->parts.size() == 1) {
            simple.kind = CssSimpleSelector::Kind::Negation;
            simple.negated = std::make_shared<const CssSimpleSelector>(std::move(inner->parts.front()));
        } else {
            simple.kind = CssSimpleSelector::Kind::FunctionalPseudoClass;
            simple.selector = std::make_shared<const CssSelector>(std::move(*inner));
        }
        return true;
    }

    // ---- media queries ----

    CssMediaQueryList parseMediaList(int begin, int end)
    {
        CssMediaQueryList out;
        begin = skipWhitespace(begin, end);
        end = trimEnd(begin, end);
        if (begin >= end) {
            return out;
        }
        for (const auto& [from, to] : splitAtCommas(begin, end)) {
            CssMediaQuery query;
            if (!parseMediaQuery(from, to, query)) {
                report(from, QStringLiteral("Invalid media query: ") + source(from, to));
                // parseMediaQuery may have filled in a type or some features before it failed, so
                // the query is reset. The invalid entry stays in the list, and the other queries
                // keep their places.
                query = CssMediaQuery{};
                query.invalid = true;
            }
            out.push_back(std::move(query));
        }
        return out;
    }

    static bool isIdent(const CssToken& t, const char* word)
    {
        return t.type == T::Ident && t.value.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }

    bool parseMediaQuery(int begin, int end, CssMediaQuery& query)
    {
        int k = skipWhitespace(begin, end);
        end = trimEnd(k, end);
        if (k >= end) {
            return false;
        }
        // True when the query starts with a feature, so that the first one needs no "and" before
        // it.
        bool expectFeature = false;
        if (tok(k).type == T::Ident) {
            if (isIdent(tok(k), "not") || isIdent(tok(k), "only")) {
                const int next = skipWhitespace(k + 1, end);
                // "not" and "only" are prefixes only in front of a media type. In "not (color)"
                // `k` stays on "not", and the next test refuses the query.
                if (next < end && tok(next).type == T::Ident) {
                    (isIdent(tok(k), "not") ? query.negated : query.only) = true;
                    k = next;
                }
            }
            if (isIdent(tok(k), "and") || isIdent(tok(k), "not") || isIdent(tok(k), "only")) {
                return false;
            }
            query.type = tok(k).value.toLower();
            k = skipWhitespace(k + 1, end);
        } else {
            expectFeature = true;
        }
        while (k < end) {
            if (!expectFeature) {
                const CssToken& a = tok(k);
                // Without a space, "and(" is a single Function token that already holds the
                // parenthesis, so the feature starts right after it.
                if (a.type == T::Function && a.value.compare(QLatin1String("and"), Qt::CaseInsensitive) == 0) {
                    const int close = matching(k, end);
                    if (close >= end || !parseFeature(k + 1, close, query)) {
                        return false;
                    }
                    k = skipWhitespace(close + 1, end);
                    continue;
                }
                if (!isIdent(a, "and")) {
                    return false;
                }
                k = skipWhitespace(k + 1, end);
            }
            expectFeature = false;
            // Also catches a query that breaks off after "and".
            if (k >= end || tok(k).type != T::OpenParen) {
                return false;
            }
            const int close = matching(k, end);
            if (close >= end || !parseFeature(k + 1, close, query)) {
                return false;
            }
            k = skipWhitespace(close + 1, end);
        }
        return !expectFeature;
    }

    // Adds to `query` only on success. A bare name such as (color) is valid and leaves the value
    // empty.
    bool parseFeature(int begin, int end, CssMediaQuery& query)
    {
        int k = skipWhitespace(begin, end);
        if (k >= end || tok(k).type != T::Ident) {
            return false;
        }
        CssMediaFeature feature;
        feature.name = tok(k).value.toLower();
        k = skipWhitespace(k + 1, end);
        if (k < end) {
            // Only the "name: value" form is read, so (width >= 600px) fails here.
            if (tok(k).type != T::Colon) {
                return false;
            }
            const int from = skipWhitespace(k + 1, end);
            if (from >= end) {
                return false;
            }
            feature.value = source(from, end);
        }
        query.features.push_back(std::move(feature));
        return true;
    }

    // Held by reference, so the text must outlive the Parser.
    const QString& text_;
    // Not changed after construction, which keeps the token references held throughout the parser
    // valid.
    std::vector<CssToken> tokens_;
    std::vector<CssSyntaxMessage> messages_;
    // Offsets where lines begin; empty until the first message.
    std::vector<int> lineStarts_;
    std::vector<int> closers_;  // per token: the index of its closer, or eof()
    int selectorDepth_ = 0;     // :not() levels being parsed
    bool reportedEnd_ = false;
};

} // namespace

CssParser::Result CssParser::parse(const QString& text)
{
    return Parser(text).run();
}
