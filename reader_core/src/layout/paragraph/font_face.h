#pragma once

#include <QByteArray>
#include <QHash>
#include <QRawFont>
#include <QString>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

struct hb_face_t;
struct hb_font_t;

namespace detail {
// Faces whose first shaping ran on this thread, and on any thread: the first loads
// HarfBuzz's tables of the face and makes its first plan, which a worker that opened the
// face does there (what tests count instead of timing a slice).
quint64 facesFirstShapedHere();
quint64 facesFirstShaped();
}  // namespace detail

// One font face decoded from bytes (TrueType, OpenType, WOFF, WOFF2, or one face of a
// collection), ready for shaping and for painting. Shaping and painting read the same
// plain sfnt bytes, so what is measured is what is drawn.
class FontFace {
public:
    // Throws FormatError when the bytes hold no readable face at `index`.
    static std::shared_ptr<FontFace> fromData(const QByteArray& bytes, int index = 0);
    // Every readable face of the bytes, opened once and sharing them: the faces of a
    // collection address it by index instead of copying it. Unreadable faces are left out.
    static std::vector<std::shared_ptr<FontFace>> allFromData(const QByteArray& bytes);
    // The number of faces in the bytes (several for a collection); 0 when unreadable.
    static int faceCount(const QByteArray& bytes);

    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    const QString& familyName() const { return familyName_; }
    int weight() const { return weight_; }
    bool italic() const { return italic_; }
    bool hasColorGlyphs() const { return color_; }
    int unitsPerEm() const { return unitsPerEm_; }

    // Metrics in font units; ascent and descent are both positive distances.
    int ascent() const { return ascent_; }
    int descent() const { return descent_; }
    int underlinePosition() const { return underlinePosition_; }  // positive: below the baseline
    int underlineThickness() const { return underlineThickness_; }
    int strikeoutPosition() const { return strikeoutPosition_; }  // positive: above the baseline
    int strikeoutThickness() const { return strikeoutThickness_; }

    // The glyph for a code point, 0 when the face has none.
    unsigned glyphFor(char32_t codePoint) const;
    bool covers(char32_t codePoint) const { return glyphFor(codePoint) != 0; }

    // Scaled to font units: multiply positions by size / unitsPerEm. Its character
    // map answers come from glyphFor's table.
    hb_font_t* shapingFont() const { return shapingFont_; }
    // Called before shaping with the face; counts its first shaping.
    void willShape() const
    {
        if (!shaped_.load(std::memory_order_relaxed)) {
            noteFirstShaping();
        }
    }
    // The painting font at a pixel size, kept for reuse.
    const QRawFont& rawFont(double pixelSize) const;
    // The face as a font of its own; for a collection face it is copied out on first use.
    const QByteArray& sfntData() const;

private:
    struct File;
    // The character map's answers in the BMP, kept as they are asked: a look-up in a large
    // CJK face is a binary search over thousands of ranges, and shaping asks it of every
    // character. Pages of 256 entries, each 0 until known, then the glyph with the top bit
    // set. Threads may fill it at once: every writer writes the same answer.
    struct GlyphMap {
        using Page = std::array<std::atomic<quint32>, 256>;
        std::array<std::atomic<Page*>, 256> pages{};
        ~GlyphMap();
    };
    static int hbNominalGlyph(hb_font_t*, void* face, unsigned codePoint, unsigned* glyph, void*);
    static unsigned hbNominalGlyphs(hb_font_t*, void* face, unsigned count, const unsigned* codePoints,
                                    unsigned codePointStride, unsigned* glyphs, unsigned glyphStride, void*);
    FontFace() = default;
    void noteFirstShaping() const;
    static std::shared_ptr<FontFace> open(const std::shared_ptr<const File>& file, int index);

    std::shared_ptr<const File> file_;
    int index_ = 0;
    mutable QByteArray paintData_;
    hb_face_t* face_ = nullptr;
    hb_font_t* font_ = nullptr;
    hb_font_t* shapingFont_ = nullptr;
    mutable GlyphMap glyphMap_;
    mutable std::atomic<bool> shaped_{false};
    QString familyName_;
    int weight_ = 400;
    bool italic_ = false;
    bool color_ = false;
    int unitsPerEm_ = 1000;
    int ascent_ = 0;
    int descent_ = 0;
    int underlinePosition_ = 0;
    int underlineThickness_ = 0;
    int strikeoutPosition_ = 0;
    int strikeoutThickness_ = 0;
    mutable QRawFont baseRawFont_;
    mutable QHash<double, QRawFont> rawFonts_;
};
