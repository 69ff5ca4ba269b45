#include "reader_core/src/markdown/markdown_html_renderer.h"

#include "reader_core/src/document/gumbo_names.h"
#include "reader_core/src/markdown/gumbo_node_text.h"
#include "reader_core/src/markdown/markdown_emoji_table.h"

#include <QRegularExpression>
#include <QSet>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gumbo.h>

#include <memory>
#include <mutex>
#include <vector>

namespace {

// Longest emoji shortcode looked up; longer runs between colons are left as text.
constexpr qsizetype kLongestShortcode = 64;
// Control characters that cmark passes through and no heading text holds.
constexpr char kHeadingOpenMark[] = "\x02";
constexpr char kHeadingCloseMark[] = "\x03";

struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
using OwnedNode = std::unique_ptr<cmark_node, NodeDeleter>;

// Nodes our passes took out of the tree, freed only after rendering: nodes left in the
// tree may still point into their buffers (an autolink's address lies in its heading's
// text).
using RetiredNodes = std::vector<OwnedNode>;

void retire(cmark_node* node, RetiredNodes& retired)
{
    cmark_node_unlink(node);
    retired.emplace_back(node);
}

// Every node in pre-order, collected first so that passes may change the tree.
std::vector<cmark_node*> nodesOf(cmark_node* root)
{
    std::vector<cmark_node*> nodes;
    cmark_iter* iter = cmark_iter_new(root);
    for (cmark_event_type event = cmark_iter_next(iter); event != CMARK_EVENT_DONE; event = cmark_iter_next(iter)) {
        if (event == CMARK_EVENT_ENTER) {
            nodes.push_back(cmark_iter_get_node(iter));
        }
    }
    cmark_iter_free(iter);
    return nodes;
}

QString literalOf(cmark_node* node)
{
    const char* literal = cmark_node_get_literal(node);
    return literal ? QString::fromUtf8(literal) : QString();
}

void moveChildren(cmark_node* from, cmark_node* to)
{
    while (cmark_node* child = cmark_node_first_child(from)) {
        cmark_node_unlink(child);
        cmark_node_append_child(to, child);
    }
}

// Puts a custom node rendering `onEnter`, the children of `node`, then `onExit` in its place.
void replaceWithCustom(cmark_node* node, cmark_node_type type, const QString& onEnter, const QString& onExit,
                       RetiredNodes& retired)
{
    cmark_node* custom = cmark_node_new(type);
    cmark_node_set_on_enter(custom, onEnter.toUtf8().constData());
    cmark_node_set_on_exit(custom, onExit.toUtf8().constData());
    moveChildren(node, custom);
    cmark_node_replace(node, custom);
    retired.emplace_back(node);
}

// "> [!NOTE]" alone on the first line of a block quote makes it an alert block.
void renderAlerts(cmark_node* root, RetiredNodes& retired)
{
    static const QStringList kKinds = {"note", "tip", "important", "warning", "caution"};
    // The quotes first: turning one into an alert frees its marker nodes, which a walk over
    // all nodes would visit afterwards.
    std::vector<cmark_node*> quotes;
    for (cmark_node* node : nodesOf(root)) {
        if (cmark_node_get_type(node) == CMARK_NODE_BLOCK_QUOTE) {
            quotes.push_back(node);
        }
    }
    for (cmark_node* quote : quotes) {
        cmark_node* paragraph = cmark_node_first_child(quote);
        if (!paragraph || cmark_node_get_type(paragraph) != CMARK_NODE_PARAGRAPH) {
            continue;
        }
        cmark_node* marker = cmark_node_first_child(paragraph);
        if (!marker || cmark_node_get_type(marker) != CMARK_NODE_TEXT) {
            continue;
        }
        const QString text = literalOf(marker).trimmed();
        if (!text.startsWith(QLatin1String("[!")) || !text.endsWith(u']')) {
            continue;
        }
        const QString kind = text.mid(2, text.size() - 3).toLower();
        cmark_node* after = cmark_node_next(marker);
        if (!kKinds.contains(kind)
            || (after && cmark_node_get_type(after) != CMARK_NODE_SOFTBREAK
                && cmark_node_get_type(after) != CMARK_NODE_LINEBREAK)) {
            continue;
        }
        if (after) {
            retire(after, retired);
        }
        retire(marker, retired);
        if (!cmark_node_first_child(paragraph)) {
            retire(paragraph, retired);
        }
        const QString title = kind.left(1).toUpper() + kind.mid(1);
        replaceWithCustom(quote, CMARK_NODE_CUSTOM_BLOCK,
                          QStringLiteral("<div class=\"markdown-alert markdown-alert-%1\">\n"
                                         "<p class=\"markdown-alert-title\">%2</p>\n")
                              .arg(kind, title),
                          QStringLiteral("</div>\n"), retired);
    }
}

QString replaceShortcodes(const QString& text)
{
    const QHash<QString, QString>& table = markdownEmojiTable();
    QString out;
    qsizetype copied = 0;
    qsizetype open = text.indexOf(u':');
    while (open >= 0) {
        const qsizetype close = text.indexOf(u':', open + 1);
        if (close < 0) {
            break;
        }
        const QStringView name = QStringView(text).mid(open + 1, close - open - 1);
        bool plain = !name.isEmpty() && name.size() <= kLongestShortcode;
        for (qsizetype i = 0; plain && i < name.size(); ++i) {
            plain = !name[i].isSpace();
        }
        const auto found = plain ? table.constFind(name.toString()) : table.cend();
        if (found == table.cend()) {
            open = close;
            continue;
        }
        out.append(QStringView(text).mid(copied, open - copied));
        out.append(*found);
        copied = close + 1;
        open = text.indexOf(u':', copied);
    }
    if (copied == 0) {
        return text;
    }
    out.append(QStringView(text).mid(copied));
    return out;
}

void renderEmoji(cmark_node* root)
{
    for (cmark_node* node : nodesOf(root)) {
        if (cmark_node_get_type(node) != CMARK_NODE_TEXT) {
            continue;
        }
        const QString text = literalOf(node);
        if (!text.contains(u':')) {
            continue;
        }
        const QString replaced = replaceShortcodes(text);
        if (replaced != text) {
            cmark_node_set_literal(node, replaced.toUtf8().constData());
        }
    }
}

// Code spans that hold nothing but a colour ("#0969DA", "rgb(9, 105, 218)",
// "hsl(212, 92%, 45%)") show a swatch of it after the code.
void renderColourSwatches(cmark_node* root, RetiredNodes& retired)
{
    static const QRegularExpression kColour(QStringLiteral(
        "^(#[0-9a-fA-F]{6}|rgb\\(\\d{1,3}%?,\\s*\\d{1,3}%?,\\s*\\d{1,3}%?\\)|hsl\\(\\d{1,3},\\s*\\d{1,3}%,\\s*\\d{1,3}%\\))$"));
    for (cmark_node* node : nodesOf(root)) {
        if (cmark_node_get_type(node) != CMARK_NODE_CODE) {
            continue;
        }
        const QString colour = literalOf(node);
        if (!kColour.match(colour).hasMatch()) {
            continue;
        }
        const QString escaped = colour.toHtmlEscaped();
        replaceWithCustom(node, CMARK_NODE_CUSTOM_INLINE,
                          QStringLiteral("<code>%1<span class=\"color-swatch\" style=\"background-color: %1;\">"
                                         "</span></code>")
                              .arg(escaped),
                          QString(), retired);
    }
}

// The plain text of a heading: its inline HTML parsed, its entities and markup reduced.
QString headingText(cmark_node* heading)
{
    QString joined;
    bool hasHtml = false;
    for (cmark_node* node : nodesOf(heading)) {
        switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
        case CMARK_NODE_CODE:
            joined.append(literalOf(node).toHtmlEscaped());
            break;
        case CMARK_NODE_HTML_INLINE:
            joined.append(literalOf(node));
            hasHtml = true;
            break;
        case CMARK_NODE_CUSTOM_INLINE: // a colour swatch: its code text counts
            joined.append(QString::fromUtf8(cmark_node_get_on_enter(node)));
            hasHtml = true;
            break;
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
            joined.append(u'\n');
            break;
        default:
            break;
        }
    }
    if (!hasHtml) {
        // Nothing but escaped text: parsing it would only undo the escaping.
        QString plain;
        for (cmark_node* node : nodesOf(heading)) {
            const cmark_node_type type = cmark_node_get_type(node);
            if (type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE) {
                plain.append(literalOf(node));
            } else if (type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK) {
                plain.append(u'\n');
            }
        }
        return plain;
    }
    const QByteArray html = joined.toUtf8();
    const GumboOptions options = gumboParseOptions();
    GumboOutput* output = gumbo_parse_with_options(&options, html.constData(), size_t(html.size()));
    const QString text = gumboNodeText(output->root);
    gumbo_destroy_output(&options, output);
    return text;
}

