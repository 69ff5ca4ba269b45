/*
 * Tests the adjustments made to laid-out columns: fitting a lone image, spreading the lines of a
 * full column down to the bottom edge, swapping columns for right-to-left reading and giving
 * columns pages of their own. Each test builds a FinishingBook, varies a few values from
 * finishingSettings and compares fragment bounds with positions worked out from the page's
 * measures. A shifted line shows up as a ReaderGroupFragment around the original, which is how
 * moved content is told from content left in place. Fonts are pinned before the first layout,
 * since the expected line counts depend on them.
 */
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_image_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "tests/reader_core/src/layout/page_layout/memory_book.h"
#include "tests/reader_core/src/layout/paragraph/paragraph_test_support.h"
#include "tests/support/image_bytes.h"
#include "tests/support/layout_dump.h"

#include <gtest/gtest.h>

namespace {

// One column leaves 400 - 2 × 20 = 360 px for text. Two columns split 820 - 40 - 20 into 380 px
// each, at x = 20 and x = 420. A line is 20 × 1.5 = 30 px high, so a column holds (height - 40) /
// 30 lines, rounded down.
ReaderLayoutSettings finishingSettings(int columns = 1, double height = 600)
{
    ReaderLayoutSettings out;
    out.viewport = QSizeF(columns == 1 ? 400 : 820, height);
    out.padding = QMarginsF(20, 20, 20, 20);
    out.columns = columns;
    out.columnGap = 20;
    out.fontSize = 20;
    out.lineHeight = 1.5;
    out.textIndent = 0;
    out.textColor = QColor(Qt::black);
    out.backgroundColor = QColor(Qt::white);
    return out;
}

// Paragraph margins are zeroed so that the spare height of a column follows from its line count
// alone.
const QString kFinishingHead = QStringLiteral("<style>body { font-family: 'Test Sans'; } p { margin: 0; }</style>");

// A book whose one section can carry spine properties.
struct FinishingBook : MemoryBook {
    struct Publication : assets_test::FakePublication {
        // Empty until spreadCenter() fills it, so the other cases run without spine properties.
        QList<PublicationSection> entries;
        QList<PublicationSection> sections() const override { return entries; }
    };
    // The same object as publication, kept under its own type so that entries stays reachable.
    std::shared_ptr<Publication> spine = std::make_shared<Publication>();

    FinishingBook()
    {
        // Order matters: the assets are built on the new publication and the engine on both, so
        // the swap has to come first.
        publication = spine;
        assets = std::make_shared<ReaderAssets>(publication);
        engine = NativePageLayout(publication, assets);
        publication->resources.insert(QStringLiteral("OEBPS/wide.png"), pngBytes(1200, 800));
    }
    void spreadCenter()
    {
        PublicationSection entry;
        entry.resource.path = QStringLiteral("OEBPS/c.xhtml");
        entry.properties.insert(QStringLiteral("rendition:page-spread-center"));
        // Replaces the list rather than adding to it, so repeated calls still leave one entry.
        spine->entries = {entry};
    }
};

QString words(int count)
{
    QString out;
    for (int i = 0; i < count; ++i) {
        // The space after each word gives the text a place to break.
        out += QStringLiteral("word ");
    }
    return out;
}

std::vector<QRectF> lineBounds(const ReaderLayoutPage& page)
{
    std::vector<QRectF> out;
    for (const auto* line : fragmentsOf<ReaderTextFragment>(page)) {
        out.push_back(line->bounds());
    }
    return out;
}

} // namespace

