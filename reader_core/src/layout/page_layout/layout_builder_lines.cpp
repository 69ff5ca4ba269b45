// Line breaking: a paragraph's inline text laid out in passes, each pass one layout of
// what is left at the width of the band beside the floats, its lines placed down the
// columns and pages. CJK rules keep box edges and note marks with their neighbours,
// ideographic spaces at their width and justified spaces from being squeezed.

#include "reader_core/src/layout/page_layout/layout_builder.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/layout/page_layout/counted_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"
#include "reader_core/src/layout/paragraph/font_resolver.h"
#include "reader_core/src/layout/paragraph/line_breaker.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"
#include "reader_core/src/layout/paragraph/text_units.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/layout/reader_typography/typography_names.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <QImage>
#include <QPainter>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <climits>
#include <limits>
#include <optional>

namespace detail {

namespace {

constexpr char16_t objectUnit = 0xFFFC;
constexpr double unbounded = std::numeric_limits<double>::infinity();
// Code units a pass of a long paragraph lays out at first: what lies between two
// checkpoints stays this small, whatever the paragraph's length.
constexpr int passWindow = 1024;

TextDirection toolkitDirection(ReaderTextDirection direction)
{
    return direction == ReaderTextDirection::rtl ? TextDirection::rtl : TextDirection::ltr;
}

TextAlign toolkitAlign(ReaderTextAlign align)
{
    switch (align) {
    case ReaderTextAlign::justify: return TextAlign::justify;
    case ReaderTextAlign::center: return TextAlign::center;
    case ReaderTextAlign::right: return TextAlign::right;
    case ReaderTextAlign::end: return TextAlign::end;
    case ReaderTextAlign::left: return TextAlign::left;
    case ReaderTextAlign::start: break;
    }
    return TextAlign::start;
}

double boxesWidth(const TextPainter& painter, int start, int end)
{
    double total = 0;
    if (start < end) {
        for (const TextBox& box : painter.getBoxesForSelection({start, end})) {
            total += box.rect.width();
        }
    }
    return total;
}

bool isBreakingSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f'; }

// Where a window of about `size` code units from `from` ends: after a run of spaces, where
// words are shaped alone anyway, else at the first place that splits no character.
int windowEnd(const QString& value, int from, int size)
{
    const int n = int(value.size());
    if (n - from <= size) {
        return n;
    }
    const int p = from + size;
    const int limit = std::min(n, p + size / 2);
    for (int q = p; q < limit; ++q) {
        if (value[q - 1] == u' ' && value[q] != u' ') {
            return q;
        }
    }
    int q = p;
    while (q < n && (value[q].isLowSurrogate() || value[q].isMark() || value[q] == QChar(0x200D)
                     || value[q - 1] == QChar(0x200D))) {
        ++q;
    }
    return q;
}

// The same for text that does not wrap, whose lines end only at line feeds: the window
// ends after the last line feed within `size` units, or after the first one past it when
// the line is longer.
int lineWindowEnd(const QString& value, int from, int size)
{
    const int n = int(value.size());
    if (n - from <= size) {
        return n;
    }
    const int back = int(value.lastIndexOf(u'\n', from + size - 1));
    if (back >= from) {
        return back + 1;
    }
    const int ahead = int(value.indexOf(u'\n', from + size));
    return ahead < 0 ? n : ahead + 1;
}

// Where a line ends that holds no line feed within a window: after the first code unit
// the painter ends a line at (a carriage return with the line feed after it), or at the
// end of the text. Looked for in steps: the line may be the whole paragraph.
QCoro::Task<int> unbrokenLineEnd(UnitSteps& steps, const QString& value, int from)
{
    const int n = int(value.size());
    const int i = from + co_await passingPrefixInSteps(steps, QStringView(value).sliced(from),
                                                         [](char16_t c) { return !isLineControl(c); });
    co_return i == n ? n : value[i] == u'\r' && i + 1 < n && value[i + 1] == u'\n' ? i + 2 : i + 1;
}

// Whether the strong characters nearest a cut on both sides run the paragraph's way: the
// white space and punctuation between them then resolve to it as well, and no run that
// bidi reordering turns around reaches across the cut. Looked for only a few units away.
bool keepsOrderAcross(const QString& value, int q, int from, int end, bool rtl)
{
    constexpr int reach = 32;
    const auto strong = [rtl](QChar c) -> std::optional<bool> {
        switch (c.direction()) {
        case QChar::DirWS:
        case QChar::DirON:
        case QChar::DirCS:
        case QChar::DirES:
        case QChar::DirET:
        case QChar::DirBN:
        case QChar::DirNSM:
        case QChar::DirS:
            return std::nullopt;
        case QChar::DirL:
            return !rtl;
        case QChar::DirR:
        case QChar::DirAL:
            return rtl;
        default:
            return false;
        }
    };
    std::optional<bool> before;
    for (int i = q - 1; i >= std::max(from, q - reach) && !before; --i) {
        before = strong(value[i]);
    }
    std::optional<bool> after;
    for (int i = q; i < std::min(end, q + reach) && !after; ++i) {
        after = strong(value[i]);
    }
    return before.value_or(false) && after.value_or(false);
}

// Where a piece of an unbroken line from `from` ends, before `end`: at the first place past
// `size` units, within half as many again, where the shaper starts a word anyway (so both
// sides shape as the whole line does), preferring one that leaves bidi reordering within
// the pieces; else at the first grapheme boundary past them. A grapheme that never ends
// is cut between code points.
int pieceEnd(const QString& value, int from, int end, int size, bool rtl)
{
    if (end - from <= size + size / 2) {
        return end;
    }
    const int p = from + size;
    const int limit = p + size / 2;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, QStringView(value).sliced(from, limit - from));
    int wordEnd = -1;
    for (int q = p; q < limit; ++q) {
        if (endsWord(value[q - 1].unicode(), value[q].unicode())) {
            graphemes.setPosition(q - from);
            if (!graphemes.isAtBoundary()) {
                continue;
            }
            if (keepsOrderAcross(value, q, from, end, rtl)) {
                return q;
            }
            wordEnd = wordEnd < 0 ? q : wordEnd;
        }
    }
    if (wordEnd >= 0) {
        return wordEnd;
    }
    graphemes.setPosition(p - from - 1);
    const qsizetype next = graphemes.toNextBoundary();
    if (next > 0 && next < limit - from) {
        return from + int(next);
    }
    return value[p].isLowSurrogate() ? p + 1 : p;
}

} // namespace

