#pragma once

#include "reader_core/src/layout/paragraph/font_face.h"

#include <QByteArray>

#include <memory>
#include <vector>

namespace detail {

struct SfntStyle {
    int weight = 400;
    bool italic = false;
};

// The weight and style of one face of plain sfnt bytes or a collection, from its 'OS/2'
// and 'head' tables, without opening the face. False when the tables cannot be read.
bool readSfntStyle(const QByteArray& bytes, int index, SfntStyle& style);

}  // namespace detail

// The faces of one font file (one, or several for a collection), each opened only when a
// style first asks for it: opening a face costs far more than reading its style, and a
// CJK collection has ten faces of which a book uses one or two. The faces share the
// file's bytes. Used on the UI thread only.
class FontCollection {
public:
    // Throws FormatError when the bytes hold no readable face.
    static std::shared_ptr<FontCollection> fromData(const QByteArray& bytes);

    FontCollection(const FontCollection&) = delete;
    FontCollection& operator=(const FontCollection&) = delete;

    // The faces whose styles read, in the file's order.
    int size() const { return int(faces_.size()); }
    int weight(int face) const { return faces_[size_t(face)].weight; }
    bool italic(int face) const { return faces_[size_t(face)].italic; }
    // The face, opened on first use; none when it turns out unreadable (tried once).
    std::shared_ptr<FontFace> face(int face) const;
    bool opened(int face) const { return faces_[size_t(face)].opened != nullptr; }
    bool failed(int face) const { return faces_[size_t(face)].failed; }

private:
    struct Face {
        int index = 0;  // in the file
        int weight = 400;
        bool italic = false;
        mutable std::shared_ptr<FontFace> opened;
        mutable bool failed = false;
    };
    FontCollection() = default;

    QByteArray bytes_;
    std::vector<Face> faces_;
};
