#pragma once

#include "reader_core/src/layout/paragraph/font_face.h"
#include "reader_core/src/layout/paragraph/paragraph_content.h"
#include "reader_core/src/layout/paragraph/shaping_cache.h"

#include <QPointF>

#include <memory>
#include <vector>

struct UBiDi;

namespace detail {

// A run of text in one style, font, script and direction, shaped once; or one
// placeholder. Lines take slices of runs by code unit.
struct ShapedRun {
    int start = 0;
    int end = 0;
    int styleRun = -1;
    int placeholder = -1;
    bool rtl = false;
    std::shared_ptr<FontFace> face;
    double fontSize = 0;
    double ascent = 0;  // the font's own, in pixels
    double descent = 0;
    double lineAscent = 0;  // with the line height's leading spread evenly
    double lineDescent = 0;
    // The run's glyphs in the paragraph's: [glyphStart, glyphEnd).
    int glyphStart = 0;
    int glyphEnd = 0;
};

struct BidiDeleter {
    void operator()(UBiDi* bidi) const;
};

// The paragraph's text shaped: runs in logical order and per code unit its advance
// (letter and word spacing included, on the first code unit of a cluster), whether a
// line may be cut before it when a word is too long, and its run.
struct ShapedParagraph {
    std::vector<ShapedRun> runs;
    // Every run's glyphs, run after run, each run's in visual order with their cluster's
    // first code unit: one set of arrays, however many runs the text falls into.
    std::vector<quint32> glyphs;
    std::vector<int> clusters;
    std::vector<double> glyphAdvances;
    // Offsets are rare: none are held past the last glyph that has one.
    std::vector<QPointF> glyphOffsets;
    QPointF glyphOffset(size_t glyph) const { return glyph < glyphOffsets.size() ? glyphOffsets[glyph] : QPointF(); }
    void addGlyph(quint32 glyph, int cluster, double advance, QPointF offset)
    {
        if (!offset.isNull()) {
            glyphOffsets.resize(glyphs.size());
            glyphOffsets.push_back(offset);
        }
        glyphs.push_back(glyph);
        clusters.push_back(cluster);
        glyphAdvances.push_back(advance);
    }
    std::vector<double> advances;
    std::vector<double> prefix;  // prefix[i] = sum of advances before code unit i
    std::vector<bool> clusterStart;
    std::vector<bool> glyphClusterStart;  // where the shaper's clusters begin
    std::vector<int> runOf;
    std::unique_ptr<UBiDi, BidiDeleter> bidi;
    bool rtlBase = false;

    double width(int from, int to) const { return prefix[size_t(to)] - prefix[size_t(from)]; }

    // `content` must outlive the result: the bidi state reads its text. Short runs
    // found in `cache` are not shaped again; without one, only the paragraph's own.
    // `lent`: shaped into the arrays an earlier shaping gave back on this thread, which may
    // have more room than this text needs; only for a shaping let go of soon after.
    static ShapedParagraph shape(const ParagraphContent& content, bool rtl, ShapingCache* cache = nullptr,
                                 bool lent = false);
    // Hands a shaping's arrays, emptied, to the next lent one; small ones only.
    static void giveBack(ShapedParagraph&& done);
};

// Whether a word ends between two code units: after its spaces, or after a full-width comma
// or stop. Words of left-to-right scripts are shaped alone, so text cut there shapes as
// it does whole.
bool endsWord(char16_t unit, char16_t next);

// Code units shaped on this thread so far: what tests and benchmarks bound a layout's
// work by, in place of a clock.
quint64 shapedUnits();

// Ascent and descent of a font at a size with a line-height multiple, leading even.
void lineExtents(const FontFace* face, double fontSize, std::optional<double> height, double& ascent, double& descent);

}  // namespace detail
