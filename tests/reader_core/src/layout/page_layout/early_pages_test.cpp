/*
 * Checks the pages that a layout pass hands to a callback before it has finished. The tests
 * collect these partial layouts while runTask() drives the pass, then compare text dumps of their
 * pages with the same pages of the finished layout. They also cover what holds pages back, how
 * hand-overs grow, and what is left after a pass is cancelled. Each partial layout is disposed on
 * its own, apart from the whole one.
 */
#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/layout/page_layout/layout_builder.h"

#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/support/layout_dump.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

namespace {

// The text area is 410 × 610, and lines of 16 × 1.4 = 22.4 px put about 27 on a page, so a few
// dozen paragraphs fill many pages. The settings are returned by value, and cases change their own
// copy.
ReaderLayoutSettings earlySettings()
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

// The text is the same on every run. Paragraph p has 50 + 7p mod 30 words: 50 for the first, 78
// for the fifth and 55 for the sixth, so paragraphs break across pages at varying places. Stepping
// by 3 through 14 words uses all of them before one repeats.
QString paragraphs(int count)
{
    static const QStringList words = QStringLiteral(
        "lantern keeper harbour evening window river stone quiet morning letter garden bridge paper candle")
                                         .split(u' ');
    QString out;
    for (int p = 0; p < count; ++p) {
        out += QStringLiteral("<p>");
        for (int w = 0; w < 50 + (p * 7) % 30; ++w) {
            out += words[(p * 5 + w * 3) % words.size()] + u' ';
        }
        out += QStringLiteral("</p>");
    }
    return out;
}

// Only shows that painting works: the pages are drawn over each other and the pixels are never
// looked at. The painter is declared after the image so that it is destroyed first.
void paintAll(const ReaderLayout& layout)
{
    QImage image(layout.settings().viewport.toSize(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    for (const ReaderLayoutPage& page : layout.pages()) {
        page.paint(painter);
    }
}

} // namespace

// Early pages are the whole layout's first pages, handed over while the pass goes on;
// a block that may still draw on the pages it spans when it closes holds them back.
TEST(EarlyPages, AreTheWholeLayoutsFirstPagesAndWaitForBlocksThatMayStillDrawOnThem)
{
    struct Case {
        const char* name;
        QString body;
        // Left empty when a case uses the settings unchanged; calling an empty std::function would
        // throw, hence the test before the call.
        std::function<void(ReaderLayoutSettings&)> settings;
        bool early;
    };
    const QString text = paragraphs(40);
    const std::vector<Case> cases{
        {"plain paragraphs", text, {}, true},
        {"a plain wrapper", QStringLiteral("<div>") + text + QStringLiteral("</div>"), {}, true},
        {"two columns read right to left", text,
         [](ReaderLayoutSettings& s) {
             s.columns = 2;
             s.readDirection = QStringLiteral("rtl");
         },
         true},
        {"bottom aligned", text, [](ReaderLayoutSettings& s) { s.bottomAlign = true; }, true},
        {"vertical", text, [](ReaderLayoutSettings& s) { s.writingMode = QStringLiteral("vertical"); }, true},
        {"a bordered wrapper", QStringLiteral("<div style=\"border: 2px solid black\">") + text + QStringLiteral("</div>"),
         {}, false},
        {"a wrapper with a background", QStringLiteral("<div style=\"background-color: #eee\">") + text + QStringLiteral("</div>"),
         {}, false},
        {"a wrapper moved by a relative offset",
         QStringLiteral("<div style=\"position: relative; left: 4px\">") + text + QStringLiteral("</div>"), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryBook book;
        ReaderLayoutSettings settings = earlySettings();
        if (c.settings) {
            c.settings(settings);
        }
        std::vector<std::shared_ptr<ReaderLayout>> early;
        // The callback runs inside runTask(), so the list is complete once the call returns. The
        // null root makes this a pass over the whole section.
        auto whole = runTask(book.engine.layout(book.document(c.body), settings, {}, nullptr, false,
                                                [&](std::shared_ptr<ReaderLayout> partial) { early.push_back(partial); }));
        // Makes sure there is room for several hand-overs, so an empty list in the cases that
        // expect none is not just due to a short text.
        ASSERT_GT(whole->pages().size(), 8u);
        if (!c.early) {
            EXPECT_TRUE(early.empty());
            whole->dispose();
            continue;
        }
        ASSERT_FALSE(early.empty());
        // The first comes as soon as two pages are final (a page per column with seamless
        // chapters), then each time their count doubles.
        EXPECT_LE(early.front()->pages().size(), size_t(2 * settings.columns));
        // Doubling from two pages, six hand-overs would already reach 64.
        EXPECT_LE(early.size(), 6u);
        for (const auto& partial : early) {
            EXPECT_TRUE(partial->partial());
            EXPECT_EQ(partial->painterCount(), 0);
            // A partial layout as long as the whole would not have been early. The strict bound
            // also keeps the index below valid for both.
            ASSERT_LT(partial->pages().size(), whole->pages().size());
            for (size_t i = 0; i < partial->pages().size(); ++i) {
                ASSERT_EQ(dumpLayoutPage(partial->pages()[i]), dumpLayoutPage(whole->pages()[i])) << "page " << i;
            }
            EXPECT_EQ(partial->writingMode(), whole->writingMode());
        }
        EXPECT_FALSE(whole->partial());
        for (const auto& partial : early) {
            partial->dispose();
        }
        // Painted after the partial layouts are gone, which shows that disposing them takes
        // nothing away from the whole.
        paintAll(*whole);
        whole->dispose();
    }
}

// Past a few pages a hand-over is copied a batch per checkpoint, while the pass lays out
// the pages after: what arrives is still the whole layout's first pages, more each time.
TEST(EarlyPages, HandOversCopiedABatchPerCheckpointAreStillTheWholeLayoutsFirstPages)
{
    MemoryBook book;
    std::vector<std::shared_ptr<ReaderLayout>> early;
    auto whole = runTask(book.engine.layout(book.document(paragraphs(260)), earlySettings(), {}, nullptr, false,
                                            [&](std::shared_ptr<ReaderLayout> partial) { early.push_back(partial); }));
    ASSERT_GE(early.size(), 4u);
    // With a shorter text each hand-over could fit into one batch, and copying across several
    // checkpoints would go untested.
    ASSERT_GE(early.back()->pages().size(), 2 * detail::LayoutBuilder::handedPagesPerStep) << "batches were needed";
    for (size_t k = 0; k < early.size(); ++k) {
        const ReaderLayout& partial = *early[k];
        SCOPED_TRACE(partial.pages().size());
        if (k > 0) {
            // Each hand-over starts again from the first page and has to bring more pages than the
            // one before.
            EXPECT_GT(partial.pages().size(), early[k - 1]->pages().size());
        }
        ASSERT_LT(partial.pages().size(), whole->pages().size());
        for (size_t i = 0; i < partial.pages().size(); ++i) {
            ASSERT_EQ(dumpLayoutPage(partial.pages()[i]), dumpLayoutPage(whole->pages()[i])) << "page " << i;
        }
    }
    for (const auto& partial : early) {
        partial->dispose();
    }
    whole->dispose();
}

// A pass given up after it handed pages over leaves them paintable, also once it let go
// of the rest on later turns of the loop: they are on screen.
TEST(EarlyPages, StayPaintableWhenThePassIsGivenUpAfterwards)
{
    MemoryBook book;
    std::shared_ptr<ReaderLayout> early;
    // The pass calls this as it goes. Returning nullopt gives it nothing to wait for; once the
    // callback below has stored a layout, the next call throws and so ends the pass from inside.
    ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
        if (early) {
            throw detail::LayoutCanceled();
        }
        return std::nullopt;
    };
    EXPECT_THROW(runTask(book.engine.layout(book.document(paragraphs(60)), earlySettings(), checkpoint, nullptr, false,
                                            [&](std::shared_ptr<ReaderLayout> partial) {
                                                // Keeps the first hand-over, should another arrive
                                                // before the next checkpoint.
                                                if (!early) {
                                                    early = partial;
                                                }
                                            })),
                 detail::LayoutCanceled);
    // Stops here if nothing was handed over, since the lines below dereference the pointer.
    ASSERT_TRUE(early);
    ASSERT_GE(early->pages().size(), 2u);
    EXPECT_NO_THROW(paintAll(*early));
    // What the cancelled pass still has to release may be spread over several turns of the event
    // loop, so many are run before painting again.
    for (int turn = 0; turn < 100; ++turn) {
        QCoreApplication::processEvents();
    }
    EXPECT_NO_THROW(paintAll(*early));
    early->dispose();
}

// Counting, scrolling and a rooted pass never hand pages over.
TEST(EarlyPages, OnlyAPaginatedLayoutOfTheWholeSectionHandsPagesOver)
{
    MemoryBook book;
    int calls = 0;
    const auto count = [&](std::shared_ptr<ReaderLayout>) { ++calls; };
    ReaderLayoutSettings scrolled = earlySettings();
    scrolled.flowMode = QStringLiteral("scrolled");
    // The previous test got pages early from the same 60 paragraphs, so the missing calls come
    // from the scrolled mode and not from too little text.
    runTask(book.engine.layout(book.document(paragraphs(60)), scrolled, {}, nullptr, false, count))->dispose();
    ReaderDocumentPtr document = book.document(QStringLiteral("<div id=\"r\">") + paragraphs(60) + QStringLiteral("</div>"));
    // The wrapper is the body's first child. The pointer does not own the node; the document
    // variable keeps it alive during the pass.
    const ReaderNode* root = document->body()->child(0);
    runTask(book.engine.layout(document, earlySettings(), {}, root, false, count))->dispose();
    EXPECT_EQ(calls, 0);
}
