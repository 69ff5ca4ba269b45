/*
 * Turns font bytes into faces that HarfBuzz shapes with and Qt paints with. File::from reduces the
 * input to plain sfnt bytes, then open reads names and metrics through a short-lived FreeType face
 * and builds the HarfBuzz objects over the same bytes. Glyph look-ups go through a table of
 * atomics that several threads may fill. The painting copies are made on demand by sfntData and
 * rawFont without a lock, so one face's painting belongs on one thread at a time.
 */
#include "reader_core/src/layout/paragraph/font_face.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/paragraph/sfnt_bytes.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

#include <QtEndian>

#include <algorithm>
#include <mutex>

namespace {

// Limits both the input and the unpacked size of a WOFF file, which also keeps lengths within the
// unsigned and FT_Long casts below.
constexpr qsizetype maxFontBytes = qsizetype(256) * 1024 * 1024;
constexpr int maxFacesInCollection = 256;
constexpr int maxRawFontSizes = 48;
constexpr double baseRawFontSize = 16;

// Started on first use and kept for the life of the process. If the start throws, the static stays
// unset and the next call tries again.
FT_Library freetype()
{
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        if (FT_Init_FreeType(&lib) != 0) {
            throw StateError(QStringLiteral("FreeType could not start"));
        }
        return lib;
    }();
    return library;
}

using detail::isPlainSfnt;
constexpr auto read32 = detail::sfntRead32;
constexpr auto read16 = detail::sfntRead16;

// One face of a collection copied out as a font of its own: the painter's font loader
// only ever reads the first face of what it is given. Done only for faces that paint.
QByteArray extractCollectionFace(const QByteArray& ttc, int index)
{
    auto bad = [] { return FormatError(QStringLiteral("Font collection is damaged")); };
    if (ttc.size() < 12) {
        throw bad();
    }
    const quint32 count = read32(ttc, 8);
    if (index < 0 || quint32(index) >= count || 12 + qsizetype(count) * 4 > ttc.size()) {
        throw bad();
    }
    const qsizetype header = read32(ttc, 12 + qsizetype(index) * 4);
    if (header < 0 || header + 12 > ttc.size()) {
        throw bad();
    }
    const int tables = read16(ttc, header + 4);
    if (header + 12 + qsizetype(tables) * 16 > ttc.size()) {
        throw bad();
    }
    // The new file is a 12-byte header, 16 bytes per table record, then the tables, each rounded
    // up to four bytes: a length of 54 takes 56.
    qsizetype total = 12 + qsizetype(tables) * 16;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = header + 12 + qsizetype(i) * 16;
        const qsizetype offset = read32(ttc, record + 8);
        const qsizetype length = read32(ttc, record + 12);
        if (offset + length > ttc.size()) {
            throw bad();
        }
        total += (length + 3) & ~qsizetype(3);
    }
    // Zero filling supplies the padding between tables, which the copies below do not write.
    QByteArray out(total, '\0');
    char* dst = out.data();
    // The header can be copied unchanged because the table count, and the search fields derived
    // from it, stay the same.
    std::copy_n(ttc.constData() + header, 12, dst);
    qsizetype cursor = 12 + qsizetype(tables) * 16;
    for (int i = 0; i < tables; ++i) {
        const qsizetype record = header + 12 + qsizetype(i) * 16;
        const qsizetype offset = read32(ttc, record + 8);
        const qsizetype length = read32(ttc, record + 12);
        // Tag and checksum carry over since the table's content does not change; only the offset
        // has to point into the new file.
        std::copy_n(ttc.constData() + record, 8, dst + 12 + i * 16);
        qToBigEndian<quint32>(quint32(cursor), dst + 12 + i * 16 + 8);
        qToBigEndian<quint32>(quint32(length), dst + 12 + i * 16 + 12);
        std::copy_n(ttc.constData() + offset, length, dst + cursor);
        // Must round exactly as the total did, or the last copies would run past the end of the
        // buffer.
        cursor += (length + 3) & ~qsizetype(3);
    }
    return out;
}

// The library is shared by every thread that opens faces (the system fonts' preparation
// opens one on a worker): FreeType asks that faces be made and freed under one lock then.
std::mutex& freetypeLock()
{
    static std::mutex lock;
    return lock;
}

struct FreeTypeFace {
    FT_Face face = nullptr;
    // Takes the lock itself, and the mutex is not recursive, so a FreeTypeFace must not be
    // destroyed by code that already holds it.
    ~FreeTypeFace()
    {
        if (face) {
            const std::lock_guard locked(freetypeLock());
            FT_Done_Face(face);
        }
    }
};

