/*
 * Turns a document's blocks into text segments whose characters keep the source points they came
 * from, and classifies elements by name, class, role and type. segments passes a SegmentBuilder to
 * walkBlocks; the builder collapses white space and closes a segment at flush. isFootnote lets the
 * builder leave footnotes out of the text, while isDuokanFootnote and inlineFootnoteText deal with
 * images whose note stands in their alt text.
 */
#include "reader_core/src/text/reader_semantic_text.h"

#include <QStringList>

#include <array>

namespace {

// Compared exactly with the local name, so case counts. The array length must equal the number of
// names, or empty ones would be left at the end.
constexpr std::array<QStringView, 7> excludedNames = {u"head", u"script", u"style", u"rt", u"rp", u"noscript", u"nav"};
constexpr std::array<QStringView, 16> blockNames = {u"p",  u"div", u"section", u"article", u"blockquote", u"li",
                                                    u"h1", u"h2",  u"h3",      u"h4",      u"h5",         u"h6",
                                                    u"pre", u"td", u"th",      u"figcaption"};

const QString opsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");

template <size_t N>
bool nameIn(const ReaderNode& node, const std::array<QStringView, N>& names)
{
    if (!node.isElement())
        return false;
    const QStringView local = node.localName();
    for (QStringView name : names) {
        if (local == name)
            return true;
    }
    return false;
}

// Whether a space-separated list (a class or epub:type attribute) holds one of `words`.
// Runs for every element a layout or count meets: a scan, no split and no copies.
bool wordListContains(const std::optional<QString>& value, std::initializer_list<QStringView> words)
{
    if (!value)
        return false;
    const auto isSpace = [](QChar c) {
        const char16_t u = c.unicode();
        return u == u' ' || (u >= u'\t' && u <= u'\r');
    };
    const QStringView list(*value);
    qsizetype at = 0;
    while (at < list.size()) {
        while (at < list.size() && isSpace(list[at]))
            ++at;
        qsizetype end = at;
        while (end < list.size() && !isSpace(list[end]))
            ++end;
        if (end > at) {
            // Whole words are compared: a class "duokan-footnote-item" does not match
            // "duokan-footnote".
            const QStringView part = list.sliced(at, end - at);
            for (QStringView word : words) {
                if (part == word)
                    return true;
            }
        }
        at = end;
    }
    return false;
}

bool isCollapsibleSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Starts at the parent, so an "a" is never its own anchor; null when no ancestor is one.
const ReaderNode* nearestAnchor(const ReaderNode& node)
{
    for (const ReaderNode* up = node.parent(); up; up = up->parent()) {
        if (up->isElement() && up->localName() == u"a")
            return up;
    }
    return nullptr;
}

// text_, starts_ and ends_ grow and shrink together: one start and one end point for each UTF-16
// unit. hidden_ is a reference, so the predicate must outlive the builder.
class SegmentBuilder {
public:
    SegmentBuilder(const ReaderSemanticText::HiddenPredicate& hidden, bool includeFootnotes)
        : hidden_(hidden), includeFootnotes_(includeFootnotes)
    {
    }

    // A run of white space becomes one space with the points of its first unit: "a  b" gives "a
    // b", the space from 1 to 2 and "b" from 3 to 4. atBreak_ lasts from node to node, so a space
    // ending one text node swallows those that begin the next.
    void text(const ReaderNode& node, bool preformatted)
    {
        const QString& text = node.text();
        for (int i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (preformatted || !isCollapsibleSpace(c))
                append(QString(c), SourcePoint(&node, i), SourcePoint(&node, i + 1));
            else if (!atBreak_)
                append(QStringLiteral(" "), SourcePoint(&node, i), SourcePoint(&node, i + 1));
        }
    }

    bool skips(const ReaderNode& node) const
    {
        return (hidden_ && hidden_(node)) || (!includeFootnotes_ && ReaderSemanticText::isFootnote(node));
    }

