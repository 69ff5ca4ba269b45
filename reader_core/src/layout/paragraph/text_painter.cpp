/*
 * Lays out a span tree as lines of positioned pieces and answers questions about the result. The
 * tree is flattened to text on construction; layout shapes it once, breaks it into ranges, cuts
 * these into pieces in visual order, stretches justified lines and then gives all pieces their
 * positions. Queries about lines need a layout first. A laid-out painter can drop its state and
 * keep a few numbers, and a query that needs lines then repeats the layout with the remembered
 * widths and stretched lines. Lists local to the thread lend arrays between painters and bound
 * what reawakened ones hold.
 */
#include "reader_core/src/layout/paragraph/text_painter.h"
#include "reader_core/src/layout/paragraph/text_units.h"

#include "reader_core/src/layout/paragraph/font_resolver.h"
#include "reader_core/src/layout/paragraph/paragraph_scratch.h"
#include "reader_core/src/layout/paragraph/text_painter_state.h"

#include "platform/tarvo_error.h"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>

using detail::LinePiece;
using detail::PaintLine;
using detail::ScratchVector;
using detail::ShapedRun;
using detail::codePointAt;
using detail::isLineControl;
using detail::keepRoomier;

namespace {

// What laying out and stretching lines works with and drops at the end, lent from
// paragraph to paragraph on this thread.
struct PaintScratch {
    std::vector<detail::LineRange> ranges;
    std::vector<LinePiece> pieces;
    std::vector<int> gaps;
};
thread_local PaintScratch paintScratch;

// A painter's own arrays, given back and lent like a shaping's.
struct LentLineArrays {
    std::vector<double> extra;
    std::vector<double> prefix;
    std::vector<PaintLine> lines;
    // Room for a line's pieces each, as many as a short paragraph has lines.
    std::vector<std::vector<LinePiece>> pieces;
    // The pool of piece arrays stops growing here, however many lines the freed painters had.
    static constexpr size_t keptPieces = 64;
    // A painter freed after this thread's own objects (at exit) gives nothing back.
    ~LentLineArrays() { open = false; }
    // A plain bool outside the object has no destructor, so it can still be read after
    // lentLineArrays itself is destroyed.
    static thread_local inline bool open = true;
};
thread_local LentLineArrays lentLineArrays;

bool isCjkScript(char32_t cp);

// Asked at every gap of a justified line: Latin and its marks answer inline.
inline bool isCjk(char32_t cp)
{
    return cp >= 0x370 && isCjkScript(cp);
}

// The script decides first, then the block ranges catch characters that Unicode shares between
// scripts. The ideographic comma U+3001 has the Common script, falls through the switch and is
// accepted by the first range. A failed lookup falls through to the ranges too.
bool isCjkScript(char32_t cp)
{
    UErrorCode error = U_ZERO_ERROR;
    switch (uscript_getScript(UChar32(cp), &error)) {
    case USCRIPT_HAN:
    case USCRIPT_HIRAGANA:
    case USCRIPT_KATAKANA:
    case USCRIPT_HANGUL:
    case USCRIPT_BOPOMOFO:
    case USCRIPT_YI:
        return true;
    default:
        break;
    }
    // Wide punctuation of the CJK blocks and full-width forms.
    return (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x30A0 && cp <= 0x30FF);
}

// Gives the box's reach above and below the baseline; in each case the two add up to its height.
// Either may be negative: a box 10 high aligned to the top of a run with line ascent 12 gets
// descent -2. The line's own maximum starts at zero, so such a value does not shrink the line.
void placeholderExtents(const PlaceholderDimensions& d, const ShapedRun& run, double& ascent, double& descent)
{
    const double h = d.size.height();
    switch (d.alignment) {
    case PlaceholderAlignment::baseline: {
        // Without an offset the whole height counts as ascent, so the box stands on the baseline.
        const double offset = d.baselineOffset.value_or(h);
        ascent = offset;
        descent = h - offset;
        break;
    }
    case PlaceholderAlignment::aboveBaseline:
        ascent = h;
        descent = 0;
        break;
    case PlaceholderAlignment::belowBaseline:
        ascent = 0;
        descent = h;
        break;
    case PlaceholderAlignment::top:
        ascent = run.lineAscent;
        descent = h - run.lineAscent;
        break;
    case PlaceholderAlignment::bottom:
        descent = run.lineDescent;
        ascent = h - run.lineDescent;
        break;
    case PlaceholderAlignment::middle: {
        // The middle of the run's line box, measured downwards from the baseline. With ascent 12
        // and descent 4 it is -4, so a box 20 high gets ascent 14 and descent 6, and its own
        // middle is 4 above the baseline as well.
        const double centre = (run.lineDescent - run.lineAscent) / 2;
        ascent = h / 2 - centre;
        descent = h / 2 + centre;
        break;
    }
    }
}

}  // namespace

