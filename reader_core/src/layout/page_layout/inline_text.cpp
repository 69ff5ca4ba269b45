/*
 * Builds a paragraph's inline text and makes changed copies of it. Beside the units run three
 * lists in text order: stretches map units to source points, runs carry style, link and stroke,
 * and objects stand at placeholder units of U+FFFC. Units are appended first and the lists
 * extended to match, while lookups use binary search. The passes that add box edges, drop blank
 * lines, apply rules or adapt punctuation leave this text alone and hand back the same pointer
 * when they have nothing to do. Long passes are coroutines that can pause between portions, and
 * span with dimensions supplies the content for a text painter.
 */
#include "reader_core/src/layout/page_layout/inline_text.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node_arena.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/page_layout/unit_steps.h"
#include "reader_core/src/layout/reader_horizontal_punctuation/reader_horizontal_punctuation.h"
#include "reader_core/src/layout/reader_text_painter/reader_glyph_span.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_span.h"
#include "reader_core/src/layout/reader_text_rule/reader_text_rule_worker.h"
#include "reader_core/src/layout/reader_typography/reader_typography.h"
#include "reader_core/src/txt/txt_white_space.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace detail {

InlineText::~InlineText()
{
    // Scripts can nest deeply, so they are gathered here and released in a loop; plain member
    // destruction would use a level of the call stack for each nested script.
    std::vector<Ptr> pending;
    const auto takeScripts = [&pending](std::vector<InlineObject>& objects) {
        for (InlineObject& object : objects) {
            if (object.scriptText) {
                pending.push_back(std::move(object.scriptText));
            }
        }
    };
    takeScripts(objects_);
    while (!pending.empty()) {
        Ptr next = std::move(pending.back());
        pending.pop_back();
        // Only the last owner empties a script; one still shared elsewhere stays whole.
        if (next.use_count() == 1) {
            takeScripts(const_cast<InlineText&>(*next).objects_);
        }
    }
}

namespace {

constexpr char16_t objectUnit = 0xFFFC;
thread_local quint64 appendedUnitCount = 0;

} // namespace

// A running total for the calling thread. It grows in node and add, the latter also serving
// object; slice and rewritten set the text directly and leave it unchanged.
quint64 appendedUnits()
{
    return appendedUnitCount;
}

bool isInHeading(const ReaderNode& element)
{
    static const QRegularExpression heading(QStringLiteral("^h[1-6]$"));
    // The element itself counts, then its ancestors up to the root. Names are matched exactly, in
    // lower case, from h1 to h6.
    for (const ReaderNode* n = &element; n; n = n->parent()) {
        if (n->isElement() && heading.match(n->localName()).hasMatch()) {
            return true;
        }
    }
    return false;
}

ReaderRuleWorkBudget::Checkpoint ruleCheckpoint(const ReaderLayoutCheckpoint& checkpoint)
{
    if (!checkpoint) {
        return {};
    }
    // The captured checkpoint lives in the lambda object, not in the coroutine it starts, so the
    // returned function must stay alive until each task it made has finished.
    return [checkpoint]() -> QCoro::Task<> {
        if (auto wait = passCheckpoint(checkpoint)) {
            co_await std::move(*wait);
        }
    };
}

const InlineText::Stretch& InlineText::stretchAt(int i) const
{
    if (i < 0 || i >= length()) {
        throw RangeError(QStringLiteral("Inline text index out of range"));
    }
    // Finds the first stretch that starts after i and steps back one: with starts 0, 4 and 9,
    // index 6 gives the stretch at 4. The step back is valid because the first stretch starts at
    // 0.
    const auto it = std::upper_bound(stretches_.begin(), stretches_.end(), i,
                                     [](int index, const Stretch& stretch) { return index < stretch.textStart; });
    return *(it - 1);
}

SourcePoint InlineText::starts(int i) const
{
    // In a step stretch each unit maps to one source offset; otherwise all its units share the
    // same two points. With textStart 4 and startOffset 10, unit 6 starts at offset 12 and ends at
    // 13.
    const Stretch& s = stretchAt(i);
    return SourcePoint(s.startNode, s.step ? s.startOffset + (i - s.textStart) : s.startOffset);
}

SourcePoint InlineText::ends(int i) const
{
    const Stretch& s = stretchAt(i);
    return s.step ? SourcePoint(s.startNode, s.startOffset + (i - s.textStart) + 1) : SourcePoint(s.endNode, s.endOffset);
}

const ReaderDocument* InlineText::document() const
{
    return stretches_.empty() ? nullptr : ReaderDocument::ownerOf(stretches_.front().startNode);
}

const InlineObject* InlineText::objectAt(int i) const
{
    // Returns null when no object is recorded at i. Callers test the unit for U+FFFC first to save
    // the search, but still need this answer, since the book's own text may contain that
    // character.
    const auto it = std::lower_bound(objects_.begin(), objects_.end(), i,
                                     [](const InlineObject& object, int index) { return object.index < index; });
    return it != objects_.end() && it->index == i ? &*it : nullptr;
}

const InlineRun* InlineText::runAt(int i) const
{
    if (runs_.empty()) {
        return nullptr;
    }
    // Runs are searched by their end, which is exclusive: with [0, 4) and [4, 9), index 4 belongs
    // to the second. An index at or past the end of the text gets the last run, so null means only
    // that there are no runs.
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), i, [](int index, const InlineRun& run) { return index < run.end; });
    return it == runs_.end() ? &runs_.back() : &*it;
}

