#include "reader_core/src/document/reader_node.h"

#include "platform/tarvo_error.h"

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

std::unique_ptr<ReaderNode> ReaderNode::element(QString name, Children children, QString namespaceUri,
                                                Attributes attributes)
{
    for (const auto& child : children) {
        if (!child || child->parent_ || child->document_) {
            throw ArgumentError(QStringLiteral("A source node cannot have multiple parents"));
        }
    }
    std::unique_ptr<ReaderNode> node(new ReaderNode(ReaderNodeKind::element));
    node->name_ = std::move(name);
    node->namespaceUri_ = std::move(namespaceUri);
    node->attributes_ = std::move(attributes);
    node->children_.reserve(children.size());
    int elementsSeen = 0;
    int chunkLength = 0;
    for (auto& owned : children) {
        ReaderNode* child = owned.release();
        child->parent_ = node.get();
        child->indexInParent_ = static_cast<int>(node->children_.size());
        if (child->isElement()) {
            ++elementsSeen;
            child->cfiIndex_ = 2 * elementsSeen;
            chunkLength = 0;
        } else {
            child->cfiIndex_ = 2 * elementsSeen + 1;
            child->textChunkOffset_ = chunkLength;
            chunkLength += static_cast<int>(child->text_.size());
        }
        node->children_.push_back(child);
    }
    return node;
}

std::unique_ptr<ReaderNode> ReaderNode::text(QString text)
{
    std::unique_ptr<ReaderNode> node(new ReaderNode(ReaderNodeKind::text));
    node->text_ = std::move(text);
    return node;
}

ReaderNode::~ReaderNode()
{
    // Deep trees from hostile books must not exhaust the stack: children are freed from a
    // work list instead of by recursion.
    std::vector<const ReaderNode*> pending = std::move(children_);
    children_.clear();
    while (!pending.empty()) {
        const ReaderNode* node = pending.back();
        pending.pop_back();
        auto* owned = const_cast<ReaderNode*>(node);
        for (const ReaderNode* child : owned->children_) {
            pending.push_back(child);
        }
        owned->children_.clear();
        delete owned;
    }
}

QStringView ReaderNode::localName() const
{
    return localNameOf(name_);
}

std::optional<QString> ReaderNode::attribute(QStringView name) const
{
    for (const auto& [key, value] : attributes_) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<QString> ReaderNode::attributeInNamespace(QStringView namespaceUri, QStringView localName) const
{
    for (const auto& [key, value] : attributes_) {
        const qsizetype colon = key.indexOf(QLatin1Char(':'));
        if (colon < 0 || QStringView(key).mid(colon + 1) != localName) {
            continue;
        }
        const QString declaration = QStringLiteral("xmlns:") + key.left(colon);
        for (const ReaderNode* node = this; node; node = node->parent_) {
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
        return text_;
    }
    QString result;
    for (const ReaderNode* node : descendants()) {
        if (node->isText()) {
            result += node->text_;
        }
    }
    return result;
}

QList<const ReaderNode*> ReaderNode::elements() const
{
    QList<const ReaderNode*> result;
    for (const ReaderNode* child : children_) {
        if (child->isElement()) {
            result.append(child);
        }
    }
    return result;
}

const ReaderNode* ReaderNode::firstElement(QStringView localName) const
{
    for (const ReaderNode* child : children_) {
        if (child->isElement() && child->localName() == localName) {
            return child;
        }
    }
    return nullptr;
}

const ReaderNode* ReaderNode::nextSibling() const
{
    if (!parent_) {
        return nullptr;
    }
    const int next = indexInParent_ + 1;
    return next < parent_->childCount() ? parent_->child(next) : nullptr;
}

const ReaderNode* ReaderNode::topNode() const
{
    const ReaderNode* node = this;
    while (node->parent_) {
        node = node->parent_;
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