TEST(PageFinishing, ASectionOfOneImageFillsItsPage)
{
    paragraph_test::pinFonts();
    struct Case {
        const char* name;
        const char* body;
        int columns;
        QString direction;
        bool seamless;
        // Sets the property in the spine, which lets the picture take both columns.
        bool spreadCenter;
        std::optional<QRectF> fitted;  // none: the image stays in the flow
    };
    // 1200 × 800 fitted into 400 × 600 (the whole page) or into a column's share of 820:
    // column 0 reaches to the middle of the gap at 410, column 1 from there to 820.
    const Case cases[] = {
        {"alone", "<p><img src='wide.png'/></p>", 1, "auto", true, false, QRectF(0, 166.67, 400, 266.67)},
        {"with a caption", "<p><img src='wide.png'/></p><p>A caption</p>", 1, "auto", true, false, std::nullopt},
        {"a note image", "<p><img class='duokan-footnote' alt='A note' src='wide.png'/></p>", 1, "auto", true, false,
         std::nullopt},
        {"right to left in two columns", "<p><img src='wide.png'/></p>", 2, "rtl", false, false,
         QRectF(410, 163.33, 410, 273.33)},
        {"left to right in two columns", "<p><img src='wide.png'/></p>", 2, "ltr", false, false,
         QRectF(0, 163.33, 410, 273.33)},
        {"spread centre", "<p><img src='wide.png'/></p>", 2, "rtl", false, true, QRectF(0, 26.67, 820, 546.67)},
    };
    // The picture is 3:2, so the width is the limit in every fitted case. 400 wide gives 266.67
    // high and a top of (600 - 266.67) / 2 = 166.67; half a spread gives 410 × 273.33 at 163.33;
    // the whole spread gives 820 × 546.67 at 26.67. Right to left, the first column is the right
    // one, so the picture starts at 410.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh book for each case keeps the spine property from carrying over to the next.
        FinishingBook book;
        if (c.spreadCenter) {
            book.spreadCenter();
        }
        ReaderLayoutSettings s = finishingSettings(c.columns);
        s.readDirection = c.direction;
        s.seamlessChapters = c.seamless;
        const auto layout = book.layout(QString::fromUtf8(c.body), s, kFinishingHead);
        const ReaderLayoutPage& page = layout->pages().front();
        // Text next to the picture, or the footnote class on it, keeps it out of the fitting.
        if (!c.fitted) {
            EXPECT_FALSE(page.singleImage);
            layout->dispose();
            continue;
        }
        ASSERT_EQ(layout->pages().size(), 1u);
        ASSERT_TRUE(page.singleImage);
        // The flag is set when the picture is fitted to the whole page; in one column of a spread
        // it reaches only to the middle of the gap, so the flag stays off.
        EXPECT_EQ(page.fullBleed, c.columns == 1 || c.spreadCenter);
        ASSERT_EQ(page.fragments.size(), 1u);
        const QRectF got = page.fragments.front()->bounds();
        EXPECT_NEAR(got.left(), c.fitted->left(), 0.01);
        EXPECT_NEAR(got.top(), c.fitted->top(), 0.01);
        EXPECT_NEAR(got.width(), c.fitted->width(), 0.01);
        EXPECT_NEAR(got.height(), c.fitted->height(), 0.01);
        layout->dispose();
    }
}

TEST(PageFinishing, FullColumnsAreSpreadDownToTheBottomEdge)
{
    paragraph_test::pinFonts();
    FinishingBook book;
    // Ten lines of 30 px and 9 px to spare: the k-th line moves down by k px.
    ReaderLayoutSettings plain = finishingSettings(1, 40 + 10 * 30 + 9);
    ReaderLayoutSettings aligned = plain;
    aligned.bottomAlign = true;
    // The last br ends the tenth line without opening an eleventh. The column counts as full
    // because the 9 px left are less than a line.
    const QString body = QStringLiteral("<p>") + QStringLiteral("line<br/>").repeated(10) + QStringLiteral("</p>");
    // The unaligned layout confirms the premise, ten lines of 30 px, before the shifts are
    // measured.
    const auto before = book.layout(body, plain, kFinishingHead);
    const auto after = book.layout(body, aligned, kFinishingHead);
    const std::vector<QRectF> lines = lineBounds(before->pages().front());
    ASSERT_EQ(lines.size(), 10u);
    ASSERT_NEAR(lines.front().height(), 30, 0.01);
    const auto& moved = after->pages().front().fragments;
    ASSERT_EQ(moved.size(), 10u);
    // The first line has no shift and stays a bare text fragment; the others are wrapped in a
    // group that carries the offset. Ten lines have nine gaps, so each gap grows by 9 / 9 = 1 px.
    EXPECT_TRUE(dynamic_cast<const ReaderTextFragment*>(moved.front().get()));
    for (size_t k = 1; k < moved.size(); ++k) {
        const auto* group = dynamic_cast<const ReaderGroupFragment*>(moved[k].get());
        ASSERT_TRUE(group) << k;
        EXPECT_NEAR(group->offset().y(), double(k), 0.01);
    }
    // The last line ends at 20 + 300 + 9 = 329, which is the page height of 349 less the bottom
    // padding.
    EXPECT_NEAR(moved.back()->bounds().bottom(), aligned.viewport.height() - 20, 0.01);

    // A column that is not full (63 px to spare is more than a line) and a column with a
    // picture are left alone.
    for (const auto& [name, html, height] : {std::tuple{"short", body, 40.0 + 10 * 30 + 63},
                                            std::tuple{"picture", QStringLiteral("<p>line<br/>line<img src='wide.png' style='width: 20px'/>")
                                                                      + QStringLiteral("<br/>line").repeated(8) + QStringLiteral("</p>"),
                                                       40.0 + 10 * 30 + 9}}) {
        SCOPED_TRACE(name);
        // At 403 px the short text leaves room for two more lines. The picture case keeps the 349
        // px and ten lines of the aligned page, so the picture is what stops the spreading.
        ReaderLayoutSettings s = finishingSettings(1, height);
        s.bottomAlign = true;
        const auto layout = book.layout(html, s, kFinishingHead);
        EXPECT_TRUE(fragmentsOf<ReaderGroupFragment>(layout->pages().front()).empty())
            << dumpLayoutPage(layout->pages().front()).toStdString();
        layout->dispose();
    }
    before->dispose();
    after->dispose();
}