// Appends points for units that continue the last stretch when they can.
void InlineText::pushPoints(int count, const SourcePoint& start, const SourcePoint& end)
{
    if (count <= 0) {
        return;
    }
    // The units must already be in the text, because their position is counted back from its end.
    const int at = length() - count;
    // One unit of a node mapped in place continues a mapped stretch of that node.
    if (count == 1 && start.node() == end.node() && end.offset() == start.offset() + 1) {
        pushMapped(start.node(), start.offset());
        return;
    }
    if (!stretches_.empty()) {
        const Stretch& last = stretches_.back();
        // A stretch stores no end: it reaches to the next stretch's start or to the end of the
        // text. Returning without a push is therefore enough to extend it over the new units.
        if (!last.step && last.startNode == start.node() && last.startOffset == start.offset()
            && last.endNode == end.node() && last.endOffset == end.offset()) {
            return;
        }
    }
    stretches_.push_back({at, start.node(), start.offset(), end.node(), end.offset(), false});
}

void InlineText::pushMapped(const ReaderNode* node, int offset)
{
    const int at = length() - 1;
    if (!stretches_.empty()) {
        const Stretch& last = stretches_.back();
        // The stretch goes on only if this unit's offset is the next in line: one with textStart 4
        // and startOffset 10 takes the unit at 7 when its offset is 13. A skipped character breaks
        // the sequence and starts a new stretch.
        if (last.step && last.startNode == node && last.startOffset + (at - last.textStart) == offset) {
            return;
        }
    }
    stretches_.push_back({at, node, offset, node, offset + 1, true});
}

void InlineText::mergeRun(int oldLength, const TextStyle& style, const std::optional<QString>& link,
                          const std::optional<ReaderTextStroke>& stroke, const std::shared_ptr<const TextStyle>& shared)
{
    // The caller's shared style is used only when it really equals the style given, since the run
    // will read its style through that pointer.
    std::shared_ptr<const TextStyle> kept = shared && *shared == style ? shared : nullptr;
    if (!runs_.empty()) {
        InlineRun& last = runs_.back();
        // With equal style, link and stroke the last run simply grows. When only link or stroke
        // differ, a new run starts but shares the style object, so equal neighbours do not each
        // hold a copy.
        if (last.style() == style) {
            if (last.end == oldLength && last.href == link && last.stroke == stroke) {
                last.end = length();
                return;
            }
            kept = last.shared;
        }
    }
    runs_.push_back({oldLength, length(), kept ? std::move(kept) : std::make_shared<const TextStyle>(style), link, stroke});
}

void InlineText::node(const ReaderNode& textNode, const ReaderTextStyle& style, const std::optional<QString>& link,
                      const QString& converted, bool trim, int begin, int end)
{
    // Unit i of the converted text is mapped to offset i of the node, so the conversion has to
    // keep positions; anything beyond the shorter of the two is left out.
    const int n = int(std::min(converted.size(), textNode.text().size()));
    int from = 0;
    int to = n;
    // Trimming looks at the whole node and only then is the piece cut out, so white space at the
    // border between two pieces is not mistaken for the node's edge.
    if (trim) {
        while (from < to && isTxtWhiteSpace(converted[from].unicode())) {
            ++from;
        }
        while (to > from && isTxtWhiteSpace(converted[to - 1].unicode())) {
            --to;
        }
    }
    if (begin <= from && end < to) {
        // The first of several pieces: room for the whole node at once, so the pieces after
        // it never copy the megabytes before them.
        text_.reserve(length() + (to - from));
    }
    from = std::max(from, begin);
    to = std::min(to, end);
    const int oldLength = length();
    // Written in place: a paragraph of megabytes is one text node, and appending unit by
    // unit would hold the layout far longer than a step between two checkpoints.
    text_.resize(oldLength + std::max(0, to - from));
    // The raw pointer holds only while text_ is left alone, so the loop changes just the
    // stretches. The text is already at its largest possible size here, which is why positions
    // come from the counter at and not from length().
    QChar* out = text_.data();
    const QChar* in = converted.constData();
    int at = oldLength;
    // What pushMapped does, for the unit at `at` of a text not yet cut to its length.
    const auto pushMappedAt = [this, &textNode](int offset, int at) {
        if (!stretches_.empty()) {
            const Stretch& last = stretches_.back();
            if (last.step && last.startNode == &textNode && last.startOffset + (at - last.textStart) == offset) {
                return;
            }
        }
        stretches_.push_back({at, &textNode, offset, &textNode, offset + 1, true});
    };
    for (int i = from; i < to; ++i) {
        char16_t c = in[i].unicode();
        // White space collapses to one space, and afterSpace_ carries that across calls, so a
        // space ending one node absorbs those opening the next. The source a, space, line feed,
        // space, b becomes "a b" from offsets 0, 1 and 4; the jump to 4 opens a new stretch.
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == u' ') {
            if (style.preserveSpaces || (c == u'\n' && style.preserveLineBreaks)) {
                // kept as written
            } else if (afterSpace_) {
                continue;
            } else {
                c = u' ';
            }
        }
        out[at] = QChar(c);
        pushMappedAt(i, at);
        ++at;
        afterSpace_ = c == u' ' || c == u'\n';
    }
    // Cuts off the room reserved for units that collapsed away. If nothing was written, no run is
    // made, so runs are not empty.
    text_.truncate(at);
    appendedUnitCount += quint64(at - oldLength);
    if (length() > oldLength) {
        mergeRun(oldLength, style.textStyle, link, style.stroke, style.sharedTextStyle);
    }
}

void InlineText::add(QStringView text, const SourcePoint& start, const SourcePoint& end, const TextStyle& style,
                     const std::optional<QString>& link, const std::optional<ReaderTextStroke>& stroke)
{
    const int oldLength = length();
    text_.append(text);
    appendedUnitCount += quint64(text.size());
    // Must come after the append, as pushPoints counts back from the new length. Several units
    // added at once all share the same start and end points.
    pushPoints(int(text.size()), start, end);
    if (length() > oldLength) {
        mergeRun(oldLength, style, link, stroke);
    }
    afterSpace_ = !text.isEmpty() && (text.back() == u' ' || text.back() == u'\n');
}

