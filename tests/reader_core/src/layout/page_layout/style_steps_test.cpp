#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/css/reader_style_sheet.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/layout/page_layout/layout_builder.h"
#include "reader_core/src/layout/page_layout/page_spans_in_steps.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/support/image_bytes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSemaphore>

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

// Turns the event loop until the releases stand still for a while (the shaping runs go
// uncounted): the most `counter` grew in one turn, and in all since `since`. A ticker that posts itself again on each
// turn, as the releases do.
struct TurnWatch {
    quint64 longest = 0;
    quint64 total = 0;
};
TurnWatch watchTurns(const std::function<quint64()>& counter, quint64 since)
{
    constexpr int kQuietTurns = 200;
    TurnWatch watch;
    quint64 last = counter();
    watch.longest = last - since;
    int quietTurns = 0;
    int turns = 0;
    // A pass given up lets go of its builder, then of its styles.
    const auto progress = [] { return detail::styleSteps() + detail::builderReleaseUnits(); };
    quint64 lastProgress = progress();
    std::function<void()> tick = [&] {
        const quint64 now = counter();
        watch.longest = std::max(watch.longest, now - last);
        last = now;
        quietTurns = progress() == lastProgress ? quietTurns + 1 : 0;
        lastProgress = progress();
        ++turns;
        if (quietTurns < kQuietTurns && turns < 100000) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
        }
    };
    QMetaObject::invokeMethod(QCoreApplication::instance(), tick, Qt::QueuedConnection);
    while (quietTurns < kQuietTurns && turns < 100000) {
        QCoreApplication::processEvents();
    }
    watch.total = last - since;
    return watch;
}