// Gives every heading a unique slug id from its plain text ("Résumé Été" becomes
// "résumé-été"; a second "Intro" "intro-1"; nothing left "heading"), in document order.
void assignHeadingIds(cmark_node* root, RetiredNodes& retired)
{
    QSet<QString> taken;
    for (cmark_node* heading : nodesOf(root)) {
        if (cmark_node_get_type(heading) != CMARK_NODE_HEADING) {
            continue;
        }
        const QString base = MarkdownHtmlRenderer::slug(headingText(heading));
        QString id = base;
        for (int n = 1; taken.contains(id); ++n) {
            id = base + u'-' + QString::number(n);
        }
        taken.insert(id);
        const QString level = QString::number(cmark_node_get_heading_level(heading));
        // The renderer puts line breaks inside a custom block; the marks let render() take them out.
        replaceWithCustom(heading, CMARK_NODE_CUSTOM_BLOCK,
                          QStringLiteral("<h%1 id=\"%2\">").arg(level, id.toHtmlEscaped()) + kHeadingOpenMark,
                          kHeadingCloseMark + QStringLiteral("</h%1>").arg(level), retired);
    }
}

} // namespace

QString MarkdownHtmlRenderer::slug(const QString& text)
{
    const QString lowered = text.toLower().trimmed();
    QString result;
    bool inSpace = false;
    for (const char32_t c : lowered.toUcs4()) {
        if (QChar::isSpace(c)) {
            if (!inSpace) {
                result.append(u'-');
            }
            inSpace = true;
            continue;
        }
        inSpace = false;
        const bool kept = QChar::isLetterOrNumber(c) || QChar::isMark(c) || c == U'_' || c == U'-';
        if (kept) {
            result.append(QString::fromUcs4(&c, 1));
        }
    }
    return result.isEmpty() ? QStringLiteral("heading") : result;
}