void InlineText::object(InlineObject object, const TextStyle& style)
{
    // The index is set anew, so an object copied from another text gets its place in this one.
    object.index = length();
    hasSpaceObjects_ = hasSpaceObjects_ || object.spaceGlyph;
    hasEdgeSpacers_ = hasEdgeSpacers_ || object.edgeBox != nullptr;
    // Points and link are read before the object is moved into the list. Both points must be set,
    // or value() throws.
    const SourcePoint start = object.start.value();
    const SourcePoint end = object.end.value();
    const std::optional<QString> href = object.href;
    objects_.push_back(std::move(object));
    const QChar unit(objectUnit);
    add(QStringView(&unit, 1), start, end, style, href);
}

std::optional<SourceRange> InlineText::range(int start, int end) const
{
    // The bounds are clamped to the text, and an empty result gives none; this also keeps starts
    // and ends from being asked for an index out of range.
    start = std::max(start, 0);
    end = std::min(end, length());
    if (start >= end) {
        return std::nullopt;
    }
    return SourceRange(starts(start), ends(end - 1));
}

std::shared_ptr<const InlineSpan> InlineText::span(int startOffset, std::optional<int> endOffset,
                                                   const QSet<int>& protectedSpaces) const
{
    const int end = endOffset.value_or(length());
    // The pieces of text between objects, run by run, in order; `piece` hears each, `object`
    // each object. Walked twice: counted first, the spans and their texts are then made in
    // one block each rather than one allocation apiece.
    const auto forEachPiece = [&](auto&& piece, auto&& object) {
        for (const InlineRun& run : runs_) {
            // Each run is clipped to the requested range, and an object splits it: a run over [0,
            // 6) with an object at 2 yields the pieces [0, 2) and [3, 6).
            const int k = std::max(run.start, startOffset);
            const int e = std::min(run.end, end);
            if (k >= e) {
                continue;
            }
            int d = k;
            for (int i = k; i < e && !objects_.empty(); ++i) {
                const InlineObject* found = text_[i] == QChar(objectUnit) ? objectAt(i) : nullptr;
                if (!found) {
                    continue;
                }
                if (d < i) {
                    piece(run, d, i);
                }
                object(run, *found);
                d = i + 1;
            }
            if (d < e) {
                piece(run, d, e);
            }
        }
    };
    size_t pieces = 0;
    size_t objects = 0;
    qsizetype units = 0;
    forEachPiece(
        [&](const InlineRun&, int p, int q) {
            ++pieces;
            units += q - p;
        },
        [&](const InlineRun&, const InlineObject&) { ++objects; });

    // The texts sit in one buffer, each followed by a null: every span's text is a QString
    // of its own that shares the buffer and ends as any QString does. A lone piece is cut
    // from the text itself, which the whole text shares without a copy.
    QString buffer;
    QChar* next = nullptr;
    if (pieces >= 2) {
        // One unit extra per piece for its closing null: pieces of 5, 2 and 4 units need 11 + 3 =
        // 14.
        buffer = QString(units + qsizetype(pieces), Qt::Uninitialized);
        next = buffer.data(); // before any piece shares the buffer, which would then detach
    }
    const auto content = [&](int p, int q) {
        // Protected spaces are named by index in the whole text, hence the i - p. Each becomes a
        // no-break space, one unit for one, so positions in the painter still match the text.
        const auto protect = [&](auto&& unitAt) {
            if (!protectedSpaces.isEmpty()) {
                for (int i = p; i < q; ++i) {
                    if (protectedSpaces.contains(i)) {
                        unitAt(i - p) = QChar(0xA0);
                    }
                }
            }
        };
        if (!next) {
            // Writing through the non-const piece detaches it first, so a protected space never
            // alters text_ itself.
            QString piece = text_.mid(p, q - p);
            protect([&](int i) -> QChar& { return piece[i]; });
            return piece;
        }
        QChar* at = next;
        std::copy(text_.constData() + p, text_.constData() + q, at);
        protect([&](int i) -> QChar& { return at[i]; });
        at[q - p] = QChar();
        next = at + (q - p + 1);
        return sharedSlice(buffer, reinterpret_cast<const char16_t*>(at), q - p);
    };
    // Each child pointer made from this block shares ownership of the whole array, so any one span
    // keeps all its neighbours alive.
    const auto block = pieces > 0 ? std::make_shared<ReaderTextSpan[]>(pieces) : nullptr;
    size_t made = 0;
    std::vector<std::shared_ptr<const InlineSpan>> children;
    // The root holds them for the painter's life at their own size.
    children.reserve(pieces + objects);
    // Spans are read only for what they hold, so the placeholders of one run share one
    // span per kind and alignment: an upright character of vertical text then costs a
    // pointer here, not a span and a style of its own.
    const InlineRun* placeholderRun = nullptr;
    std::shared_ptr<const InlineSpan> lastPlaceholder;
    bool lastIsGlyph = false;
    PlaceholderAlignment lastAlignment{};
    forEachPiece(
        [&](const InlineRun& run, int p, int q) {
            ReaderTextSpan& span = block[made++];
            span.text = content(p, q);
            span.style = SpanStyle(run.shared);
            span.stroke = run.stroke;
            children.emplace_back(block, &span);
        },
        [&](const InlineRun& run, const InlineObject& object) {
            const bool glyph = object.glyphPainter != nullptr;
            if (placeholderRun != &run || lastIsGlyph != glyph || lastAlignment != object.alignment) {
                TextStyle plain = run.style();
                // The placeholder's own style drops the decoration, while a glyph span also
                // receives the run's full style and so still knows of it.
                plain.decoration = TextDecoration{};
                if (glyph) {
                    lastPlaceholder = std::make_shared<ReaderGlyphSpan>(run.style(), object.alignment, TextBaseline::alphabetic, plain);
                } else {
                    lastPlaceholder = std::make_shared<PlaceholderSpan>(object.alignment, TextBaseline::alphabetic, plain);
                }
                placeholderRun = &run;
                lastIsGlyph = glyph;
                lastAlignment = object.alignment;
            }
            children.push_back(lastPlaceholder);
        });
    return std::make_shared<TextSpan>(QString(), std::nullopt, std::move(children));
}