std::shared_ptr<ReaderTextPainter> LayoutBuilder::keepPainter(std::shared_ptr<const InlineSpan> span,
                                                              ReaderTextDirection direction, ReaderTextPainterOptions options)
{
    options.underlineOffset = settings_.underlinePaintOffset();
    options.shapingCache = shaping_;
    auto painter = std::make_shared<ReaderTextPainter>(std::move(span), toolkitDirection(direction), options);
    painters_.push_back(painter);
    return painter;
}

std::shared_ptr<ReaderTextPainter> LayoutBuilder::glyphPainter(const QString& glyph, const TextStyle& style,
                                                               const std::optional<ReaderTextStroke>& stroke,
                                                               ReaderTextDirection direction)
{
    const GlyphKey key{glyph, style, stroke};
    if (const auto it = verticalGlyphs_.constFind(key); it != verticalGlyphs_.constEnd()) {
        return *it;
    }
    TextStyle outer = style;
    outer.height = 1.0;
    TextStyle joiner;
    joiner.letterSpacing = 0;
    joiner.wordSpacing = 0;
    auto span = std::make_shared<TextSpan>(
        QString(), outer,
        std::vector<std::shared_ptr<const InlineSpan>>{
            std::make_shared<ReaderTextSpan>(glyph, std::nullopt, std::vector<std::shared_ptr<const InlineSpan>>{}, stroke),
            std::make_shared<TextSpan>(QStringLiteral("\u200B"), joiner)});
    auto painter = keepPainter(span, direction);
    painter->layout();
    verticalGlyphs_.insert(key, painter);
    return painter;
}

double LayoutBuilder::takeMarkerHang(const InlineText& text, ReaderTextDirection direction)
{
    if (!marker_ || !marker_->holder || text.length() == 0 || !(text.starts(0) == SourcePoint(marker_->item, 0))) {
        return 0;
    }
    const ListMarker marker = std::move(*marker_);
    marker_.reset();
    if (!marker.outside) {
        return 0;
    }
    // The marker keeps its place in the line's text, so counting and painting break the
    // line alike; the line starts that much before the item's content box.
    auto alone = InlineText::create();
    const SourcePoint point(marker.item, 0);
    alone->add(marker.text, point, point, marker.style.textStyle, std::nullopt, marker.style.stroke);
    ReaderTextPainterOptions options;
    options.shapingCache = shaping_;
    options.shortLived = true;
    ReaderTextPainter measure(alone->span(), toolkitDirection(direction), options);
    measure.layout();
    const double width = measure.maxIntrinsicWidth();
    measure.dispose();
    return width;
}

QCoro::Task<InlineText::Ptr> LayoutBuilder::preserveIdeographicSpaces(InlineText::Ptr text, UnitSteps& steps)
{
    const QString& value = text->value();
    auto out = InlineText::create();
    out->setBoxes(text->boxes());
    co_await unitsOfRunsInSteps(steps, value, text->runs(), [&](const InlineRun& run, int from, int to) {
        for (int i = from; i < to; ++i) {
            if (const InlineObject* object = value[i] == QChar(objectUnit) ? text->objectAt(i) : nullptr) {
                out->object(*object, run.style());
            } else if (value[i] != u'\u3000') {
                out->add(QStringView(value).sliced(i, 1), text->starts(i), text->ends(i), run.style(), run.href, run.stroke);
            } else {
                const auto painter = glyphPainter(QStringLiteral("\u3000"), run.style(), run.stroke, ReaderTextDirection::ltr);
                InlineObject object;
                object.size = QSizeF(painter->width(), painter->height());
                object.start = text->starts(i);
                object.end = text->ends(i);
                object.painter = painter;
                object.href = run.href;
                object.alignment = PlaceholderAlignment::baseline;
                object.baselineOffset = painter->alphabeticBaseline();
                object.spaceGlyph = true;
                out->object(std::move(object), run.style());
            }
        }
    });
    InlineText::Ptr done = out;
    co_return done;
}

