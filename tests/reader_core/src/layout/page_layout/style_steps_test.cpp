#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/page_spans_in_steps.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <functional>

namespace {

ReaderLayoutSettings stepSettings()
{
    ReaderLayoutSettings settings;
    settings.viewport = QSizeF(450, 650);
    settings.padding = QMarginsF(20, 20, 20, 20);
    settings.fontSize = 16;
    settings.lineHeight = 1.4;
    settings.textColor = QColor(Qt::black);
    settings.backgroundColor = QColor(Qt::white);
    return settings;
}

// A chapter of short paragraphs, each with a few styled inline elements, under a sheet
// of rules that many of them match.
QString styledParagraphs(int count)
{
    QString body;
    for (int i = 0; i < count; ++i) {
        body += QStringLiteral("<p class='c%1'>A <span class='k%1'>styled</span> word, <em>another</em> and "
                               "<a href='#n%1'>a link</a>.</p>")
                    .arg(i % 40);
    }
    return body;
}

QString styleHead()
{
    QString css = QStringLiteral("p { margin: 0 } em { font-style: italic } a { color: blue }");
    for (int i = 0; i < 40; ++i) {
        css += QStringLiteral(" p.c%1 { text-indent: 1em } .c%1 span.k%1 { font-weight: bold }").arg(i);
    }
    return QStringLiteral("<style>") + css + QStringLiteral("</style>");
}

// Watches the style steps taken between two checkpoint calls; `longest` is what the
// tests bound, `finish()` counts the run after the last call.
struct StyleStepWatch {
    quint64 first = detail::styleSteps();
    quint64 last = first;
    quint64 longest = 0;
    int calls = 0;

    void finish()
    {
        const quint64 now = detail::styleSteps();
        longest = std::max(longest, now - last);
        last = now;
    }
    ReaderLayoutCheckpoint checkpoint()
    {
        return [this]() -> std::optional<QCoro::Task<>> {
            finish();
            ++calls;
            return std::nullopt;
        };
    }
};

// The page spans of a pass over `document`, counted or laid out.
std::vector<int> pageSpans(MemoryBook& book, const ReaderDocumentPtr& document, bool counting,
                           const ReaderLayoutCheckpoint& checkpoint)
{
    if (counting) {
        return runTask(book.engine.countPages(document, stepSettings(), checkpoint));
    }
    const auto layout = runTask(book.engine.layout(document, stepSettings(), checkpoint));
    std::vector<int> spans = layout->pageSpans();
    layout->dispose();
    return spans;
}

} // namespace

// The style work of a pass (scanning the section for its sheets, cascading every element,
// letting go of the styles at the end) comes in bounded steps between two checkpoints,
// counted from the pass's start to its end; and a checkpoint that gives way at every call
// changes nothing in the pages.
TEST(StyleSteps, ManyElementsAreStyledInBoundedStepsBetweenCheckpoints)
{
    constexpr int kParagraphs = 1500;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counted" : "laid out");
        MemoryBook book;
        const auto document = book.document(styledParagraphs(kParagraphs), styleHead());
        const auto pass = [&](const ReaderLayoutCheckpoint& checkpoint) {
            return pageSpans(book, document, counting, checkpoint);
        };

        StyleStepWatch watch;
        const std::vector<int> spans = pass(watch.checkpoint());
        watch.finish();
        // Four elements a paragraph are cascaded and let go of; every node is scanned.
        EXPECT_GE(watch.last - watch.first, quint64(kParagraphs) * 8) << "the counter sees the work";
        EXPECT_LE(watch.longest, 1024u) << "elements styled between two checkpoints";
        EXPECT_GT(spans.size(), 30u);

        // Giving way at every call: every step resumes where it stopped.
        EXPECT_EQ(pass(givingWay()), spans);
        EXPECT_GT(watch.calls, kParagraphs);
    }
}

