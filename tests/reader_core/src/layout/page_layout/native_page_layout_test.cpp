#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/layout/paragraph/shaped_paragraph.h"
#include "reader_core/src/layout/paragraph/font_registry.h"
#include "reader_core/src/layout/paragraph/system_fonts.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_font_fallback/reader_book_fonts.h"
#include "reader_core/src/layout/reader_text_painter/reader_text_painter.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/reader_core/src/layout/reader_assets/fake_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/layout_dump.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace {

ReaderLayoutSettings layoutSettings(double width = 450, double height = 650)
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(width, height);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 16;
    settings.lineHeight = 1.4;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

struct Memory {
    std::shared_ptr<assets_test::FakePublication> publication = std::make_shared<assets_test::FakePublication>();
    std::shared_ptr<ReaderAssets> assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine{publication, assets};

    ReaderDocumentPtr section(const QString& body)
    {
        return ReaderDocument::parse(QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><head></head><body>") + body
                                         + QStringLiteral("</body></html>"),
                                     QStringLiteral("OEBPS/c.xhtml"));
    }
};

QString layoutParagraphs(int count, const QString& extra = {})
{
    QString out;
    for (int i = 0; i < count; ++i) {
        out += QStringLiteral("<p") + (i == count / 2 ? extra : QString())
            + QStringLiteral(">The quick brown fox jumps over the lazy dog again and again, line after line.</p>");
    }
    return out;
}

// Rectangles of every line: a counted pass must break exactly where a painted pass does.
std::vector<std::vector<QRectF>> lineBoxes(const ReaderLayout& layout)
{
    std::vector<std::vector<QRectF>> out;
    for (const ReaderLayoutPage& page : layout.pages()) {
        std::vector<QRectF> rects;
        for (const auto& fragment : page.fragments) {
            rects.push_back(fragment->bounds());
        }
        out.push_back(rects);
    }
    return out;
}

// A paragraph of `depth` elements, each opened inside the one before.
QString nested(const QString& open, const QString& close, int depth)
{
    QString body = QStringLiteral("<p>");
    for (int i = 0; i < depth; ++i) {
        body += open;
    }
    for (int i = 0; i < depth; ++i) {
        body += close;
    }
    return body + QStringLiteral("</p>");
}

} // namespace

TEST(NativePageLayout, CountingBreaksPagesLikeFullLayoutOnARealBook)
{
    // Books from two real tools: their markup and style sheets differ in ways hand-written
    // sections do not.
    for (const char* fixture : {"epub/pandoc-epub3.epub", "epub/calibre-epub3.epub"}) {
        SCOPED_TRACE(fixture);
        auto book = runTask(EpubPublication::open(fixturePath(QString::fromLatin1(fixture))));
        auto assets = std::make_shared<ReaderAssets>(book);
        NativePageLayout engine(book, assets);
        size_t largePages = 0;
        size_t smallPages = 0;
        for (int index = 0; index < int(book->sections().size()); ++index) {
            const ReaderDocumentPtr document = runTask(book->loadSection(index));
            for (const ReaderLayoutSettings& settings : {layoutSettings(), layoutSettings(200, 240)}) {
                const auto full = runTask(engine.layout(document, settings));
                const std::vector<int> counted = runTask(engine.countPages(document, settings));
                EXPECT_EQ(full->pageSpans(), counted) << index;
                (settings.viewport.width() > 300 ? largePages : smallPages) += full->pages().size();
                full->dispose();
            }
        }
        EXPECT_GT(smallPages, largePages);
        runTask(book->close());
    }
}

TEST(NativePageLayout, SmallerPagesGiveMorePagesWithTheSameBreaksCountedOrPainted)
{
    Memory memory;
    const auto document = memory.section(layoutParagraphs(40));
    const auto large = runTask(memory.engine.layout(document, layoutSettings()));
    const auto small = runTask(memory.engine.layout(document, layoutSettings(300, 400)));
    EXPECT_GT(small->pages().size(), large->pages().size());
    EXPECT_GT(large->pages().size(), 1u);

    EXPECT_EQ(runTask(memory.engine.countPages(document, layoutSettings(300, 400))), small->pageSpans());
    EXPECT_FALSE(dumpLayoutPage(small->pages().front()).isEmpty());
    large->dispose();
    small->dispose();
    EXPECT_TRUE(small->disposed());
    small->dispose();
}

