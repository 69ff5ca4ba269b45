/*
 * Finds which lines of a TXT section are pieces of one hard-wrapped paragraph. The constructor
 * collects the body's child elements, analyseLine walks them in order and keeps a text view and a
 * width for each, and after the last one join runs once, groups the lines and drops the working
 * lists. The deferred constructor only collects, leaving the walking to later calls, while the
 * other runs it to the end. The views point into the nodes' text, so the document must stay
 * unchanged until the joining is over.
 */
#include "reader_core/src/layout/txt_paragraphs/txt_paragraphs.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace {

// Code points that take two columns: East Asian scripts, full-width forms and everything from
// U+1F000 up. Half-width forms from U+FF61 on stay at one.
bool isWide(char32_t c)
{
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7AF)
        || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE10 && c <= 0xFE6F) || (c >= 0xFF01 && c <= 0xFF60)
        || c >= 0x1F000;
}

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

QStringView trimEnd(QStringView text)
{
    qsizetype end = text.size();
    while (end > 0 && isTxtWhiteSpace(text[end - 1].unicode())) {
        --end;
    }
    return text.first(end);
}

QStringView trimStart(QStringView text)
{
    qsizetype start = 0;
    while (start < text.size() && isTxtWhiteSpace(text[start].unicode())) {
        ++start;
    }
    return text.sliced(start);
}

bool startsWithWhiteSpace(QStringView text) { return !text.isEmpty() && isTxtWhiteSpace(text[0].unicode()); }

// The white space a separator or a heading may be indented by: ASCII's and the ideographic space.
bool isPatternSpace(char16_t c)
{
    return c == u' ' || (c >= 0x09 && c <= 0x0D) || c == 0x3000;
}

bool isSeparatorMark(char16_t c)
{
    return c == u'-' || c == 0x2014 || c == 0x2500 || c == 0x2501 || c == u'=' || c == 0xFF0A || c == u'*'
        || c == 0x00B7 || c == 0x2026;
}

bool isChapterNumeral(char16_t c)
{
    return (c >= u'0' && c <= u'9') || QStringView(u"〇零一二三四五六七八九十百千万两").contains(QChar(c));
}

bool isChapterWord(char16_t c)
{
    return QStringView(u"章节卷回部篇").contains(QChar(c));
}

} // namespace

// Counts code points rather than UTF-16 units, so a surrogate pair is measured once; “第1章” is 2 +
// 1 + 2 = 5 columns.
int TxtParagraphs::width(QStringView text)
{
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        columns += isWide(c) ? 2 : 1;
    }
    return columns;
}

// Looks at the last unit only, so trailing white space has to be trimmed off before the call. A
// closing quote counts as an end whatever stands before it.
bool TxtParagraphs::sentenceEnd(QStringView text)
{
    if (text.isEmpty()) {
        return false;
    }
    static const QString ends = QStringLiteral("。！？.!?…」』”’\"'");
    return ends.contains(text.back());
}

bool TxtParagraphs::latinEnd(QStringView text)
{
    if (text.isEmpty()) {
        return false;
    }
    const char16_t c = text.back().unicode();
    return isAsciiAlnum(c) || QStringView(u",.;:!?)]\"'").contains(QChar(c));
}

bool TxtParagraphs::latinStart(QStringView text)
{
    if (text.isEmpty()) {
        return false;
    }
    const char16_t c = text.front().unicode();
    return isAsciiAlnum(c) || c == u'(' || c == u'"' || c == u'\'';
}

// Puts a space between two lines only where Latin text or punctuation meets Latin text: “the end”
// and “of it” become “the end of it”, while Chinese lines are joined with nothing between.
QString TxtParagraphs::joinLines(const QList<QString>& lines)
{
    QString out;
    QStringView previous;
    for (const QString& line : lines) {
        const QStringView trimmed = trimStart(trimEnd(line));
        if (!out.isEmpty() && latinEnd(previous) && latinStart(trimmed)) {
            out += u' ';
        }
        out += trimmed;
        // A blank line does not replace the neighbour, so the words on either side of it still get
        // their space. The view points into `lines`, not into `out`, whose storage may move as it
        // grows.
        if (!trimmed.isEmpty()) {
            previous = trimmed;
        }
    }
    return out;
}

TxtParagraphs::TxtParagraphs(const ReaderDocument& document) : TxtParagraphs(document, Deferred{})
{
    while (!done()) {
        analyseLine();
    }
}

TxtParagraphs::TxtParagraphs(const ReaderDocument& document, Deferred)
{
    // Other documents count as joined from the start and hold no lines, so analyseLine does
    // nothing for them.
    if (!document.path().startsWith(QLatin1String("txt/"))) {
        joined_ = true;
        return;
    }
    const ReaderNode* body = document.body();
    if (!body) {
        throw StateError(QStringLiteral("TXT section has no body"));
    }
    for (const ReaderNode* child : body->children()) {
        if (child->isElement()) {
            lines_.push_back(child);
        }
    }
    prose_.reserve(lines_.size());
    widths_.reserve(lines_.size());
    joined_ = lines_.empty();
}

