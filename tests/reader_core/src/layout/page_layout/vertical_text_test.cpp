/*
 * Checks vertical text layout, from how a single character is classified to whole pages painted
 * from an EPUB. Most tests lay out a short HTML body with the same settings and the same 16px
 * font, so expected sizes can be written as exact pixels. They then walk the page fragments down
 * to the text lines and read the inline objects that stand for upright glyphs and ruby. The
 * remaining tests pass a checkpoint callback to page counting and sample calls, allocated bytes or
 * shaped units there, which bounds the work and memory between pauses. Lines and objects are read
 * from a layout before it is disposed.
 */
#include "reader_core/src/layout/page_layout/vertical_characters.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/page_layout/page_reference.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

using detail::InlineObject;
using detail::VerticalCharacter;

namespace {

// Padding leaves 472 by 312 pixels. Lines run down the page, so a column has 312 pixels, room for
// 19 whole glyphs of 16, and columns advance by 16 * 1.5 = 24.
ReaderLayoutSettings verticalSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(520, 360);
    settings.padding = QMarginsF(24, 24, 24, 24);
    settings.fontSize = 16;
    settings.lineHeight = 1.5;
    settings.textIndent = 0;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    settings.writingMode = QStringLiteral("vertical-rl");
    settings.declaredDirection = true;
    return settings;
}

// The body's font size repeats the one in the settings; the expected 16 pixel glyph boxes and 8
// pixel ruby steps depend on it.
const QString kVerticalHead = QStringLiteral("<style>body { font-family: 'Test CJK'; font-size: 16px; }</style>");

// Every text line on a page, looking through the containers the layout wraps them in.
std::vector<const ReaderTextFragment*> verticalLinesOf(const ReaderLayoutPage& page)
{
    // The pointers are borrowed from the page's fragments, so the result is usable only while the
    // page is alive. Fragments that are neither text nor one of the three containers are dropped.
    std::vector<const ReaderTextFragment*> out;
    std::vector<const ReaderPaintFragment*> pending;
    // Pushed last to first because the stack pops from its end: fragments a, b go in as b, a and
    // come out as a, b.
    for (auto it = page.fragments.rbegin(); it != page.fragments.rend(); ++it) {
        pending.push_back(it->get());
    }
    while (!pending.empty()) {
        const ReaderPaintFragment* fragment = pending.back();
        pending.pop_back();
        if (const auto* line = dynamic_cast<const ReaderTextFragment*>(fragment)) {
            out.push_back(line);
        } else if (const auto* vertical = dynamic_cast<const ReaderVerticalFragment*>(fragment)) {
            pending.push_back(&vertical->child());
        } else if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(fragment)) {
            pending.push_back(&clipped->child());
        } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment)) {
            // Reversed for the same reason. The children land on top of the group's later
            // siblings, so they come out before them and page order holds through nesting.
            for (auto it = group->children().rbegin(); it != group->children().rend(); ++it) {
                pending.push_back(it->get());
            }
        }
    }
    return out;
}

// The objects of the paragraph the first line of the first page belongs to.
const std::vector<InlineObject>& firstObjects(const ReaderLayout& layout)
{
    // Needs at least one page with a text line, as front() on an empty vector is undefined. The
    // reference points into the paragraph, so callers finish with it before disposing the layout.
    return verticalLinesOf(layout.pages().front()).front()->text().objects();
}

// Sums darkness: a white pixel adds 0 and a black one 255. Alpha is ignored, so a transparent
// pixel stored as zeros counts as black, and the image needs an opaque background.
double inkOf(const QImage& image)
{
    double ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            ink += 255 - qGray(image.pixel(x, y));
        }
    }
    return ink;
}

} // namespace