bool LayoutBuilder::hasVisibleIdeographicSpace(const TextStyle& style)
{
    TextStyle probe;
    probe.color = QColor(Qt::black);
    probe.fontSize = 16;
    probe.height = 1.0;
    probe.fontFamilies = style.fontFamilies;
    probe.fontWeight = style.fontWeight;
    probe.italic = style.italic;
    if (const auto it = ideographicSpaceCache_.constFind(probe); it != ideographicSpaceCache_.constEnd()) {
        return *it;
    }
    TextPainter painter(std::make_shared<TextSpan>(QStringLiteral("\u3000\u200B"), probe));
    painter.layout();
    QImage image(int(std::ceil(painter.width() + 32)), int(std::ceil(painter.height() + 32)), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    {
        QPainter canvas(&image);
        painter.paint(canvas, QPointF(16, 16));
    }
    painter.dispose();
    bool visible = false;
    for (int y = 0; y < image.height() && !visible; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width() && !visible; ++x) {
            visible = qAlpha(line[x]) != 0;
        }
    }
    ideographicSpaceCache_.insert(probe, visible);
    return visible;
}

QSet<int> LayoutBuilder::protectedSpaces(const ReaderTextPainter& painter, const InlineText& text,
                                         ReaderTextDirection direction)
{
    QSet<int> out;
    const QString& value = text.value();
    int b = 0;
    for (int a = int(value.indexOf(u' ')); a >= 0; a = int(value.indexOf(u' ', b))) {
        b = a + 1;
        while (b < value.size() && value[b] == u' ') {
            ++b;
        }
        if (b >= painter.getLineBoundary({a}).end) {
            continue;  // trailing spaces of a line
        }
        for (int k = a; k < b; ++k) {
            const InlineRun* run = text.runAt(k);
            const double natural = glyphPainter(QStringLiteral(" "), run->style(), run->stroke, direction)->width();
            if (boxesWidth(painter, k, k + 1) + 0.01 < natural) {
                out.insert(k);
            }
        }
    }
    return out;
}

QCoro::Task<double> LayoutBuilder::typedIndentWidth(const InlineText& text, int end, ReaderTextDirection direction)
{
    // The widest of the indent's lines (a carriage return ends one), each the sum of its
    // windows: a hostile paragraph may open with any number of blanks, and a window is
    // all that is shaped between two checkpoints. An indent of one window is measured
    // whole, as it always was.
    const QString& value = text.value();
    double widest = 0;
    double line = 0;
    for (int from = 0; from < end;) {
        if (from > 0) {
            if (auto wait = passCheckpoint(checkpoint_)) {
                co_await std::move(*wait);
            }
        }
        int to = std::min(end, from + passWindow);
        const int lineEnd = int(QStringView(value).sliced(from, to - from).indexOf(u'\r'));
        to = lineEnd < 0 ? to : from + lineEnd + 1;
        ReaderTextPainterOptions options;
        options.underlineOffset = settings_.underlinePaintOffset();
        options.shapingCache = shaping_;
        ReaderTextPainter measure(text.span(from, to), toolkitDirection(direction), options);
        measure.setPlaceholderDimensions(text.dimensions(from, to));
        measure.layout();
        line += measure.width();
        measure.dispose();
        widest = std::max(widest, line);
        line = lineEnd < 0 ? line : 0;
        from = to;
    }
    co_return widest;
}

