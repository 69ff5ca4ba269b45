#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/text_units.h"
#include "reader_core/src/layout/paragraph/break_iterators.h"

#include "reader_core/src/layout/paragraph/font_resolver.h"
#include "reader_core/src/layout/paragraph/paragraph_scratch.h"

#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <unordered_map>

namespace detail {

void BidiDeleter::operator()(UBiDi* bidi) const
{
    ubidi_close(bidi);
}

void lineExtents(const FontFace* face, double fontSize, std::optional<double> height, double& ascent, double& descent)
{
    if (!face) {
        ascent = fontSize * 0.8;
        descent = fontSize * 0.2;
    } else {
        const double scale = fontSize / face->unitsPerEm();
        ascent = face->ascent() * scale;
        descent = face->descent() * scale;
    }
    if (height && *height >= 0) {
        const double leading = *height * fontSize - (ascent + descent);
        ascent += leading / 2;
        descent += leading / 2;
    }
}

namespace {

thread_local quint64 shapedUnitCount = 0;

bool isCommonScript(UScriptCode script)
{
    return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN;
}

// The script of a character, ASCII without asking ICU: it is most of many books' text,
// and only its letters are Latin there.
inline UScriptCode scriptOf(char32_t cp, UErrorCode* error)
{
    if (cp < 0x80) {
        return (cp | 0x20) - U'a' < 26 ? USCRIPT_LATIN : USCRIPT_COMMON;
    }
    // The unified ideographs and their extension A, every one of them Han: a Chinese
    // novel is nearly all of them.
    if (cp >= 0x3400 && cp <= 0x9FFF && (cp < 0x4DC0 || cp >= 0x4E00)) {
        return USCRIPT_HAN;
    }
    return uscript_getScript(UChar32(cp), error);
}

// Per code unit the script of its text, with common characters taking the script of
// what precedes them (or follows, at the start).
void scripts(const QString& text, std::vector<UScriptCode>& out)
{
    out.assign(size_t(text.size()), USCRIPT_COMMON);
    UScriptCode current = USCRIPT_COMMON;
    int firstReal = -1;
    for (int i = 0; i < text.size();) {
        const char32_t cp = codePointAt(text, i);
        const int width = cp > 0xFFFF ? 2 : 1;
        UErrorCode error = U_ZERO_ERROR;
        UScriptCode script = scriptOf(cp, &error);
        if (U_FAILURE(error) || isCommonScript(script)) {
            script = current;
        } else {
            current = script;
            if (firstReal < 0) {
                firstReal = i;
            }
        }
        for (int k = 0; k < width; ++k) {
            out[size_t(i + k)] = script;
        }
        i += width;
    }
    if (firstReal > 0) {
        for (int i = 0; i < firstReal; ++i) {
            out[size_t(i)] = out[size_t(firstReal)];
        }
    }
}

// Whether the grapheme [from, to) shows as a picture: a character that does by default,
// or an emoji character in a sequence that asks for one (VS16, a keycap, a skin tone, a
// zero-width join). VS15 asks for text.
bool isEmojiCluster(const QString& text, int from, int to)
{
    const char32_t first = codePointAt(text, from);
    // Nothing before U+231A shows as a picture on its own, nor any ideograph or Hangul
    // syllable.
    if (to - from == 1 && (first < 0x231A || (first >= 0x3400 && first <= 0x9FFF) || (first >= 0xAC00 && first <= 0xD7A3))) {
        return false;
    }
    bool picture = u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI_PRESENTATION);
    const bool emoji = picture || u_hasBinaryProperty(UChar32(first), UCHAR_EMOJI);
    for (int i = from; i < to;) {
        const char32_t cp = codePointAt(text, i);
        if (cp == 0xFE0E) {
            return false;
        }
        if (i > from && emoji
            && (cp == 0xFE0F || cp == 0x20E3 || cp == 0x200D || u_hasBinaryProperty(UChar32(cp), UCHAR_EMOJI_MODIFIER))) {
            picture = true;
        }
        i += cp > 0xFFFF ? 2 : 1;
    }
    return picture;
}

void graphemeStarts(const QString& text, std::vector<bool>& out)
{
    out.assign(size_t(text.size()) + 1, false);
    UErrorCode error = U_ZERO_ERROR;
    icu::BreakIterator* it = characterIterator();
    if (!it) {
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = true;
        }
        return;
    }
    UText utext = UTEXT_INITIALIZER;
    utext_openUChars(&utext, reinterpret_cast<const UChar*>(text.utf16()), text.size(), &error);
    it->setText(&utext, error);
    // Between two characters that join nothing (printable ASCII, the ideographs, CJK and
    // general punctuation, fullwidth forms) there is always a boundary: the iterator skips
    // such stretches, and they are by far the most of Latin and Chinese text.
    const auto plain = [&text](int i) {
        const char16_t u = text.at(i).unicode();
        return (u >= 0x20 && u <= 0x7E) || (u >= 0x3400 && u <= 0x9FFF) || (u >= 0x3001 && u <= 0x3029)
            || (u >= 0x3030 && u <= 0x303F) || (u >= 0xFF01 && u <= 0xFF5E) || (u >= 0x2010 && u <= 0x2027)
            || (u >= 0x2030 && u <= 0x205E);
    };
    const int n = int(text.size());
    int32_t p = it->first();
    while (p != icu::BreakIterator::DONE) {
        out[size_t(p)] = true;
        int end = p;
        while (end < n && plain(end)) {
            ++end;
        }
        if (end - p >= 2) {
            for (int q = p + 1; q < end; ++q) {
                out[size_t(q)] = true;
            }
            p = it->following(end - 1);
        } else {
            p = it->next();
        }
    }
    utext_close(&utext);
}