TEST(NativePageLayout, ForcedBreaksStartANewPageButNeverAnEmptyOne)
{
    Memory memory;
    const auto document = memory.section(QStringLiteral("<h1 style='break-before: page'>One</h1><p>text</p>"
                                                        "<h1 style='page-break-before: always'>Two</h1><p>text</p>"
                                                        "<h1 style='break-before: avoid'>Three</h1><p>text</p>"));
    const auto layout = runTask(memory.engine.layout(document, layoutSettings()));
    ASSERT_EQ(layout->pages().size(), 2u) << dumpLayoutPage(layout->pages().front()).toStdString();
    const ReaderNode* two = document->body()->child(2)->firstChild();
    EXPECT_EQ(layout->pageFor(SourcePoint(two, 1)), 1);
    EXPECT_EQ(layout->pageSpans(), (std::vector<int>{1, 1}));
    const auto other = memory.section(QStringLiteral("<p>x</p>"));
    EXPECT_THROW(layout->pageFor(SourcePoint(other->body())), ArgumentError);
    layout->dispose();
}

TEST(NativePageLayout, EveryPointIsFoundOnTheFirstPageThatShowsItOrTheFirstThatReachesPastIt)
{
    // Floats drawn beside later text, a table cut across pages and empty elements: pages
    // whose fragments are out of document order.
    Memory memory;
    const auto document = memory.section(
        layoutParagraphs(6) + QStringLiteral("<div style='float: right; width: 100px'>A float of a few words.</div>")
        + layoutParagraphs(8) + QStringLiteral("<table><tr><td>one</td><td>two<b></b></td></tr><tr><td>three</td></tr></table>")
        + layoutParagraphs(12) + QStringLiteral("<p><span></span></p>"));
    const auto layout = runTask(memory.engine.layout(document, layoutSettings(300, 400)));
    ASSERT_GT(layout->pages().size(), 3u);
    const auto& pages = layout->pages();
    const auto expected = [&](const SourcePoint& point) {
        for (size_t i = 0; i < pages.size(); ++i) {
            for (const auto& fragment : pages[i].fragments) {
                if (ReaderLayoutPage::showsPoint(*fragment, point)) {
                    return int(i);
                }
            }
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            if (const auto source = pages[i].source(); source && source->end().compareTo(point) >= 0) {
                return int(i);
            }
        }
        return int(pages.size()) - 1;
    };
    int checked = 0;
    for (const ReaderNode* node : document->root().descendants()) {
        for (int offset = 0; offset <= node->maxOffset(); ++offset) {
            const SourcePoint point(node, offset);
            ASSERT_EQ(layout->pageFor(point), expected(point)) << node->documentIndex() << ":" << offset;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
    layout->dispose();
}

TEST(NativePageLayout, MisuseFailsBeforeAnythingLoads)
{
    Memory memory;
    const auto document = memory.section(QStringLiteral("<p>x</p>"));
    const auto other = memory.section(QStringLiteral("<p>y</p>"));
    EXPECT_TRUE(failureOf(memory.engine.layout(document, layoutSettings(), {}, other->body()))
                    .contains(QStringLiteral("Layout root belongs to another document")));
    ReaderLayoutSettings narrow = layoutSettings(41, 650);
    EXPECT_TRUE(failureOf(memory.engine.layout(document, narrow))
                    .contains(QStringLiteral("Reader viewport does not contain a usable page")));
}

TEST(NativePageLayout, CheckpointsThatYieldOrThrowLeaveNothingBehind)
{
    Memory memory;
    const auto document = memory.section(layoutParagraphs(30));
    const auto reference = runTask(memory.engine.countPages(document, layoutSettings()));

    ReaderLayoutCheckpoint yielding = []() -> std::optional<QCoro::Task<>> {
        return [](void) -> QCoro::Task<> {
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(0);
            co_await timer;
        }();
    };
    EXPECT_EQ(runTask(memory.engine.countPages(document, layoutSettings(), yielding)), reference);

    for (const int failAt : {1, 5, 40, 200}) {
        int calls = 0;
        ReaderLayoutCheckpoint failing = [&]() -> std::optional<QCoro::Task<>> {
            if (++calls == failAt) {
                throw detail::LayoutCanceled();
            }
            return std::nullopt;
        };
        EXPECT_THROW(runTask(memory.engine.layout(document, layoutSettings(), failing)), detail::LayoutCanceled) << failAt;
    }
}

// The end of a section closes every block still open, each with its margins, borders and
// backgrounds over the pages it spans: a checkpoint comes before each close and before
// the pages are finished, so the asks after the last line is shaped grow by one for every
// level of nesting, and a pass that gives way at each of them lays out the same pages.
TEST(NativePageLayout, TheBlocksClosedAtTheEndGiveWayBetweenThem)
{
    constexpr int kDepth = 120;
    Memory memory;
    QString nestedBody;
    for (int i = 0; i < kDepth; ++i) {
        nestedBody += QStringLiteral("<div style=\"border-left: 1px solid red; padding-bottom: 2px\">");
    }
    nestedBody += layoutParagraphs(40);
    for (int i = 0; i < kDepth; ++i) {
        nestedBody += QStringLiteral("</div>");
    }
    struct Case {
        const char* name;
        QString body;
    };
    const std::vector<Case> cases{{"flat", layoutParagraphs(40)}, {"nested", nestedBody}};
    std::vector<int> asks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto document = memory.section(c.body);
        std::vector<quint64> shapedAtAsks;
        const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
            shapedAtAsks.push_back(detail::shapedUnits());
            return std::nullopt;
        };
        const auto counted = runTask(memory.engine.layout(document, layoutSettings(), counting));
        asks.push_back(int(std::count(shapedAtAsks.begin(), shapedAtAsks.end(), detail::shapedUnits())));
        const ReaderLayoutCheckpoint yielding = []() -> std::optional<QCoro::Task<>> {
            return []() -> QCoro::Task<> { co_return; }();
        };
        const auto yielded = runTask(memory.engine.layout(document, layoutSettings(), yielding));
        ASSERT_EQ(yielded->pages().size(), counted->pages().size());
        for (std::size_t page = 0; page < counted->pages().size(); ++page) {
            EXPECT_EQ(dumpLayoutPage(yielded->pages()[page]), dumpLayoutPage(counted->pages()[page])) << page;
        }
        counted->dispose();
        yielded->dispose();
    }
    EXPECT_GE(asks[1] - asks[0], kDepth) << "asks after the last line added by the nesting";
}

