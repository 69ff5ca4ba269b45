/*
 * Checks the sizing, text and colour rules of the book details page as plain functions, without
 * building the page. Most tests walk a table of inputs and expected results, chosen so that rows
 * fall inside a range, at its limits and just past them. The layout functions are chained as their
 * callers need them: a cover's width feeds its height, and a tag's target width feeds the column
 * count and then the chip width. The colour tests likewise blend translucent colours onto their
 * ground before measuring contrast.
 */
#include "app/user_page/book_info_page.h"
#include "app/user_page/book_info_page_layout.h"
#include "app/model/readable_colour.h"
#include "app/user_widget/book_detail_style.h"

#include <gtest/gtest.h>

namespace {

namespace L = BookInfoPageLayout;

TEST(BookInfoPageLayoutTest, HeaderSizesFollowTheWindow)
{
    const struct {
        double windowHeight;
        double available;
        double compactCover;
        double wideMax;
        double coverWidth;
        double coverHeight;
    } cases[] = {
        {1000, 1000, 320, 480, 385.6, 480},  // 420 cut to 320; 539.84 cut to H
        {400, 500, 180, 300, 210, 300},      // 168 and 192 raised; 185.6 raised, 294 raised
        {700, 900, 294, 336, 345.6, 336},
        {1200, 1400, 320, 520, 480, 520},    // 545.6 cut to 480
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(L::smallCoverHeight(c.windowHeight), c.compactCover) << c.windowHeight;
        EXPECT_DOUBLE_EQ(L::largeCoverMaxHeight(c.windowHeight), c.wideMax) << c.windowHeight;
        EXPECT_NEAR(L::wideCoverWidth(c.available), c.coverWidth, 1e-9) << c.available;
        EXPECT_NEAR(L::wideCoverHeight(L::wideCoverWidth(c.available), c.wideMax), c.coverHeight, 1e-9) << c.available;
    }
}

// The tighter side decides. At 2:3 a height of 300 needs a width of 200, which fits in 400, but a
// width of only 150 brings the height down to 225. An image without a size gives 0 by 0 rather
// than a division by zero.
TEST(BookInfoPageLayoutTest, CoversKeepTheirProportions)
{
    EXPECT_EQ(L::fixedRatioCoverSize(2.0 / 3.0, 400, 300), QSizeF(200, 300));
    EXPECT_EQ(L::fixedRatioCoverSize(2.0 / 3.0, 150, 300), QSizeF(150, 225));
    EXPECT_EQ(L::containedCoverSize(QSizeF(600, 900), 400, 300), QSizeF(200, 300));
    EXPECT_EQ(L::containedCoverSize(QSizeF(900, 600), 300, 300), QSizeF(300, 200));
    EXPECT_EQ(L::containedCoverSize(QSizeF(), 300, 300), QSizeF(0, 0));
}

// The target is the widest name plus 32, held to 88 to 190, and the columns are 12 apart. In a
// width of 400, (400 + 12) / (88 + 12) gives 4 columns, and (400 - 3 * 12) / 4 = 91 for each chip.
// There is always at least one column, so a width of 60 gives a single chip of 60.
TEST(BookInfoPageLayoutTest, TagChipsShareTheWidthInEqualColumns)
{
    const struct {
        double widestName;
        double width;
        double target;
        int columns;
        double chip;
    } cases[] = {
        {40, 400, 88, 4, 91},     // 72 raised to 88
        {1000, 400, 190, 2, 194}, // a very long name
        {40, 60, 88, 1, 60},      // the lower bound falls to the width
        {100, 800, 132, 5, 150.4},
    };
    for (const auto& c : cases) {
        const double t = L::tagTargetWidth(c.widestName);
        EXPECT_DOUBLE_EQ(t, c.target);
        EXPECT_EQ(L::tagColumns(c.width, t), c.columns) << c.widestName << " in " << c.width;
        EXPECT_NEAR(L::tagChipWidth(c.width, L::tagColumns(c.width, t)), c.chip, 1e-9);
    }
}

TEST(BookInfoPageLayoutTest, RoutesAndSizesAreWrittenAsTheLinksExpect)
{
    // The name is trimmed and then percent-encoded as UTF-8, slash included, so that it stays one
    // path segment. Without a server id the segment before it is "local".
    EXPECT_EQ(L::authorBooksRoute(QStringLiteral(" A/B C "), std::nullopt), QStringLiteral("/author-books/local/A%2FB%20C"));
    EXPECT_EQ(L::authorBooksRoute(QStringLiteral("Zoë?"), QStringLiteral("7")), QStringLiteral("/author-books/7/Zo%C3%AB%3F"));
    const struct {
        qint64 bytes;
        const char* text;
    } sizes[] = {{0, "0 B"},          {1023, "1023 B"},          {1024, "1.0 KB"},        {1536, "1.5 KB"},
                 {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}, {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"}};
    for (const auto& c : sizes) {
        EXPECT_EQ(L::byteText(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
    }
}

// Extensions match in any case, while tag names must match exactly: "Teal" is not "teal" and falls
// back to the primary colour. Extensions without a colour of their own, such as azw, share one
// grey.
TEST(BookInfoPageLayoutTest, ColoursComeFromTheBookAndItsType)
{
    const struct {
        const char* extension;
        QRgb colour;
    } extensions[] = {{"epub", 0xFF4A90D9}, {"Epub", 0xFF4A90D9}, {"EPUB", 0xFF4A90D9}, {"mobi", 0xFF6B8E23},
                      {"azw3", 0xFF6B8E23}, {"pdf", 0xFFD9534F},  {"folder", 0xFF9B59B6}, {"7z", 0xFF9B59B6},
                      {"txt", 0xFF5DADE2},  {"azw", 0xFF888888},  {"cbr", 0xFF888888},    {"", 0xFF888888}};
    for (const auto& c : extensions) {
        EXPECT_EQ(BookDetailStyle::colorForExtension(QString::fromLatin1(c.extension)).rgba(), c.colour) << c.extension;
    }
    const QColor primary(0x12, 0x34, 0x56);
    EXPECT_EQ(BookDetailStyle::tagColorFromName(QStringLiteral("teal"), primary).rgba(), 0xFF009688u);
    EXPECT_EQ(BookDetailStyle::tagColorFromName(QStringLiteral("Teal"), primary), primary);
    EXPECT_EQ(BookDetailStyle::tagColorFromName(QString(), primary), primary);

    // Luminance above 0.5 is light: black dividers; 0.5 itself and below take white ones.
    EXPECT_EQ(BookDetailStyle::dividerColor(Qt::white).rgba(), 0x64000000u);
    EXPECT_EQ(BookDetailStyle::dividerColor(QColor(0x4A90D9)).rgba(), 0x64FFFFFFu);
    // The greys either side of 0.5: 0xBB is 0.497, 0xBC 0.503.
    EXPECT_EQ(BookDetailStyle::dividerColor(QColor(0xBBBBBB)).rgba(), 0x64FFFFFFu);
    EXPECT_EQ(BookDetailStyle::dividerColor(QColor(0xBCBCBC)).rgba(), 0x64000000u);
    // The text colour switches at the same limit as the dividers, so this grey at 0.497 still
    // takes white text.
    EXPECT_EQ(BookDetailStyle::contrastingTextColor(QColor(0xBBBBBB)), QColor(Qt::white));
}

// Every text of the details stands 4.5:1 from the ground it is drawn on, whatever the
// book's colour, while the side of 0.5 its luminance falls on still picks the text colour.
TEST(BookInfoPageLayoutTest, DetailTextsReadOnEveryBookColour)
{
    namespace D = BookDetailStyle;
    using ReadableColour::contrast;
    using ReadableColour::over;
    const QColor colours[] = {Qt::white,          Qt::black,          QColor(0x888888), QColor(0xBBBBBB),
                              QColor(0xBCBCBC),   QColor(0x4A90D9),   QColor(0xD9534F), QColor(0xE51919),
                              QColor(0xFFFF00),   QColor(0x6B8E23),   QColor(0x9B59B6), QColor(0x5DADE2)};
    // Text colour is chosen from the book's own colour but drawn on the adjusted page colour. The
    // adjustment may therefore never carry the page across the light limit, which the first two
    // checks hold.
    for (const QColor& book : colours) {
        SCOPED_TRACE(book.name().toStdString());
        const QColor page = D::readablePageColor(book);
        EXPECT_EQ(D::isLight(page), D::isLight(book));
        EXPECT_EQ(D::contrastingTextColor(page), D::contrastingTextColor(book));
        const QColor text = D::contrastingTextColor(book);
        const QColor panel = D::progressPanelColor(book);
        // The grounds are the page colour, a slightly darker and a slightly lighter shade of it,
        // and the panel. Text has to read on all four, not just on the middle shade.
        for (const QColor& ground : {D::shiftLightness(page, -0.04), page, D::shiftLightness(page, 0.05), panel}) {
            EXPECT_GE(contrast(text, ground), 4.5) << ground.name().toStdString();
        }
        EXPECT_GE(contrast(over(D::panelTextColor(book), panel), panel), 4.5);
        // Blended from the bottom up: the button over the panel first, then the label over that
        // result. Contrast measured on the unblended colours would not be what is seen.
        const QColor button = over(D::contrastingButtonColor(book), panel);
        EXPECT_GE(contrast(over(D::startLabelColor(book), button), button), 4.5);
    }
    // A colour whose texts read already stays as it is: white, black, a dark navy.
    for (const QColor& kept : {QColor(Qt::white), QColor(Qt::black), QColor(0x1A2B4C)}) {
        EXPECT_EQ(D::readablePageColor(kept), kept.toRgb()) << kept.name().toStdString();
    }
    // Colours move away from the limit: 0x888888 takes white text and must get darker, while
    // 0xBCBCBC counts as light and may stay or get lighter. The 1e-9 absorbs rounding when it
    // stays.
    EXPECT_LT(D::readablePageColor(QColor(0x888888)).lightnessF(), QColor(0x888888).lightnessF());
    EXPECT_GT(D::readablePageColor(QColor(0xBCBCBC)).lightnessF(), QColor(0xBCBCBC).lightnessF() - 1e-9);
}

TEST(BookInfoPageLayoutTest, RemoteFilesOfferTheirModesAndCacheByMount)
{
    const struct {
        const char* name;
        QStringList modes;
    } modes[] = {{"a.epub", {"novel", "comic"}}, {"a.MOBI", {"novel", "comic"}}, {"a.cbz", {"comic"}},
                 {"a.7z", {"comic"}},            {"a.pdf", {"pdf"}},             {"a.txt", {"novel"}},
                 {"noext", {"novel"}}};
    // The lists are compared in order, so the sequence of modes is fixed too. The extension
    // matches in any case, and a name without one is offered as a novel.
    for (const auto& c : modes) {
        EXPECT_EQ(BookInfoPage::availableOpenModes(QString::fromLatin1(c.name)), c.modes) << c.name;
    }
    CloudFileInfo file;
    file.name = QStringLiteral("a.epub");
    const struct {
        const char* type;
        bool streaming;
        bool folder;
        bool manage;
    } mounts[] = {{"webdav", true, false, true},  {"local_folder", true, false, true}, {"webdav", false, false, false},
                  {"webdav", true, true, false},  {"opds", true, false, false},        {"komga", true, false, false},
                  {"kavita", true, false, false}};
    // Managing the cache takes three things together: a webdav or local_folder mount, streaming
    // switched on, and a file that is not a folder. The one file object is reused, so its folder
    // flag is set again for each row.
    for (const auto& c : mounts) {
        CloudMount mount;
        mount.type = QString::fromLatin1(c.type);
        mount.streamEnabled = c.streaming;
        file.isFolder = c.folder;
        EXPECT_EQ(BookInfoPage::canManageStreamBookCache(file, mount), c.manage) << c.type;
    }
    EXPECT_FALSE(BookInfoPage::canManageStreamBookCache(std::nullopt, CloudMount{}));

    const QList<QVariantMap> tags =
        BookInfoPage::serverTags({QStringLiteral("  Action "), QStringLiteral("Action"), QString(), QStringLiteral("Drama")});
    // Names are trimmed before duplicates are dropped, so "  Action " and "Action" become one tag,
    // and the empty name disappears. Four inputs leave two tags in their first-seen order, with
    // the name serving as the id.
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0], (QVariantMap{{"tag_id", "Action"}, {"tag_name", "Action"}, {"tag_color", ""}, {"group_id", 0}}));
    EXPECT_EQ(tags[1].value("tag_name"), "Drama");
}

} // namespace