hb_script_t hbScript(UScriptCode script)
{
    // Looked up by name once per script: a paragraph of many short runs asks for each.
    thread_local std::array<hb_script_t, 256> known{};
    if (script < 0 || script >= int(known.size())) {
        const char* name = uscript_getShortName(script);
        return name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
    }
    hb_script_t& found = known[size_t(script)];
    if (found == hb_script_t{}) {
        const char* name = uscript_getShortName(script);
        found = name ? hb_script_from_string(name, -1) : HB_SCRIPT_COMMON;
    }
    return found;
}

// Words shape alone as they do in a line only in left-to-right scripts with no joining
// across spaces; other runs are shaped whole, with the characters around them in the key.
bool shapesByWord(hb_script_t script)
{
    switch (script) {
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_HANGUL:
        return true;
    default:
        return false;
    }
}

std::vector<hb_feature_t> featuresFor(const TextStyle& style)
{
    std::vector<hb_feature_t> features;
    if (style.letterSpacing.value_or(0) != 0) {
        // Spaced-out letters read wrongly as ligatures.
        for (const char* tag : {"liga", "clig", "dlig", "calt"}) {
            hb_feature_t f{hb_tag_from_string(tag, 4), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END};
            features.push_back(f);
        }
    }
    return features;
}

// Whether a face covers a code point, kept for the Latin blocks: itemising asks it of
// nearly every letter, and each answer is a walk through the face's character map.
class Coverage {
public:
    bool covers(const FontFace& face, char32_t cp)
    {
        if (cp >= known_.size()) {
            return face.covers(cp);
        }
        if (&face != face_) {
            face_ = &face;
            known_.fill(unknown);
        }
        quint8& known = known_[cp];
        if (known == unknown) {
            known = face.covers(cp) ? yes : no;
        }
        return known == yes;
    }

private:
    static constexpr quint8 unknown = 0;
    static constexpr quint8 no = 1;
    static constexpr quint8 yes = 2;
    const FontFace* face_ = nullptr;
    std::array<quint8, 0x250> known_{};
};

// The shaper reads up to five code points on each side of what it shapes.
constexpr int contextUnits = 10;
// Longer runs hardly ever come again: their glyphs go straight into the paragraph, not through
// a copy kept in the cache for the life of the layout.
constexpr int cachedRunLength = 256;