// A layout that may wait (it has a checkpoint) has its system families matched on another
// thread: a family the machine lacks costs fontconfig milliseconds. This thread never goes
// to fontconfig for them, and the lines are those of a layout that matched them here.
TEST(NativePageLayout, ALayoutThatCanWaitMatchesSystemFamiliesOnAnotherThread)
{
    Memory memory;
    const QString families[] = {QStringLiteral("'Nowhere Grotesk', serif"),
                                QStringLiteral("\"Nowhere Mono\", monospace; font-weight: bold; font-style: italic"),
                                QStringLiteral("'DejaVu Sans Mono', 'Nowhere Sans'")};
    QString body;
    for (const QString& family : families) {
        body += QStringLiteral("<p style=\"font-family: ") + family
            + QStringLiteral("\">Pack my box with five dozen liquor jugs, then <i>pack</i> it <b>again</b>.</p>");
    }
    // Characters none of those families has: their fallbacks are matched and their files
    // opened on another thread too.
    body += QStringLiteral("<p style=\"font-family: 'DejaVu Serif'\">漢字と<b>かな</b>, \u263A and \U0001F600.</p>");
    const auto document = memory.section(body);
    SystemFonts& fonts = SystemFonts::instance();
    fonts.clearLookups();
    int calls = fonts.fontconfigCalls();
    const auto here = runTask(memory.engine.layout(document, layoutSettings()));
    EXPECT_GT(fonts.fontconfigCalls(), calls) << "the families were known before: the case shows nothing";

    const ReaderLayoutCheckpoint never = []() -> std::optional<QCoro::Task<>> { return std::nullopt; };
    for (const bool counting : {false, true}) {
        SCOPED_TRACE(counting ? "counting" : "laying out");
        fonts.clearLookups();
        calls = fonts.fontconfigCalls();
        const int opened = fonts.filesOpened();
        if (counting) {
            EXPECT_EQ(runTask(memory.engine.countPages(document, layoutSettings(), never)), here->pageSpans());
        } else {
            EXPECT_EQ(lineBoxes(*runTask(memory.engine.layout(document, layoutSettings(), never))), lineBoxes(*here));
        }
        EXPECT_EQ(fonts.fontconfigCalls(), calls);
        EXPECT_EQ(fonts.filesOpened(), opened);
    }
}

