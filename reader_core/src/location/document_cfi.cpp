/*
 * Turns points of a document's node tree into CFI steps and walks such steps back to points.
 * fromPoint climbs from the node to the root and adds at most one terminal step, for a place in
 * text or beside an element. resolveSteps goes down from the root and reads those same terminal
 * steps, so a change to one side must be matched in the other. Ranges are handled as two points,
 * one for each end.
 */
#include "reader_core/src/location/document_cfi.h"

#include "platform/tarvo_error.h"

namespace {

int elementChildCount(const ReaderNode* node)
{
    int count = 0;
    for (const ReaderNode* child : node->children()) {
        count += child->isElement() ? 1 : 0;
    }
    return count;
}

SourcePoint resolveSteps(const ReaderDocument& document, const CfiPart& steps)
{
    const ReaderNode* current = &document.root();
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const CfiStep& step = steps[i];
        const bool last = i + 1 == steps.size();
        const int index = step.index();
        // With n element children the element steps run from 2 to 2n, which leaves 0 and 2n + 2
        // free for the places beside current: for n = 3, step 8 means just after it. The root has
        // no parent to hold such a point.
        if (index == 0 || index == 2 * elementChildCount(current) + 2) {
            if (!last || !current->parent()) {
                throw FormatError(QStringLiteral("Invalid CFI boundary"));
            }
            return SourcePoint(current->parent(), current->indexInParent() + (index == 0 ? 0 : 1));
        }
        if (index % 2 == 1) {
            if (!last) {
                throw FormatError(QStringLiteral("Nonterminal CFI text step"));
            }
            const int offset = step.offset().value_or(0);
            bool chunkExists = false;
            for (const ReaderNode* child : current->children()) {
                if (!child->isText() || child->cfiIndex() != index) {
                    continue;
                }
                chunkExists = true;
                // Several text nodes can share one index, and the offset counts through all of
                // them. With nodes of 5 and 4 units, offset 7 is unit 2 of the second; offset 5
                // fits both, and the first node wins with its end.
                const int begin = child->textChunkOffset();
                if (begin <= offset && offset <= begin + child->maxOffset()) {
                    return SourcePoint(child, offset - begin);
                }
            }
            // A place between elements without text between them still has an odd index. It
            // becomes a child position: before the first child with a higher index, or after the
            // last child.
            if (!chunkExists && offset == 0) {
                int position = current->childCount();
                for (const ReaderNode* child : current->children()) {
                    if (child->cfiIndex() > index) {
                        position = child->indexInParent();
                        break;
                    }
                }
                return SourcePoint(current, position);
            }
            throw FormatError(QStringLiteral("CFI text offset outside source"));
        }
        const ReaderNode* selected = nullptr;
        for (const ReaderNode* child : current->children()) {
            if (child->isElement() && child->cfiIndex() == index) {
                selected = child;
                break;
            }
        }
        // The id wins over the index when they disagree, so a step still finds its element after
        // siblings were added before it.
        if (step.id() && (!selected || selected->attribute(u"id") != *step.id())) {
            selected = document.getElementById(*step.id());
        }
        if (!selected) {
            throw FormatError(QStringLiteral("Unresolvable CFI element"));
        }
        current = selected;
    }
    return SourcePoint(current, 0);
}

} // namespace

EpubCfi DocumentCfi::fromPoint(const ReaderDocument& document, const SourcePoint& point)
{
    const ReaderNode* node = point.node();
    if (!document.contains(node)) {
        throw ArgumentError(QStringLiteral("Point outside document"));
    }
    std::optional<CfiStep> terminal;
    const ReaderNode* target = node;
    if (node->isText()) {
        // The offset is made relative to the whole chunk, the reverse of the subtraction in
        // resolveSteps.
        terminal.emplace(node->cfiIndex(), std::nullopt, node->textChunkOffset() + point.offset());
        target = node->parent();
    } else if (point.offset() > 0 && point.offset() < node->childCount()) {
        const ReaderNode* child = node->child(point.offset());
        if (child->isText()) {
            terminal.emplace(child->cfiIndex(), std::nullopt, child->textChunkOffset());
        } else {
            // Step 0 on the child resolves to its parent and its own index there, which is the
            // point given.
            terminal.emplace(0);
            target = child;
        }
    } else if (point.offset() > 0) {
        const ReaderNode* last = node->lastChild();
        if (last->isText()) {
            terminal.emplace(last->cfiIndex(), std::nullopt, last->textChunkOffset() + last->maxOffset());
        } else {
            // The count is that of the last child's own element children, since resolveSteps
            // compares the index after stepping into that child.
            terminal.emplace(2 * elementChildCount(last) + 2);
            target = last;
        }
    }
    CfiPart steps;
    // The root gets no step because resolveSteps starts there; offset 0 of the root gives an empty
    // part.
    for (const ReaderNode* element = target; element && element->parent(); element = element->parent()) {
        steps.prepend(CfiStep(element->cfiIndex(), element->attribute(u"id")));
    }
    if (terminal) {
        steps << *terminal;
    }
    return EpubCfi(CfiPath{steps});
}

EpubCfi DocumentCfi::fromRange(const ReaderDocument& document, const SourceRange& range)
{
    if (range.isCollapsed()) {
        return fromPoint(document, range.start());
    }
    return EpubCfi::range(fromPoint(document, range.start()), fromPoint(document, range.end()));
}

SourceRange DocumentCfi::resolve(const ReaderDocument& document, const EpubCfi& cfi)
{
    // A point CFI collapses to itself both times, which gives a collapsed range.
    const SourcePoint start = resolveSteps(document, cfi.collapse().path().last());
    const SourcePoint end = resolveSteps(document, cfi.collapse(true).path().last());
    return SourceRange(start, end);
}