void appendGlyphs(ShapedParagraph& out, const ShapingCache::Glyphs& glyphs, int from, double scale)
{
    // Nearly every word of a paragraph comes this way: a loop of plain appends, its
    // arrays reserved for the whole paragraph.
    // A glyph not moved in font units is not moved at any finite size.
    const bool finite = std::isfinite(scale);
    for (const ShapingCache::Glyph& glyph : glyphs) {
        if (glyph.xOffset != 0 || glyph.yOffset != 0 || !finite) {
            const QPointF offset(glyph.xOffset * scale, -glyph.yOffset * scale);
            if (!offset.isNull()) {
                out.glyphOffsets.resize(out.glyphs.size());
                out.glyphOffsets.push_back(offset);
            }
        }
        out.glyphs.push_back(glyph.glyph);
        out.clusters.push_back(from + glyph.cluster);
        out.glyphAdvances.push_back(glyph.advance * scale);
    }
}

// The glyphs HarfBuzz made of [from, from + length) of [contextStart, contextEnd).
struct Shaped {
    const hb_glyph_info_t* infos = nullptr;
    const hb_glyph_position_t* positions = nullptr;
    unsigned count = 0;
};

// `plan`, when given, is the one hb_shape would look up for this run: made once for the
// many words of a run, it spares each word the search through the face's plans.
Shaped shapeText(const QString& text, const ShapedRun& run, hb_script_t script, const std::vector<hb_feature_t>& features,
                 hb_buffer_t* buffer, int contextStart, int contextEnd, int from, int length,
                 hb_shape_plan_t* plan = nullptr)
{
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.utf16()) + contextStart, contextEnd - contextStart,
                        unsigned(from - contextStart), length);
    hb_buffer_set_direction(buffer, run.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buffer, script);
    hb_buffer_set_language(buffer, hb_language_get_default());
    if (plan != nullptr) {
        hb_shape_plan_execute(plan, run.face->shapingFont(), buffer, features.data(), unsigned(features.size()));
    } else {
        hb_shape(run.face->shapingFont(), buffer, features.data(), unsigned(features.size()));
    }
    Shaped out;
    out.infos = hb_buffer_get_glyph_infos(buffer, &out.count);
    out.positions = hb_buffer_get_glyph_positions(buffer, &out.count);
    return out;
}

// Where shaped glyphs go: straight into the run, or in font units into a short run's
// entry of the cache. Clusters are the paragraph's code units.
struct GlyphSink {
    ShapedParagraph& out;
    const ShapedRun& run;
    double scale;
    std::vector<ShapingCache::Glyph>* kept;

    void add(const Shaped& shaped, unsigned from, unsigned to, int shift)
    {
        for (unsigned g = from; g < to; ++g) {
            const hb_glyph_info_t& info = shaped.infos[g];
            const hb_glyph_position_t& position = shaped.positions[g];
            if (kept) {
                kept->push_back({info.codepoint, qint32(int(info.cluster) + shift - run.start), position.x_advance,
                                 position.x_offset, position.y_offset});
                continue;
            }
            out.addGlyph(info.codepoint, int(info.cluster) + shift, position.x_advance * scale,
                         QPointF(position.x_offset * scale, -position.y_offset * scale));
        }
    }
};

// What the cache keeps of a run or a word, made here first (at most a short run's glyphs).
thread_local std::vector<ShapingCache::Glyph> keptGlyphs;
thread_local std::vector<ShapingCache::Glyph> keptWordGlyphs;

