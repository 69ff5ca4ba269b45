#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>

#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

class ReaderDocument;
class ReaderNode;

namespace detail {
class ReaderNodeArena;
}

enum class ReaderNodeKind : std::uint8_t { element, text };

// A lazy pre-order walk below one node (the node itself excluded), optionally keeping only
// elements of one local name. Stops costing anything as soon as the caller stops.
class ReaderNodeRange {
public:
    class Iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = const ReaderNode*;
        using difference_type = std::ptrdiff_t;
        using pointer = const ReaderNode* const*;
        using reference = const ReaderNode* const&;

        Iterator() = default;
        Iterator(const ReaderNode* current, const ReaderNode* top, const QString* localName);
        reference operator*() const { return current_; }
        Iterator& operator++();
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const Iterator& other) const { return current_ == other.current_; }

    private:
        void step();
        void skipUnwanted();
        const ReaderNode* current_ = nullptr;
        const ReaderNode* top_ = nullptr;
        const QString* localName_ = nullptr;
    };

    ReaderNodeRange(const ReaderNode* top, std::optional<QString> localName = std::nullopt)
        : top_(top), localName_(std::move(localName))
    {
    }
    Iterator begin() const;
    Iterator end() const { return {}; }
    // The first node of the walk, or none.
    const ReaderNode* first() const;

private:
    const ReaderNode* top_;
    std::optional<QString> localName_;
};

// One element or text node of a section's document tree. Built bottom-up and immutable
// afterwards, apart from the links and numbers that its parent and its document set once.
// A parent owns its children; the document owns its root, so a node lives as long as the
// tree it is part of.
//
// A large section has hundreds of thousands of nodes, so a node is as small as it can be:
// a text node holds only its text, an element only pointers to its name, namespace and
// attributes, and its children (the child list in the element's own block). The kind and
// two flags ride in the low bits of the link, which points either to the parent or, for a
// document's root, to its document. Parsers take the memory from the document's arena
// instead of one heap block per node, share one copy of each name and of each repeated
// attribute list, and take text from shared character buffers.
class ReaderNode {
public:
    using Attributes = QList<std::pair<QString, QString>>;
    using Children = std::vector<std::unique_ptr<ReaderNode>>;

    // Takes the children, sets their parent and numbers them for CFI steps: element
    // children get 2, 4, 6 ..., the text nodes between them share the odd number between
    // and run their offsets on across that chunk.
    static std::unique_ptr<ReaderNode> element(QString name, Children children, QString namespaceUri = {},
                                               Attributes attributes = {});
    static std::unique_ptr<ReaderNode> text(QString text);
    // The same with the node's memory taken from an arena that outlives it; the name and
    // namespace come from its intern(), the attributes from its storeAttributes() (or none).
    static std::unique_ptr<ReaderNode> element(detail::ReaderNodeArena& arena, const QString* name, Children children,
                                               const QString* namespaceUri, const Attributes* attributes);
    // The same taking the children out of a caller's buffer, which keeps the emptied slots:
    // a parser collects every open element's children in one buffer.
    static std::unique_ptr<ReaderNode> element(detail::ReaderNodeArena& arena, const QString* name,
                                               std::span<std::unique_ptr<ReaderNode>> children,
                                               const QString* namespaceUri, const Attributes* attributes);
    static std::unique_ptr<ReaderNode> text(detail::ReaderNodeArena& arena, QString text);

    ReaderNode(const ReaderNode&) = delete;
    ReaderNode& operator=(const ReaderNode&) = delete;
    // Frees the whole subtree from a work list, never by recursion: deep trees from hostile
    // books must not exhaust the stack.
    void operator delete(ReaderNode* node, std::destroying_delete_t);
    ~ReaderNode() = default;

    ReaderNodeKind kind() const { return (link_ & kTextFlag) ? ReaderNodeKind::text : ReaderNodeKind::element; }
    bool isElement() const { return !(link_ & kTextFlag); }
    bool isText() const { return link_ & kTextFlag; }
    // As the parser reports it: the qualified name from XML, the local name from HTML.
    const QString& name() const;
    // The name after its last ":".
    QStringView localName() const;
    const QString& namespaceUri() const;
    const Attributes& attributes() const;
    const QString& text() const;
    std::span<const ReaderNode* const> children() const;
    int childCount() const { return isElement() ? count_ : 0; }
    const ReaderNode* child(int index) const { return children()[static_cast<size_t>(index)]; }

