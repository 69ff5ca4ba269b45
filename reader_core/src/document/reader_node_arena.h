#pragma once

#include "reader_core/src/document/reader_node.h"

#include <QHash>
#include <QString>
#include <QStringView>

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace detail {

// A string of `size` characters at `data`, which lies in the buffer `owner` holds, sharing
// that buffer's reference count. The buffer must hold a '\0' after them, as any QString's
// characters are followed by one, and nothing may write there while slices are out.
QString sharedSlice(const QString& owner, const char16_t* data, qsizetype size);

// The memory of one parsed tree. A large section has hundreds of thousands of small nodes
// and strings; one heap block each costs more in headers and rounding than the nodes hold.
// Nodes are bump-allocated from large blocks, and text shares large character buffers:
// each stored text is a QString that points into a buffer and counts a reference on it, so
// a copy taken by a caller stays valid after the tree is gone. Names and attribute lists
// repeat thousands of times in a book: one copy of each serves every node.
//
// Must outlive every node allocated from it (the document declares it before its root).
class ReaderNodeArena {
public:
    ReaderNodeArena() = default;
    ReaderNodeArena(const ReaderNodeArena&) = delete;
    ReaderNodeArena& operator=(const ReaderNodeArena&) = delete;

    // Memory for one node, aligned for pointers; freed only with the arena.
    void* allocate(std::size_t size);
    // A string with these characters, followed by a '\0' like any QString's.
    QString storeText(QStringView text);
    // The one copy of a string, valid as long as the arena.
    const QString& intern(QStringView text);
    // The one copy of an attribute list, its values in the shared buffers; none when empty.
    const ReaderNode::Attributes* storeAttributes(const ReaderNode::Attributes& attributes);
    // Drops the lookup tables once the tree is built; what they found stays.
    void finish();

private:
    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
    std::size_t nextBlockBytes_ = 4096;
    QString textBuffer_;
    char16_t* textNext_ = nullptr;
    qsizetype textLeft_ = 0;
    qsizetype nextTextBufferChars_ = 2048;
    // Deques: an entry never moves, so the views and pointers into them stay valid.
    std::deque<QString> strings_;
    QHash<QStringView, const QString*> stringIndex_;
    std::deque<ReaderNode::Attributes> attributeLists_;
    QHash<ReaderNode::Attributes, const ReaderNode::Attributes*> attributeIndex_;
};

} // namespace detail
