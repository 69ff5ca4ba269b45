/*
 * Builds the node tree of a TXT block and translates between points in that tree and byte offsets
 * in the file. `build` makes the nodes and keeps a byte table for each text node; `locationFor`
 * indexes that table and `resolve` searches it. One mutex-guarded registry for the whole process
 * leads from a root node to its owning document, which is how `forPoint` gets there. A document
 * enters the registry at the end of `build` and leaves it in its destructor.
 */
#include "reader_core/src/txt/txt_document.h"

#include "platform/tarvo_error.h"

#include <QMutex>

#include <algorithm>

namespace {

// Root node -> its TxtDocument. Entries leave with their document.
struct Registry {
    QMutex mutex;
    // Weak, so that an entry here does not keep its document alive.
    std::unordered_map<const ReaderNode*, std::weak_ptr<const TxtDocument>> owners;
};

Registry& registry()
{
    static Registry instance;
    return instance;
}

const ReaderNode* lastTextBelow(const ReaderNode* node)
{
    const ReaderNode* last = nullptr;
    for (const ReaderNode* child : ReaderNodeRange(node)) {
        if (child->isText()) {
            last = child;
        }
    }
    return last;
}

const ReaderNode* firstTextBelow(const ReaderNode* node)
{
    for (const ReaderNode* child : ReaderNodeRange(node)) {
        if (child->isText()) {
            return child;
        }
    }
    return nullptr;
}

} // namespace

std::shared_ptr<TxtDocument> TxtDocument::build(const TxtBlockEntry& block, const std::vector<TxtLine>& lines,
                                                const QSet<qint64>& chapterOffsets)
{
    ReaderNode::Children bodyChildren;
    std::vector<std::pair<ReaderNode*, std::vector<quint64>>> pending;
    bool first = true;
    for (const TxtLine& line : lines) {
        ReaderNode::Attributes attributes{{QStringLiteral("id"), QStringLiteral("txt-%1").arg(line.startByte)}};
        // Two cases mark a paragraph as going on from earlier text: the line says so itself, or it
        // is the first line of a block that does.
        if (line.continuesPrevious || (first && block.continuation)) {
            attributes.append({QStringLiteral("data-txt-continuation"), QStringLiteral("true")});
        }
        first = false;
        auto text = ReaderNode::text(line.text);
        // The raw pointer stays good when the node moves into the tree: only its owner changes,
        // not its address.
        pending.emplace_back(text.get(), line.unitBytes);
        ReaderNode::Children children;
        children.push_back(std::move(text));
        // Only an offset equal to the line's first byte makes a heading; one inside the line has
        // no effect.
        const QString tag = chapterOffsets.contains(line.startByte) ? QStringLiteral("h2") : QStringLiteral("p");
        bodyChildren.push_back(ReaderNode::element(tag, std::move(children), {}, std::move(attributes)));
        // The line break becomes a single "\n" whatever its length in the file: a two-byte break
        // at 10 is recorded as {10, 12}. A line without a break has equal ends and gets no such
        // node.
        if (line.contentEnd < line.endByte) {
            auto newline = ReaderNode::text(QStringLiteral("\n"));
            pending.emplace_back(newline.get(), std::vector<quint64>{static_cast<quint64>(line.contentEnd),
                                                                     static_cast<quint64>(line.endByte)});
            bodyChildren.push_back(std::move(newline));
        }
    }
    ReaderNode::Children rootChildren;
    rootChildren.push_back(ReaderNode::element(QStringLiteral("body"), std::move(bodyChildren)));
    auto document = std::make_unique<ReaderDocument>(QStringLiteral("txt/%1").arg(block.startByte),
                                                     ReaderNode::element(QStringLiteral("html"), std::move(rootChildren)));
    std::vector<std::pair<const ReaderNode*, std::vector<quint64>>> textNodes;
    textNodes.reserve(pending.size());
    for (auto& [node, bytes] : pending) {
        textNodes.emplace_back(node, std::move(bytes));
    }
    std::shared_ptr<TxtDocument> built(new TxtDocument(block, std::move(document), std::move(textNodes)));
    auto& owners = registry();
    QMutexLocker lock(&owners.mutex);
    owners.owners[&built->document_->root()] = built;
    return built;
}

TxtDocument::TxtDocument(const TxtBlockEntry& block, std::unique_ptr<ReaderDocument> document,
                         std::vector<std::pair<const ReaderNode*, std::vector<quint64>>> textNodes)
    : block_(block), document_(std::move(document)), textNodes_(std::move(textNodes))
{
    for (size_t i = 0; i < textNodes_.size(); ++i) {
        textIndex_.emplace(textNodes_[i].first, i);
    }
}

TxtDocument::~TxtDocument()
{
    auto& owners = registry();
    QMutexLocker lock(&owners.mutex);
    // Members are destroyed after this body, so the root still exists. Erasing before its memory
    // is freed keeps a new root at the same address from meeting a stale entry.
    owners.owners.erase(&document_->root());
}

ReaderDocumentPtr TxtDocument::document() const
{
    return ReaderDocumentPtr(shared_from_this(), document_.get());
}

const std::vector<quint64>* TxtDocument::nodeBytes(const ReaderNode* node) const
{
    auto it = textIndex_.find(node);
    return it == textIndex_.end() ? nullptr : &textNodes_[it->second].second;
}