QByteArray MarkdownHtmlRenderer::render(const QString& markdown)
{
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });

    const int options = CMARK_OPT_UNSAFE | CMARK_OPT_FOOTNOTES | CMARK_OPT_GITHUB_PRE_LANG;
    std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(options));
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    const QByteArray source = markdown.toUtf8();
    cmark_parser_feed(parser.get(), source.constData(), source.size());
    // Declared first so that it outlives the tree, whose nodes may point into it.
    RetiredNodes retired;
    const OwnedNode document(cmark_parser_finish(parser.get()));

    // The inline parser splits text at every character that may start a construct.
    cmark_consolidate_text_nodes(document.get());
    renderAlerts(document.get(), retired);
    renderEmoji(document.get());
    renderColourSwatches(document.get(), retired);
    assignHeadingIds(document.get(), retired);

    char* html = cmark_render_html(document.get(), options, cmark_parser_get_syntax_extensions(parser.get()));
    QByteArray result(html);
    free(html);
    result.replace(QByteArray(kHeadingOpenMark) + '\n', QByteArray());
    result.replace('\n' + QByteArray(kHeadingCloseMark), QByteArray());
    result.replace(kHeadingOpenMark, QByteArray());
    result.replace(kHeadingCloseMark, QByteArray());
    // A loose task item writes its box before the item's first paragraph, where it would
    // stand on a line of its own: the box goes into that paragraph, before its text.
    for (const QByteArray box : {QByteArray("<input type=\"checkbox\" disabled=\"\" />"),
                                 QByteArray("<input type=\"checkbox\" checked=\"\" disabled=\"\" />")}) {
        result.replace(box + " \n<p>", "<p>" + box + ' ');
    }
    return result;
}