QStringView TxtParagraphs::nextLineText() const
{
    // The size of prose_ is the index of the line being walked, because a result is pushed only
    // once its line is finished.
    const ReaderNode* line = prose_.size() < lines_.size() ? lines_[prose_.size()] : nullptr;
    // A line with child elements or several children yields an empty view, which analyseLine then
    // records as not prose.
    return line && line->childCount() == 1 && line->child(0)->isText() ? QStringView(line->child(0)->text()) : QStringView();
}

// Walks the current line up to offset `to` and finishes at most one line a call. If the line goes
// on beyond `to`, walk_ keeps its state and a later call with a larger offset resumes there.
void TxtParagraphs::analyseLine(int to)
{
    if (prose_.size() < lines_.size()) {
        const QStringView text = nextLineText();
        walk_.walk(text, std::min(to, int(text.size())));
        if (walk_.at < int(text.size())) {
            return;
        }
        // A line that may join others: a `p` of one text, not blank, no separator or
        // heading, indented by less than five columns. It is kept without its trailing
        // white space, which the joining leaves out.
        std::optional<QStringView> prose;
        if (lines_[prose_.size()]->localName() == u"p" && !text.isEmpty() && walk_.prose()) {
            prose = text.first(walk_.trimmedEnd);
        }
        prose_.push_back(prose);
        // The zero keeps widths_ in step with lines_ and prose_; join skips such entries.
        widths_.push_back(prose ? walk_.trimmedWidth : 0);
        walk_ = {};
    }
    // join empties both lists, which leaves their sizes equal again, so joined_ is what stops a
    // second run.
    if (prose_.size() == lines_.size() && !joined_) {
        join();
        joined_ = true;
    }
}

namespace {
// A running total for each thread of the UTF-16 units walked.
thread_local quint64 linesUnitsRead = 0;
}

quint64 txtLineUnitsRead()
{
    return linesUnitsRead;
}

void TxtParagraphs::LineWalk::walk(QStringView text, int to)
{
    // A `to` behind `at` reads nothing, and the max keeps the negative difference from wrapping
    // the unsigned total.
    linesUnitsRead += quint64(std::max(0, to - at));
    for (; at < to; ++at) {
        unit(text[at].unicode());
    }
    if (at == int(text.size()) && highSurrogate) {
        codePointWidth(0xFFFD, false, at);  // a lone surrogate at the end
        highSurrogate = 0;
    }
}

// Feeds one unit to the blank test, the two pattern matchers and the column count. All their state
// is in fields, so a line walked in pieces gives the same result as one walked at once. `at` still
// points to this unit here, so at + 1 is the end just past it.
void TxtParagraphs::LineWalk::unit(char16_t c)
{
    const bool white = isTxtWhiteSpace(c);
    blank = blank && white;
    // "^[\s\x{3000}]*[\-—─━=＊*·…]{3,}[\s\x{3000}]*$", the classes sharing no unit.
    const bool space = isPatternSpace(c);
    const bool mark = isSeparatorMark(c);
    // “---” enters marks and counts to 3; “- -” drops to no at the space, since only one mark came
    // before it. Nothing leaves no.
    switch (separator) {
    case Separator::leading:
        separator = space ? Separator::leading : mark ? Separator::marks : Separator::no;
        marks = mark ? 1 : 0;
        break;
    case Separator::marks:
        marks += mark ? 1 : 0;
        separator = mark ? Separator::marks : space && marks >= 3 ? Separator::trailing : Separator::no;
        break;
    case Separator::trailing:
        separator = space ? Separator::trailing : Separator::no;
        break;
    case Separator::no:
        break;
    }
    // "^[\s\x{3000}]*(第[〇零一二三四五六七八九十百千万两\d]+[章节卷回部篇]|chapter\s+\d+)" in any case.
    static constexpr char16_t chapter[] = u"chapter";
    const char16_t lower = c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
    // “第12章” goes through numberStart, number and number to yes. Both yes and no are final, so the
    // text after the heading's start is not looked at.
    switch (heading) {
    case Heading::leading:
        heading = space ? Heading::leading : c == u'第' ? Heading::numberStart : lower == u'c' ? Heading::word : Heading::no;
        wordAt = 1;
        break;
    case Heading::numberStart:
        heading = isChapterNumeral(c) ? Heading::number : Heading::no;
        break;
    case Heading::number:
        heading = isChapterNumeral(c) ? Heading::number : isChapterWord(c) ? Heading::yes : Heading::no;
        break;
    case Heading::word:
        // wordAt is the index of the next letter expected, 1 after the “c”; it reaches 7 when
        // “chapter” is complete.
        heading = lower != chapter[wordAt] ? Heading::no : ++wordAt == 7 ? Heading::spaceStart : Heading::word;
        break;
    case Heading::spaceStart:
    case Heading::space:
        // Two states, so that at least one space is required: “chapter3” ends in no. The
        // ideographic space is excluded because `\s` alone does not cover it in this pattern.
        heading = space && c != 0x3000 ? Heading::space
            : heading == Heading::space && c >= u'0' && c <= u'9' ? Heading::yes
                                                                   : Heading::no;
        break;
    case Heading::yes:
    case Heading::no:
        break;
    }
    // Columns by code point, as `width` counts them: a lone surrogate is one.
    if (highSurrogate && QChar::isLowSurrogate(c)) {
        codePointWidth(QChar::surrogateToUcs4(highSurrogate, c), false, at + 1);
        highSurrogate = 0;
        return;
    }
    // The high surrogate held back has no partner. It ends before the current unit, hence `at` and
    // not at + 1, and the current unit is still to be counted below.
    if (highSurrogate) {
        codePointWidth(0xFFFD, false, at);
        highSurrogate = 0;
    }
    if (QChar::isHighSurrogate(c)) {
        highSurrogate = c;
        return;
    }
    codePointWidth(QChar::isLowSurrogate(c) ? 0xFFFD : c, white, at + 1);
}