TxtLocation TxtDocument::locationAtNodeStart(const ReaderNode* text) const
{
    return locationFor(SourcePoint(text, 0));
}

TxtLocation TxtDocument::locationFor(const SourcePoint& point) const
{
    const ReaderNode* node = point.node();
    if (!document_->contains(node)) {
        throw ArgumentError(QStringLiteral("Foreign TXT source node"));
    }
    if (node->isText()) {
        const auto* bytes = nodeBytes(node);
        if (!bytes) {
            throw ArgumentError(QStringLiteral("Foreign TXT source node"));
        }
        // The offset may equal the text length, as the table has one more entry for the end. Both
        // halves of a surrogate pair carry the same byte: with [10, 10, 14], offset 1 gives (10,
        // 1) and offset 2 gives (14, 0).
        const auto i = static_cast<size_t>(point.offset());
        const bool insidePair = i > 0 && (*bytes)[i - 1] == (*bytes)[i];
        return TxtLocation(static_cast<qint64>((*bytes)[i]), insidePair ? 1 : 0);
    }
    // In an element the offset counts children: the point takes the first text of the child it
    // stands before or, past the last child, the end of the last text. With no text there, it
    // takes the block's start.
    const auto& children = node->children();
    if (point.offset() < static_cast<int>(children.size())) {
        const ReaderNode* child = children[static_cast<size_t>(point.offset())];
        const ReaderNode* text = child->isText() ? child : firstTextBelow(child);
        if (text) {
            return locationAtNodeStart(text);
        }
    } else if (const ReaderNode* text = lastTextBelow(node)) {
        return locationFor(SourcePoint(text, static_cast<int>(text->text().size())));
    }
    return TxtLocation(block_.startByte, 0);
}

SourcePoint TxtDocument::resolve(qint64 byteOffset, qint64 codeUnitOffset, bool nearest) const
{
    if (byteOffset < block_.startByte || byteOffset > block_.endByte) {
        throw FormatError(QStringLiteral("TXT location is outside its block"));
    }
    const auto p = static_cast<quint64>(byteOffset);
    bool invalidOffset = false;
    // Neighbouring nodes can share a byte, and the earlier one wins for code unit 0: with a line
    // ending at 10 and its break at {10, 12}, byte 10 gives the line's end, not the break's start.
    for (const auto& [node, bytes] : textNodes_) {
        if (bytes.front() > p || p > bytes.back()) {
            continue;
        }
        const auto found = std::lower_bound(bytes.begin(), bytes.end(), p);
        const auto i = static_cast<size_t>(found - bytes.begin());
        if (*found == p) {
            // Unit 1 holds only where the next entry repeats the byte. A negative offset would
            // make `target` huge, but the test for 0 or 1 comes first.
            const size_t target = i + static_cast<size_t>(codeUnitOffset);
            if ((codeUnitOffset == 0 || codeUnitOffset == 1) && target < bytes.size() && bytes[target] == p) {
                return SourcePoint(node, static_cast<int>(target));
            }
            // The byte where this node's text ends may start a surrogate pair in the next
            // node: (p, 1) lies there, or txtloc texts written for it never resolve.
            if (i + 1 == bytes.size() && codeUnitOffset == 1) {
                invalidOffset = true;
                continue;
            }
            throw FormatError(QStringLiteral("Invalid TXT code unit offset"));
        }
        if (!nearest) {
            throw FormatError(QStringLiteral("TXT location splits an encoded character"));
        }
        // The search stopped at the first unit after `p`, so the character starts one entry back,
        // or two for a pair: byte 12 in [10, 10, 14] gives i = 2, then 1, then 0. An exact match
        // on the first entry has already returned or thrown, so `i` is at least 1.
        size_t back = i - 1;
        while (back > 0 && bytes[back - 1] == bytes[back]) {
            --back;
        }
        return SourcePoint(node, static_cast<int>(back));
    }
    if (invalidOffset) {
        throw FormatError(QStringLiteral("Invalid TXT code unit offset"));
    }
    // A block without text nodes still has one valid place, its start.
    if (textNodes_.empty() && byteOffset == block_.startByte && codeUnitOffset == 0) {
        return SourcePoint(document_->body(), 0);
    }
    throw FormatError(QStringLiteral("TXT location cannot be resolved"));
}

std::shared_ptr<const TxtDocument> TxtDocument::forPoint(const SourcePoint& point)
{
    const ReaderDocument* owner = ReaderDocument::ownerOf(point.node());
    if (owner) {
        auto& owners = registry();
        QMutexLocker lock(&owners.mutex);
        auto it = owners.owners.find(&owner->root());
        if (it != owners.owners.end()) {
            // Fails when the last owner has gone but the destructor has not yet erased the entry.
            if (auto document = it->second.lock()) {
                return document;
            }
        }
    }
    throw ArgumentError(QStringLiteral("Location is not a TXT document point"));
}

bool TxtDocument::ownsDocument(const ReaderDocument& document)
{
    auto& owners = registry();
    QMutexLocker lock(&owners.mutex);
    auto it = owners.owners.find(&document.root());
    return it != owners.owners.end() && !it->second.expired();
}
