/*
 * Walks a ZIP central directory entry by entry and builds a copy with shorter extra fields. A
 * helper measures how much of an extra field consists of whole records; the copy loop writes that
 * length into the header and leaves out the bytes behind it. Cut-off headers, entries and records
 * end in a FormatError.
 */
#include "reader_core/src/epub/epub_zip_directory_repair.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/zip/zip_archive.h"

namespace {

constexpr quint32 kDirectoryHeader = 0x02014b50;

// Steps over records of a two-byte id, a two-byte size and the data. With length 10 and a first
// size of 4, p becomes 8; the two bytes left must be zero, and 8 is returned.
int validExtraLength(const char* extra, int length)
{
    int p = 0;
    while (true) {
        if (length - p < 4) {
            for (int i = p; i < length; ++i) {
                if (extra[i] != 0) {
                    throw FormatError(QStringLiteral("Invalid EPUB ZIP extra field: incomplete header"));
                }
            }
            return p;
        }
        p += 4 + detail::readLe16(extra + p + 2);
        if (p > length) {
            throw FormatError(QStringLiteral("Invalid EPUB ZIP extra field: truncated data"));
        }
    }
}

} // namespace

QByteArray repairEpubZipDirectory(const QByteArray& directory)
{
    const char* data = directory.constData();
    const qsizetype size = directory.size();
    if (size < 4 || detail::readLe32(data) != kDirectoryHeader) {
        return directory;
    }
    QByteArray out;
    out.reserve(size);
    qsizetype pos = 0;
    while (size - pos >= 4 && detail::readLe32(data + pos) == kDirectoryHeader) {
        if (size - pos < 46) {
            throw FormatError(QStringLiteral("Truncated EPUB ZIP directory header"));
        }
        const char* header = data + pos;
        const int nameLength = detail::readLe16(header + 28);
        const int extraLength = detail::readLe16(header + 30);
        const int commentLength = detail::readLe16(header + 32);
        if (size - pos - 46 < nameLength + extraLength + commentLength) {
            throw FormatError(QStringLiteral("Truncated EPUB ZIP directory entry"));
        }
        const char* extra = header + 46 + nameLength;
        const int valid = validExtraLength(extra, extraLength);
        QByteArray fixed(header, 46);
        // Bytes 30 and 31 hold the extra length, low byte first; a reader uses it to find the
        // comment.
        fixed[30] = static_cast<char>(valid & 0xFF);
        fixed[31] = static_cast<char>((valid >> 8) & 0xFF);
        out += fixed;
        out.append(header + 46, nameLength);
        out.append(extra, valid);
        out.append(extra + extraLength, commentLength);
        // Advances by the old extra length, since the input still holds the dropped bytes.
        pos += 46 + nameLength + extraLength + commentLength;
    }
    out.append(data + pos, size - pos);
    return out;
}