QCoro::Task<> LayoutBuilder::paragraphLines(InlineText::Ptr text, const ReaderTextStyle& s0, const ReaderNode& element)
{
    // Every pass over the whole paragraph before its first line goes a stretch per step.
    UnitSteps steps(checkpoint_);
    if (checkpoint_) {
        // A layout that may wait finds its system families on another thread: a match
        // for a family the machine lacks blocks for milliseconds.
        std::vector<SystemFonts::FamilyQuery> unknown;
        FontResolver& resolver = FontResolver::instance();
        for (const InlineRun& run : text->runs()) {
            if (auto wait = steps.ask()) {
                co_await std::move(*wait);
            }
            steps.spend(1);
            resolver.addUnknownSystemFamilies(run.style().fontFamilies.value_or(QStringList()), run.style().effectiveWeight(),
                                              run.style().effectiveItalic(), unknown);
        }
        if (!unknown.empty()) {
            co_await SystemFonts::instance().lookUpInBackground(std::move(unknown));
        }
        // And the fallbacks of characters those families lack: opening a fallback's font
        // file here held the thread for tens of milliseconds. Each character is weighed
        // against the faces, a stretch of a long paragraph per checkpoint.
        std::vector<SystemFonts::FallbackQuery> fallbacks;
        const QString& value = text->value();
        co_await unitsOfRunsInSteps(steps, value, text->runs(), [&](const InlineRun& run, int from, int to) {
            const int weight = run.style().effectiveWeight();
            const bool italic = run.style().effectiveItalic();
            // Asked again after every checkpoint: the resolver's table may have grown.
            resolver.addFallbackQueries(value, from, to,
                                        resolver.faces(run.style().fontFamilies.value_or(QStringList()), weight, italic),
                                        weight, italic, fallbacks);
        });
        if (!fallbacks.empty()) {
            co_await SystemFonts::instance().prepareFallbacksInBackground(std::move(fallbacks));
        }
    }
    // Preparation.
    if (settings_.removeBlankLines) {
        QSet<int> keep;
        const QString& value = text->value();
        co_await unitsOfRunsInSteps(steps, value, text->runs(), [&](const InlineRun& run, int from, int to) {
            // Inside the run only: a search to the paragraph's end from every run was quadratic.
            const int at = indexInStretch(value, from, to, u'\u3000');
            if (at < 0 || !hasVisibleIdeographicSpace(run.style())) {
                return;
            }
            for (int i = at; i < to; ++i) {
                if (value[i] == u'\u3000') {
                    keep.insert(i);
                }
            }
        });
        text = co_await text->withoutBlankLines(keep, steps);
        if (keep.isEmpty()) {
            const bool blank = co_await allUnitsInSteps(steps, text->value(), isTxtWhiteSpace);
            if (blank) {
                co_return;
            }
        }
    }
    if (!s0.preserveSpaces) {
        bool lineFeed = false;
        const bool blank = co_await allUnitsInSteps(steps, text->value(), [&lineFeed](char16_t c) {
            lineFeed = lineFeed || c == u'\n';
            return isBreakingSpace(c);
        });
        if (blank && !lineFeed) {
            co_return;
        }
    }
    double indentWidth = 0;
    if (!s0.preserveSpaces && typography_->isBodyParagraph(element)) {
        const int end = co_await passingPrefixInSteps(steps, text->value(), isIndentUnit);
        if (end > 0) {
            // Nothing after the indent: no line takes its width.
            if (!typography_->adjustsIndent(element) && end < text->length()) {
                indentWidth = co_await typedIndentWidth(*text, end, s0.textDirection);
            }
            text = text->slice(end);
        }
    }
    bool imageOnly = text->objects().size() == 1 && text->objects().front().graphic;
    if (imageOnly) {
        imageOnly = co_await allUnitsInSteps(steps, text->value(), [](char16_t c) { return c == objectUnit || isTxtWhiteSpace(c); });
    }
    if (imageOnly) {
        const InlineObject& image = text->objects().front();
        const QSizeF size = image.size;
        room(size.height());
        const double x = s0.textAlign == ReaderTextAlign::center ? (width() - size.width()) / 2
            : s0.textAlign == ReaderTextAlign::right              ? width() - size.width()
                                                                  : 0;
        ReaderImageFragment::Image fragment{image.graphic,
                                            QRectF(columnLeft() + leftInset_ + x, pageY(y_), size.width(), size.height()),
                                            SourceRange(*image.start, *image.end)};
        fragment.href = image.href;
        fragment.footnoteNode = image.footnoteNode;
        fragment.cornerRadius = image.cornerRadius;
        fragment.rotated = vertical_;
        fragment.leftToRight = verticalLr_;
        page().fragments.push_back(std::make_shared<ReaderImageFragment>(std::move(fragment)));
        space(size.height());
        co_return;
    }
    const double markerHang = takeMarkerHang(*text, s0.textDirection);
    // Most paragraphs need neither rewrite: asked here, they make no coroutine frame.
    if (text->needsBoxEdges()) {
        text = co_await text->withBoxEdges(steps);
    }
    if (vertical_) {
        text = co_await verticalize(text, steps);
    } else if (co_await containsInSteps(steps, text->value(), u'\u3000')) {
        text = co_await preserveIdeographicSpaces(text, steps);
    }

    const double f = s0.textStyle.fontSize.value_or(settings_.fontSize);
    const double lineHeight = s0.textStyle.height.value_or(1);
    const double contentHeight = settings_.contentHeight();
    const bool continuation = element.attribute(u"data-txt-continuation") == QStringLiteral("true");
    bool firstPass = true;
    int idlePasses = 0;
    // A long paragraph is laid out window by window. Greedy breaking decides a line by
    // the text up to the first break past it that does not fit, so every line of a window
    // but its last breaks as in the whole text; the last one begins the next window, which
    // goes on as the pass would have (no new room, lines no longer held to one).
    const InlineText::Ptr whole = text;
    int offset = 0;
    bool continued = false;

    while (offset < whole->length()) {
        if (!continued) {
            room(f * lineHeight);
        }
        const double pageTop = pageY(y_);
        std::erase_if(floats_, [&](const FloatArea& area) { return area.rect.bottom() <= pageTop; });
        double L = columnLeft() + leftInset_;
        double R = L + width();
        double B = unbounded;
        for (const FloatArea& area : floats_) {
            if (area.rect.top() > pageTop + f) {
                continue;
            }
            if (area.isLeft) {
                L = std::max(L, area.rect.right());
            } else {
                R = std::min(R, area.rect.left());
            }
            B = std::min(B, area.rect.bottom() - (paginated_ ? settings_.padding.top() : 0));
        }
        const double A = R - L;
        if (A < 2 * f && std::isfinite(B)) {
            y_ = B;
            continue;
        }
        double I = 0;
        if (firstPass) {
            // An outside marker hangs from the content box, whatever the paragraph indent.
            I = continuation ? 0 : markerHang > 0 ? -markerHang : s0.indent + indentWidth;
        }
        firstPass = false;
        if (I < 0) {
            I = std::max(I, -std::max(0.0, L - columnLeft()));
        }
        const double W = std::max(f, A - I);

        if (!s0.wraps && !vertical_ && whole->length() - offset > passWindow
            && !QStringView(whole->value()).sliced(offset, passWindow).contains(u'\n')) {
            // One line longer than a window: shaped in pieces, never in one step.
            const int end = co_await unbrokenLineEnd(steps, whole->value(), offset);
            // Placed as a pass of its window would place it: that holds the empty line
            // after a final break, or goes on from the window before.
            const bool manyLines = continued || end < whole->length() || isLineControl(whole->value()[end - 1].unicode());
            continued = false;
            if (!co_await unbrokenLine(whole, offset, end, s0, LineBand{L, R, I, W}, manyLines)) {
                if (++idlePasses > 2) {
                    throw StateError(QStringLiteral("Cannot resolve text line after source offset 0"));
                }
                continue;
            }
            idlePasses = 0;
            if (end >= whole->length()) {
                co_return;
            }
            offset = end;
            continued = true;
            continue;
        }

        ReaderTextPainterOptions options;
        options.textAlign = toolkitAlign(s0.textAlign);
        // Disposed of or let go of once its lines are placed.
        options.shortLived = true;
        // The window grows until it holds a line that is final: one that ends before it.
        // `text` is the pass's own from here on: offsets, lines and objects are its.
        InlineText::Ptr text;
        std::shared_ptr<ReaderTextPainter> painter;
        std::vector<LineMetrics> metrics;
        bool limited = false;
        bool noObjects = true;
        for (int size = passWindow;; size = size > (1 << 28) ? INT_MAX / 2 : size * 2) {
            const int end = s0.wraps ? windowEnd(whole->value(), offset, size) : lineWindowEnd(whole->value(), offset, size);
            limited = end < whole->length();
            text = offset == 0 && !limited ? whole : whole->slice(offset, end);
            noObjects = text->objects().empty();
            options.maxLines = countOnly_ && I != 0 && noObjects ? std::optional<int>(1) : std::nullopt;
            painter = keepPainter(text->span(), s0.textDirection, options);
            painter->setPlaceholderDimensions(text->dimensions());
            if (s0.wraps) {
                painter->layout(W, W);
            } else {
                painter->layout(0, unbounded);
            }
            metrics = painter->computeLineMetrics();
            const bool final = metrics.size() >= 2
                || (options.maxLines && !metrics.empty() && painter->getLineBoundary({0}).end < text->length());
            if (!limited || final) {
                break;
            }
            painters_.pop_back();
            painter->dispose();
        }
        if (metrics.empty()) {
            co_return;
        }
        // Where the pass before ended at its window, the whole text's pass goes on here with
        // many lines; unless this line is attached, where that pass would end and a new one
        // would begin with room for a line.
        bool manyLines = metrics.size() >= 2;
        if (continued) {
            continued = false;
            const auto attached = s0.wraps ? text->attachedCharacter(painter->getLineBoundary({0}).end) : std::nullopt;
            if (attached && *attached >= 1) {
                const double first = metrics.front().height * (paginated_ ? std::min(1.0, contentHeight / metrics.front().height) : 1.0);
                if (paginated_ && y_ > 0 && y_ + first > contentHeight) {
                    advanceColumn();
                }
                room(f * lineHeight);
                L = columnLeft() + leftInset_;
                R = L + width();
            } else {
                manyLines = true;
            }
        }
        // Counting, a line keeps only its geometry and the pass no painter, so a count holds
        // one paragraph at a time (in vertical text an object per upright character). Lines
        // with images stay whole: a section of one image is told apart by them.
        const bool countedPass = countOnly_
            && std::none_of(text->objects().begin(), text->objects().end(),
                            [](const InlineObject& object) { return object.graphic != nullptr; });
        const InlineText::Ptr passText = text;
        bool narrowed = false;
        double passWidth = W;
        if (s0.wraps && metrics.size() >= 2) {
            const int lineEnd = painter->getLineBoundary({0}).end;
            if (const auto e = text->attachedCharacter(lineEnd); e && *e >= 1) {
                double kept = metrics.front().width - boxesWidth(*painter, *e, lineEnd);
                if (s0.textAlign == ReaderTextAlign::justify) {
                    // A justified line is stretched to the band: what must fit is the
                    // natural width of the text that stays.
                    TextPainter measure(text->span(0, *e), toolkitDirection(s0.textDirection));
                    measure.setShapingCache(shaping_);
                    measure.setPlaceholderDimensions(text->dimensions(0, *e));
                    measure.layout();
                    kept = measure.width();
                    measure.dispose();
                }
                passWidth = std::max(f, kept);
                painter->layout(passWidth, passWidth);
                metrics = painter->computeLineMetrics();
                narrowed = true;
            }
        }
        QSet<int> guarded;
        if (!vertical_ && s0.textAlign == ReaderTextAlign::justify && manyLines && holdsCjk(text->value())) {
            guarded = protectedSpaces(*painter, *passText, s0.textDirection);
            if (!guarded.isEmpty()) {
                // The same painter's place in the layout, laid out with no-break spaces.
                const auto replaced = keepPainter(passText->span(0, std::nullopt, guarded), s0.textDirection, options);
                painters_.pop_back();
                // The pass's painter is among the last kept: looked for from the end, or a
                // long paragraph would scan every painter before it once per pass.
                *std::find(painters_.rbegin(), painters_.rend(), painter) = replaced;
                painter->dispose();
                painter = replaced;
                painter->setPlaceholderDimensions(passText->dimensions());
                painter->layout(passWidth, passWidth);
                metrics = painter->computeLineMetrics();
            }
        }
        const std::shared_ptr<ReaderTextPainter> pass = painter;
        // Shared by the pass's lines that paint from painters of their own.
        std::shared_ptr<const OwnLinePainters> linePainters;

        // A painter with layers (shadows, outlines, underlines) paints each line only from a
        // painter of its own.
        const bool layered = std::any_of(text->runs().begin(), text->runs().end(), [](const InlineRun& run) {
            return (run.style().shadows && !run.style().shadows->isEmpty()) || run.stroke
                || (run.style().decoration && run.style().decoration->lines != TextDecoration::none);
        });
        int position = 0;
        bool done = false;
        for (size_t index = 0; index < metrics.size(); ++index) {
            const LineMetrics& metric = metrics[index];
            if (auto wait = passCheckpoint(checkpoint_)) {
                co_await std::move(*wait);
            }
            if (limited && !options.maxLines && index + 1 == metrics.size() && !(narrowed && index > 0)) {
                continued = true;
                break;
            }
            const double top = metric.baseline - metric.ascent;
            const double h = metric.height;
            const double H = h;
            double scale = paginated_ ? std::min(1.0, contentHeight / H) : 1.0;
            if (!s0.wraps && metric.width > 0) {
                scale = std::min(scale, W / metric.width);
            }
            const double V = H * scale;
            if (paginated_ && y_ > 0 && y_ + V > contentHeight) {
                const bool hadFloats = !floats_.empty();
                advanceColumn();
                if (hadFloats) {
                    break;
                }
                // A new column: the band starts at its left edge.
                L = columnLeft() + leftInset_;
                R = L + width();
            }
            if (narrowed && index > 0) {
                break;
            }
            const int start = position;
            int e = pass->getLineBoundary({start}).end;
            // The line is the pass's line `index` unless empty lines had to be stepped over.
            const bool wholeLine = e > start;
            const QString& value = text->value();
            while (e <= start && position < text->length() && value[position] != u'\n') {
                position += value[position].isHighSurrogate() ? 2 : 1;
                e = position < text->length() ? pass->getLineBoundary({position}).end : text->length();
            }
            position = start;
            if (e < text->length() && value[e] == u'\n') {
                ++e;
            }
            // At a window's end the next line's start is read in the whole text.
            const bool atWindowEnd = limited && e >= text->length();
            if (index > 0 && (atWindowEnd ? whole->attachedCharacter(offset + e) : text->attachedCharacter(e))) {
                break;
            }
            if (e <= start) {
                throw StateError(QStringLiteral("Cannot resolve text line after source offset ") + QString::number(start));
            }

            bool paintsAlone = false;
            OwnLine ownLine;
            int passLine = -1;
            if (!countOnly_ && manyLines) {
                // A line whose glyphs, shadows or outlines may reach past its box is painted
                // alone and unclipped: from the pass's painter when that holds it as one line,
                // else from a painter of its own (objects painted by painters of their own,
                // vertical or justified lines, the first line of a narrowed pass, layers).
                const bool justifiedLine = s0.textAlign == ReaderTextAlign::justify && !metric.hardBreak;
                bool ownPainter = narrowed || vertical_ || (settings_.flowMode == u"scrolled" && metrics.size() > 64);
                for (const InlineObject& object : text->objects()) {
                    if (ownPainter || object.index >= e) {
                        break;
                    }
                    ownPainter = object.index >= start && (object.rubyText || object.painter);
                }
                bool unclipped = metric.ascent < metric.unscaledAscent - 0.01;
                for (const InlineRun& run : text->runs()) {
                    if (unclipped || ownPainter || run.start >= e) {
                        break;
                    }
                    unclipped = run.end > start
                        && (run.style().height.value_or(1) <= 1 || (run.style().shadows && !run.style().shadows->isEmpty())
                            || run.stroke);
                }
                for (const TextBox& box : ownPainter || unclipped ? std::vector<TextBox>{} : pass->getBoxesForSelection({start, e})) {
                    if (unclipped) {
                        break;
                    }
                    unclipped = box.rect.top() < top - 0.01 || box.rect.bottom() > top + H + 0.01;
                }
                // A justified line the pass's painter stretched to the band itself, as the
                // clipped lines show it, needs no painter of its own (which would shape the line
                // again at its first paint).
                const bool passJustifies = justifiedLine && index + 1 < metrics.size()
                    && options.textAlign == TextAlign::justify && std::abs(metric.width - W) < 0.5;
                const bool alone = unclipped && !ownPainter && !layered && (!justifiedLine || passJustifies) && wholeLine;
                const auto passRange = alone ? pass->lineRange(int(index)) : std::nullopt;
                if (passRange && passRange->start == start) {
                    passLine = int(index);
                } else if (ownPainter || unclipped) {
                    if (!linePainters) {
                        OwnLinePainters::Source source;
                        source.guarded = guarded;
                        source.width = W;
                        source.direction = toolkitDirection(s0.textDirection);
                        source.underlineOffset = settings_.underlinePaintOffset();
                        source.shapingCache = shaping_;
                        linePainters = std::make_shared<const OwnLinePainters>(std::move(source));
                    }
                    paintsAlone = true;
                    ownLine.passOrigin = QPointF(metric.left, metric.baseline);
                    ownLine.end = e > start && value[e - 1] == u'\n' ? e - 1 : e;
                    ownLine.justified = justifiedLine;
                }
            }

            const double x = L + I;
            const double T = pageY(y_);
            const double halfLeading = (H - h) / 2;
            const bool counted = countedPass;
            const auto countedFragment = [&](QRectF bounds, double countedWidth) {
                // Read in place, not from a copy of every counted line's text.
                const bool shown = std::any_of(value.begin() + start, value.begin() + e,
                                               [](QChar c) { return !isTxtWhiteSpace(c.unicode()); });
                return std::make_shared<CountedTextFragment>(bounds, text->range(start, e), countedWidth, shown);
            };
            const auto textFragment = [&](QRectF bounds, QPointF offset) {
                ReaderTextFragment::Line line;
                line.painter = pass;
                line.offset = offset;
                line.bounds = bounds;
                line.start = start;
                line.end = e;
                line.text = text;
                if (paintsAlone) {
                    line.linePainters = linePainters;
                    line.ownLine = ownLine;
                }
                line.clipToBounds = manyLines && !paintsAlone && passLine < 0;
                line.passLine = passLine;
                line.mirrored = vertical_ && verticalLr_;
                line.vertical = vertical_;
                return std::make_shared<ReaderTextFragment>(std::move(line));
            };
            if (scale >= 1) {
                const QRectF bounds(QPointF(L + std::min(I, 0.0), T), QPointF(R, T + H));
                if (counted) {
                    page().fragments.push_back(countedFragment(bounds, pass->maxIntrinsicWidth() + std::max(I, 0.0)));
                } else {
                    page().fragments.push_back(textFragment(bounds, QPointF(x, T - top + halfLeading)));
                }
            } else {
                const QRectF bounds(0, 0, std::max(W, metric.width), H);
                ReaderPaintFragmentPtr inner = counted ? ReaderPaintFragmentPtr(countedFragment(bounds, pass->maxIntrinsicWidth()))
                                                       : ReaderPaintFragmentPtr(textFragment(bounds, QPointF(0, -top + halfLeading)));
                page().fragments.push_back(std::make_shared<ReaderGroupFragment>(
                    std::vector<ReaderPaintFragmentPtr>{std::move(inner)}, QPointF(x, T), bounds, scale));
            }
            y_ += V;
            position = e;
            if (e >= text->length()) {
                // A window cut after a line feed is used up; the next goes on with the pass.
                done = !limited;
                continued = limited;
                break;
            }
            if (I != 0 || !floats_.empty()) {
                break;
            }
        }
        if (countedPass) {
            const auto it = std::find(painters_.rbegin(), painters_.rend(), pass);
            if (it != painters_.rend()) {
                painters_.erase(std::next(it).base());
            }
            pass->dispose();
        } else {
            // A pass's lines are final here: its painter holds its shaping only while shown.
            // Kept awake, the short paragraphs of a long section held hundreds of bytes per
            // code unit (a 3,700-page manual, 650 MB).
            pass->releaseShaping();
        }
        if (done || (!limited && position >= text->length())) {
            co_return;
        }
        if (position > 0) {
            offset += position;
            idlePasses = 0;
        } else if (++idlePasses > 2) {
            throw StateError(QStringLiteral("Cannot resolve text line after source offset 0"));
        }
    }
}