std::vector<PlaceholderDimensions> InlineText::dimensions(int start, std::optional<int> end) const
{
    const int e = end.value_or(length());
    std::vector<PlaceholderDimensions> out;
    // Listed in text order, so for the same range the k-th entry here belongs to the k-th
    // placeholder that span makes.
    for (const InlineObject& object : objects_) {
        if (object.index >= start && object.index < e) {
            out.push_back(object.dimensions());
        }
    }
    return out;
}

bool InlineText::hasObjectsIn(int start, int end) const
{
    const auto it = std::lower_bound(objects_.begin(), objects_.end(), start,
                                     [](const InlineObject& object, int index) { return object.index < index; });
    return it != objects_.end() && it->index < end;
}

void InlineText::emptyKeepingRoom()
{
    constexpr size_t keptBytes = 64 * 1024;
    // The buffers are moved out before the assignment below resets every member, then given back
    // empty if small enough. At two bytes a unit, a text buffer of up to 32768 units is kept;
    // larger ones are freed. A text buffer shared with another string is not reused, since writing
    // to it would copy it anyway.
    QString text = std::move(text_);
    std::vector<Stretch> stretches = std::move(stretches_);
    std::vector<InlineRun> runs = std::move(runs_);
    *this = InlineText();
    if (text.isDetached() && size_t(text.capacity()) * sizeof(QChar) <= keptBytes) {
        text.truncate(0);
        text_ = std::move(text);
    }
    if (stretches.capacity() * sizeof(Stretch) <= keptBytes) {
        stretches.clear();
        stretches_ = std::move(stretches);
    }
    if (runs.capacity() * sizeof(InlineRun) <= keptBytes) {
        runs.clear();
        runs_ = std::move(runs);
    }
}

std::shared_ptr<InlineText> InlineText::emptyCopy() const
{
    // Only the boxes carry over. They are tied to source points and so fit any text made from the
    // same source, whereas the cached box ranges are indexes into this text and are left behind.
    auto copy = create();
    copy->boxes_ = boxes_;
    return copy;
}

void InlineText::copyUnit(const InlineText& source, int i, const InlineRun& run)
{
    if (const InlineObject* object = source.text_[i] == QChar(objectUnit) ? source.objectAt(i) : nullptr) {
        this->object(*object, run.style());
        return;
    }
    // The unit keeps its source points, and pushPoints joins neighbours again, so copying a mapped
    // stretch unit by unit yields one stretch and not one per unit.
    add(QStringView(source.text_).sliced(i, 1), source.starts(i), source.ends(i), run.style(), run.href, run.stroke);
}

InlineText::Ptr InlineText::slice(int start, std::optional<int> endOffset) const
{
    // Out-of-range bounds are clamped, and a start past the end gives an empty text.
    const int end = std::min(endOffset.value_or(length()), length());
    start = std::clamp(start, 0, end);
    auto copy = emptyCopy();
    copy->text_ = text_.mid(start, end - start);
    // Stretches, runs and objects are in text order: a window of a long paragraph is cut
    // in time of its own size.
    auto first = std::upper_bound(stretches_.begin(), stretches_.end(), start,
                                  [](int at, const Stretch& s) { return at < s.textStart; });
    // The search finds the first stretch starting after start; the one before it may begin earlier
    // and still reach into the window.
    if (first != stretches_.begin()) {
        --first;
    }
    for (auto it = first; it != stretches_.end() && it->textStart < end; ++it) {
        const Stretch& s = *it;
        const auto next = it + 1 != stretches_.end() ? (it + 1)->textStart : length();
        if (next <= start) {
            continue;
        }
        Stretch moved = s;
        const int from = std::max(s.textStart, start);
        // A step stretch cut in the middle must move its source offset as well: with textStart 4
        // and startOffset 10, a slice from 6 begins at offset 12. Other stretches keep their
        // points, which are the same for each unit.
        if (s.step) {
            moved.startOffset += from - s.textStart;
            moved.endOffset = moved.startOffset + 1;
        }
        moved.textStart = from - start;
        copy->stretches_.push_back(moved);
    }
    const auto firstRun = std::lower_bound(runs_.begin(), runs_.end(), start,
                                           [](const InlineRun& run, int at) { return run.end <= at; });
    for (auto it = firstRun; it != runs_.end() && it->start < end; ++it) {
        const InlineRun& run = *it;
        if (run.end > start && run.start < end) {
            InlineRun moved = run;
            moved.start = std::max(run.start - start, 0);
            moved.end = std::min(run.end, end) - start;
            copy->runs_.push_back(std::move(moved));
        }
    }
    const auto firstObject = std::lower_bound(objects_.begin(), objects_.end(), start,
                                              [](const InlineObject& object, int at) { return object.index < at; });
    for (auto it = firstObject; it != objects_.end() && it->index < end; ++it) {
        InlineObject moved = *it;
        moved.index -= start;
        // Worked out again from the objects inside the window, since the full text's flags may
        // come from objects outside it.
        copy->hasSpaceObjects_ = copy->hasSpaceObjects_ || moved.spaceGlyph;
        copy->hasEdgeSpacers_ = copy->hasEdgeSpacers_ || moved.edgeBox != nullptr;
        copy->objects_.push_back(std::move(moved));
    }
    return copy;
}