    void lineBreak(const ReaderNode& node)
    {
        if (!atBreak_) {
            // Both points are the same, as the line feed stands for an element and covers no
            // source text.
            const SourcePoint point(&node, 0);
            append(QStringLiteral("\n"), point, point);
        }
    }

    void flush()
    {
        // A character and its points go together, or the lists would be longer than the text. A
        // block left empty gives no segment.
        while (!text_.isEmpty() && (text_.back() == u' ' || text_.back() == u'\n')) {
            text_.chop(1);
            starts_.removeLast();
            ends_.removeLast();
        }
        if (!text_.isEmpty())
            segments_.append(ReaderTextSegment(text_, std::move(starts_), std::move(ends_)));
        text_.clear();
        atBreak_ = true;
    }

    QList<ReaderTextSegment> take() { return std::move(segments_); }

private:
    void append(const QString& text, const SourcePoint& start, const SourcePoint& end)
    {
        text_ += text;
        for (int i = 0; i < text.size(); ++i) {
            starts_.append(start);
            ends_.append(end);
        }
        atBreak_ = text.endsWith(u' ') || text.endsWith(u'\n');
    }

    const ReaderSemanticText::HiddenPredicate& hidden_;
    bool includeFootnotes_;
    QString text_;
    SourcePointRuns starts_;
    SourcePointRuns ends_;
    bool atBreak_ = true;
    QList<ReaderTextSegment> segments_;
};

} // namespace

QList<ReaderTextSegment> ReaderSemanticText::segments(const ReaderDocument& document, const ReaderNode* root,
                                                      const HiddenPredicate& hidden, bool includeFootnotes)
{
    if (!root)
        root = document.body() ? document.body() : &document.root();
    SegmentBuilder builder(hidden, includeFootnotes);
    walkBlocks(*root, builder);
    // Text gathered since the previous flush would be lost without this one.
    builder.flush();
    return builder.take();
}

bool ReaderSemanticText::isBlockElement(const ReaderNode& node)
{
    return nameIn(node, blockNames);
}

bool ReaderSemanticText::isExcludedElement(const ReaderNode& node)
{
    return nameIn(node, excludedNames);
}

bool ReaderSemanticText::isFootnote(const ReaderNode& node)
{
    if (!node.isElement())
        return false;
    std::optional<QString> type = node.attributeInNamespace(opsNamespace, u"type");
    // The plain name is tried only when the namespaced attribute is absent, not when it holds
    // another type.
    if (!type)
        type = node.attribute(u"epub:type");
    if (wordListContains(type, {u"footnote", u"endnote"}))
        return true;
    const std::optional<QString> role = node.attribute(u"role");
    // Here the whole value must match; unlike class and type, role is not split into words.
    if (role && (*role == u"doc-footnote" || *role == u"doc-endnote"))
        return true;
    return wordListContains(node.attribute(u"class"), {u"duokan-footnote-item"});
}

bool ReaderSemanticText::isDuokanFootnote(const ReaderNode& node)
{
    if (!node.isElement() || node.localName() != u"img")
        return false;
    if (wordListContains(node.attribute(u"class"), {u"duokan-footnote"}))
        return true;
    // Only the nearest "a" counts; a marked one further out is ignored.
    const ReaderNode* anchor = nearestAnchor(node);
    return anchor && wordListContains(anchor->attribute(u"class"), {u"duokan-footnote"});
}

std::optional<QString> ReaderSemanticText::inlineFootnoteText(const ReaderNode& node)
{
    if (!isDuokanFootnote(node))
        return std::nullopt;
    if (const ReaderNode* anchor = nearestAnchor(node)) {
        const std::optional<QString> href = anchor->attribute(u"href");
        // A link with a target wins over the alt text; a blank or absent href, or no "a" at all,
        // lets the alt text through.
        if (href && !href->trimmed().isEmpty())
            return std::nullopt;
    }
    const std::optional<QString> alt = node.attribute(u"alt");
    // Blank text counts as none, so a result is never empty: " Note " gives "Note".
    if (!alt || alt->trimmed().isEmpty())
        return std::nullopt;
    return alt->trimmed();
}
