/*
 * Covers the widgets that align pages to whole device pixels and the per-page frame that gathers
 * loading spinners and corner badges. Placeholders and badges placed inside a frame's content
 * register with that frame, and the result shows only once pending events have run. The tests
 * therefore call afterFrame() between a change and the check of a count, a spinner or a badge
 * list. Page geometry needs no such step and is read right after show().
 */
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "app/user_widget/read_widget/physical_pixel_page_corner_overlay.h"
#include "app/user_widget/read_widget/physical_pixel_page_loading_indicator.h"
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "app/user_widget/read_widget/pixel_snapped_scroll_transform.h"
#include "app/model/reader_scroll_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// A page of a fixed natural size, as a decoded image would be.
class Page : public QWidget {
public:
    explicit Page(QSize natural) : natural_(natural) {}
    // The fitted rectangles expected in the tests below follow from this hint.
    QSize sizeHint() const override { return natural_; }

private:
    QSize natural_;
};

void afterFrame()
{
    // Runs the queued events, so that work put off until after the current frame is done before
    // the next check.
    QCoreApplication::processEvents();
}

} // namespace

TEST(PhysicalPixelTwoUpLayoutTest, SplitsTheWidthOnAPhysicalPixel)
{
    // Half the width is rounded down to a device pixel: 801 at ratio 1.5 gives 400.5 * 1.5 =
    // 600.75, cut to 600, and 600 / 1.5 = 400. Where that would leave nothing (0.5 at ratio 1) or
    // the ratio is 0, the plain half is kept.
    const std::vector<std::tuple<double, double, double>> rows = {
        {801, 1.5, 400}, {1000.25, 2, 500}, {0.5, 1, 0.25}, {801, 0, 400.5}, {1000, 1, 500}, {0, 2, 0},
    };
    for (const auto& [width, ratio, left] : rows) {
        EXPECT_DOUBLE_EQ(PhysicalPixelTwoUpLayout::leftWidth(width, ratio), left) << width << " @" << ratio;
    }
    // An infinite width has to stay infinite rather than turn into NaN on the way through the
    // rounding.
    EXPECT_TRUE(std::isinf(PhysicalPixelTwoUpLayout::leftWidth(std::numeric_limits<double>::infinity(), 2)));

    // Right to left keeps the left page on the left; each page leans on the spine.
    for (bool rightToLeft : {false, true}) {
        auto* left = new PhysicalPixelPageBounds(new Page({100, 150}), BoxFit::contain);
        auto* right = new PhysicalPixelPageBounds(new Page({100, 150}), BoxFit::contain);
        PhysicalPixelTwoUpLayout spread(left, right, QColor(Qt::white), std::nullopt, 1.5, rightToLeft);
        spread.resize(801, 300);
        spread.show();
        EXPECT_EQ(left->geometry(), QRect(0, 0, 400, 300)) << rightToLeft;
        EXPECT_EQ(right->geometry().left(), 400) << rightToLeft;
        // The right half takes what the rounding left over: 801 - 400 = 401.
        EXPECT_DOUBLE_EQ(spread.rightHalf().width(), 401);
        // The alignments point at each other across the spine. A 100 x 150 page scales by 2 to 200
        // x 300, so in the 400 wide left half it starts at 400 - 200 = 200, and in the right half
        // at 0.
        EXPECT_EQ(left->alignment(), BoxAlignment::centerRight());
        EXPECT_EQ(right->alignment(), BoxAlignment::centerLeft());
        // Contained 200 x 300 pages touch the spine.
        EXPECT_EQ(left->content()->geometry(), QRect(200, 0, 200, 300));
        EXPECT_EQ(right->content()->geometry(), QRect(0, 0, 200, 300));
        QImage shown(801, 300, QImage::Format_ARGB32);
        shown.fill(Qt::black);
        // DrawChildren alone leaves out the window background, which would otherwise cover the
        // black fill. Both sampled points lie beside the pages, so they show the colour of the
        // half itself.
        spread.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::white));
        EXPECT_EQ(shown.pixelColor(790, 10), QColor(Qt::black)) << "a half without colour is transparent";
    }
}