namespace {

// Stretches the gaps of a line so that it fills the width: after a space, and between
// two clusters either of which is CJK. A no-break space is kept as written.
void stretchLine(detail::TextPainterState& s, PaintLine& line)
{
    const QString& text = s.content.text;
    const detail::ShapedParagraph& shaped = *s.shaped;
    line.justified = true;
    const int start = line.range.start;
    const int end = line.range.contentEnd;
    // The extras start from zero, trailing white space included, so stretching the same line again
    // gives the same result instead of adding the room twice.
    for (int i = start; i < line.range.end; ++i) {
        s.extra[size_t(i)] = 0;
    }
    const double room = s.width - shaped.width(start, end);
    if (room <= 0) {
        line.justified = false;
        return;
    }
    // Each cluster's character is read once, as the right side of one gap and the left of the next.
    ScratchVector<int> lentGaps(paintScratch.gaps);
    std::vector<int>& gaps = *lentGaps;
    int previous = -1;
    char32_t a = 0;
    bool aCjk = false;
    for (int i = start; i < end; ++i) {
        // Only cluster starts count: room put inside a cluster would pull a letter away from its
        // mark.
        if (!shaped.clusterStart[size_t(i)]) {
            continue;
        }
        const char32_t b = codePointAt(text, i);
        const bool bCjk = isCjk(b);
        if (previous >= 0) {
            // The extra goes to the cluster before the gap. In a Han character, a space and
            // another Han character, only the space is stretched: the pair before it has a space
            // on its right and is passed over. The last cluster is never recorded, so the content
            // ends exactly at the width.
            if (a == U' ') {
                gaps.push_back(previous);
            } else if (b != U' ' && a != placeholderCodeUnit && b != placeholderCodeUnit && (aCjk || bCjk)) {
                gaps.push_back(previous);
            }
        }
        previous = i;
        a = b;
        aCjk = bCjk;
    }
    // A line without gaps, such as one long word, gives up its justified mark, and positionLines
    // then aligns it to the start.
    if (gaps.empty()) {
        line.justified = false;
        return;
    }
    // With 30 units of room and three gaps, each gap grows by 10.
    const double each = room / double(gaps.size());
    for (int g : gaps) {
        s.extra[size_t(g)] += each;
    }
}

// Positions follow from advances and justification: pieces left to right, trailing
// white space hanging past the aligned content.
void positionLines(detail::TextPainterState& s, bool rtl, TextAlign textAlign)
{
    const detail::ShapedParagraph& shaped = *s.shaped;
    const int n = int(s.content.text.size());
    s.forgetPaintCaches();
    // Entry i is the sum of advances and extras before code unit i, so a range's width is the
    // difference of two entries. Stretching one line shifts the entries of all later ones, which
    // is why the whole array is made again.
    s.prefix.assign(size_t(n) + 1, 0);
    for (int i = 0; i < n; ++i) {
        s.prefix[size_t(i) + 1] = s.prefix[size_t(i)] + shaped.advances[size_t(i)] + s.extra[size_t(i)];
    }
    for (PaintLine& line : s.lines) {
        double x = 0;
        double contentLeft = std::numeric_limits<double>::infinity();
        for (LinePiece& piece : line.pieces) {
            piece.x = x;
            piece.width = s.span(piece.start, piece.end);
            x += piece.width;
            // Only the part inside the content counts for the left edge. In a right-to-left line
            // the trailing white space can lie left of the content, and must not push it away from
            // the margin.
            const int from = std::max(piece.start, line.range.start);
            const int to = std::min(piece.end, line.range.contentEnd);
            if (from < to) {
                contentLeft = std::min(contentLeft, s.extent(piece, from, to).first);
            }
        }
        const double lineWidth = s.span(line.range.start, line.range.contentEnd);
        // A line of nothing but white space has no content edge. Right to left, its right end is
        // taken instead, so that the white space hangs to the left of the aligned place.
        if (!std::isfinite(contentLeft)) {
            contentLeft = rtl ? x : 0;
        }
        TextAlign align = textAlign;
        if (align == TextAlign::justify) {
            // A stretched line fills the width, so left is right for both directions; one that
            // could not be stretched follows the reading direction.
            align = line.justified ? TextAlign::left : TextAlign::start;
        }
        if (align == TextAlign::start) {
            align = rtl ? TextAlign::right : TextAlign::left;
        } else if (align == TextAlign::end) {
            align = rtl ? TextAlign::left : TextAlign::right;
        }
        double left = 0;
        if (align == TextAlign::right) {
            left = s.width - lineWidth;
        } else if (align == TextAlign::center) {
            left = (s.width - lineWidth) / 2;
        }
        for (LinePiece& piece : line.pieces) {
            // Moves the content's left edge, not the first piece, to the aligned place. With
            // trailing space 5 wide before 60 of right-to-left text in a width of 100, left is 40
            // and contentLeft 5: everything moves by 35, the space hangs from 35 to 40 and the
            // text ends at 100.
            piece.x += left - contentLeft;
        }
        line.metrics.left = left;
        line.metrics.width = lineWidth;
    }
}

}  // namespace

