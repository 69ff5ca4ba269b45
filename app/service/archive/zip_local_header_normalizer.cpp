/*
 * Cuts the extra field of an encrypted entry's local header down to its AES blocks and keeps the
 * header's length field in step. The walk follows the declared block sizes, so an AES id inside
 * another block's data is not taken for a block.
 */
#include "app/service/archive/zip_local_header_normalizer.h"

#include "app/service/archive/zip_bytes.h"

FilteredZipExtraField filterAesExtraField(const QByteArray& extra)
{
    FilteredZipExtraField result;
    qsizetype pos = 0;
    while (extra.size() - pos >= 4) {
        const quint16 id = ZipBytes::u16(extra, pos);
        const quint16 size = ZipBytes::u16(extra, pos + 2);
        // Block end: 4 bytes of id and size plus the data, so an AES block of size 7 at 0 ends at
        // 11.
        const qsizetype end = pos + 4 + size;
        if (end > extra.size()) {
            break;
        }
        if (id == 0x9901) {
            result.extra.append(extra.constData() + pos, end - pos);
            // The method takes data bytes 5 and 6, so a smaller block is kept without yielding
            // one.
            if (size > 6) {
                result.actualMethod = ZipBytes::u16(extra, pos + 9);
            }
        }
        pos = end;
    }
    return result;
}

NormalizedZipLocalHeader normalizeEncryptedZipLocalHeader(const QByteArray& localHeader,
                                                          const QByteArray& nameAndExtra)
{
    NormalizedZipLocalHeader result;
    // A deep copy, so patching the length below cannot touch the caller's array.
    result.header = QByteArray(localHeader.constData(), localHeader.size());
    if (result.header.size() >= 30) {
        const quint16 nameLength = ZipBytes::u16(result.header, 26);
        const quint16 extraLength = ZipBytes::u16(result.header, 28);
        if (nameAndExtra.size() >= nameLength + extraLength) {
            const FilteredZipExtraField filtered = filterAesExtraField(nameAndExtra.mid(nameLength, extraLength));
            ZipBytes::putU16(result.header, 28, static_cast<quint16>(filtered.extra.size()));
            result.nameAndExtra = nameAndExtra.left(nameLength) + filtered.extra;
            result.actualMethod = filtered.actualMethod;
            return result;
        }
    }
    result.nameAndExtra = QByteArray(nameAndExtra.constData(), nameAndExtra.size());
    return result;
}