TEST(VerticalText, CharactersFallIntoTheirClassesInTableOrder)
{
    struct Case {
        // A string rather than one char16_t, because characters beyond the basic plane take two
        // code units.
        const char16_t* character;
        bool upright;
        int quarterTurns;
        bool measuresInk;
    };
    // Letters and digits of the Latin script stay sideways, yet the ASCII comma and parenthesis
    // are upright like their wide forms. Brackets take a quarter turn without measuring ink;
    // dashes, the ellipsis and the long vowel mark do both; the other punctuation measures ink
    // unturned. The fullwidth letter is upright, unlike the plain one.
    const Case cases[] = {
        {u"A", false, 0, false},       {u"漢", true, 0, false},      {u",", true, 0, true},
        {u"「", true, 1, false},       {u"（", true, 1, false},      {u"(", true, 1, false},
        {u"—", true, 1, true},         {u"…", true, 1, true},        {u"ー", true, 1, true},
        {u"。", true, 0, true},        {u"？", true, 0, true},       {u"・", true, 0, true},
        {u"か", true, 0, false},       {u"한", true, 0, false},      {u"Ａ", true, 0, false},
        {u"\U00020B9F", true, 0, false}, {u"😀", true, 0, false},   {u"7", false, 0, false},
        {u"é", false, 0, false},       {u"\u3000", true, 0, false},
    };
    for (const Case& c : cases) {
        const QString character = QString::fromUtf16(c.character);
        SCOPED_TRACE(character.toStdString());
        const VerticalCharacter kind = VerticalCharacter::of(character);
        EXPECT_EQ(kind.upright, c.upright);
        EXPECT_EQ(kind.quarterTurns, c.quarterTurns);
        EXPECT_EQ(kind.measuresInk, c.measuresInk);
    }
}

// Uses one paragraph holding a sideways letter and one character of each upright kind, then checks
// that each upright one was replaced by an object in the shaped text.
TEST(VerticalText, UprightCharactersBecomeFixedAdvanceGlyphObjects)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    const auto layout = book.layout(QStringLiteral("<p>A漢,「—\U00020B9F</p>"), verticalSettings(), kVerticalHead);
    ASSERT_EQ(layout->writingMode(), QStringLiteral("vertical-rl"));
    const ReaderTextFragment& line = *verticalLinesOf(layout->pages().front()).front();
    const QString& value = line.text().text();
    EXPECT_EQ(value.front(), u'A') << "a letter stays sideways text";
    const std::vector<InlineObject>& objects = line.text().objects();
    // Six characters give five objects, since the letter makes none. The assertion stops the test
    // before the loop could index past the five expected entries.
    ASSERT_EQ(objects.size(), 5u);
    struct Expected {
        int quarterTurns;
        bool ink;
    };
    const Expected expected[] = {{0, false}, {0, true}, {1, false}, {1, true}, {0, false}};
    for (size_t i = 0; i < objects.size(); ++i) {
        SCOPED_TRACE(i);
        const InlineObject& object = objects[i];
        // One em both along and across the line; the 1.5 line height does not enlarge the object.
        EXPECT_EQ(object.size, QSizeF(16, 16));
        EXPECT_EQ(object.quarterTurns, expected[i].quarterTurns);
        // Ink bounds are present just for the comma and the dash, the two characters here whose
        // class measures ink.
        EXPECT_EQ(object.inkBounds.has_value(), expected[i].ink);
        EXPECT_TRUE(object.glyphPainter);
        // Without ruby in the paragraph the glyphs align to the bottom; the ruby test sees
        // baseline alignment instead.
        EXPECT_EQ(object.alignment, PlaceholderAlignment::bottom);
        // The object's index is its place in the shaped text, where U+FFFC, the object replacement
        // character, stands in for the glyph.
        EXPECT_EQ(value[object.index], u'\uFFFC');
    }
    // The supplementary ideograph is one object over both its code units.
    const SourceRange wide(*objects.back().start, *objects.back().end);
    // Source offsets count UTF-16 units, so the range spans the surrogate pair although the shaped
    // text holds a single placeholder.
    EXPECT_EQ(wide.end().offset() - wide.start().offset(), 2);
    layout->dispose();

    // A negative letter spacing larger than the font gives no advance.
    const auto squeezed = book.layout(QStringLiteral("<p style='letter-spacing: -20px'>漢字</p>"), verticalSettings(), kVerticalHead);
    // 16 - 20 would be -4; the advance stops at 0, while the size across the line stays 16.
    EXPECT_EQ(firstObjects(*squeezed).front().size, QSizeF(0, 16));
    squeezed->dispose();

    // Left to right, the glyphs and lines are turned the other way.
    ReaderLayoutSettings lr = verticalSettings();
    lr.writingMode = QStringLiteral("vertical-lr");
    const auto turned = book.layout(QStringLiteral("<p>漢字</p>"), lr, kVerticalHead);
    EXPECT_EQ(turned->writingMode(), QStringLiteral("vertical-lr"));
    EXPECT_TRUE(firstObjects(*turned).front().verticalLr);
    EXPECT_TRUE(verticalLinesOf(turned->pages().front()).front()->line().mirrored);
    // The direction has to reach the object, the line and the page fragment alike. Casting to a
    // reference throws if the fragment has another type, which fails the test.
    EXPECT_TRUE(dynamic_cast<const ReaderVerticalFragment&>(*turned->pages().front().fragments.front()).leftToRight());
    turned->dispose();
}