// Flattens the text at once, so that its characters can be read before any layout. The span is
// kept because the content is flattened from it again after a release. A scale that is zero,
// negative, infinite or not a number becomes 1, and a line limit below 1 throws.
TextPainter::TextPainter(std::shared_ptr<const InlineSpan> text, TextDirection direction, TextAlign textAlign,
                         std::optional<int> maxLines, std::optional<StrutStyle> strutStyle, double textScaleFactor)
    : text_(std::move(text)),
      direction_(direction),
      align_(textAlign),
      maxLines_(maxLines),
      strut_(std::move(strutStyle)),
      scale_(textScaleFactor > 0 && std::isfinite(textScaleFactor) ? textScaleFactor : 1),
      state_(std::make_unique<detail::TextPainterState>())
{
    if (maxLines_ && *maxLines_ < 1) {
        throw ArgumentError(QStringLiteral("maxLines must be at least 1"));
    }
    state_->content = detail::ParagraphContent::flatten(text_.get(), scale_);
}

namespace {

// Painters let go of and used again since, the last used at the back, with the bytes each
// held when it woke: together they keep at most about this much. Everything here runs on
// one thread; the list only names painters, which take themselves off it.
constexpr size_t awakeBudget = size_t(2) << 20;
thread_local std::vector<std::pair<const TextPainter*, size_t>> awakeReleased;
// The sum of the sizes in awakeReleased; whatever adds or removes an entry must change both.
thread_local size_t awakeBytes = 0;

// Subtracts the size recorded on waking, not the present one, so that the total stays equal to the
// sum of the entries. A painter not on the list changes nothing.
void forgetAwake(const TextPainter* painter)
{
    const auto it = std::find_if(awakeReleased.begin(), awakeReleased.end(),
                                 [painter](const auto& entry) { return entry.first == painter; });
    if (it != awakeReleased.end()) {
        awakeBytes -= it->second;
        awakeReleased.erase(it);
    }
}

template <typename T>
size_t bytesOf(const std::vector<T>& values)
{
    return values.capacity() * sizeof(T);
}

}  // namespace

TextPainter::~TextPainter()
{
    // Comes first, since the list holds a bare pointer that would otherwise outlive the painter.
    leaveAwake();
    freeState();
}

// Hands the shaping and the line arrays back for the next painter to use, then drops the state.
// With no state it does nothing, so it can be called after a release or a second time.
void TextPainter::freeState() const
{
    if (!state_) {
        return;
    }
    detail::TextPainterState& s = *state_;
    if (s.shaped) {
        detail::ShapedParagraph::giveBack(std::move(*s.shaped));
    }
    if (LentLineArrays::open) {
        LentLineArrays& to = lentLineArrays;
        keepRoomier(to.extra, s.extra);
        keepRoomier(to.prefix, s.prefix);
        // The piece arrays are taken out of the lines before the line array itself is handed on.
        // Those with too much room are left out, so that one enormous line does not hold its
        // memory in the pool.
        for (PaintLine& line : s.lines) {
            if (to.pieces.size() >= LentLineArrays::keptPieces) {
                break;
            }
            if (line.pieces.capacity() > 0 && detail::roomOf(line.pieces) <= ScratchVector<LinePiece>::keptBytes) {
                line.pieces.clear();
                to.pieces.push_back(std::move(line.pieces));
            }
        }
        keepRoomier(to.lines, s.lines);
    }
    state_.reset();
}

// listed_ mirrors membership of awakeReleased, which spares painters that were never reawakened
// the search.
void TextPainter::leaveAwake() const
{
    if (listed_) {
        forgetAwake(this);
        listed_ = false;
    }
}

void TextPainter::dispose()
{
    leaveAwake();
    freeState();
    disposed_ = true;
}

// The order of the checks matters: a disposed painter has no state to look at, and a resting one
// may have none either, so both are settled before state_ is read. With `lines` set, a resting
// painter is laid out again here; without it, the caller must be content with the numbers in
// rested_.
void TextPainter::requireLayout(const char* what, bool lines) const
{
    if (disposed_) {
        throw StateError(QStringLiteral("Text painter is disposed"));
    }
    if (!resting_ && !state_->laidOut) {
        throw StateError(QStringLiteral("Text painter is not laid out: ") + QLatin1String(what));
    }
    if (lines && resting_) {
        wake();
    }
}

// Does nothing unless there is a finished layout to come back to; a painter still waiting for its
// layout keeps its state.
void TextPainter::releaseShaping()
{
    if (!disposed_ && !resting_ && state_->laidOut) {
        leaveAwake();
        letGoOfShaping();
    }
}

void TextPainter::letGoOfShaping() const
{
    const detail::TextPainterState& s = *state_;
    // Copied before freeState, which destroys what `s` refers to. These five values are what a
    // resting painter can answer without waking.
    rested_ = {s.width, s.height, s.minIntrinsic, s.maxIntrinsic, s.exceeded};
    // The whole state goes, not only what its containers hold: a big table's resting cells
    // would each keep hundreds of bytes of empty state.
    freeState();
    resting_ = true;
    // The next layout therefore no longer borrows the thread's arrays as a short-lived painter's
    // does.
    shortLived_ = false;
}

