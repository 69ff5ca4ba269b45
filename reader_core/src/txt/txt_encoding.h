#pragma once

#include <QByteArrayView>
#include <QString>

// The encodings of plain-text books. The index crosses worker messages, so the order
// is fixed.
// windows1252 also reads ISO-8859-1 text: the two differ only in 0x80-0x9F, which
// Latin-1 leaves to control codes no text uses.
enum class TxtEncoding { utf8 = 0, utf16le = 1, utf16be = 2, gbk = 3, gb18030 = 4, windows1252 = 5 };

QString txtEncodingName(TxtEncoding encoding);      // "utf8"
QString txtEncodingToString(TxtEncoding encoding);  // "TxtEncoding.utf8"
int txtEncodingIndex(TxtEncoding encoding);
// Throws RangeError for an index outside 0 to 5.
TxtEncoding txtEncodingFromIndex(int index);

struct TxtEncodingInfo {
    // How much of a file's start decides its encoding and whether it is text at all.
    static constexpr qsizetype kSampleBytes = 65536;

    TxtEncoding encoding = TxtEncoding::utf8;
    // Byte-order-mark bytes at the start of the file; decoding starts after them.
    int bom = 0;

    // Decides from the first bytes of a file (callers pass 64 KiB, or the whole file
    // when shorter; isLast says it is the whole file). Text that is not GB18030 takes
    // the charset detector's answer; a FormatError saying the text encoding was not
    // recognised when that is no encoding a book can be read in.
    static TxtEncodingInfo detect(QByteArrayView sample, bool isLast);

    // Whether the sample, read in this encoding, is text: one in twenty of its characters
    // being NUL or another control character no text uses (tab, line and page ends,
    // escape and the old end-of-file mark are fine) makes it a binary file, whatever its
    // name says. Malformed bytes are not this check's business; an empty sample is text.
    bool holdsText(QByteArrayView sample, bool isLast) const;

    bool operator==(const TxtEncodingInfo&) const = default;
};

// What the library and the reader say of a file holdsText refuses.
inline constexpr const char* kTxtNotTextMessage = "The file holds no readable text";

