/*
 * Parses a CSS text and, when the parser reports a problem, rebuilds the sheet from the parts that
 * still parse. parseNested tries the whole text first; if that fails, cssSegments cuts it into
 * statements and salvageSegment parses each again, going back through parseNested for an @media
 * body. parse adds the step count, and parseCollected also builds declaration lists keyed by the
 * addresses of statements in the finished sheet. That sheet must therefore stay in place and
 * unchanged once the lists exist.
 */
#include "reader_core/src/css/parsed_reader_css.h"

#include "reader_core/src/css/declaration_collector.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/css_syntax/css_parser.h"

namespace detail {

// Makes one pass with a stack of the closers still expected; a segment can end only while the
// stack is empty. A closer that does not match the top is ignored, so an unclosed "(" keeps the
// segment open past a following "}".
std::vector<CssSegment> cssSegments(const QString& text, bool splitBlocks)
{
    std::vector<CssSegment> out;
    const qsizetype n = text.size();
    qsizetype start = 0;
    QChar quote;
    std::vector<QChar> stack;
    qsizetype blockStart = -1;
    qsizetype closing = -1;
    qsizetype i = 0;
    for (; i < n; ++i) {
        const QChar c = text[i];
        // Tested before quotes, so an escaped quote does not end a string. A backslash at the very
        // end carries i past n, hence the std::min for the remaining text.
        if (c == u'\\') {
            ++i;
            continue;
        }
        if (!quote.isNull()) {
            if (c == quote) {
                quote = QChar();
            }
            continue;
        }
        if (c == u'"' || c == u'\'') {
            quote = c;
            continue;
        }
        if (c == u'/' && i + 1 < n && text[i + 1] == u'*') {
            const qsizetype close = text.indexOf(QLatin1String("*/"), i + 2);
            // An unclosed comment ends the scan with i on its slash, which leaves the comment out
            // of the remaining text.
            if (close < 0) {
                break;
            }
            i = close + 1;
            continue;
        }
        // Must run before the push below, while an empty stack still marks depth zero.
        if (c == u'{' && stack.empty()) {
            blockStart = i;
        }
        if (c == u'{') {
            stack.push_back(u'}');
        } else if (c == u'(') {
            stack.push_back(u')');
        } else if (c == u'[') {
            stack.push_back(u']');
        } else if (!stack.empty() && c == stack.back()) {
            stack.pop_back();
            if (stack.empty() && c == u'}') {
                closing = i;
            }
        }
        // Offsets are stored relative to the segment. In "a{} b{c:d}" the second segment starts at
        // 3 and its braces stand at 5 and 9, so blockStart is 2 and blockEnd is 6.
        if (stack.empty() && (c == u';' || (c == u'}' && splitBlocks))) {
            CssSegment segment;
            segment.text = text.mid(start, i + 1 - start);
            segment.blockStart = blockStart < 0 ? -1 : int(blockStart - start);
            segment.blockEnd = closing < 0 ? int(segment.text.size()) : int(closing - start);
            out.push_back(std::move(segment));
            start = i + 1;
            blockStart = -1;
            closing = -1;
        }
    }
    const QString rest = text.mid(start, std::min(i, n) - start);
    // Text left without an end mark is still a segment: "p{color:red" gets its length, 11, as
    // blockEnd, so the body runs to the end.
    if (!rest.trimmed().isEmpty()) {
        CssSegment segment;
        segment.text = rest;
        segment.blockStart = blockStart < 0 ? -1 : int(blockStart - start);
        segment.blockEnd = closing < 0 ? int(rest.size()) : int(closing - start);
        out.push_back(std::move(segment));
    }
    return out;
}

} // namespace detail