// The same layout again: the same text, widths, placeholders and stretched lines.
void TextPainter::wake() const
{
    state_ = std::make_unique<detail::TextPainterState>();
    state_->content = detail::ParagraphContent::flatten(text_.get(), scale_);
    layOut(layoutMinWidth_, layoutMaxWidth_, false);
    // layOut stretches only the lines that justification picks by itself, so those a caller asked
    // for are stretched again by their remembered index. The same text and widths give the same
    // lines, which keeps the indices valid.
    for (int line : justifiedLines_) {
        justify(line);
    }
    resting_ = false;
    listed_ = true;
    const size_t bytes = heldBytes();
    awakeReleased.emplace_back(this, bytes);
    awakeBytes += bytes;
    // Puts painters back to rest from the one woken longest ago. With a budget of 2 MiB and
    // entries of 0.9, 0.8 and 0.7, the first goes and 1.5 stays. The size check spares the one
    // just woken, which its caller is about to read, even if it exceeds the budget alone.
    while (awakeBytes > awakeBudget && awakeReleased.size() > 1) {
        // Copied out by value, because erasing the entry would leave references to it pointing at
        // its successor.
        const auto [oldest, held] = awakeReleased.front();
        awakeReleased.erase(awakeReleased.begin());
        awakeBytes -= held;
        oldest->listed_ = false;
        oldest->letGoOfShaping();
    }
}

// An estimate from array capacities, the room allocated, not the elements in use. It is taken
// once, on waking, and that figure stands in the list until the painter leaves it.
size_t TextPainter::heldBytes() const
{
    if (!state_) {
        return 0;
    }
    const detail::TextPainterState& s = *state_;
    size_t bytes = sizeof(detail::TextPainterState) + size_t(s.content.text.capacity()) * sizeof(QChar)
        + bytesOf(s.content.styleRuns)
        + bytesOf(s.content.placeholders) + bytesOf(s.lines) + bytesOf(s.extra) + bytesOf(s.prefix);
    for (const detail::PaintLine& line : s.lines) {
        bytes += bytesOf(line.pieces);
    }
    if (const detail::ShapedParagraph* shaped = s.shaped ? &*s.shaped : nullptr) {
        // The two cluster flag arrays are counted at one bit an entry, hence the division by
        // eight.
        bytes += bytesOf(shaped->runs) + bytesOf(shaped->glyphs) + bytesOf(shaped->clusters)
            + bytesOf(shaped->glyphAdvances) + bytesOf(shaped->glyphOffsets) + bytesOf(shaped->advances)
            + bytesOf(shaped->prefix) + bytesOf(shaped->runOf)
            + (shaped->clusterStart.capacity() + shaped->glyphClusterStart.capacity()) / 8;
    }
    if (s.breaker) {
        bytes += bytesOf(s.breaker->opportunities());
    }
    return bytes;
}

QString TextPainter::plainText() const
{
    return !disposed_ ? content().text : QString();
}

// Answers in UTF-16 code units, so an index within a surrogate pair gives one half of it.
std::optional<char16_t> TextPainter::codeUnitAt(int index) const
{
    if (disposed_ || index < 0 || index >= content().text.size()) {
        return std::nullopt;
    }
    return content().text.at(index).unicode();
}

const detail::ParagraphContent& TextPainter::content() const
{
    // Reading the text of a resting painter flattens it again but shapes nothing. resting_ stays
    // true, so the numbers still come from rested_ and a query about lines still wakes the
    // painter, replacing this state. Callers must have ruled out a disposed painter, which has no
    // content.
    if (resting_ && !state_) {
        state_ = std::make_unique<detail::TextPainterState>();
        state_->content = detail::ParagraphContent::flatten(text_.get(), scale_);
    }
    return state_->content;
}

void TextPainter::setPlaceholderDimensions(std::vector<PlaceholderDimensions> dimensions)
{
    dimensions_ = std::move(dimensions);
    if (resting_) {
        // No longer laid out: what rests has nothing left to bring back.
        state_ = std::make_unique<detail::TextPainterState>();
        state_->content = detail::ParagraphContent::flatten(text_.get(), scale_);
        resting_ = false;
    } else if (state_) {
        // Off the woken list too: letting go of it would make it rest as if laid out.
        leaveAwake();
        // The shaping stays and only the layout is void: line and size queries throw until layout
        // is called again, which then skips shaping.
        state_->laidOut = false;
    }
}

void TextPainter::layout(double minWidth, double maxWidth)
{
    if (disposed_) {
        throw StateError(QStringLiteral("Text painter is disposed"));
    }
    // Comparisons with NaN are false, so it needs tests of its own. An infinite maximum passes and
    // lets lines run as long as the text allows.
    if (std::isnan(minWidth) || std::isnan(maxWidth) || minWidth > maxWidth) {
        throw ArgumentError(QStringLiteral("Layout widths are out of order"));
    }
    // Off the list, a painter laid out anew by its owner is not put to rest when another one
    // wakes.
    leaveAwake();
    if (resting_) {
        state_ = std::make_unique<detail::TextPainterState>();
        state_->content = detail::ParagraphContent::flatten(text_.get(), scale_);
        resting_ = false;
    }
    // Kept for wake, which repeats the layout from them. The stretched lines are forgotten because
    // their indices belonged to the previous lines.
    layoutMinWidth_ = minWidth;
    layoutMaxWidth_ = maxWidth;
    justifiedLines_.clear();
    layOut(minWidth, maxWidth, shortLived_);
}

