/*
 * Gathers a subtree's text as UTF-8 bytes and converts them once at the end, with a stack of
 * pending nodes so that deep nesting costs heap and not call stack.
 */
#include "reader_core/src/markdown/gumbo_node_text.h"

#include <gumbo.h>

#include <vector>

QString gumboNodeText(const GumboNode* node)
{
    QByteArray text;
    std::vector<const GumboNode*> pending{node};
    while (!pending.empty()) {
        const GumboNode* current = pending.back();
        pending.pop_back();
        switch (current->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA:
            text.append(current->v.text.text);
            break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE:
        case GUMBO_NODE_DOCUMENT: {
            const GumboVector& children =
                current->type == GUMBO_NODE_DOCUMENT ? current->v.document.children : current->v.element.children;
            // The stack hands back the last node pushed, so children go on in reverse to come off
            // in document order.
            for (unsigned int i = children.length; i > 0; --i) {
                pending.push_back(static_cast<const GumboNode*>(children.data[i - 1]));
            }
            break;
        }
        default:
            break;
        }
    }
    return QString::fromUtf8(text);
}
