#include "reader_core/src/layout/txt_paragraphs/txt_paragraphs.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <QRegularExpression>

#include <map>
#include <optional>
#include <vector>

namespace {

const QRegularExpression& headingPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("^[\\s\\x{3000}]*(第[〇零一二三四五六七八九十百千万两\\d]+[章节卷回部篇]|chapter\\s+\\d+)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression& separatorPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[\\s\\x{3000}]*[\\-—─━=＊*·…]{3,}[\\s\\x{3000}]*$"));
    return pattern;
}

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

// The text of a line that may join others, or none.
std::optional<QStringView> proseText(const ReaderNode& line)
{
    if (!line.isElement() || line.localName() != u"p" || line.childCount() != 1 || !line.child(0)->isText()) {
        return std::nullopt;
    }
    const QString& text = line.child(0)->text();
    if (trimStart(text).isEmpty() || separatorPattern().match(text).hasMatch()
        || headingPattern().match(text).hasMatch()) {
        return std::nullopt;
    }
    if (TxtParagraphs::width(text) - TxtParagraphs::width(trimStart(text)) >= 5) {
        return std::nullopt;
    }
    return QStringView(text);
}

} // namespace

int TxtParagraphs::width(QStringView text)
{
    int columns = 0;
    for (const char32_t c : text.toUcs4()) {
        columns += isWide(c) ? 2 : 1;
    }
    return columns;
}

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
    const ReaderNode* line = prose_.size() < lines_.size() ? lines_[prose_.size()] : nullptr;
    return line && line->childCount() == 1 && line->child(0)->isText() ? QStringView(line->child(0)->text()) : QStringView();
}

void TxtParagraphs::analyseLine()
{
    if (prose_.size() < lines_.size()) {
        const std::optional<QStringView> text = proseText(*lines_[prose_.size()]);
        prose_.push_back(text);
        widths_.push_back(text ? width(trimEnd(*text)) : 0);
    }
    if (prose_.size() == lines_.size() && !joined_) {
        join();
        joined_ = true;
    }
}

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
    if (typical && (best < 3 || best < 0.2 * proseCount)) {
        typical.reset();
    }

    const ReaderNode* head = nullptr;
    std::optional<QStringView> previous;
    QStringView headText;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const auto& text = prose_[i];
        if (!text) {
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
                mayJoin = w >= *typical - 2 && w <= *typical + 2;
            } else {
                mayJoin = startsWithWhiteSpace(headText) && !sentenceEnd(before);
            }
        }
        if (previous && mayJoin && !startsWithWhiteSpace(*text)) {
            auto& list = paragraphs_[head];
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
