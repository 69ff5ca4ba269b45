// Any bytes as HTML: the depth bound's scan, then the HTML parser on what it lets through.
// The scan's model of the parser's open elements must hold at least as many as the parser
// does, so the parsed tree never gets deep: a deeper one aborts as a finding.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/gumbo_names.h"
#include "reader_core/src/document/markup_bounds.h"

#include <gumbo.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString source = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QByteArray bounded;
    try {
        bounded = MarkupBounds::flattenDeepHtml(source).toUtf8();
    } catch (const TarvoError&) {
        return 0;
    }
    const GumboOptions options = gumboParseOptions();
    GumboOutput* output = gumbo_parse_with_options(&options, bounded.constData(), size_t(bounded.size()));
    int deepest = 0;
    std::vector<std::pair<const GumboNode*, int>> stack{{output->document, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE || node->type == GUMBO_NODE_DOCUMENT) {
            const GumboVector& children =
                node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children : node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                stack.emplace_back(static_cast<const GumboNode*>(children.data[i]), depth + 1);
            }
        }
    }
    gumbo_destroy_output(&options, output);
    if (deepest > 4 * MarkupBounds::kMaxDepth + 16) {
        std::fprintf(stderr, "markup_bounds_fuzz: the parser's tree is %d deep\n", deepest);
        std::abort();
    }
    return 0;
}