void shapeRun(const QString& text, ShapedParagraph& out, ShapedRun& run, const TextStyle& style, hb_script_t script,
              hb_buffer_t* buffer, hb_buffer_t* wordBuffer, ShapingCache& cache)
{
    if (!run.face) {
        return;
    }
    const std::vector<hb_feature_t> features = featuresFor(style);
    const QStringView all(text);
    const double scale = run.fontSize / run.face->unitsPerEm();
    const int length = run.end - run.start;
    ShapingCache::Key key{run.face.get(), quint32(script), run.rtl, !features.empty(), hb_language_get_default(), {}, {}, {}};
    const bool byWord = !run.rtl && shapesByWord(script);
    int contextStart = run.start;
    int contextEnd = run.end;
    if (!byWord) {
        contextStart = std::max(0, run.start - contextUnits);
        contextEnd = std::min(int(text.size()), run.end + contextUnits);
        key.before = all.sliced(contextStart, run.start - contextStart);
        key.after = all.sliced(run.end, contextEnd - run.end);
    }
    key.text = all.sliced(run.start, length);
    // A short run shaped whole is often laid out again (another width, a line of its own):
    // its glyphs are kept, as words are. Longer ones hardly ever come again and go straight
    // into the paragraph.
    const bool keep = !byWord && length <= cachedRunLength;
    if (keep) {
        if (const ShapingCache::Glyphs* glyphs = cache.find(key)) {
            appendGlyphs(out, *glyphs, run.start, scale);
            return;
        }
    }
    run.face->willShape();
    // The cache copies what it keeps: the glyphs are made in this thread's scratch.
    std::vector<ShapingCache::Glyph>& kept = keptGlyphs;
    kept.clear();
    GlyphSink sink{out, run, scale, keep ? &kept : nullptr};
    if (!byWord) {
        const Shaped whole = shapeText(text, run, script, features, buffer, contextStart, contextEnd, run.start, length);
        sink.add(whole, 0, whole.count, contextStart);
    } else {
        // Words are shaped alone, as a line may begin with any of them; most come again
        // in a book's text and are answered by the cache. A Han "word" is a clause up to
        // a comma, which hardly ever comes again: only short ones are kept.
        const int keptWord = script == HB_SCRIPT_HAN ? 4 : cachedRunLength;
        std::vector<ShapingCache::Glyph>& wordGlyphs = keptWordGlyphs;
        hb_font_t* const font = run.face->shapingFont();
        hb_segment_properties_t properties = HB_SEGMENT_PROPERTIES_DEFAULT;
        properties.direction = HB_DIRECTION_LTR;
        properties.script = script;
        properties.language = hb_language_get_default();
        unsigned coordinateCount = 0;
        const int* coordinates = hb_font_get_var_coords_normalized(font, &coordinateCount);
        const std::unique_ptr<hb_shape_plan_t, decltype(&hb_shape_plan_destroy)> plan(
            hb_shape_plan_create_cached2(hb_font_get_face(font), &properties, features.data(), unsigned(features.size()),
                                         coordinates, coordinateCount, nullptr),
            &hb_shape_plan_destroy);
        for (int from = run.start; from < run.end;) {
            int end = from + 1;
            while (end < run.end && !endsWord(text.at(end - 1).unicode(), text.at(end).unicode())) {
                ++end;
            }
            ShapingCache::Key wordKey = key;
            wordKey.text = all.sliced(from, end - from);
            const ShapingCache::Glyphs* glyphs = end - from <= keptWord ? cache.find(wordKey) : nullptr;
            if (!glyphs) {
                const Shaped alone = shapeText(text, run, script, features, wordBuffer, from, end, from, end - from, plan.get());
                if (end - from > keptWord) {
                    sink.add(alone, 0, alone.count, from);
                } else {
                    // Clusters from the word's start, as the cache keeps them.
                    wordGlyphs.clear();
                    GlyphSink{out, run, scale, &wordGlyphs}.add(alone, 0, alone.count, run.start);
                    glyphs = &cache.insert(wordKey, run.face, wordGlyphs);
                }
            }
            if (glyphs) {
                appendGlyphs(out, *glyphs, from, scale);
            }
            from = end;
        }
    }
    if (keep) {
        appendGlyphs(out, cache.insert(key, run.face, kept), run.start, scale);
    }
}

// What shaping a paragraph works with and drops once it is shaped, lent from paragraph to
// paragraph on this thread.
struct ShapingScratch {
    std::vector<UBiDiLevel> levels;
    std::vector<UScriptCode> scripts;
    std::vector<bool> graphemes;
    std::vector<int> placeholders;
    std::vector<const FontFace*> styleFaces;
};
thread_local ShapingScratch shapingScratch;

// A shaping's own arrays, given back by a shaping let go of and lent to the next: only
// their room is kept, in a shaping of no text.
struct LentArrays {
    ShapedParagraph room;
    // A painter freed after this thread's own objects (at exit) gives nothing back.
    ~LentArrays() { open = false; }
    static thread_local inline bool open = true;
};
thread_local LentArrays lentArrays;

// The arrays a shaping lends, pair by pair.
template <typename Pair>
void eachLentArray(ShapedParagraph& a, ShapedParagraph& b, Pair pair)
{
    pair(a.runs, b.runs);
    pair(a.glyphs, b.glyphs);
    pair(a.clusters, b.clusters);
    pair(a.glyphAdvances, b.glyphAdvances);
    pair(a.advances, b.advances);
    pair(a.prefix, b.prefix);
    pair(a.clusterStart, b.clusterStart);
    pair(a.glyphClusterStart, b.glyphClusterStart);
    pair(a.runOf, b.runOf);
}

