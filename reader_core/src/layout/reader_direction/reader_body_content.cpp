/*
 * Measures the visible body text of one section by walking its node tree with an explicit stack
 * rather than recursion, so the coroutine can await the checkpoint before each node. Styles are
 * computed from parent to child along the way, and a skipped or invisible element drops its whole
 * subtree. Counted characters collect in a running block, which is turned into paragraph counts at
 * each block edge. The totals are then judged by isBodyText, which needs no further access to the
 * document.
 */
#include "reader_core/src/layout/reader_direction/reader_body_content.h"

#include "reader_core/src/css/css_length.h"
#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/text/reader_semantic_text.h"

#include <QRegularExpression>

#include <vector>

namespace {

const QString opsNamespace = QStringLiteral("http://www.idpf.org/2007/ops");
constexpr int kCharacterLimit = 8192;

// U+FEFF is named separately because QChar::isSpace does not report it as white space.
bool isWhiteSpace(QChar c) { return c.isSpace() || c == u'\uFEFF'; }

// Counts UTF-16 units, so a character outside the Basic Multilingual Plane adds two.
int countedCharacters(const QString& text)
{
    int count = 0;
    for (QChar c : text) {
        count += isWhiteSpace(c) ? 0 : 1;
    }
    return count;
}

bool skippedName(QStringView name)
{
    static const QSet<QString> names = {
        QStringLiteral("head"), QStringLiteral("script"), QStringLiteral("style"), QStringLiteral("noscript"),
        QStringLiteral("nav"), QStringLiteral("header"), QStringLiteral("footer"), QStringLiteral("h1"),
        QStringLiteral("h2"), QStringLiteral("h3"), QStringLiteral("h4"), QStringLiteral("h5"), QStringLiteral("h6"),
        QStringLiteral("figure"), QStringLiteral("figcaption"), QStringLiteral("svg"), QStringLiteral("img"),
        QStringLiteral("rt"), QStringLiteral("rp")};
    return names.contains(name.toString());
}

bool skippedType(const QSet<QString>& types)
{
    static const QSet<QString> skipped = {
        QStringLiteral("cover"), QStringLiteral("titlepage"), QStringLiteral("halftitlepage"),
        QStringLiteral("title-page"), QStringLiteral("toc"), QStringLiteral("landmarks"), QStringLiteral("page-list"),
        QStringLiteral("loi"), QStringLiteral("lot"), QStringLiteral("copyright-page"), QStringLiteral("copyright"),
        QStringLiteral("colophon"), QStringLiteral("dedication"), QStringLiteral("acknowledgments"),
        QStringLiteral("preface"), QStringLiteral("foreword"), QStringLiteral("index"), QStringLiteral("glossary"),
        QStringLiteral("notes")};
    return types.intersects(skipped);
}

// A missing value equals neither word and so counts as horizontal.
bool isVerticalMode(const std::optional<QString>& mode)
{
    return mode == QStringLiteral("vertical-rl") || mode == QStringLiteral("vertical-lr");
}

} // namespace

