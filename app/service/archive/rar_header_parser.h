#pragma once

#include "app/service/archive/rar_table_of_contents.h"

#include <QByteArray>

#include <functional>

// The marks a RAR 1.5 to 4 and a RAR 5 archive begin with.
inline const QByteArray rar4Signature = QByteArrayLiteral("Rar!\x1a\x07\x00");
inline const QByteArray rar5Signature = QByteArrayLiteral("Rar!\x1a\x07\x01\x00");

// Reads the block headers of a RAR 1.5 to 4 or RAR 5 archive through a byte reader.
// Every size and count is bounded; a damaged header fails with RarArchiveException.
class RarHeaderParser {
public:
    // Reads count bytes at offset; fails on a short read.
    using Reader = std::function<QByteArray(qint64 offset, qint64 count)>;

    RarHeaderParser(Reader reader, qint64 length);

    // Password "" means none. Encrypted headers without a password give passwordRequired,
    // with a wrong one (RAR 5 check value, or a RAR 4 header CRC) passwordOrCorrupt.
    RarTableOfContents read(const QString& password = {});
    // The same for an archive whose signature of the given format (4 or 5) the caller found
    // at offset 0: no search for a self-extracting stub, so a remote archive costs no big read.
    RarTableOfContents readAtStart(int format, const QString& password = {});

    // Where the RAR signature starts, skipping a self-extracting stub; -1 when absent.
    static qint64 findSignature(const QByteArray& head, int* format);

private:
    RarTableOfContents readRar4(qint64 start, const QString& password);
    RarTableOfContents readRar5(qint64 start, const QString& password);

    Reader reader_;
    qint64 length_;
};

// Decodes the RAR 4 Unicode file name: the bytes after the 0 that ends the 8-bit name.
QString decodeRar4UnicodeName(const QByteArray& field);
// "/" separators, and whether the path leaves the folder it is extracted into.
QString normaliseRarName(QString name, bool* escapesRoot);