struct HbBufferDeleter {
    void operator()(hb_buffer_t* buffer) const { hb_buffer_destroy(buffer); }
};
using HbBuffer = std::unique_ptr<hb_buffer_t, HbBufferDeleter>;
// A run's buffer and a word's, kept for the next paragraph unless a long run grew them.
thread_local HbBuffer keptRunBuffer;
thread_local HbBuffer keptWordBuffer;
constexpr int keptBufferUnits = 4096;

// A buffer of this thread's, or a new one while another paragraph holds it; given back
// empty when the longest text shaped into it was short.
class LentBuffer {
public:
    explicit LentBuffer(HbBuffer& slot) : slot_(slot), buffer_(std::move(slot))
    {
        if (!buffer_) {
            buffer_.reset(hb_buffer_create());
        }
    }
    ~LentBuffer()
    {
        if (longest_ <= keptBufferUnits) {
            hb_buffer_clear_contents(buffer_.get());
            slot_ = std::move(buffer_);
        }
    }
    LentBuffer(const LentBuffer&) = delete;
    LentBuffer& operator=(const LentBuffer&) = delete;

    hb_buffer_t* get() const { return buffer_.get(); }
    void willHold(int units) { longest_ = std::max(longest_, units); }

private:
    HbBuffer& slot_;
    HbBuffer buffer_;
    int longest_ = 0;
};

}  // namespace

bool endsWord(char16_t unit, char16_t next)
{
    if (unit == u' ') {
        return next != u' ';
    }
    return unit == 0x3001 || unit == 0x3002 || unit == 0xFF0C || unit == 0xFF0E;
}

quint64 shapedUnits()
{
    return shapedUnitCount;
}

void ShapedParagraph::giveBack(ShapedParagraph&& done)
{
    if (!LentArrays::open) {
        return;
    }
    // The runs' faces go now: what is kept is room, never a font.
    done.runs.clear();
    eachLentArray(lentArrays.room, done, [](auto& kept, auto& given) { keepRoomier(kept, given); });
}