    const ReaderNode* parent() const
    {
        return (link_ & kDocumentFlag) ? nullptr : reinterpret_cast<const ReaderNode*>(link_ & ~kFlagMask);
    }
    const ReaderDocument* document() const
    {
        return (link_ & kDocumentFlag) ? reinterpret_cast<const ReaderDocument*>(link_ & ~kFlagMask) : nullptr;
    }
    int documentIndex() const { return documentIndex_; }
    int cfiIndex() const { return cfiIndex_; }
    int textChunkOffset() const { return isText() ? count_ : 0; }
    // Position among the parent's children; 0 for a root.
    int indexInParent() const { return indexInParent_; }
    // The largest offset a point in this node may have.
    int maxOffset() const { return isText() ? static_cast<int>(text().size()) : childCount(); }

    std::optional<QString> attribute(QStringView name) const;
    // An attribute by namespace URI and local name, whatever prefix the book bound.
    std::optional<QString> attributeInNamespace(QStringView namespaceUri, QStringView localName) const;
    QString textContent() const;
    ReaderNodeRange descendants() const { return ReaderNodeRange(this); }
    QList<const ReaderNode*> elements() const;
    ReaderNodeRange elementsNamed(const QString& localName) const { return ReaderNodeRange(this, localName); }
    const ReaderNode* firstElement(QStringView localName) const;

    const ReaderNode* firstChild() const { return children().empty() ? nullptr : children().front(); }
    const ReaderNode* lastChild() const { return children().empty() ? nullptr : children().back(); }
    const ReaderNode* nextSibling() const;
    // The top of the tree this node is part of (itself for a root).
    const ReaderNode* topNode() const;
    // The last node of this node's subtree in document order.
    const ReaderNode* lastDescendantOrSelf() const;

private:
    friend class ReaderDocument;
    struct Element;
    struct Text;
    struct OwnedFields;
    static constexpr std::uintptr_t kTextFlag = 1;
    static constexpr std::uintptr_t kDocumentFlag = 2;
    static constexpr std::uintptr_t kArenaFlag = 4;
    static constexpr std::uintptr_t kFlagMask = 7;

    explicit ReaderNode(ReaderNodeKind kind) : link_(kind == ReaderNodeKind::text ? kTextFlag : 0) {}
    bool attached() const { return (link_ & ~kFlagMask) != 0; }
    bool inArena() const { return link_ & kArenaFlag; }
    void setLink(const void* target, bool isDocument);
    const Element& asElement() const;
    const Text& asText() const;
    static Element* makeElement(detail::ReaderNodeArena* arena, std::span<const std::unique_ptr<ReaderNode>> children,
                                size_t extra);
    static void adopt(Element& node, std::span<std::unique_ptr<ReaderNode>> children);

    // The parent or document with the kind and flags in its low bits (both are aligned to
    // at least 8 bytes).
    std::uintptr_t link_;
    int documentIndex_ = -1;
    int cfiIndex_ = 0;
    int indexInParent_ = 0;
    // An element's child count, a text node's offset in its chunk.
    int count_ = 0;
};

struct ReaderNode::Element : ReaderNode {
    Element() : ReaderNode(ReaderNodeKind::element) {}
    const QString* name = nullptr;
    const QString* namespaceUri = nullptr;
    // None for an element without attributes.
    const Attributes* attributes = nullptr;
    // The child list follows the element in its block.
    const ReaderNode** childList() { return reinterpret_cast<const ReaderNode**>(this + 1); }
    const ReaderNode* const* childList() const { return reinterpret_cast<const ReaderNode* const*>(this + 1); }
};

struct ReaderNode::Text : ReaderNode {
    explicit Text(QString value) : ReaderNode(ReaderNodeKind::text), text(std::move(value)) {}
    QString text;
};

inline const ReaderNode::Element& ReaderNode::asElement() const
{
    return static_cast<const Element&>(*this);
}

inline const ReaderNode::Text& ReaderNode::asText() const
{
    return static_cast<const Text&>(*this);
}

namespace detail {
// What a node of the other kind answers: no name, no text, no attributes, no children.
const QString& emptyNodeString();
const ReaderNode::Attributes& emptyNodeAttributes();
} // namespace detail

inline const QString& ReaderNode::name() const
{
    return isElement() ? *asElement().name : detail::emptyNodeString();
}

inline const QString& ReaderNode::namespaceUri() const
{
    return isElement() ? *asElement().namespaceUri : detail::emptyNodeString();
}

inline const ReaderNode::Attributes& ReaderNode::attributes() const
{
    return isElement() && asElement().attributes ? *asElement().attributes : detail::emptyNodeAttributes();
}

inline const QString& ReaderNode::text() const
{
    return isText() ? asText().text : detail::emptyNodeString();
}

inline std::span<const ReaderNode* const> ReaderNode::children() const
{
    if (!isElement()) {
        return {};
    }
    return {asElement().childList(), static_cast<size_t>(count_)};
}

// The part of a name after its last ":".
QStringView localNameOf(QStringView name);
