#include "reader_core/src/document/reader_node.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_node_arena.h"

#include <limits>

QStringView localNameOf(QStringView name)
{
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

ReaderNodeRange::Iterator::Iterator(const ReaderNode* current, const ReaderNode* top, const QString* localName)
    : current_(current), top_(top), localName_(localName)
{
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

namespace {

// Placement into memory of the node's own size (plus what follows it), from the arena or
// the heap, so each kind costs only what it holds.
template <typename T, typename... Args>
T* allocateNode(detail::ReaderNodeArena* arena, size_t extra, Args&&... args)
{
    void* memory = arena ? arena->allocate(sizeof(T) + extra) : ::operator new(sizeof(T) + extra);
    try {
        return ::new (memory) T(std::forward<Args>(args)...);
    } catch (...) {
        if (!arena) {
            ::operator delete(memory);
        }
        throw;
    }
}

} // namespace

std::unique_ptr<ReaderNode> ReaderNode::element(QString name, Children children, QString namespaceUri,
                                                Attributes attributes)
{
    return makeElement(nullptr, std::move(name), std::move(children), std::move(namespaceUri), std::move(attributes));
}

std::unique_ptr<ReaderNode> ReaderNode::element(detail::ReaderNodeArena& arena, QString name, Children children,
                                                QString namespaceUri, Attributes attributes)
{
    return makeElement(&arena, std::move(name), std::move(children), std::move(namespaceUri), std::move(attributes));
}

std::unique_ptr<ReaderNode> ReaderNode::makeElement(detail::ReaderNodeArena* arena, QString name, Children children,
                                                    QString namespaceUri, Attributes attributes)
{
    for (const auto& child : children) {
        if (!child || child->attached()) {
            throw ArgumentError(QStringLiteral("A source node cannot have multiple parents"));
        }
    }
    if (children.size() > static_cast<size_t>(std::numeric_limits<int>::max())) {
        throw ArgumentError(QStringLiteral("Too many children for one source node"));
    }
    static_assert(sizeof(Element) % alignof(const ReaderNode*) == 0);
    std::unique_ptr<ReaderNode> owner(allocateNode<Element>(arena, children.size() * sizeof(const ReaderNode*)));
    auto& node = static_cast<Element&>(*owner);
    node.inArena_ = arena != nullptr;
    node.name = std::move(name);
    node.namespaceUri = std::move(namespaceUri);
    node.attributes = std::move(attributes);
    const ReaderNode** list = node.childList();
    int elementsSeen = 0;
    int chunkLength = 0;
    for (auto& owned : children) {
        ReaderNode* child = owned.release();
        child->link_ = &node;
        child->indexInParent_ = node.childCount_;
        if (child->isElement()) {
            ++elementsSeen;
            child->cfiIndex_ = 2 * elementsSeen;
            chunkLength = 0;
        } else {
            child->cfiIndex_ = 2 * elementsSeen + 1;
            child->textChunkOffset_ = chunkLength;
            chunkLength += static_cast<int>(child->text().size());
        }
        list[node.childCount_++] = child;
    }
    return owner;
}

std::unique_ptr<ReaderNode> ReaderNode::text(QString text)
{
    return std::unique_ptr<ReaderNode>(allocateNode<Text>(nullptr, 0, std::move(text)));
}

std::unique_ptr<ReaderNode> ReaderNode::text(detail::ReaderNodeArena& arena, QString text)
{
    std::unique_ptr<ReaderNode> node(allocateNode<Text>(&arena, 0, std::move(text)));
    node->inArena_ = true;
    return node;
}

void ReaderNode::operator delete(ReaderNode* top, std::destroying_delete_t)
{
    std::vector<ReaderNode*> pending{top};
    while (!pending.empty()) {
        ReaderNode* node = pending.back();
        pending.pop_back();
        if (node->isElement()) {
            auto* element = static_cast<Element*>(node);
            for (const ReaderNode* child : element->children()) {
                pending.push_back(const_cast<ReaderNode*>(child));
            }
            const bool inArena = element->inArena_;
            element->~Element();
            if (!inArena) {
                ::operator delete(element);
            }
        } else {
            auto* text = static_cast<Text*>(node);
            const bool inArena = text->inArena_;
            text->~Text();
            if (!inArena) {
                ::operator delete(text);
            }
        }
    }
}

QStringView ReaderNode::localName() const
{
    return localNameOf(name());
}

std::optional<QString> ReaderNode::attribute(QStringView name) const
{
    for (const auto& [key, value] : attributes()) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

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
                break;
            }
        }
    }
    return std::nullopt;
}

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
    const int next = indexInParent_ + 1;
    return next < up->childCount() ? up->child(next) : nullptr;
}

const ReaderNode* ReaderNode::topNode() const
{
    const ReaderNode* node = this;
    while (const ReaderNode* up = node->parent()) {
        node = up;
    }
    return node;
}

const ReaderNode* ReaderNode::lastDescendantOrSelf() const
{
    const ReaderNode* node = this;
    while (const ReaderNode* last = node->lastChild()) {
        node = last;
    }
    return node;
}
