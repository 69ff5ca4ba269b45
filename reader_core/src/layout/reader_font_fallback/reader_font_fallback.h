#pragma once

#include <QByteArray>
#include <QStringList>

// Recognises handwritten book fonts from the font file itself, so their text can fall
// back to script faces the machine may have instead of a plain sans-serif.
class ReaderFontFallback {
public:
    // The families tried after a handwritten book font, in order.
    static const QStringList& handwritingFallbacks();

    // True for a TrueType or OpenType file whose OS/2 table says PANOSE family kind 3
    // (Latin hand-written). Collections, WOFF and WOFF2 files are never handwritten.
    static bool isHandwritten(const QByteArray& font);
};