void TextPainter::layOut(double minWidth, double maxWidth, bool lent) const
{
    detail::TextPainterState& s = *state_;
    detail::ParagraphContent& content = s.content;
    const QString& text = content.text;
    const int n = int(text.size());
    // Shaping and finding break opportunities do not depend on the width, so another layout on the
    // same state starts from here with both in place.
    if (!s.shaped) {
        s.shaped.emplace(detail::ShapedParagraph::shape(content, direction_ == TextDirection::rtl, shapingCache_.get(), lent));
        s.breaker.emplace(content.text);
    }
    detail::ShapedParagraph& shaped = *s.shaped;

    // Placeholder sizes may change between layouts without reshaping.
    for (size_t p = 0; p < content.placeholders.size(); ++p) {
        auto& placeholder = content.placeholders[p];
        placeholder.dimensions = p < dimensions_.size() ? dimensions_[p] : PlaceholderDimensions{};
        const double w = placeholder.dimensions.size.width();
        // An infinite, negative or NaN width counts as zero; otherwise it would spoil every
        // running sum after the placeholder.
        shaped.advances[size_t(placeholder.position)] = std::isfinite(w) && w > 0 ? w : 0;
    }
    for (int i = 0; i < n; ++i) {
        shaped.prefix[size_t(i) + 1] = shaped.prefix[size_t(i)] + shaped.advances[size_t(i)];
    }

    const double breakWidth = std::max(0.0, maxWidth);
    ScratchVector<detail::LineRange> lentRanges(paintScratch.ranges);
    std::vector<detail::LineRange>& ranges = *lentRanges;
    // Zero stands for no limit, a number the constructor refuses from callers.
    s.breaker->lines(shaped, breakWidth, maxLines_.value_or(0), ranges);
    s.exceeded = maxLines_ && !ranges.empty() && ranges.back().end < n;
    // For "ab\n" with a limit of one line, the only range is 0 to 3 and reaches the end of the
    // text, so the test above sees nothing cut. With a limit of two, the last range starts at 3,
    // the empty line has its place, and nothing is exceeded.
    if (maxLines_ && !s.exceeded && int(ranges.size()) == *maxLines_ && n > 0 && isLineControl(text.at(n - 1).unicode())
        && ranges.back().end == n && ranges.back().start != n) {
        // The empty line after a final line feed did not fit.
        s.exceeded = true;
    }
    s.maxIntrinsic = s.breaker->maxIntrinsicWidth(shaped);
    s.minIntrinsic = 0;
    int segmentStart = 0;
    // The widest stretch that cannot be broken, without its trailing white space. In "to the sea",
    // opportunities at 3 and 7 measure 0 to 2 and 3 to 6, leaving out the spaces.
    for (const auto& o : s.breaker->opportunities()) {
        int end = o.position;
        while (end > segmentStart && detail::LineBreaker::isWhiteSpace(text.at(end - 1).unicode())) {
            --end;
        }
        s.minIntrinsic = std::max(s.minIntrinsic, shaped.width(segmentStart, end));
        segmentStart = o.position;
    }
    // The natural width held between the limits: 180 becomes 120 under a maximum of 120, and 200
    // over a minimum of 200. layout has checked that the minimum does not exceed the maximum,
    // which std::clamp requires.
    s.width = std::clamp(s.maxIntrinsic, std::max(0.0, minWidth), std::max(0.0, maxWidth));

    // Strut extents.
    double strutAscent = 0;
    double strutDescent = 0;
    if (strut_) {
        const int weight = std::clamp(strut_->fontWeight.value_or(400), 100, 900);
        const bool italic = strut_->italic.value_or(false);
        const auto& faces = FontResolver::instance().faces(strut_->fontFamilies, weight, italic);
        const double size = strut_->fontSize.value_or(TextStyle::defaultFontSize) * scale_;
        detail::lineExtents(faces.empty() ? nullptr : faces.front().get(), size, strut_->height, strutAscent,
                            strutDescent);
    }

    // Lines: pieces in visual order and their vertical metrics.
    if (lent && s.lines.capacity() == 0) {
        s.lines.swap(lentLineArrays.lines);
    }
    s.lines.clear();
    // Held for the painter's life: no room for lines that never come (but in what a
    // short-lived one was lent).
    s.lines.reserve(ranges.size());
    if (lent && s.extra.capacity() == 0) {
        s.extra.swap(lentLineArrays.extra);
        s.prefix.swap(lentLineArrays.prefix);
    }
    s.extra.assign(size_t(n), 0);
    UErrorCode error = U_ZERO_ERROR;
    // Only a text that bidi reorders needs the line state: most lines of most books never do.
    std::unique_ptr<UBiDi, detail::BidiDeleter> lineBidi(shaped.bidi ? ubidi_openSized(n, 0, &error) : nullptr);
    // A visual run's pieces, made again for every run of every line.
    ScratchVector<LinePiece> lentPieces(paintScratch.pieces);
    std::vector<LinePiece>& pieces = *lentPieces;
    double top = 0;
    for (size_t li = 0; li < ranges.size(); ++li) {
        PaintLine line;
        if (lent && !lentLineArrays.pieces.empty()) {
            line.pieces = std::move(lentLineArrays.pieces.back());
            lentLineArrays.pieces.pop_back();
        }
        line.range = ranges[li];
        const int start = line.range.start;
        const int end = line.range.end;
        if (end > start && shaped.bidi && lineBidi) {
            error = U_ZERO_ERROR;
            ubidi_setLine(shaped.bidi.get(), start, end, lineBidi.get(), &error);
            // If ICU fails, the count is zero and the line is left without pieces; it then takes
            // its height as an empty line does.
            const int32_t count = U_SUCCESS(error) ? ubidi_countRuns(lineBidi.get(), &error) : 0;
            for (int32_t r = 0; r < count && U_SUCCESS(error); ++r) {
                int32_t logicalStart = 0;
                int32_t length = 0;
                const UBiDiDirection dir = ubidi_getVisualRun(lineBidi.get(), r, &logicalStart, &length);
                // ICU counts from the start of the line, the shaped arrays from the start of the
                // text.
                const int a = start + logicalStart;
                const int b = a + length;
                pieces.clear();
                for (int i = a; i < b;) {
                    const int runIndex = shaped.runOf[size_t(i)];
                    const int runEnd = std::min(b, runIndex >= 0 ? shaped.runs[size_t(runIndex)].end : b);
                    if (runIndex >= 0) {
                        pieces.push_back({runIndex, i, runEnd, 0, 0, dir == UBIDI_RTL});
                    }
                    // Moves on by at least one unit, so a unit that belongs to no run is skipped
                    // rather than looped on.
                    i = std::max(runEnd, i + 1);
                }
                // Pieces were gathered in reading order, but a right-to-left run shows its last
                // piece leftmost: shaped runs 4 and 5 are placed as 5, 4.
                if (dir == UBIDI_RTL) {
                    std::reverse(pieces.begin(), pieces.end());
                }
                line.pieces.insert(line.pieces.end(), pieces.begin(), pieces.end());
            }
        } else if (end > start) {
            // Runs are in logical order here: the line holds exactly these, and its pieces
            // are made at their final size.
            line.pieces.reserve(size_t(shaped.runOf[size_t(end - 1)] - shaped.runOf[size_t(start)] + 1));
            for (int i = start; i < end;) {
                const int runIndex = shaped.runOf[size_t(i)];
                const int runEnd = std::min(end, shaped.runs[size_t(runIndex)].end);
                line.pieces.push_back({runIndex, i, runEnd, 0, 0, false});
                i = runEnd;
            }
        }

        double ascent = 0;
        double descent = 0;
        double unscaled = 0;
        bool anyText = false;
        auto addRun = [&](const ShapedRun& run) {
            if (run.placeholder >= 0) {
                double a = 0;
                double d = 0;
                placeholderExtents(content.placeholders[size_t(run.placeholder)].dimensions, run, a, d);
                ascent = std::max(ascent, a);
                descent = std::max(descent, d);
                return;
            }
            ascent = std::max(ascent, run.lineAscent);
            descent = std::max(descent, run.lineDescent);
            // Takes the ascent without the style's line height, while lineAscent includes it.
            // Placeholders return before this, so they raise the line but not its text ascent.
            unscaled = std::max(unscaled, run.ascent);
            anyText = true;
        };
        for (const LinePiece& piece : line.pieces) {
            addRun(shaped.runs[size_t(piece.run)]);
        }
        if (line.pieces.empty()) {
            // An empty line takes the style of the text before it, or the root's.
            if (n > 0 && !shaped.runs.empty()) {
                // A line that starts at the end of the text has no unit of its own and uses the
                // last one: with three units and start 3, the index is 2. Any other start is used
                // as it is.
                addRun(shaped.runs[size_t(shaped.runOf[size_t(std::min(start, n) - (start >= n ? 1 : 0))])]);
            } else {
                const TextStyle& style = content.rootStyle;
                const auto& faces = FontResolver::instance().faces(style.fontFamilies.value_or(QStringList()),
                                                                   style.effectiveWeight(), style.effectiveItalic());
                ShapedRun run;
                detail::lineExtents(faces.empty() ? nullptr : faces.front().get(), style.effectiveFontSize(),
                                    std::nullopt, run.ascent, run.descent);
                detail::lineExtents(faces.empty() ? nullptr : faces.front().get(), style.effectiveFontSize(),
                                    style.height, run.lineAscent, run.lineDescent);
                addRun(run);
            }
        }
        if (!anyText) {
            unscaled = ascent;
        }
        if (strut_) {
            // A forced strut replaces the line's extents, so tall content may overlap its
            // neighbours; otherwise the strut is only a minimum.
            if (strut_->forceStrutHeight) {
                ascent = strutAscent;
                descent = strutDescent;
            } else {
                ascent = std::max(ascent, strutAscent);
                descent = std::max(descent, strutDescent);
            }
        }
        line.metrics.ascent = ascent;
        line.metrics.descent = descent;
        line.metrics.unscaledAscent = unscaled;
        line.metrics.height = ascent + descent;
        // With ascent 12 and descent 4 on each line, the baselines lie at 12 and 28.
        line.metrics.baseline = top + ascent;
        // The last line counts as a hard break, even where the line limit cut the text, so
        // justification leaves it alone unless justifyLine asks for it.
        line.metrics.hardBreak = line.range.hard || li + 1 == ranges.size();
        line.metrics.lineNumber = int(li);
        line.justified = align_ == TextAlign::justify && !line.metrics.hardBreak;
        top += line.metrics.height;
        s.lines.push_back(std::move(line));
    }
    s.height = top;
    s.laidOut = true;

    // Stretching must come before positioning, which folds the extras into the running sums.
    for (PaintLine& line : s.lines) {
        if (line.justified) {
            stretchLine(s, line);
        }
    }
    positionLines(s, direction_ == TextDirection::rtl, align_);
}