// The block is as long as the longer of base and annotation, and 16 + 8 = 24 across. Six
// annotation characters take 48, so the 32 pixel base is centred from (48 - 32) / 2 = 8. Two
// characters beside a 64 pixel base go to its ends, 0 and 64 - 8 = 56. A single one is centred at
// (64 - 8) / 2 = 28.
TEST(VerticalText, RubyIsSetBesideItsBaseAtHalfSize)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    struct Case {
        const char* ruby;
        QSizeF block;
        std::vector<double> baseX;
        std::vector<double> annotationX;
    };
    const Case cases[] = {
        {"<ruby>漢字<rt>かんじかんじ</rt></ruby>", QSizeF(48, 24), {8, 24}, {0, 8, 16, 24, 32, 40}},
        {"<ruby>四字熟語<rt>よじ</rt></ruby>", QSizeF(64, 24), {0, 16, 32, 48}, {0, 56}},
        {"<ruby>四字熟語<rt>よ</rt></ruby>", QSizeF(64, 24), {0, 16, 32, 48}, {28}},
    };
    for (const bool lr : {false, true}) {
        ReaderLayoutSettings settings = verticalSettings();
        settings.writingMode = lr ? QStringLiteral("vertical-lr") : QStringLiteral("vertical-rl");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.ruby) + (lr ? " lr" : " rl"));
            const auto layout = book.layout(QStringLiteral("<p>あ") + QString::fromUtf8(c.ruby) + QStringLiteral("</p>"),
                                            settings, kVerticalHead);
            const auto& objects = firstObjects(*layout);
            // The leading plain character is an object too but has no block, so the search passes
            // over it to the ruby.
            const auto ruby = std::find_if(objects.begin(), objects.end(), [](const InlineObject& o) { return o.block; });
            ASSERT_NE(ruby, objects.end());
            EXPECT_EQ(ruby->size, c.block);
            // Right to left, the annotation's 8 pixels come before the base, putting the baseline
            // at 8 + 16; left to right the base comes first and ends at 16.
            EXPECT_EQ(ruby->baselineOffset, lr ? 16 : 24);
            // The paragraph's own glyph sits on the same baseline as the ruby's base.
            EXPECT_EQ(objects.front().alignment, PlaceholderAlignment::baseline);
            EXPECT_EQ(objects.front().baselineOffset, 16);
            const auto& fragments = *ruby->block;
            // One fragment per character, the base's first and then the annotation's. The loop
            // relies on that order and on the count to index both tables.
            ASSERT_EQ(fragments.size(), c.baseX.size() + c.annotationX.size());
            for (size_t i = 0; i < fragments.size(); ++i) {
                const auto& group = dynamic_cast<const ReaderGroupFragment&>(*fragments[i]);
                const bool base = i < c.baseX.size();
                EXPECT_NEAR(group.offset().x(), base ? c.baseX[i] : c.annotationX[i - c.baseX.size()], 0.01) << i;
                // The annotation lies one pixel further from the base than the flush positions 0
                // and 16 would put it.
                EXPECT_DOUBLE_EQ(group.offset().y(), base ? (lr ? 0 : 8) : (lr ? 17 : -1)) << i;
            }
            layout->dispose();
        }
    }
}