TEST(PixelSnappedScrollTransformTest, ShiftsByTheSubPixelRemainder)
{
    // At ratio 2 an offset of 100.3 is 200.6 device pixels. Forward it goes up to 201, or 100.5,
    // giving 100.3 - 100.5 = -0.2; in reverse it goes down to 200, or 100, giving 100 - 100.3 =
    // -0.3. 100.5 is already whole, and a ratio of 0 or less gives no shift.
    const std::vector<std::tuple<double, double, bool, double>> rows = {
        {100.3, 2, false, -0.2}, {100.3, 2, true, -0.3}, {100.5, 2, false, 0}, {100.5, 2, true, 0},
        {7.25, 0, false, 0},     {7.25, -1, true, 0},
    };
    for (const auto& [offset, ratio, reverse, shift] : rows) {
        const double s = PixelSnappedScrollTransform::shiftFor(offset, ratio, reverse);
        EXPECT_NEAR(s, shift, 1e-9) << offset << " @" << ratio << " reverse " << reverse;
        if (ratio > 0) {
            // The shift is never positive and stays smaller than one device pixel, which is 1 /
            // ratio wide.
            EXPECT_TRUE(s <= 0 && s > -1 / ratio);
        }
    }
    ReaderScrollController controller;
    PixelSnappedScrollTransform snapped(&controller, Qt::Vertical, 2, false, new QWidget);
    // No scroll position is attached yet, so there is nothing to correct.
    EXPECT_EQ(snapped.currentShift(), 0.0);
    ReaderScrollPosition position(ReaderAxisDirection::down);
    // Starts at 1, a value no shift can take, so the check below passes only if the signal has
    // fired.
    double shown = 1;
    QObject::connect(&snapped, &PixelSnappedScrollTransform::shiftChanged, [&](double s) { shown = s; });
    controller.attach(&position);
    position.jumpTo(100.3);
    EXPECT_NEAR(shown, -0.2, 1e-9);
}

TEST(PhysicalPixelPageBoundsTest, ShowsOneSpinnerForAllItsPlaceholders)
{
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    std::vector<PhysicalPixelPageLoadingIndicator*> placeholders;
    PhysicalPixelPageBounds frame(content, BoxFit::contain);
    for (int i = 0; i < 3; ++i) {
        placeholders.push_back(new PhysicalPixelPageLoadingIndicator);
        // addWidget() makes the placeholder a child of the frame's content; it was built without a
        // parent.
        layout->addWidget(placeholders.back());
    }
    frame.resize(300, 400);
    frame.show();
    EXPECT_FALSE(frame.spinnerVisible()) << "a registration shows after the frame";
    afterFrame();
    EXPECT_EQ(frame.loadingCount(), 3);
    EXPECT_TRUE(frame.spinnerVisible());
    // Inside a frame the placeholders leave the drawing to the frame, so three of them show a
    // single spinner.
    for (auto* p : placeholders) {
        EXPECT_FALSE(p->drawsOwnSpinner());
    }
    // Registering again counts once.
    frame.registerLoading(placeholders[0]);
    afterFrame();
    EXPECT_EQ(frame.loadingCount(), 3);
    // Qt lets a child be deleted before its parent. Each one also has to leave the frame's count,
    // or the spinner would keep turning for placeholders that are gone.
    for (auto* p : placeholders) {
        delete p;
    }
    afterFrame();
    EXPECT_EQ(frame.loadingCount(), 0);
    EXPECT_FALSE(frame.spinnerVisible());

    // Outside any frame a placeholder draws its own spinner, and so does one that leaves.
    QWidget elsewhere;
    // Declared after its parent, so it is destroyed first; otherwise the parent would try to
    // delete an object on the stack.
    PhysicalPixelPageLoadingIndicator own(&elsewhere);
    EXPECT_TRUE(own.drawsOwnSpinner());
    auto* moving = new PhysicalPixelPageLoadingIndicator(content);
    afterFrame();
    EXPECT_EQ(frame.loadingCount(), 1);
    // Changing the parent is enough to leave the frame: its count falls from 1 to 0 without a call
    // to the frame.
    moving->setParent(&elsewhere);
    afterFrame();
    EXPECT_EQ(frame.loadingCount(), 0);
    EXPECT_TRUE(moving->drawsOwnSpinner());
}