// Stretches a line that layout left unstretched, such as the last one. The index is remembered
// after the work succeeded, so that wake can repeat it; asking twice for one line changes nothing,
// since each stretch starts afresh.
void TextPainter::justifyLine(int lineIndex)
{
    requireLayout("justifyLine");
    if (lineIndex < 0 || lineIndex >= int(state_->lines.size())) {
        throw RangeError(QStringLiteral("Line index out of range"));
    }
    justify(lineIndex);
    justifiedLines_.push_back(lineIndex);
}

void TextPainter::justify(int lineIndex) const
{
    stretchLine(*state_, state_->lines[size_t(lineIndex)]);
    positionLines(*state_, direction_ == TextDirection::rtl, align_);
}

// Like the four getters that follow, answers from the numbers kept at rest, so that measuring a
// released painter does not shape it again.
double TextPainter::width() const
{
    requireLayout("width", false);
    return resting_ ? rested_.width : state_->width;
}

double TextPainter::height() const
{
    requireLayout("height", false);
    return resting_ ? rested_.height : state_->height;
}

double TextPainter::minIntrinsicWidth() const
{
    requireLayout("minIntrinsicWidth", false);
    return resting_ ? rested_.minIntrinsic : state_->minIntrinsic;
}

double TextPainter::maxIntrinsicWidth() const
{
    requireLayout("maxIntrinsicWidth", false);
    return resting_ ? rested_.maxIntrinsic : state_->maxIntrinsic;
}