void InlineText::orderStretch(StretchOrder& order, size_t k) const
{
    const Stretch& s = stretches_[k];
    if (!s.step && s.startNode == s.endNode && s.startOffset == s.endOffset) {
        return;  // inserted text
    }
    const int start = s.startNode->documentIndex();
    const int end = s.endNode->documentIndex();
    // The binary searches in orderedBoxRange need both index lists to rise. One step back anywhere
    // clears the flag for the whole text, and boxes are then placed by scanning.
    if (!order.stretch.empty() && (start < order.startIndex.back() || end < order.endIndex.back())) {
        order.ordered = false;
    }
    order.stretch.push_back(int(k));
    order.startIndex.push_back(start);
    order.endIndex.push_back(end);
    // Collects the elements that points name directly. For a point in an element, the document
    // index alone does not tell its place relative to the children, so orderedBoxRange must check
    // these.
    for (const ReaderNode* node : {s.startNode, s.endNode}) {
        if (!node->isText() && (order.elements.empty() || order.elements.back() != node)) {
            order.elements.push_back(node);
        }
    }
}

const InlineText::StretchOrder& InlineText::stretchOrder() const
{
    // The order is reused while the number of stretches is the same, and rebuilt whole once more
    // have been added.
    if (stretchOrder_ && stretchOrder_->stretchCount == stretches_.size()) {
        return *stretchOrder_;
    }
    StretchOrder order;
    order.stretchCount = stretches_.size();
    for (size_t k = 0; k < stretches_.size(); ++k) {
        orderStretch(order, k);
    }
    stretchOrder_ = std::move(order);
    return *stretchOrder_;
}

QCoro::Task<> InlineText::stretchOrderInSteps(UnitSteps& steps) const
{
    if (stretchOrder_ && stretchOrder_->stretchCount == stretches_.size()) {
        co_return;
    }
    // Built in a local and stored only when complete, so while this waits at a checkpoint nobody
    // can read half an order.
    StretchOrder order;
    order.stretchCount = stretches_.size();
    for (size_t k = 0; k < stretches_.size(); ++k) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        steps.spend(1);
        orderStretch(order, k);
    }
    stretchOrder_ = std::move(order);
}

// A box over its whole element, in a text whose points follow document order and name no
// element holding the box: its units are the stretches from the first ending after the
// element opens to the last starting inside it. None when that does not hold.
std::optional<std::optional<std::pair<int, int>>> InlineText::orderedBoxRange(const InlineBox& box) const
{
    const ReaderNode* element = box.range.start().node();
    // The outer optional says whether this method applies at all, the inner whether the box covers
    // any units. A box that starts or ends partway through its element is left to the scan.
    if (box.range.start().offset() != 0 || box.range.end() != SourcePoint(element, element->maxOffset())) {
        return std::nullopt;
    }
    const StretchOrder& order = stretchOrder();
    if (!order.ordered) {
        return std::nullopt;
    }
    const int first = element->documentIndex();
    const int last = element->lastDescendantOrSelf()->documentIndex();
    for (const ReaderNode* node : order.elements) {
        if (node->documentIndex() <= first && node->lastDescendantOrSelf()->documentIndex() >= first) {
            return std::nullopt;  // the element or one holding it: points compare by position
        }
    }
    // For an element at index 10 whose last descendant is 14, and stretches at 8, 11, 14 and 17,
    // from is 1 and to is 3, so the second and third stretches belong to the box.
    const auto from = std::upper_bound(order.endIndex.begin(), order.endIndex.end(), first) - order.endIndex.begin();
    const auto to = std::upper_bound(order.startIndex.begin(), order.startIndex.end(), last) - order.startIndex.begin();
    if (from >= to) {
        return std::optional<std::pair<int, int>>();
    }
    // Inserted text is missing from the order, so positions are mapped back to real stretch
    // numbers. The range ends where the following stretch starts, inserted or not: inserted text
    // between two covered stretches is included, inserted text after the last one is not.
    const size_t lastStretch = size_t(order.stretch[size_t(to - 1)]);
    const int end = lastStretch + 1 < stretches_.size() ? stretches_[lastStretch + 1].textStart : length();
    return std::optional<std::pair<int, int>>(std::make_pair(stretches_[size_t(order.stretch[size_t(from)])].textStart, end));
}

std::optional<std::optional<std::pair<int, int>>> InlineText::knownBoxRange(const InlineBox& box) const
{
    // Ranges are cached by the box's address and are not recomputed when the text grows, so boxes
    // should be placed only once the text is complete.
    if (const auto it = boxRanges_.find(&box); it != boxRanges_.end()) {
        return it->second;
    }
    // Boxes nest as deep as the book's markup: each is placed in a binary search when it can.
    if (const auto ordered = orderedBoxRange(box)) {
        boxRanges_[&box] = *ordered;
        return *ordered;
    }
    return std::nullopt;
}