QCoro::Task<bool> LayoutBuilder::unbrokenLine(InlineText::Ptr whole, int from, int end, const ReaderTextStyle& s0,
                                              LineBand band, bool manyLines)
{
    // Each piece is laid out alone at an unbounded width. The pieces end where the shaper
    // starts a word, so their glyphs and advances are the whole line's; the line takes the
    // tallest piece's ascent and descent, as one layout takes its tallest run's, and each
    // piece is moved down onto the common baseline.
    struct Piece {
        InlineText::Ptr text;
        std::shared_ptr<ReaderTextPainter> painter;
        double advance = 0;  // every advance of the piece, trailing spaces too
        double ascent = 0;
    };
    const QString& value = whole->value();
    const bool counted = countOnly_ && !whole->hasObjectsIn(from, end);
    // Whether the one layout's line would have painted unclipped: glyphs past its box, a
    // leading that cuts into the glyphs, layers, or objects that paint themselves.
    const bool boxesMatter = !countOnly_ && manyLines;
    bool unclipped = false;
    bool ownPainter = false;
    double ascent = 0;
    double descent = 0;
    double unscaledAscent = 0;
    double inkTop = 0;     // of the pieces' boxes, from the baseline
    double inkBottom = 0;
    double advance = 0;
    double contentWidth = 0;  // without the trailing white space
    std::vector<Piece> pieces;
    ReaderTextPainterOptions options;
    options.textAlign = toolkitAlign(s0.textAlign);
    options.shortLived = true;
    for (int a = from; a < end;) {
        if (auto wait = passCheckpoint(checkpoint_)) {
            co_await std::move(*wait);
        }
        const int b = pieceEnd(value, a, end, passWindow, s0.textDirection == ReaderTextDirection::rtl);
        Piece piece;
        piece.text = whole->slice(a, b);
        piece.painter = keepPainter(piece.text->span(), s0.textDirection, options);
        piece.painter->setPlaceholderDimensions(piece.text->dimensions());
        piece.painter->layout(0, unbounded);
        const std::vector<LineMetrics> metrics = piece.painter->computeLineMetrics();
        const LineMetrics metric = metrics.empty() ? LineMetrics{} : metrics.front();
        piece.advance = piece.painter->maxIntrinsicWidth();
        piece.ascent = metric.ascent;
        ascent = std::max(ascent, metric.ascent);
        descent = std::max(descent, metric.descent);
        unscaledAscent = std::max(unscaledAscent, metric.unscaledAscent);
        if (std::any_of(value.begin() + a, value.begin() + b, [](QChar c) { return !LineBreaker::isWhiteSpace(c.unicode()); })) {
            contentWidth = advance + metric.width;
        }
        advance += piece.advance;
        if (boxesMatter) {
            for (const InlineObject& object : piece.text->objects()) {
                ownPainter = ownPainter || object.rubyText || object.painter;
            }
            for (const InlineRun& run : piece.text->runs()) {
                unclipped = unclipped || run.style().height.value_or(1) <= 1
                    || (run.style().shadows && !run.style().shadows->isEmpty()) || run.stroke;
            }
            for (const TextBox& box : piece.painter->getBoxesForSelection({0, piece.text->length()})) {
                inkTop = std::min(inkTop, box.rect.top() - metric.baseline);
                inkBottom = std::max(inkBottom, box.rect.bottom() - metric.baseline);
            }
        }
        if (counted) {
            painters_.pop_back();
            piece.painter->dispose();
            piece.painter = nullptr;
        } else {
            piece.painter->releaseShaping();
            pieces.push_back(std::move(piece));
        }
        a = b;
    }
    if (auto wait = passCheckpoint(checkpoint_)) {
        co_await std::move(*wait);
    }
    const double H = ascent + descent;
    unclipped = unclipped || ascent < unscaledAscent - 0.01 || inkTop < -ascent - 0.01 || inkBottom > descent + 0.01;
    const double contentHeight = settings_.contentHeight();
    double scale = paginated_ ? std::min(1.0, contentHeight / H) : 1.0;
    if (contentWidth > 0) {
        scale = std::min(scale, band.width / contentWidth);
    }
    const double V = H * scale;
    double L = band.left;
    double R = band.right;
    if (paginated_ && y_ > 0 && y_ + V > contentHeight) {
        const bool hadFloats = !floats_.empty();
        advanceColumn();
        if (hadFloats) {
            for (Piece& piece : pieces) {
                piece.painter->dispose();
            }
            painters_.resize(painters_.size() - pieces.size());
            co_return false;
        }
        L = columnLeft() + leftInset_;
        R = L + width();
    }
    const double I = band.indent;
    const double x = L + I;
    const double T = pageY(y_);
    // In the page when the line fits, else in a group scaled down to the band.
    const bool fits = scale >= 1;
    const QRectF lineBounds = fits ? QRectF(QPointF(L + std::min(I, 0.0), T), QPointF(R, T + H))
                                   : QRectF(0, 0, std::max(band.width, contentWidth), H);
    const QPointF origin = fits ? QPointF(x, T) : QPointF(0, 0);
    std::vector<ReaderPaintFragmentPtr> made;
    if (counted) {
        const bool shown = std::any_of(value.begin() + from, value.begin() + end,
                                       [](QChar c) { return !isTxtWhiteSpace(c.unicode()); });
        made.push_back(std::make_shared<CountedTextFragment>(lineBounds, whole->range(from, end),
                                                             advance + (fits ? std::max(I, 0.0) : 0), shown));
    } else {
        // Left to right the pieces follow each other; right to left the first is rightmost.
        const bool rtl = s0.textDirection == ReaderTextDirection::rtl;
        const bool clip = manyLines && !ownPainter && !unclipped;
        double before = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const Piece& piece = pieces[k];
            const double left = origin.x() + (rtl ? advance - before - piece.advance : before);
            const double right = left + piece.advance;
            const bool first = k == 0;
            const bool last = k + 1 == pieces.size();
            ReaderTextFragment::Line line;
            line.painter = piece.painter;
            line.offset = QPointF(left, origin.y() + ascent - piece.ascent);
            line.bounds = QRectF(QPointF((rtl ? last : first) ? lineBounds.left() : left, lineBounds.top()),
                                 QPointF((rtl ? first : last) ? lineBounds.right() : right, lineBounds.bottom()));
            line.start = 0;
            line.end = piece.text->length();
            line.text = piece.text;
            line.clipToBounds = clip;
            made.push_back(std::make_shared<ReaderTextPieceFragment>(std::move(line), lineBounds));
            before += piece.advance;
        }
    }
    if (fits) {
        for (ReaderPaintFragmentPtr& fragment : made) {
            page().fragments.push_back(std::move(fragment));
        }
    } else {
        page().fragments.push_back(std::make_shared<ReaderGroupFragment>(std::move(made), QPointF(x, T), lineBounds, scale));
    }
    y_ += V;
    co_return true;
}

} // namespace detail