bool TextPainter::didExceedMaxLines() const
{
    requireLayout("didExceedMaxLines", false);
    return resting_ ? rested_.exceeded : state_->exceeded;
}

double TextPainter::alphabeticBaseline() const
{
    requireLayout("alphabeticBaseline");
    return state_->lines.empty() ? 0 : state_->lines.front().metrics.baseline;
}

std::vector<LineMetrics> TextPainter::computeLineMetrics() const
{
    requireLayout("computeLineMetrics");
    std::vector<LineMetrics> out;
    out.reserve(state_->lines.size());
    for (const PaintLine& line : state_->lines) {
        out.push_back(line.metrics);
    }
    return out;
}

TextRange TextPainter::getLineBoundary(TextPosition position) const
{
    requireLayout("getLineBoundary");
    const auto& lines = state_->lines;
    const QString& text = state_->content.text;
    if (lines.empty()) {
        return {};
    }
    const int offset = std::clamp(position.offset, 0, int(text.size()));
    // The last line is the answer when no test below matches, as for an offset at the very end of
    // the text.
    size_t found = lines.size() - 1;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& r = lines[i].range;
        const bool inside = offset >= r.start && offset < r.end;
        // Where a line wraps from 0 to 5 and the next starts at 5, offset 5 belongs to the second
        // line, or to the first with upstream affinity. After a line feed it always belongs to the
        // second.
        const bool upstreamEnd = position.affinity == TextAffinity::upstream && offset == r.end && offset > r.start
            && !isLineControl(text.at(r.end - 1).unicode());
        if (inside || upstreamEnd) {
            found = i;
            break;
        }
        if (offset < r.start) {
            found = i == 0 ? 0 : i - 1;
            break;
        }
    }
    const auto& r = lines[found].range;
    int end = r.end;
    if (end > r.start && isLineControl(text.at(end - 1).unicode())) {
        --end;
        // A carriage return and line feed go together: for "ab\r\n" the end moves from 4 to 3 and
        // then to 2.
        if (end > r.start && text.at(end) == u'\n' && text.at(end - 1) == u'\r') {
            --end;
        }
    }
    return {r.start, end};
}

