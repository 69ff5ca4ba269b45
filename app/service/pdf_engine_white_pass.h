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

// The pass over a page shared with a helper thread. The page is read from memory, not from
// the cache, once Qt PDF has drawn it, so two processors take about half the time one does;
// the pixels are the same. The rows go out in bands to whichever thread asks first, so a
// helper the system is slow to wake costs no waiting: the caller takes every band the helper
// has not started. Where the process may run on one processor only, it starts no helper.
class PdfEngineSharedWhitePass {
public:
    // `helper`: whether a helper may run (as `runs` says otherwise, for tests).
    explicit PdfEngineSharedWhitePass(bool helper = PdfEngineSharedWhitePass::runs());
    ~PdfEngineSharedWhitePass();
    PdfEngineSharedWhitePass(const PdfEngineSharedWhitePass&) = delete;
    PdfEngineSharedWhitePass& operator=(const PdfEngineSharedWhitePass&) = delete;

    // As PdfEngineWhitePass::rows, with the best kernel; returns when every row is done.
    void rows(uchar* bits, qsizetype stride, int width, int height, bool premultiplied);

    // The bands the helper did so far, for tests.
    qint64 helperBands() const;

    // Whether this process may run on more than one processor.
    static bool runs();

private:
    struct State;
    State* state_;
};
