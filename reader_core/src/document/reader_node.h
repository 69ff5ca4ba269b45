#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class ReaderDocument;
class ReaderNode;

enum class ReaderNodeKind { element, text };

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

    ReaderNode(const ReaderNode&) = delete;
    ReaderNode& operator=(const ReaderNode&) = delete;
    ~ReaderNode();

    ReaderNodeKind kind() const { return kind_; }
    bool isElement() const { return kind_ == ReaderNodeKind::element; }
    bool isText() const { return kind_ == ReaderNodeKind::text; }
    // As the parser reports it: the qualified name from XML, the local name from HTML.
    const QString& name() const { return name_; }
    // The name after its last ":".
    QStringView localName() const;
    const QString& namespaceUri() const { return namespaceUri_; }
    const Attributes& attributes() const { return attributes_; }
    const QString& text() const { return text_; }
    const std::vector<const ReaderNode*>& children() const { return children_; }
    int childCount() const { return static_cast<int>(children_.size()); }
    const ReaderNode* child(int index) const { return children_[static_cast<size_t>(index)]; }

    const ReaderNode* parent() const { return parent_; }
    const ReaderDocument* document() const { return document_; }
    int documentIndex() const { return documentIndex_; }
    int cfiIndex() const { return cfiIndex_; }
    int textChunkOffset() const { return textChunkOffset_; }
    // Position among the parent's children; 0 for a root.
    int indexInParent() const { return indexInParent_; }
    // The largest offset a point in this node may have.
    int maxOffset() const { return isText() ? static_cast<int>(text_.size()) : childCount(); }

    std::optional<QString> attribute(QStringView name) const;
    // An attribute by namespace URI and local name, whatever prefix the book bound.
    std::optional<QString> attributeInNamespace(QStringView namespaceUri, QStringView localName) const;
    QString textContent() const;
    ReaderNodeRange descendants() const { return ReaderNodeRange(this); }
    QList<const ReaderNode*> elements() const;
    ReaderNodeRange elementsNamed(const QString& localName) const { return ReaderNodeRange(this, localName); }
    const ReaderNode* firstElement(QStringView localName) const;

    const ReaderNode* firstChild() const { return children_.empty() ? nullptr : children_.front(); }
    const ReaderNode* lastChild() const { return children_.empty() ? nullptr : children_.back(); }
    const ReaderNode* nextSibling() const;
    // The top of the tree this node is part of (itself for a root).
    const ReaderNode* topNode() const;
    // The last node of this node's subtree in document order.
    const ReaderNode* lastDescendantOrSelf() const;

private:
    friend class ReaderDocument;
    explicit ReaderNode(ReaderNodeKind kind) : kind_(kind) {}

    ReaderNodeKind kind_;
    QString name_;
    QString namespaceUri_;
    Attributes attributes_;
    QString text_;
    std::vector<const ReaderNode*> children_;
    const ReaderNode* parent_ = nullptr;
    const ReaderDocument* document_ = nullptr;
    int documentIndex_ = -1;
    int cfiIndex_ = 0;
    int textChunkOffset_ = 0;
    int indexInParent_ = 0;
};

// The part of a name after its last ":".
QStringView localNameOf(QStringView name);