TEST(VerticalText, LongParagraphsGiveWayEvery128CodeUnits)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    int calls = 0;
    // Returning nullopt hands back no task to wait for, so the callback only counts.
    const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
        ++calls;
        return std::nullopt;
    };
    const auto countCalls = [&](int characters) {
        calls = 0;
        runTask(book.engine.countPages(book.document(QStringLiteral("<p>") + QString(characters, u'漢') + QStringLiteral("</p>"), kVerticalHead),
                                       verticalSettings(), counting));
        return calls;
    };
    const int few = countCalls(10);
    // Subtracting the short paragraph's calls removes those made whatever the length. The other
    // 1280 characters, at one call per 128, must add at least 10.
    EXPECT_GE(countCalls(1290) - few, 10);
}

// A count holds a paragraph's upright glyphs only while it breaks that paragraph: what it
// holds at most hardly grows with the section. Lines of glyphs, ruby and Latin text still
// count as the layout breaks them.
TEST(VerticalText, CountingHoldsOneParagraphsGlyphsAtATime)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    // A nominal length: a paragraph without ruby has 115 ideographs and a 10 character tail, 125
    // in all.
    constexpr int kParagraphLength = 128;
    const auto section = [&](int paragraphs) {
        QString body;
        for (int i = 0; i < paragraphs; ++i) {
            body += QStringLiteral("<p>") + QString(kParagraphLength - 13, u'漢')
                + (i % 3 == 0 ? QStringLiteral("<ruby>字<rt>じ</rt></ruby>、abc「かな」。") : QStringLiteral("、abc「かな」。x"))
                + QStringLiteral("</p>");
        }
        return book.document(body, kVerticalHead);
    };
    const auto parity = section(12);
    const auto layout = runTask(book.engine.layout(parity, verticalSettings()));
    // Several pages are needed for the comparison of spans below to cover real page breaks.
    EXPECT_GE(layout->pages().size(), 3u);
    EXPECT_EQ(runTask(book.engine.countPages(parity, verticalSettings())), layout->pageSpans());
    layout->dispose();
#if defined(__SANITIZE_ADDRESS__)
    // Measures the most bytes held above the level at the start, sampled at checkpoints only. The
    // values are signed because the count may drop below that level; the peak itself starts at 0
    // and never goes negative.
    const auto peakOf = [&](const ReaderDocumentPtr& document) {
        const qint64 before = qint64(__sanitizer_get_current_allocated_bytes());
        qint64 peak = 0;
        const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
            peak = std::max(peak, qint64(__sanitizer_get_current_allocated_bytes()) - before);
            return std::nullopt;
        };
        runTask(book.engine.countPages(document, verticalSettings(), checkpoint));
        return peak;
    };
    const auto small = section(20);
    const auto large = section(100);
    // This result is discarded: memory that a first count allocates and keeps is then already part
    // of the starting level of the measured runs.
    peakOf(small);
    const qint64 grown = peakOf(large) - peakOf(small);
    // The allowance is 48 bytes for each added character: 80 * 128 * 48 = 491520 bytes.
    EXPECT_LE(double(grown) / double(80 * kParagraphLength), 48.0) << grown << " bytes more held counting 80 more paragraphs";
#endif
}