FormatError unreadable()
{
    return FormatError(QStringLiteral("Font data is not readable"));
}

// FreeType reads from the caller's bytes without copying them, so they must outlive ft. The lock
// is released on return, before ft can be destroyed.
bool openFreeType(const QByteArray& bytes, int index, FreeTypeFace& ft)
{
    const std::lock_guard locked(freetypeLock());
    return FT_New_Memory_Face(freetype(), reinterpret_cast<const FT_Byte*>(bytes.constData()), FT_Long(bytes.size()),
                              index, &ft.face)
        == 0;
}

}  // namespace

// The plain sfnt bytes of one font file, shared by all of its faces.
struct FontFace::File {
    QByteArray bytes;
    hb_blob_t* blob = nullptr;

    explicit File(QByteArray data)
        : bytes(std::move(data))
    {
        // The blob points into bytes without copying. The destructor body releases it before the
        // member bytes goes away.
        blob = hb_blob_create(bytes.constData(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    }
    ~File() { hb_blob_destroy(blob); }
    // A copy would hold the same blob pointer and destroy it a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Plain TrueType, OpenType and collections are used as they are; WOFF and WOFF2 are
    // unpacked by FreeType. Throws FormatError for anything else.
    static std::shared_ptr<const File> from(const QByteArray& bytes)
    {
        if (bytes.isEmpty() || bytes.size() > maxFontBytes) {
            throw unreadable();
        }
        if (isPlainSfnt(bytes)) {
            return std::make_shared<const File>(bytes);
        }
        FreeTypeFace ft;
        FT_ULong length = 0;
        // With a null buffer and length 0 this call only reports the size; tag 0 stands for the
        // whole font, not one table. The second call below fills the buffer.
        if (!openFreeType(bytes, 0, ft) || FT_Load_Sfnt_Table(ft.face, 0, 0, nullptr, &length) != 0 || length == 0
            || FT_ULong(maxFontBytes) < length) {
            throw unreadable();
        }
        QByteArray sfnt(qsizetype(length), Qt::Uninitialized);
        if (FT_Load_Sfnt_Table(ft.face, 0, 0, reinterpret_cast<FT_Byte*>(sfnt.data()), &length) != 0
            || !isPlainSfnt(sfnt)) {
            throw unreadable();
        }
        return std::make_shared<const File>(std::move(sfnt));
    }
};

int FontFace::faceCount(const QByteArray& bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxFontBytes) {
        return 0;
    }
    FreeTypeFace probe;
    // Index -1 opens no particular face and only makes FreeType report how many there are.
    if (!openFreeType(bytes, -1, probe)) {
        return 0;
    }
    return int(std::min<FT_Long>(probe.face->num_faces, maxFacesInCollection));
}

std::shared_ptr<FontFace> FontFace::fromData(const QByteArray& bytes, int index)
{
    if (index < 0 || index >= maxFacesInCollection) {
        throw unreadable();
    }
    return open(File::from(bytes), index);
}

std::vector<std::shared_ptr<FontFace>> FontFace::allFromData(const QByteArray& bytes)
{
    std::vector<std::shared_ptr<FontFace>> faces;
    std::shared_ptr<const File> file;
    try {
        file = File::from(bytes);
    } catch (const FormatError&) {
        return faces;
    }
    // Counted on the unpacked bytes, the same ones that open reads from.
    const int count = faceCount(file->bytes);
    for (int i = 0; i < count; ++i) {
        try {
            faces.push_back(open(file, i));
        } catch (const FormatError&) {
            // One broken face of a collection leaves the others usable.
        }
    }
    return faces;
}

std::shared_ptr<FontFace> FontFace::open(const std::shared_ptr<const File>& file, int index)
{
    FreeTypeFace ft;
    if (!openFreeType(file->bytes, index, ft) || !FT_IS_SFNT(ft.face)
        || (!FT_IS_SCALABLE(ft.face) && !FT_HAS_COLOR(ft.face))) {
        // Colour bitmap faces (emoji) have no outlines but scale all the same.
        throw unreadable();
    }

    std::shared_ptr<FontFace> out(new FontFace);
    out->file_ = file;
    out->index_ = index;
    out->familyName_ = QString::fromUtf8(ft.face->family_name ? ft.face->family_name : "");
    out->italic_ = (ft.face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    out->weight_ = (ft.face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
    // The floor keeps later divisions by the em size valid and the fallbacks below above zero: 16
    // / 14 still gives a thickness of 1.
    out->unitsPerEm_ = std::max<int>(16, ft.face->units_per_EM);
    out->ascent_ = std::max<int>(0, ft.face->ascender);
    // FreeType gives the descender as negative below the baseline, so -200 becomes a distance of
    // 200; the underline position is turned round likewise.
    out->descent_ = std::max<int>(0, -ft.face->descender);
    out->underlinePosition_ = -ft.face->underline_position;
    out->underlineThickness_ = std::max<int>(0, ft.face->underline_thickness);
    if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(ft.face, FT_SFNT_OS2))) {
        // An out-of-range class keeps the 400 or 700 taken from the style flags.
        if (os2->usWeightClass >= 100 && os2->usWeightClass <= 1000) {
            out->weight_ = os2->usWeightClass;
        }
        out->strikeoutPosition_ = os2->yStrikeoutPosition;
        out->strikeoutThickness_ = std::max<int>(0, os2->yStrikeoutSize);
        if (os2->fsSelection & 1) {
            out->italic_ = true;
        }
    }
    // Faces with no usable vertical metrics get 80% and 20% of the em: 800 and 200 at 1000 units.
    if (out->ascent_ == 0 && out->descent_ == 0) {
        out->ascent_ = out->unitsPerEm_ * 8 / 10;
        out->descent_ = out->unitsPerEm_ * 2 / 10;
    }
    if (out->underlineThickness_ == 0) {
        out->underlineThickness_ = out->unitsPerEm_ / 14;
    }
    // Runs after the underline fallback, whose result it borrows: at 1000 units both become 71.
    if (out->strikeoutThickness_ == 0) {
        out->strikeoutThickness_ = out->underlineThickness_;
    }
    if (out->strikeoutPosition_ == 0) {
        // Uses the ascent after its own fallback, so 800 gives a strikeout 240 above the baseline.
        out->strikeoutPosition_ = out->ascent_ * 3 / 10;
    }
    out->color_ = FT_HAS_COLOR(ft.face);

    // HarfBuzz reads the tables in place, so file_ has to keep the bytes alive as long as this
    // face.
    out->face_ = hb_face_create(file->blob, unsigned(index));
    out->font_ = hb_font_create(out->face_);
    // With the scale equal to the em size, shaping results come out in font units.
    hb_font_set_scale(out->font_, out->unitsPerEm_, out->unitsPerEm_);
    // Everything but the character map goes on to the face's own font, at the same scale.
    static hb_font_funcs_t* const glyphMapFuncs = [] {
        hb_font_funcs_t* funcs = hb_font_funcs_create();
        hb_font_funcs_set_nominal_glyph_func(funcs, &FontFace::hbNominalGlyph, nullptr, nullptr);
        hb_font_funcs_set_nominal_glyphs_func(funcs, &FontFace::hbNominalGlyphs, nullptr, nullptr);
        hb_font_funcs_make_immutable(funcs);
        return funcs;
    }();
    // The sub-font answers character look-ups through glyphFor, while glyphFor asks font_. Asking
    // shapingFont_ there would call back into itself without end. The raw pointer handed over
    // holds because the FontFace owns the sub-font.
    out->shapingFont_ = hb_font_create_sub_font(out->font_);
    hb_font_set_funcs(out->shapingFont_, glyphMapFuncs, out.get(), nullptr);
    return out;
}

namespace {
thread_local quint64 firstShapedHere = 0;
std::atomic<quint64> firstShaped{0};
}  // namespace

quint64 detail::facesFirstShapedHere()
{
    return firstShapedHere;
}

quint64 detail::facesFirstShaped()
{
    return firstShaped.load(std::memory_order_relaxed);
}

void FontFace::noteFirstShaping() const
{
    // Two threads may both get past willShape's check, but exchange returns false to one of them
    // only, so a face is counted once.
    if (!shaped_.exchange(true, std::memory_order_relaxed)) {
        ++firstShapedHere;
        firstShaped.fetch_add(1, std::memory_order_relaxed);
    }
}

const QByteArray& FontFace::sfntData() const
{
    // Outside a collection this shares the file's bytes through QByteArray instead of copying
    // them.
    if (paintData_.isEmpty()) {
        paintData_ = file_->bytes.startsWith("ttcf") ? extractCollectionFace(file_->bytes, index_) : file_->bytes;
    }
    return paintData_;
}

FontFace::~FontFace()
{
    hb_font_destroy(shapingFont_);
    hb_font_destroy(font_);
    hb_face_destroy(face_);
}

FontFace::GlyphMap::~GlyphMap()
{
    // Relaxed loads are enough as no other thread may still use the face here; pages never asked
    // for are null and deleting them does nothing.
    for (auto& page : pages) {
        delete page.load(std::memory_order_relaxed);
    }
}

unsigned FontFace::glyphFor(char32_t codePoint) const
{
    // The top bit tells a known missing glyph, 0x80000000, from an entry not yet asked for, 0, so
    // a missing character is also looked up only once.
    constexpr quint32 known = 0x80000000u;
    if (codePoint > 0xFFFF) {
        hb_codepoint_t glyph = 0;
        return hb_font_get_nominal_glyph(font_, codePoint, &glyph) ? glyph : 0;
    }
    // The high byte picks the page and the low byte the entry: U+4E2D is entry 0x2D of page 0x4E.
    // Acquire pairs with the release below, so a page is seen only after its entries are zeroed.
    std::atomic<GlyphMap::Page*>& slot = glyphMap_.pages[codePoint >> 8];
    GlyphMap::Page* page = slot.load(std::memory_order_acquire);
    if (!page) {
        auto* made = new GlyphMap::Page{};
        // When another thread installs its page first, the failed exchange puts that page into
        // `page` and this one is thrown away.
        if (slot.compare_exchange_strong(page, made, std::memory_order_acq_rel)) {
            page = made;
        } else {
            delete made;
        }
    }
    std::atomic<quint32>& entry = (*page)[codePoint & 0xFF];
    // Relaxed order suffices because an entry stands alone; at worst two threads look up the same
    // glyph and store the same value.
    quint32 value = entry.load(std::memory_order_relaxed);
    if (!(value & known)) {
        hb_codepoint_t glyph = 0;
        value = known | (hb_font_get_nominal_glyph(font_, codePoint, &glyph) ? (glyph & ~known) : 0);
        entry.store(value, std::memory_order_relaxed);
    }
    return value & ~known;
}

int FontFace::hbNominalGlyph(hb_font_t*, void* face, unsigned codePoint, unsigned* glyph, void*)
{
    *glyph = static_cast<const FontFace*>(face)->glyphFor(codePoint);
    // Glyph 0 is reported as not found, which lets HarfBuzz try its own fallbacks for the
    // character.
    return *glyph != 0;
}

unsigned FontFace::hbNominalGlyphs(hb_font_t*, void* face, unsigned count, const unsigned* codePoints,
                                   unsigned codePointStride, unsigned* glyphs, unsigned glyphStride, void*)
{
    // As HarfBuzz has it: stop at the first character the face lacks.
    const auto* self = static_cast<const FontFace*>(face);
    for (unsigned i = 0; i < count; ++i) {
        const unsigned glyph = self->glyphFor(*codePoints);
        if (glyph == 0) {
            return i;
        }
        *glyphs = glyph;
        // Strides are in bytes, and the values may sit inside larger records, so the pointers step
        // as char pointers.
        codePoints = reinterpret_cast<const unsigned*>(reinterpret_cast<const char*>(codePoints) + codePointStride);
        glyphs = reinterpret_cast<unsigned*>(reinterpret_cast<char*>(glyphs) + glyphStride);
    }
    return count;
}

// The reference holds only until a call with a new size: inserting may move the entries, and a
// full cache is emptied.
const QRawFont& FontFace::rawFont(double pixelSize) const
{
    // Sizes match as exact doubles, so two that differ in the last bit are kept apart.
    auto found = rawFonts_.constFind(pixelSize);
    if (found != rawFonts_.constEnd()) {
        return *found;
    }
    if (!baseRawFont_.isValid()) {
        baseRawFont_.loadFromData(sfntData(), baseRawFontSize, QFont::PreferNoHinting);
    }
    if (rawFonts_.size() >= maxRawFontSizes) {
        rawFonts_.clear();
    }
    // Only a resized copy paints: the engine that loading made sets up no scaling for
    // colour bitmap strikes, and its glyph loader overruns its buffers. setPixelSize keeps
    // that engine when the size is the same, so go by way of another size.
    QRawFont sized = baseRawFont_;
    // A request for 16 goes to 32 and back to 16, so the size really changes and a new engine is
    // made.
    if (qFuzzyCompare(pixelSize, baseRawFontSize)) {
        sized.setPixelSize(baseRawFontSize * 2);
    }
    sized.setPixelSize(pixelSize);
    return *rawFonts_.insert(pixelSize, sized);
}