// Moves the trimmed width and end forward only at non-white code points, so trailing white space
// stays out of them. Two spaces, “好” and one space give leadingWidth 2, width 5, trimmedWidth 4
// and trimmedEnd 3.
void TxtParagraphs::LineWalk::codePointWidth(char32_t c, bool white, int end)
{
    const int columns = isWide(c) ? 2 : 1;
    width += columns;
    inLeading = inLeading && white;
    leadingWidth += inLeading ? columns : 0;
    if (!white) {
        trimmedWidth = width;
        trimmedEnd = end;
    }
}

// Valid only after the whole line is walked: a line still in marks is a separator with three or
// more of them and ordinary text with fewer.
bool TxtParagraphs::LineWalk::prose() const
{
    const bool separated = separator == Separator::trailing || (separator == Separator::marks && marks >= 3);
    return !blank && !separated && heading != Heading::yes && leadingWidth < 5;
}

// Lines join by wrap width if the section shows a typical one, otherwise by the paragraph's indent
// and the lack of a sentence end. In both cases a line starting with white space, or following one
// that is not prose, opens a new paragraph.
void TxtParagraphs::join()
{
    // The typical wrap width: the most common width of 40 and more, first counted wins ties.
    std::map<int, int> counts;
    std::vector<int> order;
    int proseCount = 0;
    for (size_t i = 0; i < prose_.size(); ++i) {
        if (!prose_[i]) {
            continue;
        }
        ++proseCount;
        const int w = widths_[i];
        // The count is zero only at a width's first appearance, so `order` holds each width once
        // in line order, which the sorted map would lose.
        if (w >= 40 && counts[w]++ == 0) {
            order.push_back(w);
        }
    }
    std::optional<int> typical;
    int best = 0;
    for (const int w : order) {
        if (counts[w] > best) {
            best = counts[w];
            typical = w;
        }
    }
    // A width on fewer than 3 lines, or on under a fifth of the prose lines, is not taken as the
    // wrap: 7 lines out of 40 are too few.
    if (typical && (best < 3 || best < 0.2 * proseCount)) {
        typical.reset();
    }

    const ReaderNode* head = nullptr;
    std::optional<QStringView> previous;
    QStringView headText;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto& text = prose_[i];
        if (!text) {
            // Breaks the run, so the next prose line has nothing to join.
            head = nullptr;
            previous.reset();
            continue;
        }
        bool mayJoin = false;
        if (previous) {
            const QStringView before = trimEnd(*previous);
            if (typical) {
                // The line before was prose, so its width is known.
                const int w = widths_[i - 1];
                // The line before must have been full: with a typical width of 76 that means 74 to
                // 78 columns, and a shorter or longer one ends its paragraph.
                mayJoin = w >= *typical - 2 && w <= *typical + 2;
            } else {
                // headText is the paragraph's first line, not the line before, so one indent there
                // serves all its continuations.
                mayJoin = startsWithWhiteSpace(headText) && !sentenceEnd(before);
            }
        }
        if (previous && mayJoin && !startsWithWhiteSpace(*text)) {
            auto& list = paragraphs_[head];
            // The head enters its own list with the first continuation, so a paragraph of one line
            // has no entry in paragraphs_.
            if (list.isEmpty()) {
                list.append(head);
            }
            list.append(lines_[i]);
            continuations_.insert(lines_[i]);
        } else {
            head = lines_[i];
            headText = *text;
        }
        previous = text;
    }
    // Only what the answers need stays.
    std::vector<const ReaderNode*>().swap(lines_);
    std::vector<std::optional<QStringView>>().swap(prose_);
    std::vector<int>().swap(widths_);
}
