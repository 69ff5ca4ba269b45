#include "reader_core/src/document/reader_node_arena.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace detail {

namespace {

constexpr std::size_t kBlockBytes = 256 * 1024;
constexpr qsizetype kTextBufferChars = 128 * 1024;
constexpr std::size_t kAlignment = alignof(void*);

} // namespace

QString sharedSlice(const QString& owner, const char16_t* data, qsizetype size)
{
    QTypedArrayData<char16_t>* header = const_cast<QString&>(owner).data_ptr().d_ptr();
    header->ref();
    return QString(QString::DataPointer(header, const_cast<char16_t*>(data), size));
}

void* ReaderNodeArena::allocate(std::size_t size)
{
    if (size > SIZE_MAX - kAlignment) {
        throw std::bad_alloc();
    }
    size = (size + kAlignment - 1) / kAlignment * kAlignment;
    // A large node (an element with many children) gets a block of its own, so it never
    // wastes the rest of the current one.
    if (size > kBlockBytes / 4) {
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
        return blocks_.back().get();
    }
    if (size > left_) {
        // Small documents (a container, a footnote) stay small: blocks grow with the tree.
        const std::size_t block = std::max(size, nextBlockBytes_);
        nextBlockBytes_ = std::min(nextBlockBytes_ * 2, kBlockBytes);
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block));
        next_ = blocks_.back().get();
        left_ = block;
    }
    void* memory = next_;
    next_ += size;
    left_ -= size;
    return memory;
}

QString ReaderNodeArena::storeText(QStringView text)
{
    if (text.isEmpty()) {
        return QString();
    }
    const qsizetype needed = text.size() + 1;
    const auto copyInto = [&text](char16_t* target) {
        std::memcpy(target, text.utf16(), static_cast<std::size_t>(text.size()) * sizeof(char16_t));
        target[text.size()] = u'\0';
    };
    if (needed > kTextBufferChars / 4) {
        QString own(text.size(), Qt::Uninitialized);
        copyInto(reinterpret_cast<char16_t*>(own.data()));
        return own;
    }
    if (needed > textLeft_) {
        // data() while the buffer is ours alone: later slices share it and never detach it,
        // because the arena writes only past every slice it has handed out.
        const qsizetype size = std::max(needed, nextTextBufferChars_);
        nextTextBufferChars_ = std::min(nextTextBufferChars_ * 2, kTextBufferChars);
        textBuffer_ = QString(size, Qt::Uninitialized);
        textNext_ = reinterpret_cast<char16_t*>(textBuffer_.data());
        textLeft_ = size;
    }
    copyInto(textNext_);
    QString slice = sharedSlice(textBuffer_, textNext_, text.size());
    textNext_ += needed;
    textLeft_ -= needed;
    return slice;
}

} // namespace detail

namespace detail {

const QString& ReaderNodeArena::intern(QStringView text)
{
    if (const auto it = stringIndex_.constFind(text); it != stringIndex_.constEnd()) {
        return **it;
    }
    const QString& stored = strings_.emplace_back(text.toString());
    stringIndex_.insert(QStringView(stored), &stored);
    return stored;
}

const ReaderNode::Attributes* ReaderNodeArena::storeAttributes(const ReaderNode::Attributes& attributes)
{
    if (attributes.isEmpty()) {
        return nullptr;
    }
    if (const auto it = attributeIndex_.constFind(attributes); it != attributeIndex_.constEnd()) {
        return *it;
    }
    ReaderNode::Attributes& stored = attributeLists_.emplace_back();
    stored.reserve(attributes.size());
    for (const auto& [name, value] : attributes) {
        stored.append({intern(name), value.isEmpty() ? value : storeText(value)});
    }
    // The key shares the stored list's data.
    attributeIndex_.insert(stored, &stored);
    return &stored;
}

void ReaderNodeArena::finish()
{
    stringIndex_ = {};
    attributeIndex_ = {};
}

} // namespace detail