ShapedParagraph ShapedParagraph::shape(const ParagraphContent& content, bool rtl, ShapingCache* cache, bool lent)
{
    const QString& text = content.text;
    const int n = int(text.size());
    shapedUnitCount += quint64(n);
    ShapedParagraph out;
    if (lent) {
        eachLentArray(out, lentArrays.room, [](auto& taken, auto& kept) { taken.swap(kept); });
    }
    out.rtlBase = rtl;
    out.advances.assign(size_t(n), 0);
    out.prefix.assign(size_t(n) + 1, 0);
    out.clusterStart.assign(size_t(n) + 1, false);
    out.glyphClusterStart.assign(size_t(n) + 1, false);
    out.runOf.assign(size_t(n), -1);
    // About a glyph per code unit in most scripts.
    out.glyphs.reserve(size_t(n));
    out.clusters.reserve(size_t(n));
    out.glyphAdvances.reserve(size_t(n));

    UErrorCode error = U_ZERO_ERROR;
    ScratchVector<UBiDiLevel> lentLevels(shapingScratch.levels);
    std::vector<UBiDiLevel>& levels = *lentLevels;
    levels.assign(size_t(n), rtl ? 1 : 0);
    // Without a right-to-left character every level is 0, and lines need no reordering.
    const bool plainLtr = !rtl && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return staysLeftToRight(c.unicode()); });
    if (!plainLtr) {
        out.bidi.reset(ubidi_openSized(n, 0, &error));
    }
    if (out.bidi && n > 0) {
        ubidi_setPara(out.bidi.get(), reinterpret_cast<const UChar*>(text.utf16()), n, rtl ? 1 : 0, nullptr, &error);
        if (U_SUCCESS(error)) {
            const UBiDiLevel* resolved = ubidi_getLevels(out.bidi.get(), &error);
            if (U_SUCCESS(error) && resolved) {
                levels.assign(resolved, resolved + n);
            }
        }
    }
    ScratchVector<UScriptCode> lentScripts(shapingScratch.scripts);
    scripts(text, *lentScripts);
    const std::vector<UScriptCode>& script = *lentScripts;
    ScratchVector<bool> lentGraphemes(shapingScratch.graphemes);
    graphemeStarts(text, *lentGraphemes);
    const std::vector<bool>& grapheme = *lentGraphemes;

    // Itemise: a new run wherever the style, placeholder, level, script or face changes.
    FontResolver& resolver = FontResolver::instance();
    // Most paragraphs have no placeholder, and then no table of them.
    ScratchVector<int> lentPlaceholders(shapingScratch.placeholders);
    std::vector<int>& placeholders = *lentPlaceholders;
    placeholders.assign(content.placeholders.empty() ? 0 : size_t(n), -1);
    for (size_t p = 0; p < content.placeholders.size(); ++p) {
        placeholders[size_t(content.placeholders[p].position)] = int(p);
    }
    const auto placeholderAt = [&placeholders](int i) { return placeholders.empty() ? -1 : placeholders[size_t(i)]; };
    LentBuffer runBuffer(keptRunBuffer);
    LentBuffer lentWordBuffer(keptWordBuffer);
    hb_buffer_t* const buffer = runBuffer.get();
    hb_buffer_t* const wordBuffer = lentWordBuffer.get();
    // Without a layout's cache, short runs met again in the paragraph are shaped once.
    ShapingCache own;
    ShapingCache& shapes = cache ? *cache : own;
    shapes.trim();
    // Each style's own first face, whose metrics a fixed line height spreads.
    ScratchVector<const FontFace*> lentStyleFaces(shapingScratch.styleFaces);
    std::vector<const FontFace*>& styleFaces = *lentStyleFaces;
    styleFaces.assign(content.styleRuns.size(), nullptr);
    Coverage coverage;
    for (size_t s = 0; s < content.styleRuns.size(); ++s) {
        const StyleRun& styleRun = content.styleRuns[s];
        const TextStyle& style = styleRun.style;
        const double fontSize = style.effectiveFontSize();
        const int weight = style.effectiveWeight();
        const bool italic = style.effectiveItalic();
        const auto& faces = resolver.faces(style.fontFamilies.value_or(QStringList()), weight, italic);
        styleFaces[s] = faces.empty() ? nullptr : faces.front().get();
        std::shared_ptr<FontFace> previous;
        // Where `previous` stands among the style's faces; -1 for a fallback face.
        int previousIndex = -1;
        int i = styleRun.start;
        while (i < styleRun.end) {
            ShapedRun run;
            run.start = i;
            run.styleRun = int(s);
            run.rtl = (levels[size_t(i)] & 1) != 0;
            run.fontSize = fontSize;
            if (placeholderAt(i) >= 0) {
                run.placeholder = placeholderAt(i);
                run.end = i + 1;
                run.face = faces.empty() ? nullptr : faces.front();
                out.runs.push_back(std::move(run));
                ++i;
                continue;
            }
            // Grapheme by grapheme, while everything stays the same.
            int j = i;
            while (j < styleRun.end) {
                if (placeholderAt(j) >= 0 || levels[size_t(j)] != levels[size_t(i)]
                    || script[size_t(j)] != script[size_t(i)]) {
                    break;
                }
                int k = j + 1;
                while (k < styleRun.end && !grapheme[size_t(k)]) {
                    ++k;
                }
                const char32_t cp = codePointAt(text, j);
                // Most characters go on in the face before them: pointed at, not copied.
                std::shared_ptr<FontFace> found;
                const std::shared_ptr<FontFace>* face = &previous;
                const auto common = [cp] {
                    UErrorCode scriptError = U_ZERO_ERROR;
                    return isCommonScript(scriptOf(cp, &scriptError));
                };
                if (previous && isLineControl(char16_t(cp))) {
                    // A line control keeps the face before it.
                } else if (isEmojiCluster(text, j, k)) {
                    found = resolver.faceFor(cp, faces, weight, italic, true);
                    face = &found;
                } else if (previous && common() && !previous->hasColorGlyphs() && coverage.covers(*previous, cp)) {
                    // Spaces and punctuation go on in the face of the text around them,
                    // but never in an emoji face.
                } else if (previousIndex >= 0 && coverage.covers(*previous, cp)
                           && std::none_of(faces.begin(), faces.begin() + previousIndex,
                                           [cp](const std::shared_ptr<FontFace>& before) { return before->covers(cp); })) {
                    // What faceFor would answer, the first face covering it: Han text in
                    // the style's CJK face after a Latin one goes on here.
                } else {
                    found = resolver.faceFor(cp, faces, weight, italic);
                    face = &found;
                }
                if (j > i && *face != run.face) {
                    break;
                }
                if (run.face != *face) {
                    run.face = *face;
                }
                if (previous != *face) {
                    previous = *face;
                    const auto at = std::find(faces.begin(), faces.end(), previous);
                    previousIndex = at == faces.end() ? -1 : int(at - faces.begin());
                }
                j = k;
            }
            run.end = j;
            i = j;
            out.runs.push_back(std::move(run));
        }
    }

    // Shape, then gather advances per code unit.
    for (size_t r = 0; r < out.runs.size(); ++r) {
        ShapedRun& run = out.runs[r];
        const StyleRun& styleRun = content.styleRuns[size_t(run.styleRun)];
        lineExtents(run.face.get(), run.fontSize, std::nullopt, run.ascent, run.descent);
        // A fixed line height spreads its leading from the style's own face, so runs in
        // fallback faces keep the baselines evenly spaced.
        const FontFace* metrics = run.face.get();
        if (styleRun.style.height && *styleRun.style.height >= 0 && styleFaces[size_t(run.styleRun)]) {
            metrics = styleFaces[size_t(run.styleRun)];
        }
        lineExtents(metrics, run.fontSize, styleRun.style.height, run.lineAscent, run.lineDescent);
        for (int i = run.start; i < run.end; ++i) {
            out.runOf[size_t(i)] = int(r);
        }
        run.glyphStart = int(out.glyphs.size());
        run.glyphEnd = run.glyphStart;
        if (run.placeholder >= 0) {
            out.clusterStart[size_t(run.start)] = true;
            out.glyphClusterStart[size_t(run.start)] = true;
            continue;
        }
        // A run is shaped whole or word by word, with its context around it.
        runBuffer.willHold(run.end - run.start + 2 * contextUnits);
        lentWordBuffer.willHold(run.end - run.start);
        shapeRun(text, out, run, styleRun.style, hbScript(script[size_t(run.start)]), buffer, wordBuffer, shapes);
        run.glyphEnd = int(out.glyphs.size());
        // Where the shaper's clusters begin, marked first and read back per code unit.
        for (int g = run.glyphStart; g < run.glyphEnd; ++g) {
            const int c = out.clusters[size_t(g)];
            double& advance = out.glyphAdvances[size_t(g)];
            if (isLineControl(text.at(c).unicode())) {
                advance = 0;
            } else if (text.at(c) == u'\t' && run.face) {
                // Fonts rarely have a tab glyph; a tab is as wide as four spaces.
                const hb_codepoint_t space = run.face->glyphFor(U' ');
                advance = 4.0 * hb_font_get_glyph_h_advance(run.face->shapingFont(), space) * run.fontSize
                    / run.face->unitsPerEm();
            }
            out.advances[size_t(c)] += advance;
            out.glyphClusterStart[size_t(c)] = true;
        }
        const double letter = styleRun.style.letterSpacing.value_or(0);
        const double word = styleRun.style.wordSpacing.value_or(0);
        for (int i = run.start; i < run.end; ++i) {
            const bool hbCluster = out.glyphClusterStart[size_t(i)];
            const bool starts = grapheme[size_t(i)] && hbCluster;
            out.clusterStart[size_t(i)] = starts;
            out.glyphClusterStart[size_t(i)] = hbCluster || i == run.start;
            if (starts && !isLineControl(text.at(i).unicode())) {
                out.advances[size_t(i)] += letter;
            }
            if (text.at(i) == u' ' || text.at(i) == QChar(0x00A0)) {
                out.advances[size_t(i)] += word;
            }
        }
    }
    out.clusterStart[size_t(n)] = true;
    out.glyphClusterStart[size_t(n)] = true;
    for (int i = 0; i < n; ++i) {
        out.prefix[size_t(i) + 1] = out.prefix[size_t(i)] + out.advances[size_t(i)];
    }
    return out;
}

}  // namespace detail