// The faces such a layout opens on another thread (a family's, the fallbacks of characters
// its families lack) are first shaped there too: HarfBuzz loads a face's tables and makes
// its first plan then, a step that would otherwise fall in a slice of this thread. The
// pages are those of a layout that shapes with the same faces here.
TEST(NativePageLayout, FacesOpenedOnAnotherThreadAreFirstShapedThere)
{
    Memory memory;
    // A family and scripts no other case here lays out, so that their faces are new.
    const auto document = memory.section(QStringLiteral(
        "<p style=\"font-family: 'Noto Sans Ethiopic'\">\u1230\u120B\u121D to the world, \u1230\u120B\u121D.</p>"
        "<p>\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22 and \u0BA4\u0BAE\u0BBF\u0BB4\u0BCD in one paragraph, then "
        "<b>\u0E20\u0E32\u0E29\u0E32\u0E44\u0E17\u0E22</b> again.</p>"));
    const ReaderLayoutCheckpoint never = []() -> std::optional<QCoro::Task<>> { return std::nullopt; };
    const quint64 here = detail::facesFirstShapedHere();
    const quint64 anywhere = detail::facesFirstShaped();
    const auto counted = runTask(memory.engine.countPages(document, layoutSettings(), never));
    ASSERT_GE(detail::facesFirstShaped() - anywhere, 3u) << "the faces were shaped before: the case shows nothing";
    EXPECT_EQ(detail::facesFirstShapedHere(), here) << "a face opened on another thread was first shaped here";
    EXPECT_EQ(counted, runTask(memory.engine.layout(document, layoutSettings()))->pageSpans());
}

// A book's own faces, read for a count, are opened and first shaped on the worker that
// reads them (the regular and the bold one here); no face is first shaped on this thread.
TEST(NativePageLayout, ABooksOwnFacesAreFirstShapedOnAnotherThread)
{
    // Files no other case here gives a book.
    const QString file = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerifCondensed");
    const QByteArray regular = paragraph_test::readFile(file + QStringLiteral(".ttf"));
    const QByteArray bold = paragraph_test::readFile(file + QStringLiteral("-Bold.ttf"));
    const QString text = QStringLiteral("<p>Words of the book, <b>and bold ones</b>.</p>");
    MemoryBook book;
    book.publication->resources.insert(QStringLiteral("OEBPS/r.ttf"), regular);
    book.publication->resources.insert(QStringLiteral("OEBPS/b.ttf"), bold);
    const auto document = book.document(
        text,
        QStringLiteral("<style>@font-face { font-family: 'Own'; src: url(r.ttf) }"
                       "@font-face { font-family: 'Own'; font-weight: bold; src: url(b.ttf) }"
                       "body { font-family: 'Own' }</style>"));
    const ReaderLayoutCheckpoint never = []() -> std::optional<QCoro::Task<>> { return std::nullopt; };
    // The system faces the same text takes, shaped first (in a book of its own: a book
    // keeps a section's sheet).
    MemoryBook plain;
    runTask(plain.engine.countPages(plain.document(text), layoutSettings(), never));
    const quint64 here = detail::facesFirstShapedHere();
    const quint64 anywhere = detail::facesFirstShaped();
    runTask(book.engine.countPages(document, layoutSettings(), never));
    ASSERT_TRUE(FontRegistry::instance().hasFamily(ReaderBookFonts::registeredFamily({regular, bold})));
    EXPECT_GE(detail::facesFirstShaped() - anywhere, 2u) << "the book's faces were not shaped";
    EXPECT_EQ(detail::facesFirstShapedHere(), here) << "a book's face was first shaped here";
}

