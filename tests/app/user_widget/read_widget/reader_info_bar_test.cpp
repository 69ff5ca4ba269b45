/*
 * Checks how the info bar shares out its width and how its footer is painted. The first two tests
 * call the static functions of ReaderInfoBar, where desired widths are fitted to the bar and then
 * placed in left, centre and right slots. The last one gives parameters to a NativeReaderInfoBar,
 * renders it into an image and judges it by its pixels. Expected positions are derived from
 * measured item widths, so they do not depend on the font of the machine.
 */
#include "app/user_widget/read_widget/native_reader_info_bar.h"
#include "app/user_widget/read_widget/reader_info_bar.h"
#include "tests/support/text_literal.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

using Item = ReaderInfoBarItem;

// Passing std::nullopt stands for an unknown battery level, which is different from a level of 0.
ReaderInfoBarData sampleData(std::optional<int> battery)
{
    ReaderInfoBarData data;
    data.chapterTitle = lit("A chapter title long enough to need most of a narrow bar");
    data.bookTitle = lit("The Lantern Keeper and Other Stories of the Coast");
    data.chapterPageNumber = 3;
    data.chapterPageCount = 12;
    data.bookPercent = 41.5;
    data.batteryLevel = battery;
    data.time = QDateTime(QDate(2026, 3, 1), QTime(9, 5));
    return data;
}

ReaderInfoBar::Config config(std::array<Item, 3> items, std::optional<int> battery = 57)
{
    ReaderInfoBar::Config made;
    made.items = items;
    made.data = sampleData(battery);
    made.color = Qt::black;
    made.lowColor = QColor(0xB3, 0x26, 0x1E);
    return made;
}

QFont barFont(const ReaderInfoBar::Config& c)
{
    return ReaderInfoBar::itemFont(QFont(), c);
}

} // namespace

TEST(ReaderInfoBarTest, TimeAndBatteryKeepTheirWidthWhileTextsShareWhatIsLeft)
{
    // The entries of desired and fitted belong to the item at the same index.
    struct Case {
        const char* name;
        std::vector<Item> items;
        std::vector<double> desired;
        double width;
        std::vector<double> fitted;
    };
    // Time and battery are served first: with 200 to share, a time of 40 leaves 160 for a title
    // that wants 300. Two titles wanting 400 in 200 are both halved. When the fixed items alone do
    // not fit, everything shrinks by one factor: 60, 100 and 40 in a width of 80 are multiplied by
    // 0.4 and give 24, 40 and 16.
    const Case cases[] = {
        {"room for all", {Item::chapterTitle, Item::time}, {100, 40}, 200, {100, 40}},
        {"title gives way to the time", {Item::chapterTitle, Item::time}, {300, 40}, 200, {160, 40}},
        {"two titles in proportion", {Item::chapterTitle, Item::bookTitle}, {300, 100}, 200, {150, 50}},
        {"too narrow for time and battery", {Item::battery, Item::chapterTitle, Item::time}, {60, 100, 40}, 80,
         {24, 40, 16}},
        {"only fixed items", {Item::battery, Item::time}, {60, 40}, 50, {30, 20}},
    };
    for (const Case& c : cases) {
        const std::vector<double> fitted = ReaderInfoBar::fitWidths(c.items, c.desired, c.width);
        // The sizes must agree before the loop reads both lists by the same index.
        ASSERT_EQ(fitted.size(), c.fitted.size()) << c.name;
        for (size_t i = 0; i < fitted.size(); ++i) {
            EXPECT_NEAR(fitted[i], c.fitted[i], 1e-9) << c.name << " #" << i;
        }
    }
}