QSet<QString> ReaderBodyContent::types(const ReaderNode& element)
{
    std::optional<QString> value = element.attribute(u"epub:type");
    if (!value) {
        // The namespace lookup runs only when no attribute is found under the literal prefixed
        // name.
        value = element.attributeInNamespace(opsNamespace, u"type");
    }
    if (!value) {
        return {};
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList words = value->split(space, Qt::SkipEmptyParts);
    return QSet<QString>(words.begin(), words.end());
}

bool ReaderBodyContent::isBodyText() const
{
    // Links must hold less than a quarter of the text: of 1200 characters, 299 in links pass and
    // 300 fail. The strict comparison also rejects an empty section, and the 64-bit product cannot
    // overflow. The second size rule admits a section set as one long block.
    return qint64(linkCharacters) * 4 < characters
        && ((characters >= 300 && paragraphs >= 3 && longParagraphs >= 2) || (characters >= 1200 && longParagraphs >= 1));
}

QCoro::Task<ReaderBodyContent> ReaderBodyContent::inspect(ReaderDocumentPtr document, std::shared_ptr<ReaderStyleSheet> sheet,
                                                          CssEnvironment environment, Checkpoint checkpoint)
{
    ReaderBodyContent out;
    const ReaderNode& root = document->root();
    const CssComputedStylePtr rootStyle = sheet->compute(root, environment);
    const ReaderNode* body = document->body();
    const CssComputedStylePtr bodyStyle = body ? sheet->compute(*body, environment, rootStyle) : rootStyle;
    out.vertical = isVerticalMode((*bodyStyle)[u"writing-mode"]);

    // Characters counted since the last block edge. Nested blocks share this one counter, so a div
    // holding "ab", a paragraph "cd" and then "ef" yields three paragraphs.
    int block = 0;
    const auto closeBlock = [&] {
        if (block > 0) {
            ++out.paragraphs;
        }
        if (block >= 40) {
            ++out.longParagraphs;
        }
        block = 0;
    };
    // An element whose children are being walked.
    struct Open {
        const ReaderNode* element;
        CssComputedStylePtr style;
        bool linkInside;  // its children are inside a link
        bool isBlock;
        bool bodyMatter;
        // The total when the element was opened; subtracting it later gives the text counted
        // inside the element.
        int charactersBefore;
        int nextChild = 0;
    };
    std::vector<Open> open;
    // A node to visit: the root first, then each child as its parent's walk reaches it.
    const auto visit = [&](const ReaderNode& node, const CssComputedStylePtr& parentStyle, bool inLink) {
        if (node.isText()) {
            // Visibility is tested at the text, not at the element, because CSS lets a visible
            // child sit inside an invisible parent.
            if (!parentStyle || !parentStyle->visible()) {
                return;
            }
            const auto size = CssLength::resolve((*parentStyle)[u"font-size"], environment, environment.fontSize,
                                                 environment.fontSize);
            // Only a size that resolves to exactly zero hides the text; an unresolved size leaves
            // it counted.
            if (size && *size == 0) {
                return;
            }
            const int count = countedCharacters(node.text());
            out.characters += count;
            block += count;
            out.linkCharacters += inLink ? count : 0;
            return;
        }
        if (!node.isElement()) {
            return;
        }
        const QStringView local = node.localName();
        const QSet<QString> nodeTypes = types(node);
        const std::optional<QString> role = node.attribute(u"role");
        // Returning before the push drops the subtree, and before the style is computed. It also
        // leaves the running block open: 20 characters on each side of a skipped heading in one
        // div join into a block of 40.
        if (skippedName(local) || skippedType(nodeTypes)
            || (role && (*role == u"doc-toc" || *role == u"doc-cover" || *role == u"doc-titlepage"))
            || node.attribute(u"hidden") || ReaderSemanticText::isFootnote(node)) {
            return;
        }
        const CssComputedStylePtr style = &node == &root ? rootStyle : sheet->compute(node, environment, parentStyle);
        // Opacity is not inherited, but it applies to the whole subtree, so it has to end the walk
        // here rather than be tested at the text.
        bool opacityZero = false;
        if (const auto opacity = (*style)[u"opacity"]) {
            bool ok = false;
            const double value = opacity->trimmed().toDouble(&ok);
            opacityZero = ok && value == 0;
        }
        if (style->hidden() || opacityZero) {
            return;
        }
        // A line break closes the running block too, so lines parted by br count as separate
        // paragraphs.
        const bool isBlock = ReaderSemanticText::isBlockElement(node) || local == u"br";
        if (isBlock) {
            closeBlock();
        }
        // An anchor without href is no link; once set, the flag passes down to all descendants.
        const bool linkInside = inLink || (local == u"a" && node.attribute(u"href"));
        open.push_back({&node, style, linkInside, isBlock, nodeTypes.contains(QStringLiteral("bodymatter")), out.characters});
    };

    co_await checkpoint();
    visit(root, nullptr, false);
    while (!open.empty()) {
        Open& top = open.back();
        // Reaching the limit stops further children, but the open elements still unwind below so
        // their blocks and body matter are settled. A text node is counted whole: 8000 characters
        // plus a node of 500 end at 8500.
        const bool stopped = top.nextChild > 0 && out.characters >= kCharacterLimit;
        if (!stopped && top.nextChild < top.element->childCount()) {
            const ReaderNode& child = *top.element->child(top.nextChild++);
            // Copied because visit may push onto the vector and reallocate it, which would leave
            // top dangling.
            const CssComputedStylePtr style = top.style;
            const bool inLink = top.linkInside;
            co_await checkpoint();
            visit(child, style, inLink);
            continue;
        }
        // Must run before the pop. An element opened at 1000 characters qualifies when it closes
        // at 1300, not at 1299.
        if (top.bodyMatter && out.characters - top.charactersBefore >= 300) {
            out.bodyMatter = true;
        }
        if (top.isBlock) {
            closeBlock();
        }
        open.pop_back();
    }
    // Settles text that no block element closed, such as bare text in an inline root.
    closeBlock();
    co_return out;
}
