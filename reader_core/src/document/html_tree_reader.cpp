/*
 * Parses HTML with Gumbo and rebuilds the result as a ReaderNode tree whose nodes and strings are
 * stored through an arena. readHtmlTree() limits the nesting, parses, finds the html element and
 * has convert() copy everything below it. Comments are left out of the new tree. The Gumbo output
 * is freed on return, while the arena is handed back together with the root.
 */
#include "reader_core/src/document/markup_tree_reader.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/gumbo_names.h"
#include "reader_core/src/document/markup_bounds.h"

#include <gumbo.h>

#include <cstring>

namespace detail {

namespace {

QString namespaceOf(GumboNamespaceEnum space)
{
    switch (space) {
    case GUMBO_NAMESPACE_SVG:
        return QStringLiteral("http://www.w3.org/2000/svg");
    case GUMBO_NAMESPACE_MATHML:
        return QStringLiteral("http://www.w3.org/1998/Math/MathML");
    default:
        return QStringLiteral("http://www.w3.org/1999/xhtml");
    }
}

// One open element in convert(): next is the index of the child to read, and children collects
// those already finished.
struct Frame {
    const GumboNode* node;
    unsigned next = 0;
    ReaderNode::Children children;
};

bool isElementLike(const GumboNode* node)
{
    return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

bool isTextLike(const GumboNode* node)
{
    return node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA;
}

// Walks depth first with its own stack, so deep nesting does not use up the call stack. A node is
// built once its children are done, because ReaderNode::element() takes them finished; it then
// joins the parent's frame, or becomes the result when the stack is empty. top must be an element
// or a template.
std::unique_ptr<ReaderNode> convert(const GumboNode* top, ReaderNodeArena& arena)
{
    std::vector<Frame> stack;
    stack.push_back(Frame{top, 0, {}});
    std::unique_ptr<ReaderNode> result;
    while (!stack.empty()) {
        Frame& frame = stack.back();
        const GumboVector& children = frame.node->v.element.children;
        if (frame.next < children.length) {
            const auto* child = static_cast<const GumboNode*>(children.data[frame.next++]);
            if (child->type == GUMBO_NODE_WHITESPACE && std::strlen(child->v.text.text) <= 32) {
                // Runs of white space repeat all through a book: one copy of each.
                frame.children.push_back(ReaderNode::text(arena, arena.intern(QString::fromUtf8(child->v.text.text))));
            } else if (isTextLike(child)) {
                frame.children.push_back(ReaderNode::text(arena, arena.storeText(QString::fromUtf8(child->v.text.text))));
            } else if (isElementLike(child)) {
                // The push may reallocate the stack and leave frame dangling, so the loop goes
                // straight back and fetches it again.
                stack.push_back(Frame{child, 0, {}});
            }
            continue;
        }
        const GumboElement& element = frame.node->v.element;
        ReaderNode::Attributes attributes;
        for (unsigned i = 0; i < element.attributes.length; ++i) {
            const auto* attribute = static_cast<const GumboAttribute*>(element.attributes.data[i]);
            attributes.append({gumboAttributeName(*attribute), QString::fromUtf8(attribute->value)});
        }
        auto node = ReaderNode::element(arena, &arena.intern(gumboElementName(element)), std::move(frame.children),
                                        &arena.intern(namespaceOf(element.tag_namespace)),
                                        arena.storeAttributes(attributes));
        stack.pop_back();
        if (stack.empty()) {
            result = std::move(node);
        } else {
            stack.back().children.push_back(std::move(node));
        }
    }
    return result;
}

// Tries the parser's root first, then the children of the document node; null means neither gave
// an html element.
const GumboNode* findHtmlElement(const GumboOutput* output)
{
    if (output->root && isElementLike(output->root) && output->root->v.element.tag == GUMBO_TAG_HTML) {
        return output->root;
    }
    const GumboVector& children = output->document->v.document.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto* child = static_cast<const GumboNode*>(children.data[i]);
        if (isElementLike(child) && child->v.element.tag == GUMBO_TAG_HTML) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

ParsedTree readHtmlTree(const QString& text)
{
    // Bounded first: the parser's work grows with the square of the nesting, and it aborts
    // the process past a billion steps.
    const QByteArray utf8 = MarkupBounds::flattenDeepHtml(text).toUtf8();
    const GumboOptions options = gumboParseOptions();
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), static_cast<size_t>(utf8.size()));
    // Frees the parse result on the throw below as well as on return. It is declared after utf8
    // and options, so it runs before they go; utf8 must also last through convert(), because
    // Gumbo's original tag pieces point into it.
    struct Release {
        const GumboOptions& options;
        GumboOutput* output;
        ~Release() { gumbo_destroy_output(&options, output); }
    } release{options, output};
    const GumboNode* html = output ? findHtmlElement(output) : nullptr;
    if (!html) {
        throw FormatError(QStringLiteral("HTML document has no html element"));
    }
    ParsedTree tree{std::make_unique<ReaderNodeArena>(), nullptr};
    tree.root = convert(html, *tree.arena);
    tree.arena->finish();
    return tree;
}

} // namespace detail