TEST(ReaderInfoBarTest, ItemsTakeTheirSlotsAndTheCentreStaysCentredWhileItClears)
{
    // Without a battery level the battery slot stays free and the time sits on the right.
    const auto noBattery = config({Item::battery, Item::empty, Item::time}, std::nullopt);
    const auto placed = ReaderInfoBar::layout(noBattery, barFont(noBattery), 300);
    // Slots with nothing to show are left out of the result, so the time is entry 0 while its slot
    // number is still 2.
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0].slot, 2);
    EXPECT_DOUBLE_EQ(placed[0].left + placed[0].width, 300);

    const auto centre = config({Item::time, Item::chapterProgress, Item::battery});
    const auto three = ReaderInfoBar::layout(centre, barFont(centre), 400);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_DOUBLE_EQ(three[1].left, (400 - three[1].width) / 2) << "centred on the whole bar";
    EXPECT_DOUBLE_EQ(three[2].left, 400 - three[2].width);
    // The battery gets its full desired width although a text shares the bar.
    EXPECT_DOUBLE_EQ(three[2].width, ReaderInfoBar::desiredWidth(centre, Item::battery, barFont(centre)));

    // A long left item pushes the centre along, never under itself.
    const auto pushed = config({Item::bookTitle, Item::chapterProgress, Item::empty});
    const double titleWidth = ReaderInfoBar::desiredWidth(pushed, Item::bookTitle, barFont(pushed));
    // Centred in 1.6 title widths, the progress text would start left of 0.8 title widths and so
    // lie under the title. It has to move right to the title's end, where 0.6 title widths remain
    // for it.
    const double width = titleWidth * 1.6;
    const auto slid = ReaderInfoBar::layout(pushed, barFont(pushed), width);
    ASSERT_EQ(slid.size(), 2u);
    EXPECT_DOUBLE_EQ(slid[1].left, slid[0].width);
    EXPECT_LE(slid[1].left + slid[1].width, width + 1e-9);
}

TEST(ReaderInfoBarTest, TheFooterDrawsItsDividerAndABatteryChargeInTheErrorColourWhenLow)
{
    struct Case {
        int level;
        bool lowColourShows;
    };
    // 20 is the last level drawn in the low colour and 21 the first without it. Level 0 is
    // expected to show none of it.
    for (const Case& c : {Case{15, true}, Case{20, true}, Case{21, false}, Case{0, false}}) {
        NativeReaderInfoBar bar(true, nullptr);
        NativeReaderInfoBar::Params params;
        params.padding = NativeReaderPadding::fromStyles({{lit("nativeFooterDivider"), lit("true")}});
        params.pageSize = QSizeF(400, 600);
        params.bottom = true;
        params.items = {Item::battery, Item::chapterProgress, Item::time};
        params.data = sampleData(c.level);
        params.color = Qt::black;
        params.lowColor = QColor(0xB3, 0x26, 0x1E);
        bar.setParams(params);
        // Sides stand 3.5 % of the page width in; the band ends at the page's bottom.
        EXPECT_EQ(bar.geometry(), QRect(14, 600 - 35, 372, 35));
        // Index 2 is the time slot, and 9:05 is written with a leading zero.
        EXPECT_EQ(bar.texts()[2], lit("09:05"));

        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        bar.render(&image);
        // barFor works in page coordinates, so the bar's own position is subtracted to compare
        // with the rendered image.
        const QRectF symbol = NativeReaderInfoBar::barFor(params).translated(-bar.geometry().topLeft());
        bool low = false;
        for (int y = 0; y < image.height(); ++y) {
            // The battery has the left slot, so the first 30 columns are enough.
            for (int x = 0; x < 30; ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The low colour is 179, 38, 30 and meets both limits. White fails on green and
                // black on red, and a grey edge pixel cannot pass because its channels are equal.
                low = low || (pixel.red() > 150 && pixel.green() < 90);
            }
        }
        EXPECT_EQ(low, c.lowColourShows) << c.level;
        // The divider: a faint line along the band's top edge.
        const QColor line = image.pixelColor(image.width() / 2, 0);
        // Black at 35 % over white comes to about 166, which lies between the two bounds.
        EXPECT_LT(line.red(), 255) << "divider drawn";
        EXPECT_GT(line.red(), 100) << "at 35 % opacity";
        EXPECT_GE(symbol.top(), 0);
    }
}
