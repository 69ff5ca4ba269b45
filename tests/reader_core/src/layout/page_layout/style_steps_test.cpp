#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include "reader_core/src/css/reader_style_sheet.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

ReaderLayoutSettings pageSettings()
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
            if (counting) {
                return runTask(book.engine.countPages(document, pageSettings(), checkpoint));
            }
            const auto layout = runTask(book.engine.layout(document, pageSettings(), checkpoint));
            std::vector<int> spans = layout->pageSpans();
            layout->dispose();
            return spans;
        };

        const quint64 first = detail::styleSteps();
        quint64 last = first;
        quint64 longest = 0;
        int calls = 0;
        const ReaderLayoutCheckpoint counter = [&]() -> std::optional<QCoro::Task<>> {
            const quint64 now = detail::styleSteps();
            longest = std::max(longest, now - last);
            last = now;
            ++calls;
            return std::nullopt;
        };
        const std::vector<int> spans = pass(counter);
        longest = std::max(longest, detail::styleSteps() - last);
        // Four elements a paragraph are cascaded and let go of; every node is scanned.
        EXPECT_GE(detail::styleSteps() - first, quint64(kParagraphs) * 8) << "the counter sees the work";
        EXPECT_LE(longest, 1024u) << "elements styled between two checkpoints";
        EXPECT_GT(spans.size(), 30u);

        // Giving way at every call: every step resumes where it stopped.
        const ReaderLayoutCheckpoint yielding = []() -> std::optional<QCoro::Task<>> {
            return []() -> QCoro::Task<> { co_return; }();
        };
        EXPECT_EQ(pass(yielding), spans);
        EXPECT_GT(calls, kParagraphs);
    }
}
