#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/text/reader_text_segment.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// Reads a section's tree as running text split into blocks, and answers the element
// questions that layout, notes, speech and selection share.
class ReaderSemanticText {
public:
    using HiddenPredicate = std::function<bool(const ReaderNode&)>;

    // Visible text of root (default: body, else the root element) in document order.
    // Elements for which hidden returns true are left out with their subtree; footnotes
    // are left out unless includeFootnotes.
    static QList<ReaderTextSegment> segments(const ReaderDocument& document, const ReaderNode* root = nullptr,
                                             const HiddenPredicate& hidden = {}, bool includeFootnotes = false);

    static bool isBlockElement(const ReaderNode& node);
    static bool isExcludedElement(const ReaderNode& node);
    static bool isFootnote(const ReaderNode& node);
    // An "img" marked as a footnote image in the Duokan convention, on itself or its nearest "a".
    static bool isDuokanFootnote(const ReaderNode& node);
    // The trimmed alt text of a Duokan footnote image whose note is not linked elsewhere.
    static std::optional<QString> inlineFootnoteText(const ReaderNode& node);

    // Walks root's visible subtree in document order with an explicit stack, so a tree of any
    // depth costs heap, not stack. Excluded and "hidden" elements and those the reader's
    // skips(node) names are left out with their subtree; the reader gets text(node,
    // preformatted) for text nodes, lineBreak(node) for a "br", and flush() before and after
    // every block element.
    template <typename Reader>
    static void walkBlocks(const ReaderNode& root, Reader& reader);
};

template <typename Reader>
void ReaderSemanticText::walkBlocks(const ReaderNode& root, Reader& reader)
{
    struct Frame {
        const ReaderNode* node;
        bool preformatted;
        bool block;
        size_t next;
    };
    std::vector<Frame> stack;
    auto enter = [&stack, &reader](const ReaderNode& node, bool preformatted) {
        if (node.isText()) {
            reader.text(node, preformatted);
            return;
        }
        if (isExcludedElement(node) || node.attribute(u"hidden") || reader.skips(node))
            return;
        const bool block = isBlockElement(node);
        if (block) {
            reader.flush();
        } else if (node.localName() == u"br") {
            reader.lineBreak(node);
            return;
        }
        stack.push_back({&node, preformatted || node.localName() == u"pre", block, 0});
    };
    enter(root, false);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children().size()) {
            const ReaderNode* child = top.node->children()[top.next++];
            enter(*child, top.preformatted);
            continue;
        }
        const bool block = top.block;
        stack.pop_back();
        if (block)
            reader.flush();
    }
}