void InlineText::scanBoxRange(const InlineBox& box, int begin, int limit, std::optional<std::pair<int, int>>& found) const
{
    // A box spans its element, so document indexes place most points at once; comparing
    // points walks their ancestors, which deep nesting makes costly.
    const SourcePoint& from = box.range.start();
    const SourcePoint& to = box.range.end();
    const ReaderNode* element = from.node();
    const bool whole = from.offset() == 0 && to == SourcePoint(element, element->maxOffset());
    const int first = element->documentIndex();
    const int last = element->lastDescendantOrSelf()->documentIndex();
    enum class Place { before, inside, after, unknown };
    const auto place = [&](const SourcePoint& point) {
        const ReaderNode* node = point.node();
        const int index = node->documentIndex();
        // Indexes decide only when the box spans its whole element and the point lies in another
        // node. Everything else goes to the full point comparison.
        if (!whole || node == element) {
            return Place::unknown;
        }
        if (index > first && index <= last) {
            return Place::inside;
        }
        if (index > last) {
            return Place::after;
        }
        // A node with a lower index is either wholly before the element or one of its ancestors.
        // In an ancestor the answer depends on the offset, so it stays unknown.
        return node->lastDescendantOrSelf()->documentIndex() < first ? Place::before : Place::unknown;
    };
    const auto endsAfterStart = [&](const SourcePoint& end) {
        const Place p = place(end);
        return p == Place::unknown ? end.compareTo(from) > 0 : p != Place::before;
    };
    const auto startsBeforeEnd = [&](const SourcePoint& start) {
        const Place p = place(start);
        return p == Place::unknown ? start.compareTo(to) < 0 : p != Place::after;
    };
    // The stretch that holds `begin`.
    size_t k = size_t(std::upper_bound(stretches_.begin(), stretches_.end(), begin,
                                       [](int at, const Stretch& s) { return at < s.textStart; })
                      - stretches_.begin());
    for (k = k > 0 ? k - 1 : 0; k < stretches_.size() && stretches_[k].textStart < limit; ++k) {
        const Stretch& s = stretches_[k];
        const int next = k + 1 < stretches_.size() ? stretches_[k + 1].textStart : length();
        if (!s.step && s.startNode == s.endNode && s.startOffset == s.endOffset) {
            continue;  // inserted text: generated content, a line feed of "br", alt text
        }
        // Points grow through a stretch, so one wholly outside the box is skipped at once.
        if (!endsAfterStart(ends(next - 1)) || !startsBeforeEnd(starts(s.textStart))) {
            continue;
        }
        for (int i = std::max(begin, s.textStart); i < std::min(next, limit); ++i) {
            // The result runs from the first unit inside the box to the last, with whatever lies
            // between them. When a text is scanned in portions they must come in rising order,
            // because found carries over and its end is overwritten by each later hit.
            if (endsAfterStart(ends(i)) && startsBeforeEnd(starts(i))) {
                if (!found) {
                    found = std::make_pair(i, i + 1);
                }
                found->second = i + 1;
            }
        }
    }
}

std::optional<std::pair<int, int>> InlineText::boxRange(const InlineBox& box) const
{
    if (const auto known = knownBoxRange(box)) {
        return *known;
    }
    std::optional<std::pair<int, int>> found;
    scanBoxRange(box, 0, length(), found);
    // Stored even when the box covers nothing, so an empty box is not scanned again.
    boxRanges_[&box] = found;
    return found;
}

QCoro::Task<std::optional<std::pair<int, int>>> InlineText::boxRangeInSteps(const InlineBox& box, UnitSteps& steps) const
{
    std::optional<std::pair<int, int>> found;
    if (const auto known = knownBoxRange(box)) {
        found = *known;
        co_return found;
    }
    // The whole text as one run.
    struct Whole {
        int start;
        int end;
    };
    const std::array whole{Whole{0, length()}};
    // Each portion is scanned within its own limits and found carries on from one to the next, so
    // the answer equals that of one scan over the full text.
    co_await unitsOfRunsInSteps(steps, text_, whole, [&](const Whole&, int from, int to) { scanBoxRange(box, from, to, found); });
    boxRanges_[&box] = found;
    co_return found;
}

QCoro::Task<InlineText::Ptr> InlineText::withBoxEdges(UnitSteps& steps) const
{
    // Holds this text alive while the coroutine waits; the maps below keep pointers to entries of
    // its boxes_.
    Ptr self = shared_from_this();
    if (!needsBoxEdges()) {
        co_return self;
    }
    std::map<int, std::vector<const std::shared_ptr<const InlineBox>*>> startsAt;
    std::map<int, std::vector<const std::shared_ptr<const InlineBox>*>> endsAt;
    // A paragraph of many small elements has a stretch per unit or two: ordered a few
    // thousand per step, before the boxes' binary searches read the order.
    co_await stretchOrderInSteps(steps);
    for (const auto& box : boxes_) {
        if (const auto r = co_await boxRangeInSteps(*box, steps)) {
            startsAt[r->first].push_back(&box);
            auto& list = endsAt[r->second];
            // Closing edges go in reverse order of the boxes, so that edges nest: if A and B, in
            // that order, both cover [3, 7), they open as A, B and close as B, A.
            list.insert(list.begin(), &box);
        }
    }
    auto copy = emptyCopy();
    const auto spacer = [&](const std::shared_ptr<const InlineBox>& box, bool startEdge, int l) {
        // The start edge is the left side in left-to-right boxes and the right side otherwise, and
        // the closing edge is the opposite one.
        const bool leftSide = startEdge == (box->direction == ReaderTextDirection::ltr);
        const double width = leftSide ? box->padding.left() + box->left().width : box->padding.right() + box->right().width;
        if (!(width > 0)) {
            return;
        }
        InlineObject object;
        object.size = QSizeF(width, 0);
        object.start = startEdge ? starts(l) : ends(l - 1);
        // Equal start and end points mark the spacer as inserted text, so range scans skip it and
        // a box's range in the new text still covers only its content.
        object.end = object.start;
        object.href = box->href;
        object.alignment = PlaceholderAlignment::bottom;
        object.edgeBox = box;
        object.startEdge = startEdge;
        // Makes attachedCharacter hold a closing edge to the character before it, so a line cannot
        // begin with that edge.
        object.attachesBefore = !startEdge;
        TextStyle style = box->style;
        // The spacer has to take exactly its width; letter or word spacing would widen it.
        style.letterSpacing = 0;
        style.wordSpacing = 0;
        copy->object(std::move(object), style);
    };
    // The edges that close before unit l, then those that open at it.
    const auto edgesAt = [&](int l) {
        if (const auto it = endsAt.find(l); it != endsAt.end()) {
            for (const auto* box : it->second) {
                spacer(*box, false, l);
            }
        }
        if (const auto it = startsAt.find(l); it != startsAt.end()) {
            for (const auto* box : it->second) {
                spacer(*box, true, l);
            }
        }
    };
    for (int from = 0; from < length();) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        const int to = steps.take(text_, from, length());
        for (int l = from; l < to; ++l) {
            // Edges are added before the unit at l is copied. The indexes in the maps are those of
            // this text, not of the copy, which grows faster as spacers go in.
            edgesAt(l);
            copy->copyUnit(*this, l, *runAt(l));
        }
        from = to;
    }
    // Boxes that close at the very end are listed under length(), an index the loop does not
    // reach.
    edgesAt(length());
    copy->hasEdgeSpacers_ = true;
    Ptr done = copy;
    co_return done;
}