namespace {

// A message with a line of zero or less has no position, so that part is left out.
QString messageText(const QString& source, const CssSyntaxMessage& message)
{
    if (message.line <= 0) {
        return source + QLatin1String(": ") + message.text;
    }
    return source + QLatin1String(": ") + QString::number(message.line) + u':' + QString::number(message.column)
         + u':' + message.text;
}

// Collects the results of all segments of one text. The errors come from nested @media bodies
// only; messages from parsing a segment or piece again are not recorded.
struct Salvage {
    CssSyntaxSheet sheet;
    QStringList errors;
};

// A rule set or font face rebuilt from the declarations of its body that parse alone.
std::vector<CssSyntaxDeclaration> salvageDeclarations(const QString& body)
{
    std::vector<CssSyntaxDeclaration> out;
    for (const auto& piece : detail::cssSegments(body, false)) {
        // A declaration does not parse by itself, so each piece is wrapped in a rule. Exactly one
        // rule set must come back, which rejects a piece whose stray "}" closes the wrapper early.
        // Kept declarations stay in source order.
        auto parsed = CssParser::parse(QLatin1String("*{") + piece.text + u'}');
        if (!parsed.messages.empty() || parsed.sheet.statements.size() != 1
            || parsed.sheet.statements.front().kind != CssStatement::Kind::RuleSet) {
            continue;
        }
        for (auto& declaration : parsed.sheet.statements.front().declarations) {
            out.push_back(std::move(declaration));
        }
    }
    return out;
}

void salvageSegment(const detail::CssSegment& segment, const QString& source, int depth, Salvage& out)
{
    // A segment that parses without messages is taken as it is, so one broken rule does not cost
    // its neighbours anything.
    auto whole = CssParser::parse(segment.text);
    if (whole.messages.empty()) {
        for (auto& statement : whole.sheet.statements) {
            out.sheet.statements.push_back(std::move(statement));
        }
        return;
    }
    if (segment.blockStart < 0) {
        return;
    }
    // Parses the selector or at-rule with an empty block, "p{}" for a broken "p{...}", to learn
    // its kind. If even that fails, the whole segment is dropped.
    auto head = CssParser::parse(segment.text.left(segment.blockStart + 1) + u'}');
    if (!head.messages.empty() || head.sheet.statements.size() != 1) {
        return;
    }
    CssStatement statement = std::move(head.sheet.statements.front());
    const QString body = segment.text.mid(segment.blockStart + 1, segment.blockEnd - segment.blockStart - 1);
    switch (statement.kind) {
    case CssStatement::Kind::RuleSet:
    case CssStatement::Kind::FontFace:
        statement.declarations = salvageDeclarations(body);
        break;
    case CssStatement::Kind::Media: {
        // Bounds the recursion through parseNested; a block at the limit is dropped.
        if (depth >= CssParser::kMaxNesting) {
            return;
        }
        const auto parsed = ParsedReaderCss::parseNested(body, source, depth + 1);
        // Copied, because the nested result is shared as const and cannot be moved from.
        statement.statements = parsed->sheet().statements;
        out.errors.append(parsed->errors());
        break;
    }
    default:
        return;
    }
    out.sheet.statements.push_back(std::move(statement));
}

} // namespace

std::shared_ptr<const ParsedReaderCss> ParsedReaderCss::parse(const QString& text, const QString& source)
{
    auto parsed = parseNested(text, source, 0);
    // Counted here and not in parseNested, so salvaged @media bodies are not counted separately.
    detail::countStyleSteps(quint64(parsed->sheet_.statements.size()));
    return parsed;
}

std::shared_ptr<const ParsedReaderCss> ParsedReaderCss::parseCollected(const QString& text, const QString& source)
{
    auto parsed = std::const_pointer_cast<ParsedReaderCss>(parse(text, source));
    // @media nests at most CssParser::kMaxNesting deep, walked without recursion.
    std::vector<const std::vector<CssStatement>*> lists{&parsed->sheet_.statements};
    while (!lists.empty()) {
        const std::vector<CssStatement>* list = lists.back();
        lists.pop_back();
        for (const CssStatement& statement : *list) {
            if (statement.kind == CssStatement::Kind::RuleSet) {
                auto declarations = std::make_shared<std::vector<detail::CssDeclaration>>();
                detail::DeclarationCollector(source, *declarations).visitDeclarations(statement.declarations);
                // The key is the statement's address inside sheet_, so a copy of the statement
                // finds nothing in declarationsOf.
                parsed->declarations_.emplace(&statement, std::move(declarations));
            } else if (statement.kind == CssStatement::Kind::Media) {
                lists.push_back(&statement.statements);
            }
        }
    }
    return parsed;
}

// Gives null for statements that are not rule sets, such as font faces, even after parseCollected.
ParsedReaderCss::Declarations ParsedReaderCss::declarationsOf(const CssStatement& statement) const
{
    const auto found = declarations_.find(&statement);
    return found == declarations_.end() ? nullptr : found->second;
}

std::shared_ptr<const ParsedReaderCss> ParsedReaderCss::parseNested(const QString& text, const QString& source, int depth)
{
    auto result = std::make_shared<ParsedReaderCss>();
    auto parsed = CssParser::parse(text);
    if (parsed.messages.empty()) {
        result->sheet_ = std::move(parsed.sheet);
        return result;
    }
    for (const auto& message : parsed.messages) {
        result->errors_.append(messageText(source, message));
    }
    // The faulty sheet from the first parse is discarded; its messages stay ahead of those from
    // nested bodies.
    Salvage out;
    for (const auto& segment : detail::cssSegments(text, true)) {
        salvageSegment(segment, source, depth, out);
    }
    result->sheet_ = std::move(out.sheet);
    result->errors_.append(out.errors);
    return result;
}