// Every element of a hostile section may have a style of its own: the tables of distinct
// styles are let go of in batches too, and the pages stay as they are.
TEST(StyleSteps, DistinctStylesOfEveryElementAreLetGoOfInBatches)
{
    constexpr int kParagraphs = 4000;
    MemoryBook book;
    QString body;
    for (int i = 0; i < kParagraphs; ++i) {
        body += QStringLiteral("<p style='margin-left: %1px'>w</p>").arg(i % 200 + i / 200 * 0.001);
    }
    const auto document = book.document(body);
    StyleStepWatch watch;
    const auto layout = runTask(book.engine.layout(document, stepSettings(), watch.checkpoint()));
    watch.finish();
    EXPECT_LE(watch.longest, 1024u) << "style steps between two checkpoints";
    const auto stepped = runTask(book.engine.layout(document, stepSettings(), givingWay()));
    EXPECT_EQ(stepped->pageSpans(), layout->pageSpans());
    stepped->dispose();
    layout->dispose();
}

// A book's own style file of tens of thousands of rules is parsed away from the thread
// that lays out: between two checkpoints of the pass the layout thread parses nothing of
// it, and every rule still counts.
TEST(StyleSteps, ALongStyleFileIsParsedOffTheLayoutThread)
{
    constexpr int kRules = 20000;
    MemoryBook book;
    QByteArray css;
    for (int i = 0; i < kRules; ++i) {
        css += ".r" + QByteArray::number(i) + " { color: red; margin: 1px 2px }\n";
    }
    css += "p.gone { display: none }\n";
    book.publication->resources.insert(QStringLiteral("OEBPS/long.css"), css);
    const auto document = book.document(QStringLiteral("<p>Shown words.</p><p class='gone'>Hidden words.</p>"),
                                        QStringLiteral("<link rel='stylesheet' href='long.css'/>"));

    StyleStepWatch watch;
    const auto layout = runTask(book.engine.layout(document, stepSettings(), watch.checkpoint()));
    watch.finish();
    layout->dispose();
    EXPECT_LE(watch.longest, 1024u) << "style steps on the layout thread between two checkpoints";

    const auto sheet = runTask(ReaderStyleSheet::load(book.publication, *document));
    EXPECT_EQ(sheet->rules().size(), size_t(kRules + 1));
    EXPECT_TRUE(sheet->errors().isEmpty());
    const CssEnvironment environment{450, 650, 16, false};
    const ReaderNode* gone = nullptr;
    for (const ReaderNode* node : document->root().descendants()) {
        if (node->isElement() && node->attribute(u"class") == QStringLiteral("gone")) {
            gone = node;
        }
    }
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(sheet->compute(*gone, environment)->hidden());
}

// A pass given up halfway holds thousands of styles; they go in batches on the following
// turns of the event loop, not all at once as the pass unwinds.
TEST(StyleSteps, ACanceledPassLetsGoOfItsStylesInBatches)
{
    constexpr int kParagraphs = 800;
    MemoryBook book;
    const auto document = book.document(styledParagraphs(kParagraphs), styleHead());
    int calls = 0;
    const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
        ++calls;
        return std::nullopt;
    };
    runTask(book.engine.layout(document, stepSettings(), counting))->dispose();
    const int whole = calls;

    // Given up three quarters of the way, well after every element was styled.
    calls = 0;
    quint64 atCancel = 0;
    const ReaderLayoutCheckpoint canceling = [&]() -> std::optional<QCoro::Task<>> {
        if (++calls == whole * 3 / 4) {
            atCancel = detail::styleSteps();
            throw detail::LayoutCanceled();
        }
        return std::nullopt;
    };
    EXPECT_THROW(runTask(book.engine.layout(document, stepSettings(), canceling)), detail::LayoutCanceled);
    quint64 last = detail::styleSteps();
    quint64 longest = last - atCancel;

    // A ticker that posts itself again on each turn, as the release does.
    int quietTurns = 0;
    int turns = 0;
    std::function<void()> tick = [&] {
        const quint64 now = detail::styleSteps();
        longest = std::max(longest, now - last);
        quietTurns = now == last ? quietTurns + 1 : 0;
        last = now;
        ++turns;
        if (quietTurns < 3 && turns < 100000) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
        }
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
    while (quietTurns < 3 && turns < 100000) {
        QCoreApplication::processEvents();
    }
    EXPECT_GE(last - atCancel, quint64(kParagraphs) * 4) << "the styles held are let go of";
    EXPECT_LE(longest, 1024u) << "styles let go of in one turn";
}