namespace {

// What \s matches in a regular expression with Unicode properties: the white space of
// TXT text, U+FEFF aside and U+180E with it. Blank lines were once found by one.
bool isPatternSpace(char16_t c)
{
    return (isTxtWhiteSpace(c) && c != 0xFEFF) || c == 0x180E;
}

} // namespace

QCoro::Task<InlineText::Ptr> InlineText::withoutBlankLines(const QSet<int>& protectedIndexes, UnitSteps& steps) const
{
    Ptr self = shared_from_this();
    if (!co_await containsInSteps(steps, text_, u'\n')) {
        co_return self;
    }
    // A line of white space goes with its line feed unless it holds a protected unit, and
    // the white space that ends the text goes up to the last protected unit.
    const int n = length();
    // Units are only marked in the first pass, because whether a line goes is known at its line
    // feed, after its earlier units have been read.
    std::vector<bool> marked(size_t(n), false);
    int lineStart = 0;
    bool blank = true;
    bool guarded = false;
    int kept = 0;  // just past the last unit that stays for the end's sake
    for (int from = 0; from < n;) {
        if (auto wait = steps.ask()) {
            co_await std::move(*wait);
        }
        const int to = steps.take(text_, from, n);
        for (int i = from; i < to; ++i) {
            const char16_t c = text_[i].unicode();
            const bool isProtected = !protectedIndexes.isEmpty() && protectedIndexes.contains(i);
            guarded = guarded || isProtected;
            // For a, LF, space, LF, b, space, LF, the blank second line is marked at its line
            // feed, and kept ends at 5, just past b. The space and line feed after b then go as
            // trailing white space, leaving a, LF, b.
            if (!isTxtWhiteSpace(c) || isProtected) {
                kept = i + 1;
            }
            if (c != u'\n') {
                blank = blank && isPatternSpace(c);
                continue;
            }
            if (blank && !guarded) {
                std::fill(marked.begin() + lineStart, marked.begin() + i + 1, true);
            }
            lineStart = i + 1;
            blank = true;
            guarded = false;
        }
        from = to;
    }
    // The last line may have no line feed to trigger the test in the loop, so it is judged here.
    if (blank && !guarded) {
        std::fill(marked.begin() + lineStart, marked.end(), true);
    }
    std::fill(marked.begin() + kept, marked.end(), true);
    auto copy = emptyCopy();
    co_await unitsOfRunsInSteps(steps, text_, runs_, [&](const InlineRun& run, int from, int to) {
        for (int i = from; i < to; ++i) {
            if (!marked[size_t(i)]) {
                copy->copyUnit(*this, i, run);
            }
        }
    });
    Ptr done = copy;
    co_return done;
}

InlineText::Ptr InlineText::rewritten(const QString& rewritten) const
{
    // The new string must have as many units as the old, since stretches, runs and objects keep
    // their indexes. Dropping const is sound because slice has just made this copy as a non-const
    // object.
    auto copy = std::const_pointer_cast<InlineText>(slice(0));
    copy->text_ = rewritten;
    return copy;
}

QCoro::Task<InlineText::Ptr> InlineText::applyRules(QList<ReaderTextRule> rules, const ReaderNode& element,
                                                    ReaderTextRuleWorker& worker, ReaderLayoutCheckpoint checkpoint) const
{
    Ptr self = shared_from_this();
    if (rules.isEmpty() || text_.isEmpty()) {
        co_return self;
    }
    const bool heading = isInHeading(element);
    if (std::none_of(rules.begin(), rules.end(), [&](const ReaderTextRule& rule) { return rule.isActiveFor(heading); })) {
        co_return self;
    }
    ReaderRuleWorkBudget budget(ruleCheckpoint(checkpoint));
    // One style entry for each unit, as the rules work unit by unit; the units of a run share one
    // style object. The budget is asked at regular intervals because a long paragraph makes this
    // loop long.
    QList<ReaderRuleText::Style> styles;
    styles.reserve(length());
    for (const InlineRun& run : runs_) {
        const auto style = std::make_shared<const TextStyle>(run.style());
        for (int i = run.start; i < run.end; ++i) {
            if (i % ReaderRuleWorkBudget::checkInterval == 0) {
                co_await budget.check();
            }
            styles.append(style);
        }
    }
    const auto input = std::make_shared<const ReaderRuleText>(text_, styles);
    const auto result = co_await worker.apply(input, rules, heading, ruleCheckpoint(checkpoint));
    // Compares pointers, not contents: only when the worker returns the very input object is this
    // text handed back.
    if (result == input) {
        co_return self;
    }
    auto copy = emptyCopy();
    const QString& out = result->text();
    for (int i = 0; i < int(out.size()); ++i) {
        if (i % ReaderRuleWorkBudget::checkInterval == 0) {
            co_await budget.check();
        }
        // Each output unit names the source units it came from. They are clamped to at least one
        // real unit: in a text of 10, a start and end of 12 become 9 and 10.
        const int s = std::clamp(int(result->starts()[i]), 0, std::max(length() - 1, 0));
        const int e = std::clamp(int(result->ends()[i]), s + 1, length());
        const TextStyle& style = *result->styles()[i];
        const InlineObject* object = text_[s] == QChar(objectUnit) ? objectAt(s) : nullptr;
        // The object survives only if the output unit is still a placeholder; otherwise the unit
        // is added as ordinary text.
        if (object && out[i] == QChar(objectUnit)) {
            copy->object(*object, style);
            continue;
        }
        const InlineRun* run = runAt(s);
        // The unit covers the source from the first replaced unit to the last, so one character
        // standing for three maps back to all three. Style comes from the rule result, link and
        // stroke from the run at the first unit.
        copy->add(QStringView(out).sliced(i, 1), starts(s), ends(e - 1), style, run->href, run->stroke);
    }
    Ptr done = copy;
    co_return done;
}