TEST(PhysicalPixelPageBoundsTest, StacksCornerBadgesInRegistrationOrder)
{
    auto* content = new QWidget;
    PhysicalPixelPageBounds frame(content, BoxFit::contain);
    frame.resize(300, 400);
    auto* first = new QLabel(QStringLiteral("HD"));
    auto* second = new QLabel(QStringLiteral("2x"));
    auto* a = new PhysicalPixelPageCornerOverlay(first, content);
    auto* b = new PhysicalPixelPageCornerOverlay(second, content);
    frame.show();
    EXPECT_TRUE(frame.cornerBadges().empty());
    afterFrame();
    ASSERT_EQ(frame.cornerBadges(), (std::vector<QWidget*>{first, second}));
    // QRect::right() is left + width - 1, hence the extra 1: with an inset of 4 the column ends at
    // 300 - 1 - 4 = 295.
    EXPECT_EQ(frame.cornerColumn()->geometry().right(), 300 - 1 - PhysicalPixelPageBounds::kCornerInset);
    EXPECT_EQ(frame.cornerColumn()->geometry().top(), PhysicalPixelPageBounds::kCornerInset);
    // The badges sit in nested widgets, so their positions compare only after mapping to the
    // frame.
    EXPECT_LT(first->mapTo(&frame, QPoint()).y(), second->mapTo(&frame, QPoint()).y());

    // A replaced badge keeps its place; the same badge again changes nothing.
    const int version = frame.overlayVersion();
    auto* replacement = new QLabel(QStringLiteral("4x"));
    a->setBadge(replacement);
    afterFrame();
    EXPECT_EQ(frame.cornerBadges(), (std::vector<QWidget*>{replacement, second}));
    frame.registerCornerOverlay(b, second);
    afterFrame();
    // One step up for the replacement and none for the repeated registration.
    EXPECT_EQ(frame.overlayVersion(), version + 1);
    // Deleting the overlay withdraws its badge, and the one below is left alone in the list.
    delete a;
    afterFrame();
    EXPECT_EQ(frame.cornerBadges(), (std::vector<QWidget*>{second}));

    // Outside a frame the badge sits 4 pixels from its parent's top and right edges.
    QWidget box;
    box.resize(200, 100);
    auto* free = new QLabel(QStringLiteral("HD"));
    PhysicalPixelPageCornerOverlay own(free, &box);
    EXPECT_EQ(own.frame(), nullptr);
    EXPECT_EQ(own.geometry().right(), 200 - 1 - PhysicalPixelPageBounds::kCornerInset);
    EXPECT_EQ(own.geometry().top(), PhysicalPixelPageBounds::kCornerInset);
}

TEST(PhysicalPixelPageBoundsTest, FitsItsPageAndFollowsTheWidthInAList)
{
    struct Row {
        BoxFit fit;
        QRect content;
    };
    // A 100 x 200 page in a 400 x 300 frame.
    const std::vector<Row> rows = {
        {BoxFit::contain, {125, 0, 150, 300}},
        {BoxFit::cover, {0, -250, 400, 800}},
        {BoxFit::fill, {0, 0, 400, 300}},
        {BoxFit::none, {150, 50, 100, 200}},
    };
    // Contain scales by min(400 / 100, 300 / 200) = 1.5 to 150 x 300, centred at (400 - 150) / 2 =
    // 125. Cover scales by 4 to 400 x 800, so its top lies at (300 - 800) / 2 = -250, outside the
    // frame.
    for (const Row& row : rows) {
        PhysicalPixelPageBounds frame(new Page({100, 200}), row.fit);
        frame.resize(400, 300);
        frame.show();
        EXPECT_EQ(frame.content()->geometry(), row.content) << int(row.fit);
    }
    PhysicalPixelPageBounds frame(new Page({100, 200}), BoxFit::fitWidth);
    EXPECT_TRUE(frame.hasHeightForWidth());
    // A width of 360 is 3.6 times the natural 100, so the height is 200 * 3.6 = 720.
    EXPECT_EQ(frame.heightForWidth(360), 720);
}