TEST(VerticalText, AJapaneseEpubPaginatesAndPaintsAsItsReference)
{
    paragraph_test::pinFonts();
    auto book = runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/vertical-ruby.epub"))));
    auto assets = std::make_shared<ReaderAssets>(book);
    NativePageLayout engine(book, assets);
    int chapter = -1;
    for (int i = 0; i < int(book->sections().size()); ++i) {
        if (book->sections()[i].resource.path.endsWith(QStringLiteral("ch001.xhtml"))) {
            chapter = i;
        }
    }
    // Without a matching section the index stays -1, and the test ends here rather than load it.
    ASSERT_GE(chapter, 0);
    const ReaderDocumentPtr document = runTask(book->loadSection(chapter));
    ReaderLayoutSettings settings = verticalSettings();
    // No direction is forced here; the result must still come out as vertical-rl, unlike the other
    // tests, which name the mode themselves.
    settings.writingMode = QStringLiteral("original");
    settings.readDirection = QStringLiteral("rtl");
    settings.declaredDirection = false;
    const auto layout = runTask(engine.layout(document, settings));
    EXPECT_EQ(layout->writingMode(), QStringLiteral("vertical-rl"));
    ASSERT_GE(layout->pages().size(), 2u);
    EXPECT_EQ(runTask(engine.countPages(document, settings)).size(), layout->pages().size());
    int rubies = 0;
    for (const ReaderLayoutPage& page : layout->pages()) {
        EXPECT_EQ(page.size, settings.viewport);
        for (const auto& fragment : page.fragments) {
            ASSERT_TRUE(dynamic_cast<const ReaderVerticalFragment*>(fragment.get()));
            // Everything lies on the page, turned back from the laid-out page.
            const QRectF bounds = fragment->bounds();
            EXPECT_GE(bounds.left(), -0.5);
            EXPECT_LE(bounds.right(), settings.viewport.width() + 0.5);
        }
        for (const ReaderTextFragment* line : verticalLinesOf(page)) {
            for (const InlineObject& object : line->text().objects()) {
                // Each line of a paragraph exposes the whole paragraph's objects. Testing the
                // index against the line's half-open range counts a ruby once, on the line that
                // holds it, even when the paragraph spans several lines or pages.
                rubies += object.block && object.index >= line->start() && object.index < line->end() ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(rubies, 6);
    // The first line is the rightmost column.
    const auto first = verticalLinesOf(layout->pages().front());
    // A line found also proves that the page has a fragment, which the front() call below needs.
    ASSERT_FALSE(first.empty());
    const QRectF firstColumn = layout->pages().front().fragments.front()->bounds();
    EXPECT_GT(firstColumn.left(), settings.viewport.width() / 2);

    const QImage image = renderPage(layout->pages().front());
    expectLooksLike(image, QStringLiteral("epub_vertical_page.png"));
    // A blank page must not pass merely by resembling its reference.
    EXPECT_GT(inkOf(image), 0);
    layout->dispose();
    runTask(book->close());
}

TEST(VerticalText, HostileParagraphsStayBounded)
{
    paragraph_test::pinFonts();
    MemoryBook book;
    // One long vertical paragraph of mixed scripts, counted: window by window, each code
    // unit shaped about once and never much of it between two checkpoints.
    QString huge;
    // Eleven code units mixing upright, sideways and turned characters; 5958 copies pass the
    // limit, giving 65538 units.
    const QString piece = QStringLiteral("漢字かなabc、「」—");
    while (huge.size() < 64 * 1024) {
        huge += piece;
    }
    // The counter is a running total, so only differences from this starting value are compared.
    const quint64 first = detail::shapedUnits();
    quint64 last = first;
    quint64 longest = 0;
    const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
        // The gap is taken before the mark moves up to the current count. Shaping after the final
        // checkpoint escapes this maximum but is included in the total checked below.
        longest = std::max(longest, detail::shapedUnits() - last);
        last = detail::shapedUnits();
        return std::nullopt;
    };
    const auto spans = runTask(book.engine.countPages(
        book.document(QStringLiteral("<p>") + huge + QStringLiteral("</p>"), kVerticalHead), verticalSettings(), checkpoint));
    EXPECT_GT(spans.size(), 12u);
    EXPECT_LE(longest, 4096u);
    // Some text may be shaped again where windows meet, but the total must stay within 1.5 * 65538
    // = 98307 units.
    EXPECT_LE(double(detail::shapedUnits() - first) / double(huge.size()), 1.5);

    // Ruby nested far deeper than any call stack would survive.
    QString nested;
    const int depth = 10000;
    for (int i = 0; i < depth; ++i) {
        nested += QStringLiteral("<ruby>字");
    }
    // Only the innermost ruby gets an annotation; the 9999 around it have a base and nothing
    // beside it.
    nested += QStringLiteral("<rt>じ</rt>");
    for (int i = 0; i < depth; ++i) {
        nested += QStringLiteral("</ruby>");
    }
    const auto layout = book.layout(QStringLiteral("<p>") + nested + QStringLiteral("</p>"), verticalSettings(), kVerticalHead);
    // The requirement is that layout returns with a page; the geometry of the nested ruby is not
    // checked.
    EXPECT_FALSE(layout->pages().empty());
    layout->dispose();
}