// Returns one box for each piece the range touches, line by line and left to right, so a selection
// across mixed directions may give several boxes on one line. The range is cut to the text, and an
// empty or reversed one gives no boxes.
std::vector<TextBox> TextPainter::getBoxesForSelection(TextRange range) const
{
    requireLayout("getBoxesForSelection");
    const detail::TextPainterState& s = *state_;
    std::vector<TextBox> out;
    const int a = std::max(0, range.start);
    const int b = std::min(int(s.content.text.size()), range.end);
    if (a >= b) {
        return out;
    }
    for (const PaintLine& line : s.lines) {
        if (line.range.end <= a || line.range.start >= b) {
            continue;
        }
        for (const LinePiece& piece : line.pieces) {
            const int from = std::max(a, piece.start);
            const int to = std::min(b, piece.end);
            if (from >= to) {
                continue;
            }
            const ShapedRun& run = s.shaped->runs[size_t(piece.run)];
            const auto [left, right] = s.extent(piece, from, to);
            // Parts without width are left out; inlinePlaceholderBoxes looks up empty placeholders
            // itself for that reason.
            if (right - left <= 0) {
                continue;
            }
            // Text boxes use the run's own ascent and descent, so a larger line height does not
            // make the selection taller.
            double top = line.metrics.baseline - run.ascent;
            double bottom = line.metrics.baseline + run.descent;
            if (run.placeholder >= 0) {
                double pa = 0;
                double pd = 0;
                placeholderExtents(s.content.placeholders[size_t(run.placeholder)].dimensions, run, pa, pd);
                top = line.metrics.baseline - pa;
                bottom = line.metrics.baseline + pd;
            }
            out.push_back({QRectF(QPointF(left, top), QPointF(right, bottom)),
                           piece.rtl ? TextDirection::rtl : TextDirection::ltr});
        }
    }
    return out;
}

// Boxes follow the order of the placeholders in the text. One on a line that the limit cut off
// gets no box, so the result can be shorter than the list of placeholders and its indices need not
// match.
std::vector<TextBox> TextPainter::inlinePlaceholderBoxes() const
{
    requireLayout("inlinePlaceholderBoxes");
    const detail::TextPainterState& s = *state_;
    std::vector<TextBox> out;
    for (const auto& placeholder : s.content.placeholders) {
        auto boxes = getBoxesForSelection({placeholder.position, placeholder.position + 1});
        if (!boxes.empty()) {
            out.push_back(boxes.front());
        } else {
            // A zero-width placeholder still has a place on its line.
            for (const PaintLine& line : s.lines) {
                for (const LinePiece& piece : line.pieces) {
                    if (piece.start == placeholder.position && piece.end == placeholder.position + 1) {
                        const ShapedRun& run = s.shaped->runs[size_t(piece.run)];
                        double pa = 0;
                        double pd = 0;
                        placeholderExtents(placeholder.dimensions, run, pa, pd);
                        out.push_back({QRectF(piece.x, line.metrics.baseline - pa, 0, pa + pd),
                                       piece.rtl ? TextDirection::rtl : TextDirection::ltr});
                    }
                }
            }
        }
    }
    return out;
}

TextPosition TextPainter::getPositionForOffset(QPointF point) const
{
    requireLayout("getPositionForOffset");
    const detail::TextPainterState& s = *state_;
    const QString& text = s.content.text;
    if (s.lines.empty()) {
        return {};
    }
    // A point above the first line falls to the first, one below all lines to the last.
    const PaintLine* line = &s.lines.back();
    for (const PaintLine& candidate : s.lines) {
        if (point.y() < candidate.metrics.baseline + candidate.metrics.descent) {
            line = &candidate;
            break;
        }
    }
    // The cluster under the point decides by its half; left of everything is the first
    // cluster's left side, right of everything the last one's right side.
    std::optional<TextPosition> leftSide;
    std::optional<TextPosition> rightSide;
    for (const LinePiece& piece : line->pieces) {
        std::vector<std::pair<int, int>> clusters;
        for (int i = piece.start; i < piece.end;) {
            int j = i + 1;
            while (j < piece.end && !s.shaped->clusterStart[size_t(j)]) {
                ++j;
            }
            // Line controls are no targets: a click past the end of a line must not give the
            // position after its line feed, which is on the next line.
            if (!isLineControl(text.at(i).unicode())) {
                clusters.emplace_back(i, j);
            }
            i = j;
        }
        if (piece.rtl) {
            std::reverse(clusters.begin(), clusters.end());
        }
        for (const auto& [from, to] : clusters) {
            const auto [left, right] = s.extent(piece, from, to);
            const TextPosition onLeft{piece.rtl ? to : from,
                                      piece.rtl ? TextAffinity::upstream : TextAffinity::downstream};
            const TextPosition onRight{piece.rtl ? from : to,
                                       piece.rtl ? TextAffinity::downstream : TextAffinity::upstream};
            if (!leftSide) {
                leftSide = onLeft;
                if (point.x() < left) {
                    return onLeft;
                }
            }
            if (point.x() >= left && point.x() < right) {
                // For a left-to-right cluster from 4 to 5 drawn between 20 and 30, x 23 gives
                // offset 4 downstream and x 27 gives 5 upstream. Right to left the two are
                // exchanged, since the cluster starts at its right edge.
                return point.x() < (left + right) / 2 ? onLeft : onRight;
            }
            if (point.x() >= right) {
                rightSide = onRight;
            }
        }
    }
    if (rightSide) {
        return *rightSide;
    }
    if (leftSide) {
        return *leftSide;
    }
    // Reached when the line has no cluster to hit, for example when it holds only a line feed.
    return {line->range.start, TextAffinity::downstream};
}
