#include "reader_core/src/layout/paragraph/font_collection.h"

#include "platform/tarvo_error.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr int maxFacesInCollection = 256;

}  // namespace

std::shared_ptr<FontCollection> FontCollection::fromData(const QByteArray& bytes)
{
    std::shared_ptr<FontCollection> out(new FontCollection);
    out->file_ = FontFace::fileFromData(bytes);
    const QByteArray& sfnt = FontFace::bytesOf(*out->file_);
    int count = 1;
    if (sfnt.startsWith("ttcf") && sfnt.size() >= 12) {
        count = int(std::min<quint32>(qFromBigEndian<quint32>(sfnt.constData() + 8), maxFacesInCollection));
    }
    for (int index = 0; index < count; ++index) {
        detail::SfntStyle style;
        if (detail::readSfntStyle(sfnt, index, style)) {
            out->faces_.push_back(Face{index, style.weight, style.italic, nullptr, false});
        }
    }
    if (out->faces_.empty()) {
        throw FormatError(QStringLiteral("Font data is not readable"));
    }
    return out;
}

std::shared_ptr<FontFace> FontCollection::face(int face) const
{
    const Face& entry = faces_[size_t(face)];
    if (!entry.opened && !entry.failed) {
        try {
            entry.opened = FontFace::open(file_, entry.index);
        } catch (const FormatError&) {
            entry.failed = true;
        }
    }
    return entry.opened;
}