TEST(PageFinishing, RightToLeftSpreadsMirrorTheirColumns)
{
    paragraph_test::pinFonts();
    FinishingBook book;
    // At a height of 200, a column has 160 px for text and holds five lines.
    ReaderLayoutSettings s = finishingSettings(2, 200);
    // Seamless chapters would give each column its own page and leave no spread to mirror.
    s.seamlessChapters = false;
    const QString body = QStringLiteral("<p>") + words(120) + QStringLiteral("</p>");
    const auto ltr = book.layout(body, s, kFinishingHead);
    // Only the direction differs between the two layouts, so their fragments can be compared index
    // by index.
    s.readDirection = QStringLiteral("rtl");
    const auto rtl = book.layout(body, s, kFinishingHead);
    ASSERT_EQ(ltr->pages().size(), rtl->pages().size());
    // 380 + 20 = 400: a line at x = 20 moves to 420, and one at 420 moves back to 20.
    const double step = s.contentWidth() + s.columnGap;
    const auto& plain = ltr->pages().front().fragments;
    const auto& mirrored = rtl->pages().front().fragments;
    ASSERT_EQ(plain.size(), mirrored.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        const QRectF was = plain[i]->bounds();
        const QRectF now = mirrored[i]->bounds();
        // The left column's lines come first: they move one column to the right.
        const double shift = was.left() < 20 + s.contentWidth() ? step : -step;
        EXPECT_NEAR(now.left(), was.left() + shift, 0.01) << i;
        EXPECT_NEAR(now.top(), was.top(), 0.01) << i;
        // The clip sits inside the group, so it moves along with the column's content. The cast to
        // a reference throws if the fragment is not a group; the cast to a pointer gives null if
        // the child is not clipped.
        EXPECT_TRUE(dynamic_cast<const ReaderClippedFragment*>(
            dynamic_cast<const ReaderGroupFragment&>(*mirrored[i]).children().front().get()));
    }
    // Mirroring changes where content is drawn and not the reading order, so the start of the body
    // is still found on page 0.
    EXPECT_EQ(rtl->pageFor(SourcePoint(book.documents.back()->body(), 0)), 0);
    ltr->dispose();
    rtl->dispose();
}

TEST(PageFinishing, SeamlessChaptersMakeAPageOfEveryColumnWithContent)
{
    paragraph_test::pinFonts();
    FinishingBook book;
    // seamlessChapters is left at its default here, and the expected page counts depend on it
    // being on.
    ReaderLayoutSettings s = finishingSettings(2, 200);
    struct Case {
        const char* name;
        QString body;
        size_t pages;
    };
    // Five lines a column: 13 lines fill three columns, two on the first page.
    const Case cases[] = {
        {"three columns of text", QStringLiteral("<p>") + QStringLiteral("line<br/>").repeated(12) + QStringLiteral("end</p>"), 3},
        {"one column of text", QStringLiteral("<p>short</p>"), 1},
        {"nothing", QStringLiteral("<div></div>"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This head stands in for kFinishingHead because the section needs a background for the
        // colour check below.
        const auto layout = book.layout(c.body, s, QStringLiteral("<style>body { background: #eee; font-family: 'Test Sans'; }</style>"));
        // 13 lines fall into columns of 5, 5 and 3 and so give three pages; as spreads of two
        // columns they would give two. The short text leaves its second column empty, and that
        // adds no page.
        ASSERT_EQ(layout->pages().size(), c.pages);
        for (const ReaderLayoutPage& page : layout->pages()) {
            for (const auto& fragment : page.fragments) {
                // Every column lands in the place of the first.
                EXPECT_LE(fragment->bounds().right(), 20 + s.contentWidth() + 0.01);
            }
        }
        // An empty section gives one page without the section's colour.
        EXPECT_EQ(layout->pages().front().backgroundColor.has_value(), c.body != QStringLiteral("<div></div>"));
        layout->dispose();
    }
}