// A checkpoint that gives the pass up at its `at`-th call, noting `counter` then.
ReaderLayoutCheckpoint cancelingAt(int at, const std::function<quint64()>& counter, quint64& atCancel)
{
    auto calls = std::make_shared<int>(0);
    return [=, &atCancel]() -> std::optional<QCoro::Task<>> {
        if (++*calls == at) {
            atCancel = counter();
            throw detail::LayoutCanceled();
        }
        return std::nullopt;
    };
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

// A pass given up halfway, as its builder goes (after the layout took the picture's
// reference over) or at its last steps gives back its own reference to a picture once,
// whenever that goes: the layout on screen keeps its own.
TEST(StyleSteps, ACanceledPassGivesItsPictureBackOnce)
{
    MemoryBook book;
    book.publication->resources.insert(QStringLiteral("OEBPS/p.png"), pngBytes(40, 30));
    QString lists;  // distinct styles and counters: the builder goes in more than one batch
    for (int i = 0; i < 1500; ++i) {
        lists += QStringLiteral("<ol><li style='letter-spacing: %1px'>An item.</li></ol>").arg(i * 0.001);
    }
    const auto document =
        book.document(styledParagraphs(300) + QStringLiteral("<p><img src='p.png' alt='p'/></p>") + lists, styleHead());
    int calls = 0;
    const auto shown = runTask(book.engine.layout(document, stepSettings(), [&]() -> std::optional<QCoro::Task<>> {
        ++calls;
        return std::nullopt;
    }));
    ASSERT_EQ(shown->graphics().size(), 1);
    const ReaderGraphicPtr picture = shown->graphics().front();
    ASSERT_EQ(book.assets->referenceCount(picture), 1);

    quint64 atCancel = 0;
    const auto asBuilderGoes = [&]() -> ReaderLayoutCheckpoint {
        const quint64 start = detail::builderReleaseUnits();
        return [start, &atCancel]() -> std::optional<QCoro::Task<>> {
            if (detail::builderReleaseUnits() > start) {
                atCancel = detail::builderReleaseUnits();
                throw detail::LayoutCanceled();
            }
            return std::nullopt;
        };
    };
    const struct {
        const char* name;
        std::function<ReaderLayoutCheckpoint()> checkpoint;
    } cases[] = {
        {"halfway", [&] { return cancelingAt(calls / 2, detail::builderReleaseUnits, atCancel); }},
        {"as its builder goes", asBuilderGoes},
        {"at its last step", [&] { return cancelingAt(calls, detail::builderReleaseUnits, atCancel); }},
        {"a step before", [&] { return cancelingAt(calls - 1, detail::builderReleaseUnits, atCancel); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_THROW(runTask(book.engine.layout(document, stepSettings(), test.checkpoint())), detail::LayoutCanceled);
        watchTurns(detail::builderReleaseUnits, atCancel);
        EXPECT_EQ(book.assets->referenceCount(picture), 1);
    }
    shown->dispose();
}

// A section's own style is parsed on the layout thread only while it is short: in a pass
// (a caller with a checkpoint) one just over the length goes to a worker, inline or
// linked, and the rules come out as those parsed in place.
TEST(StyleSteps, AShortStyleIsParsedOnTheLayoutThreadALongerOneAside)
{
    constexpr qsizetype kAsideFrom = 2048;
    const auto styleOf = [](qsizetype length) {
        QString css;
        for (int i = 0; css.size() < length; ++i) {
            css += QStringLiteral(".r%1 { color: red; margin: 1px }\n").arg(i);
        }
        css.truncate(length - 1);
        return css + u'\n';
    };
    const QString under = styleOf(kAsideFrom - 1);
    const QString over = styleOf(kAsideFrom);
    const int underRules = int(under.count(u'{'));
    const struct {
        const char* name;
        QString css;
        bool linked;
        bool aside;
    } cases[] = {
        {"inline, just under", under, false, false},
        {"inline, just over", over, false, true},
        {"linked, just under", under, true, false},
        {"linked, just over", over, true, true},
    };
    const auto describe = [](const ReaderStyleSheet& sheet) {
        QStringList out;
        for (const detail::CssRule& rule : sheet.rules()) {
            QString line = QString::number(rule.specificity.ids) + u',' + QString::number(rule.specificity.classes)
                         + u',' + QString::number(rule.specificity.types);
            for (const detail::CssDeclaration& declaration : *rule.declarations) {
                line += u' ' + declaration.property + u':' + declaration.value->text();
            }
            out.append(line);
        }
        return out;
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        const auto sheetOf = [&](const CssCheckpoint& checkpoint) {
            MemoryBook book;  // a cache of its own: every load parses
            QString head;
            if (test.linked) {
                book.publication->resources.insert(QStringLiteral("OEBPS/s.css"), test.css.toUtf8());
                head = QStringLiteral("<link rel='stylesheet' href='s.css'/>");
            } else {
                head = QStringLiteral("<style>") + test.css + QStringLiteral("</style>");
            }
            const auto document = book.document(QStringLiteral("<p class='r1'>Words.</p>"), head);
            return runTask(ReaderStyleSheet::load(book.publication, *document, checkpoint));
        };
        const quint64 before = detail::styleSteps();
        const auto inPass = sheetOf([]() -> std::optional<QCoro::Task<>> { return std::nullopt; });
        const quint64 here = detail::styleSteps() - before;
        if (test.aside) {
            EXPECT_LT(here, quint64(underRules)) << "parsed on the layout thread";
        } else {
            EXPECT_GE(here, quint64(underRules)) << "the counter sees the parse";
            EXPECT_LE(here, 1024u) << "parsed between two asks";
        }
        const auto inPlace = sheetOf({});
        EXPECT_GE(inPlace->rules().size(), size_t(underRules));
        EXPECT_EQ(describe(*inPass), describe(*inPlace));
        EXPECT_EQ(inPass->errors(), inPlace->errors());
    }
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
    quint64 atCancel = 0;
    EXPECT_THROW(runTask(book.engine.layout(document, stepSettings(), cancelingAt(whole * 3 / 4, detail::styleSteps, atCancel))),
                 detail::LayoutCanceled);
    const TurnWatch watch = watchTurns(detail::styleSteps, atCancel);
    EXPECT_GE(watch.total, quint64(kParagraphs) * 4) << "the styles held are let go of";
    EXPECT_LE(watch.longest, 1024u) << "styles let go of in one turn";
}

// A pass given up late in a long section holds its pages, painters and remembered styles:
// none of it goes as the pass unwinds, all of it a bounded batch per later turn of the
// event loop, counted or laid out; a pass started at once over the same section, while
// the first is still being let go of, breaks the same pages.
TEST(StyleSteps, ACanceledPassLetsGoOfWhatItMadeInBatches)
{
    constexpr int kParagraphs = 1500;
    MemoryBook book;
    const auto document = book.document(styledParagraphs(kParagraphs), styleHead());
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counted" : "laid out");
        int calls = 0;
        const std::vector<int> spans = pageSpans(book, document, counting, [&]() -> std::optional<QCoro::Task<>> {
            ++calls;
            return std::nullopt;
        });
        const int cancelAt = calls * 3 / 4;

        quint64 atCancel = 0;
        EXPECT_THROW(pageSpans(book, document, counting, cancelingAt(cancelAt, detail::builderReleaseUnits, atCancel)),
                     detail::LayoutCanceled);
        EXPECT_EQ(detail::builderReleaseUnits(), atCancel) << "let go of as the pass unwinds";
        const TurnWatch watch = watchTurns(detail::builderReleaseUnits, atCancel);
        // The fragments of the pages made so far, and the styles the pass remembers.
        EXPECT_GE(watch.total, quint64(kParagraphs) / 4) << "let go of through the batches";
        EXPECT_LE(watch.longest, detail::LayoutBuilder::kReleaseUnitsPerStep) << "let go of in one turn";

        EXPECT_THROW(pageSpans(book, document, counting, cancelingAt(cancelAt, detail::builderReleaseUnits, atCancel)),
                     detail::LayoutCanceled);
        EXPECT_EQ(pageSpans(book, document, counting, {}), spans) << "the pass that replaces it";
        watchTurns(detail::builderReleaseUnits, atCancel);
    }
}

// A pass given up while it measures a long table's cells, counted or laid out, holds the
// fragments of the cells measured so far (inside a cell of an outer table, the nested
// builder that measures that cell holds them): they go through the batches, a bounded
// number a turn, not as the pass unwinds.
TEST(StyleSteps, ACanceledPassLetsGoOfATablesCellsInBatches)
{
    constexpr int kRows = 600;
    QString rows;
    for (int i = 0; i < kRows; ++i) {
        rows += QStringLiteral("<tr><td>A cell of words.</td><td>Some <em>more</em> words.</td></tr>");
    }
    const struct {
        const char* name;
        QString body;
    } cases[] = {
        {"a table", QStringLiteral("<table>") + rows + QStringLiteral("</table>")},
        {"a table inside a cell", QStringLiteral("<table><tr><td><table>") + rows + QStringLiteral("</table></td></tr></table>")},
    };
    MemoryBook book;
    for (const auto& test : cases) {
        const auto document = book.document(test.body);
        for (const bool counting : {true, false}) {
            SCOPED_TRACE(std::string(test.name) + (counting ? ", counted" : ", laid out"));
            int calls = 0;
            pageSpans(book, document, counting, [&]() -> std::optional<QCoro::Task<>> {
                ++calls;
                return std::nullopt;
            });
            // The section's styles and fonts take the first two thirds of the calls, the cells
            // nearly all the rest: this gives up past the middle of the cells.
            quint64 atCancel = 0;
            EXPECT_THROW(pageSpans(book, document, counting, cancelingAt(calls * 17 / 20, detail::builderReleaseUnits, atCancel)),
                         detail::LayoutCanceled);
            EXPECT_EQ(detail::builderReleaseUnits(), atCancel) << "let go of as the pass unwinds";
            const TurnWatch watch = watchTurns(detail::builderReleaseUnits, atCancel);
            EXPECT_GE(watch.total, quint64(kRows) / 2) << "the measured cells through the batches";
            EXPECT_LE(watch.longest, detail::LayoutBuilder::kReleaseUnitsPerStep) << "let go of in one turn";
        }
    }
}

// A pass given up over a section nobody else holds is its tree's last holder: the tree (a
// long section's is hundreds of thousands of nodes) goes to the release thread once the
// pass's styles are let go of, never freed in one step here. The release thread is held
// up meanwhile, so a tree freed on this thread shows as gone before it is let on.
TEST(StyleSteps, ATreeOnlyACanceledPassHeldIsFreedOnTheReleaseThread)
{
    constexpr int kParagraphs = 400;
    MemoryBook book;
    for (const bool counting : {true, false}) {
        SCOPED_TRACE(counting ? "counted" : "laid out");
        ReaderDocumentPtr document = book.document(styledParagraphs(kParagraphs), styleHead());
        book.documents.pop_back();
        int calls = 0;
        pageSpans(book, document, counting, [&]() -> std::optional<QCoro::Task<>> {
            ++calls;
            return std::nullopt;
        });
        const std::weak_ptr<const ReaderDocument> tree = document;
        QSemaphore gate;
        releaseAside(std::shared_ptr<QSemaphore>(&gate, [](QSemaphore* held) { held->acquire(); }));
        quint64 atCancel = 0;
        EXPECT_THROW(pageSpans(book, ReaderDocumentPtr(std::move(document)), counting,
                               cancelingAt(calls * 3 / 4, detail::builderReleaseUnits, atCancel)),
                     detail::LayoutCanceled);
        watchTurns(detail::builderReleaseUnits, atCancel);
        EXPECT_FALSE(tree.expired()) << "freed on this thread";
        gate.release();
        waitForDocumentReleases();
        EXPECT_TRUE(tree.expired()) << "held after the pass was let go of";
    }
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
    constexpr int kLists = 1000;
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
