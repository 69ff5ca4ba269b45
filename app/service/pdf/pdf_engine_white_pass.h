#pragma once

#include <QtGlobal>

// Qt PDF leaves the paper transparent and draws ink with straight or premultiplied alpha;
// the app shows pages opaque on white. The pass reads every byte of a page and writes what
// is not ink already, so it runs at the speed of memory: runs of paper or ink cost one test
// a cache line, and glyph edges are worked out several pixels at a time.
class PdfEngineWhitePass {
public:
    // The ways the pass can be done, all giving the same pixels; `best` picks the widest the
    // processor runs. The others are there so the wide ones can be checked against `plain`.
    enum class Kernel { plain, sse2, avx2, best };

    // Rows of ARGB32 pixels (`stride` bytes apart) laid on white in place.
    static void rows(uchar* bits, qsizetype stride, int width, int height, bool premultiplied,
                     Kernel kernel = Kernel::best);

    // One pixel on white: c * a / 255 (rounded) + 255 - a for a straight pixel, c + 255 - a for
    // a premultiplied one, each at most 255; opaque.
    static quint32 pixel(quint32 argb, bool premultiplied);

    // Whether this build and processor run `kernel` (`plain` and `best` always).
    static bool runs(Kernel kernel);
};
