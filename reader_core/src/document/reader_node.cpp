/*
 * Builds, links, walks and frees the nodes of a tree. An element is one block with its child
 * pointers right behind it, and a heap element has its own strings behind those; arena nodes point
 * to strings kept elsewhere. Trees grow from the bottom up: finished children are handed to
 * element(), where makeElement() checks them and adopt() sets their links and positions. Sibling
 * steps, iteration and the climb to the top all use those links, and one operator delete takes a
 * whole tree apart.
 */
#include "reader_core/src/document/reader_node.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_node_arena.h"
#include "reader_core/src/document/reader_node_count.h"

#include <atomic>
#include <limits>

// Cuts after the last colon, so "a:b:c" gives "c". The result is a view into the given name, which
// must outlive it.
QStringView localNameOf(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

ReaderNodeRange::Iterator::Iterator(const ReaderNode* current, const ReaderNode* top, const QString* localName)
    : current_(current), top_(top), localName_(localName)
{
    // The first node may not match the wanted name, so the iterator moves to one that does before
    // it is first read.
    skipUnwanted();
}

ReaderNodeRange::Iterator& ReaderNodeRange::Iterator::operator++()
{
    step();
    skipUnwanted();
    return *this;
}

void ReaderNodeRange::Iterator::step()
{
    // Pre-order step without recursion: down to the first child, else to the next sibling
    // of the nearest ancestor below the top that has one.
    if (const ReaderNode* child = current_->firstChild()) {
        current_ = child;
    } else {
        const ReaderNode* node = current_;
        current_ = nullptr;
        // Stopping at the top keeps the walk out of the top's own siblings. When no ancestor below
        // it has a next sibling, current_ stays null, which marks the end.
        while (node && node != top_) {
            if (const ReaderNode* sibling = node->nextSibling()) {
                current_ = sibling;
                break;
            }
            node = node->parent();
        }
    }
}

void ReaderNodeRange::Iterator::skipUnwanted()
{
    if (!localName_) {
        return;
    }
    while (current_ && !(current_->isElement() && current_->localName() == *localName_)) {
        step();
    }
}

ReaderNodeRange::Iterator ReaderNodeRange::begin() const
{
    // The iterator points to the name held in the range, so the range must outlive its iterators.
    return Iterator(top_->firstChild(), top_, localName_ ? &*localName_ : nullptr);
}

const ReaderNode* ReaderNodeRange::first() const
{
    const Iterator it = begin();
    return it == end() ? nullptr : *it;
}

namespace detail {

const QString& emptyNodeString()
{
    static const QString empty;
    return empty;
}

const ReaderNode::Attributes& emptyNodeAttributes()
{
    static const ReaderNode::Attributes empty;
    return empty;
}

} // namespace detail

// Only heap elements carry these. They sit behind the last child pointer, where operator delete
// finds them again through count_.
struct ReaderNode::OwnedFields {
    QString name;
    QString namespaceUri;
    Attributes attributes;
};

namespace {

std::atomic<quint64> readerNodeCount{0};

// Memory of the node's own size plus what follows it, from the arena or the heap, so each
// kind costs only what it holds.
void* allocateNode(detail::ReaderNodeArena* arena, size_t size)
{
    // Relaxed order is enough, as the counter guards no other data. It counts nodes made and does
    // not go down when they are freed.
    readerNodeCount.fetch_add(1, std::memory_order_relaxed);
    return arena ? arena->allocate(size) : ::operator new(size);
}

} // namespace

quint64 detail::readerNodesMade()
{
    return readerNodeCount.load(std::memory_order_relaxed);
}

// Packs the pointer and the flags into one word. The text and arena flags survive a new link,
// while the document flag is set afresh, so it always fits the new target.
void ReaderNode::setLink(const void* target, bool isDocument)
{
    link_ = reinterpret_cast<std::uintptr_t>(target) | (link_ & (kTextFlag | kArenaFlag))
            | (isDocument ? kDocumentFlag : 0);
}

ReaderNode::Element* ReaderNode::makeElement(detail::ReaderNodeArena* arena,
                                             std::span<const std::unique_ptr<ReaderNode>> children, size_t extra)
{
    // All children are checked before anything is allocated or linked, so a throw leaves them
    // unattached and still with the caller.
    for (const auto& child : children) {
        if (!child || child->attached()) {
            throw ArgumentError(QStringLiteral("A source node cannot have multiple parents"));
        }
    }
    if (children.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        throw ArgumentError(QStringLiteral("Too many children for one source node"));
    }
    // The child list starts right at the end of Element and the owned fields right after the list,
    // with no padding, so these sizes and alignments must fit. The last check keeps the low bits
    // of node addresses free for flags.
    static_assert(sizeof(Element) % alignof(const ReaderNode*) == 0);
    static_assert(alignof(OwnedFields) <= alignof(const ReaderNode*));
    static_assert(alignof(ReaderNode) > kFlagMask);
    const size_t size = sizeof(Element) + children.size() * sizeof(const ReaderNode*) + extra;
    auto* node = ::new (allocateNode(arena, size)) Element();
    if (arena) {
        node->link_ |= kArenaFlag;
    }
    return node;
}

// Takes over the children and numbers them as EPUB CFI does, elements even and the text between
// them odd. A text's count_ holds its offset within a run of adjacent texts. For the children
// "ab", "cde", an element and "f", cfiIndex_ becomes 1, 1, 2, 3 and the texts get the offsets 0, 2
// and 0.
void ReaderNode::adopt(Element& node, std::span<std::unique_ptr<ReaderNode>> children)
{
    const ReaderNode** list = node.childList();
    int elementsSeen = 0;
    int chunkLength = 0;
    for (auto& owned : children) {
        ReaderNode* child = owned.release();
        child->setLink(&node, false);
        child->indexInParent_ = node.count_;
        if (child->isElement()) {
            ++elementsSeen;
            child->cfiIndex_ = 2 * elementsSeen;
            chunkLength = 0;
        } else {
            child->cfiIndex_ = 2 * elementsSeen + 1;
            child->count_ = chunkLength;
            chunkLength += static_cast<int>(child->text().size());
        }
        list[node.count_++] = child;
    }
}

std::unique_ptr<ReaderNode> ReaderNode::element(QString name, Children children, QString namespaceUri,
                                                Attributes attributes)
{
    // The fields live behind the child list, in the element's own block.
    Element* node = makeElement(nullptr, children, sizeof(OwnedFields));
    std::unique_ptr<ReaderNode> owner(node);
    adopt(*node, children);
    // This must follow adopt(): count_ reaches the full number of children there, and an address
    // worked out earlier would lie inside the child list.
    auto* owned = ::new (static_cast<void*>(node->childList() + node->count_))
        OwnedFields{std::move(name), std::move(namespaceUri), std::move(attributes)};
    node->name = &owned->name;
    node->namespaceUri = &owned->namespaceUri;
    node->attributes = &owned->attributes;
    return owner;
}

std::unique_ptr<ReaderNode> ReaderNode::element(detail::ReaderNodeArena& arena, const QString* name, Children children,
                                                const QString* namespaceUri, const Attributes* attributes)
{
    return element(arena, name, std::span(children), namespaceUri, attributes);
}

std::unique_ptr<ReaderNode> ReaderNode::element(detail::ReaderNodeArena& arena, const QString* name,
                                                std::span<std::unique_ptr<ReaderNode>> children,
                                                const QString* namespaceUri, const Attributes* attributes)
{
    Element* node = makeElement(&arena, children, 0);
    std::unique_ptr<ReaderNode> owner(node);
    // The strings and attributes are not copied, only pointed to, so they must live as long as the
    // node. A missing name or namespace points to a shared empty string.
    node->name = name ? name : &detail::emptyNodeString();
    node->namespaceUri = namespaceUri ? namespaceUri : &detail::emptyNodeString();
    node->attributes = attributes;
    adopt(*node, children);
    return owner;
}

std::unique_ptr<ReaderNode> ReaderNode::text(QString text)
{
    return std::unique_ptr<ReaderNode>(::new (allocateNode(nullptr, sizeof(Text))) Text(std::move(text)));
}

std::unique_ptr<ReaderNode> ReaderNode::text(detail::ReaderNodeArena& arena, QString text)
{
    std::unique_ptr<ReaderNode> node(::new (allocateNode(&arena, sizeof(Text))) Text(std::move(text)));
    // The flag tells operator delete to leave the memory to the arena; without it the block would
    // be handed to the heap.
    node->link_ |= kArenaFlag;
    return node;
}

// A destroying delete: no destructor runs by itself, so each is called here. The pending list
// replaces recursion, so a very deep tree cannot exhaust the stack. Parents go before their
// children, so a node's destructor must not look at its parent.
void ReaderNode::operator delete(ReaderNode* top, std::destroying_delete_t)
{
    std::vector<ReaderNode*> pending{top};
    while (!pending.empty()) {
        ReaderNode* node = pending.back();
        pending.pop_back();
        const bool inArena = node->inArena();
        if (node->isElement()) {
            auto* element = static_cast<Element*>(node);
            // The child pointers lie in the element's own block, so they are saved before that
            // block goes.
            for (const ReaderNode* child : element->children()) {
                pending.push_back(const_cast<ReaderNode*>(child));
            }
            if (!inArena) {
                reinterpret_cast<OwnedFields*>(element->childList() + element->count_)->~OwnedFields();
            }
            element->~Element();
        } else {
            // Destructors run for arena nodes as well, since a text holds a QString whose data is
            // not part of the node's block.
            static_cast<Text*>(node)->~Text();
        }
        if (!inArena) {
            ::operator delete(node);
        }
    }
}

QStringView ReaderNode::localName() const
{
    return localNameOf(name());
}

// Compares the full name, prefix included, and takes the first match. An attribute with an empty
// value gives an empty string, a missing one gives nullopt.
std::optional<QString> ReaderNode::attribute(QStringView name) const
{
    for (const auto& [key, value] : attributes()) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Resolves the prefix by hand. For "epub:type" the local name is "type", and the climb from this
// node upwards looks for "xmlns:epub". Attributes without a prefix are passed over, as in XML they
// belong to no namespace.
std::optional<QString> ReaderNode::attributeInNamespace(QStringView namespaceUri, QStringView localName) const
{
    for (const auto& [key, value] : attributes()) {
        const qsizetype colon = key.indexOf(QLatin1Char(':'));
        if (colon < 0 || QStringView(key).mid(colon + 1) != localName) {
            continue;
        }
        const QString declaration = QStringLiteral("xmlns:") + key.left(colon);
        for (const ReaderNode* node = this; node; node = node->parent()) {
            if (const auto bound = node->attribute(declaration)) {
                if (*bound == namespaceUri) {
                    return value;
                }
                // The nearest declaration decides, even when it binds another namespace, because
                // it hides outer ones for the same prefix.
                break;
            }
        }
    }
    return std::nullopt;
}

// Joins the texts in document order with nothing between them, so two paragraphs "a" and "b" give
// "ab".
QString ReaderNode::textContent() const
{
    if (isText()) {
        return text();
    }
    QString result;
    for (const ReaderNode* node : descendants()) {
        if (node->isText()) {
            result += node->text();
        }
    }
    return result;
}

QList<const ReaderNode*> ReaderNode::elements() const
{
    QList<const ReaderNode*> result;
    for (const ReaderNode* child : children()) {
        if (child->isElement()) {
            result.append(child);
        }
    }
    return result;
}

const ReaderNode* ReaderNode::firstElement(QStringView localName) const
{
    for (const ReaderNode* child : children()) {
        if (child->isElement() && child->localName() == localName) {
            return child;
        }
    }
    return nullptr;
}

const ReaderNode* ReaderNode::nextSibling() const
{
    const ReaderNode* up = parent();
    if (!up) {
        return nullptr;
    }
    // The position stored by adopt() spares a search through the parent's children, which keeps
    // iteration cheap in wide elements.
    const int next = indexInParent_ + 1;
    return next < up->childCount() ? up->child(next) : nullptr;
}

// Climbs one parent at a time, so the cost grows with depth. A node without a parent is its own
// top.
const ReaderNode* ReaderNode::topNode() const
{
    const ReaderNode* node = this;
    while (const ReaderNode* up = node->parent()) {
        node = up;
    }
    return node;
}

// Follows last children down to the final node of the subtree in document order. A node without
// children returns itself.
const ReaderNode* ReaderNode::lastDescendantOrSelf() const
{
    const ReaderNode* node = this;
    while (const ReaderNode* last = node->lastChild()) {
        node = last;
    }
    return node;
}
