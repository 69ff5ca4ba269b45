#pragma once

#include "reader_core/src/layout/paragraph/text_style.h"

#include <QHash>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <list>

class TextPainter;

// Where punctuation really draws: the ink bounds of a glyph in a style, found by rendering
// it at twice the size and scanning the pixels, because the fonts' own boxes say little
// about where a comma or a bracket sits in its em square. Vertical text places and turns
// punctuation by these. Results are cached per (glyph, style), least recently used out
// first; `clear` forgets them whenever fonts or settings change. UI thread only.
class ReaderPunctuationMetrics {
public:
    static constexpr int maxEntries = 256;

    ReaderPunctuationMetrics() = default;
    ReaderPunctuationMetrics(const ReaderPunctuationMetrics&) = delete;
    ReaderPunctuationMetrics& operator=(const ReaderPunctuationMetrics&) = delete;

    // The ink bounds of the painter's text in logical pixels relative to its origin (they
    // may reach past its box). `painter` is laid out with `glyph` in `style`, which must
    // have a font size; a painter without ink (a space) gives its own box, uncached. A
    // `ReaderTextPainter` paints without its underline shift. The painter is used only
    // before the first suspension.
    QCoro::Task<QRectF> bounds(QString glyph, TextStyle style, const TextPainter& painter);

    void clear();

    int generation() const { return generation_; }
    int size() const { return int(index_.size()); }
    // How many glyphs were rendered so far; tests read it to see the cache at work.
    int renderCount() const { return renders_; }

private:
    struct Key {
        QString glyph;
        TextStyle style;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) { return qHashMulti(seed, key.glyph, key.style); }

    struct Entry {
        Key key;
        QRectF rect;
    };

    void store(Key key, QRectF rect);

    std::list<Entry> order_;  // oldest use first
    QHash<Key, std::list<Entry>::iterator> index_;
    int generation_ = 0;
    int renders_ = 0;
};