// A family the book brings lays its text out in the book's own face: as the same face
// installed on the system does, and not as the family's name alone would.
TEST(NativePageLayout, ABooksOwnFontLaysOutItsText)
{
    const QByteArray mono = paragraph_test::readFile(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
    const QString text = QStringLiteral("<p>%1</p>").arg(
        QStringLiteral("Words of the book in its own font, wide and narrow letters alike. ").repeated(8));
    const auto linesIn = [&](const QString& family, bool bookFont) {
        MemoryBook book;
        QString style;
        if (bookFont) {
            book.publication->resources.insert(QStringLiteral("OEBPS/own.ttf"), mono);
            style = QStringLiteral("@font-face { font-family: 'Own'; src: url(own.ttf) }");
        }
        style += QStringLiteral("body { font-family: '%1' }").arg(family);
        return lineBoxes(*book.layout(text, layoutSettings(), QStringLiteral("<style>%1</style>").arg(style)));
    };
    const auto own = linesIn(QStringLiteral("Own"), true);
    EXPECT_EQ(own, linesIn(QStringLiteral("DejaVu Sans Mono"), false));
    EXPECT_NE(own, linesIn(QStringLiteral("Own"), false)) << "the book's font was not used";
}

// Boxes opening at every break hold each line's end back: every line is a pass of its own.
// A long paragraph of them (laid out window by window) breaks its lines as a short one
// (one window) with the same beginning does.
TEST(NativePageLayout, LinesHeldBackByBoxesBreakAlikeInLongAndShortParagraphs)
{
    Memory memory;
    const QString box = QStringLiteral("<span style='border: 1px solid'>b");
    const QString close = QStringLiteral("</span>");
    const auto shortLayout = runTask(memory.engine.layout(memory.section(nested(box, close, 300)), layoutSettings(300)));
    const auto longLayout = runTask(memory.engine.layout(memory.section(nested(box, close, 1200)), layoutSettings(300)));
    const auto shortLines = lineBoxes(*shortLayout);
    const auto longLines = lineBoxes(*longLayout);
    ASSERT_FALSE(shortLines.empty());
    ASSERT_FALSE(longLines.empty());
    // All but the short paragraph's last lines, where its boxes close.
    const size_t compared = shortLines.front().size() - 4;
    ASSERT_GE(compared, 8u);
    ASSERT_GE(longLines.front().size(), compared);
    for (size_t i = 0; i < compared; ++i) {
        EXPECT_EQ(longLines.front()[i], shortLines.front()[i]) << "line " << i;
    }
    shortLayout->dispose();
    longLayout->dispose();
}

// Inline elements nested as deep as a hostile book likes lay out in time linear in the
// depth. The deadline only catches a hang: the checkpoint ends a pass that runs past it.
TEST(NativePageLayout, DeepInlineNestingEndsLongBeforeADeadline)
{
    Memory memory;
    struct Case {
        const char* what;
        QString open;
        QString close;
        int depth;
    };
    const std::vector<Case> cases = {
        {"subscripts", QStringLiteral("<sub>s"), QStringLiteral("</sub>"), 20000},
        {"spans", QStringLiteral("<span>s"), QStringLiteral("</span>"), 20000},
        {"boxes", QStringLiteral("<span style='border: 1px solid'>b"), QStringLiteral("</span>"), 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto document = memory.section(nested(c.open, c.close, c.depth));
        QElapsedTimer clock;
        clock.start();
        const ReaderLayoutCheckpoint deadline = [&]() -> std::optional<QCoro::Task<>> {
            if (clock.elapsed() > 600'000) {  // only a hang: under the sanitizers a loaded machine takes minutes
                throw detail::LayoutCanceled();
            }
            return std::nullopt;
        };
        const auto layout = runTask(memory.engine.layout(document, layoutSettings(), deadline));
        EXPECT_GE(layout->pages().size(), 1u);
        layout->dispose();
    }
}

TEST(NativePageLayout, HostileSectionsStayBounded)
{
    Memory memory;
    QString deep;
    for (int i = 0; i < 10000; ++i) {
        deep += QStringLiteral("<div>");
    }
    deep += QStringLiteral("deep");
    for (int i = 0; i < 10000; ++i) {
        deep += QStringLiteral("</div>");
    }
    const QString wide = QStringLiteral("<p style='width: 1e9px'>wide</p><p style='font-size: 1e6px'>huge</p>"
                                        "<p style='margin-top: calc(0px - 1e9px); width: calc(100% - 1e9px)'>neg</p>")
        + QStringLiteral("<p>") + QString(200000, u'x') + QStringLiteral("</p>");
    // Inline nesting is walked on a stack of its own: scripts in scripts, boxes in boxes.
    QString inlineDeep = QStringLiteral("<p>");
    for (int i = 0; i < 3000; ++i) {
        inlineDeep += i % 2 ? QStringLiteral("<sup>s") : QStringLiteral("<span style='padding: 1px'>b");
    }
    for (int i = 0; i < 3000; ++i) {
        inlineDeep += i % 2 ? QStringLiteral("</span>") : QStringLiteral("</sup>");
    }
    inlineDeep += QStringLiteral("</p>");
    // Scripts in scripts as deep as this once overflowed the stack when the layout let go
    // of its nested texts.
    QString supDeep = QStringLiteral("<p>");
    for (int i = 0; i < 20000; ++i) {
        supDeep += QStringLiteral("<sup>s");
    }
    supDeep += QStringLiteral("</p>");
    for (const QString& body : {deep, wide, inlineDeep, supDeep}) {
        const auto document = memory.section(body);
        const auto layout = runTask(memory.engine.layout(document, layoutSettings()));
        EXPECT_GE(layout->pages().size(), 1u);
        layout->dispose();
    }
}
