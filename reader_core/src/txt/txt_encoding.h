#pragma once

#include <QByteArrayView>
#include <QString>

// The encodings of plain-text books. The index crosses worker messages, so the order
// is fixed.
enum class TxtEncoding { utf8 = 0, utf16le = 1, utf16be = 2, gbk = 3, gb18030 = 4 };

QString txtEncodingName(TxtEncoding encoding);      // "utf8"
QString txtEncodingToString(TxtEncoding encoding);  // "TxtEncoding.utf8"
int txtEncodingIndex(TxtEncoding encoding);
// Throws RangeError for an index outside 0 to 4.
TxtEncoding txtEncodingFromIndex(int index);

struct TxtEncodingInfo {
    TxtEncoding encoding = TxtEncoding::utf8;
    // Byte-order-mark bytes at the start of the file; decoding starts after them.
    int bom = 0;

    // Decides from the first bytes of a file (callers pass 64 KiB, or the whole file
    // when shorter; isLast says it is the whole file). May fail with the GB18030
    // trial's FormatError.
    static TxtEncodingInfo detect(QByteArrayView sample, bool isLast);

    bool operator==(const TxtEncodingInfo&) const = default;
};
