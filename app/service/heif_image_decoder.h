#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// HEIC and other HEIF pictures through libheif (the toolkit's readers have no HEIF on
// Debian). Bounded like every decoder of the readers: a picture whose pixels would pass
// ReaderImageDecoder's limit fails before it is decoded. Runs on any thread.
class HeifImageDecoder {
public:
    // "ftyp" at offset 4 with a HEIF brand (heic, heix, hevc, hevx, heim, heis, mif1, msf1)
    // as the major brand.
    static bool isHeifBytes(const QByteArray& bytes);
    static bool isHeifPath(const QString& path);
    // The primary picture, scaled down to `targetWidth` when it is wider (0: its own size).
    // FormatError when the bytes do not decode or the picture is too large.
    static QImage decode(const QByteArray& bytes, int targetWidth = 0);
};