// A long section's page spans are worked out a few pages between two checkpoints, and
// come out as the spans of the whole at once, seamless chapters (empty pages count 0) or not.
TEST(StyleSteps, PageSpansOfALongSectionComeInStepsAndMatchTheWhole)
{
    MemoryBook book;
    const auto document = book.document(styledParagraphs(1500), styleHead());
    for (const bool seamless : {true, false}) {
        SCOPED_TRACE(seamless ? "seamless" : "paginated");
        ReaderLayoutSettings settings = stepSettings();
        settings.seamlessChapters = seamless;
        const std::shared_ptr<ReaderLayout> layout = runTask(book.engine.layout(document, settings));
        ASSERT_GT(layout->pages().size(), 64u);
        int calls = 0;
        const ReaderLayoutCheckpoint counting = [&]() -> std::optional<QCoro::Task<>> {
            ++calls;
            return []() -> QCoro::Task<> { co_return; }();
        };
        EXPECT_EQ(runTask(pageSpansInSteps(layout, counting)), layout->pageSpans());
        EXPECT_EQ(calls, int(layout->pages().size() / 32));
        layout->dispose();
    }
}

// Whether an inline element holds a block is looked up element by element through its
// subtree; a span around a whole section is looked through a bounded number of elements
// between two checkpoints, whether it holds no block or one only at its end, and giving way
// at every call changes nothing in the pages.
TEST(StyleSteps, AnInlineElementAroundAWholeSectionIsLookedThroughInSteps)
{
    constexpr int kInline = 6000;
    QString words;
    for (int i = 0; i < kInline; ++i) {
        words += QStringLiteral("<em>word</em> ");
    }
    const struct {
        const char* name;
        QString body;
    } cases[] = {
        {"no block inside", QStringLiteral("<span>") + words + QStringLiteral("</span>")},
        {"a block at the end", QStringLiteral("<span>") + words + QStringLiteral("<div>The block.</div></span>")},
        {"a block in a hidden part", QStringLiteral("<span>") + words
                                         + QStringLiteral("<b style='display: none'><div>Not shown.</div></b></span>")},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        MemoryBook book;
        const auto document = book.document(test.body);
        StyleStepWatch watch;
        const auto layout = runTask(book.engine.layout(document, stepSettings(), watch.checkpoint()));
        watch.finish();
        EXPECT_GE(watch.last - watch.first, quint64(kInline) * 2) << "the counter sees the walk";
        EXPECT_LE(watch.longest, 1024u) << "elements looked at between two checkpoints";

        const auto again = runTask(book.engine.layout(document, stepSettings(), givingWay()));
        ASSERT_EQ(again->pages().size(), layout->pages().size());
        for (size_t page = 0; page < layout->pages().size(); ++page) {
            EXPECT_EQ(again->pages()[page].source(), layout->pages()[page].source()) << "page " << page;
        }
        layout->dispose();
        again->dispose();
    }
}

// A finished pass's remembered text styles and list counters (a manual holds hundreds of
// styles and thousands of lists) are let go of a bounded batch between two checkpoints,
// counted or laid out; giving way at every call changes nothing in the pages.
TEST(StyleSteps, AFinishedPassLetsGoOfItsTextStylesAndListCountersInBatches)
{
    constexpr int kLists = 3000;
    QString body;
    for (int i = 0; i < kLists; ++i) {
        body += QStringLiteral("<ol><li style='letter-spacing: %1px'>An item.</li></ol>").arg(i * 0.001);
    }
    MemoryBook book;
    const auto document = book.document(body);
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counted" : "laid out");
        const auto pass = [&](const ReaderLayoutCheckpoint& checkpoint) {
            return pageSpans(book, document, counting, checkpoint);
        };
        const quint64 first = detail::builderReleaseUnits();
        quint64 last = first;
        quint64 longest = 0;
        const std::vector<int> spans = pass([&]() -> std::optional<QCoro::Task<>> {
            longest = std::max(longest, detail::builderReleaseUnits() - last);
            last = detail::builderReleaseUnits();
            return std::nullopt;
        });
        longest = std::max(longest, detail::builderReleaseUnits() - last);
        // Every counter, and the last hundred or more styles the pass remembers.
        EXPECT_GE(detail::builderReleaseUnits() - first, quint64(kLists) + 100 * detail::LayoutBuilder::kStyleReleaseUnits)
            << "let go of through the batches";
        EXPECT_LE(longest, detail::LayoutBuilder::kReleaseUnitsPerStep) << "let go of between two checkpoints";
        EXPECT_EQ(pass(givingWay()), spans);
    }
}