QCoro::Task<InlineText::Ptr> InlineText::horizontalPunctuation(const ReaderTypography& typography, UnitSteps& steps) const
{
    Ptr self = shared_from_this();
    // A lone bar goes on to the rewrite, which finds no pair and keeps the text.
    if (!co_await containsInSteps(steps, text_, u'\uFF0E') && !co_await containsInSteps(steps, text_, u'\uFF5C')) {
        co_return self;
    }
    // The answer depends only on the element, so its ancestors are walked once and not for each of
    // its units.
    QHash<const ReaderNode*, bool> memo;
    const auto allows = [&](const ReaderNode* node) {
        const ReaderNode* element = node->isText() ? node->parent() : node;
        if (!element) {
            return false;
        }
        if (const auto it = memo.constFind(element); it != memo.constEnd()) {
            return *it;
        }
        bool ok = typography.isVerticalSource(*element);
        for (const ReaderNode* n = element; ok && n; n = n->parent()) {
            const QStringView name = n->localName();
            ok = !(name == u"pre" || name == u"code" || name == u"kbd" || name == u"samp" || name == u"math"
                   || name == u"svg" || name == u"table" || name == u"a");
        }
        memo.insert(element, ok);
        return ok;
    };
    QString masked = text_;
    co_await unitsOfRunsInSteps(steps, text_, runs_, [&](const InlineRun&, int from, int to) {
        for (int i = from; i < to; ++i) {
            if (!allows(starts(i).node())) {
                // Units in places that must stay as written are hidden behind the placeholder, so
                // the rewrite cannot read them or pair marks with them. One unit replaces one,
                // which keeps the indexes.
                masked[i] = QChar(objectUnit);
            }
        }
    });
    ReaderHorizontalPunctuation rewrite(masked);
    co_await unitsOfRunsInSteps(steps, masked, runs_, [&](const InlineRun&, int, int to) { rewrite.walkTo(to); });
    const QString adapted = rewrite.result();
    if (adapted == masked) {
        co_return self;
    }
    QString out = text_;
    co_await unitsOfRunsInSteps(steps, text_, runs_, [&](const InlineRun&, int from, int to) {
        for (int i = from; i < to; ++i) {
            // Only units the rewrite changed are carried over, so hidden units keep their original
            // characters and not the mask. This relies on the rewrite returning one unit for each
            // it was given.
            if (adapted[i] != masked[i]) {
                out[i] = adapted[i];
            }
        }
    });
    Ptr done = rewritten(out);
    co_return done;
}

// A line may not end just after a box opens, nor begin with a box's closing edge or a
// note mark; the answer is where the line must end instead, or none when p stands.
std::optional<int> InlineText::attachedCharacter(int p) const
{
    if (p <= 0) {
        return std::nullopt;
    }
    const auto spacerAt = [&](int i, bool startOnly) {
        const InlineObject* object = i >= 0 && i < length() && text_[i] == QChar(objectUnit) ? objectAt(i) : nullptr;
        return object && object->edgeBox && (!startOnly || object->startEdge);
    };
    // Steps back over all opening edges just before the break: with such spacers at 4 and 5, a
    // break at 6 moves to 4, so the box opens on the next line with its content.
    int a = p;
    while (a > 0 && spacerAt(a - 1, true)) {
        --a;
    }
    if (a < p) {
        return a;
    }
    const InlineObject* mark = p < length() && text_[p] == QChar(objectUnit) ? objectAt(p) : nullptr;
    if (!mark || !mark->attachesBefore) {
        return std::nullopt;
    }
    // Edges of either kind between the character and the mark are passed over, since the mark
    // belongs to the character before them.
    int c = p;
    while (c > 0 && spacerAt(c - 1, false)) {
        --c;
    }
    if (c <= 0) {
        return std::nullopt;
    }
    // Works by grapheme, so a base letter and its combining marks, or a surrogate pair, move
    // together.
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, text_);
    clusters.setPosition(c);
    const int from = int(clusters.toPreviousBoundary());
    if (from < 0) {
        return std::nullopt;
    }
    const QString character = text_.mid(from, c - from);
    if (trimTxtWhiteSpace(character).isEmpty() || character == QString(QChar(objectUnit))) {
        return std::nullopt;
    }
    // The opening edges of that character move along with it. For a, opening spacer, b, closing
    // spacer, a break at 3 would leave the closing edge alone, so the line ends at 1 instead.
    int n = from;
    while (n > 0 && spacerAt(n - 1, true)) {
        --n;
    }
    return n;
}

std::optional<ReaderHit> InlineText::linkAt(const ReaderTextPainter& painter, QPointF local, int p, int start, int end,
                                            int painterStart) const
{
    for (const InlineRun& run : runs_) {
        if (!run.href) {
            continue;
        }
        const int a = std::max(start, run.start);
        const int b = std::min(end, run.end);
        if (a >= b) {
            continue;
        }
        // The run is clipped to the units the painter holds and shifted to its positions. A link
        // that wraps or changes direction can have several rectangles, and each is tested.
        for (const TextBox& box : painter.getBoxesForSelection({a - painterStart, b - painterStart})) {
            if (fragmentContains(box.rect, local)) {
                // The position is kept within the link: for units [4, 8), a p of 8 has no unit of
                // its own there, so the hit takes the end of unit 7.
                const int c = std::clamp(p, a, b);
                return ReaderHit(c == b ? ends(b - 1) : starts(c), run.href);
            }
        }
    }
    return std::nullopt;
}

} // namespace detail
