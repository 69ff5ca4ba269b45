#include "app/generated/l10n.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/ui/library/series_book_info_pager.h"
#include "platform/locale_code.h"
#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(SeriesBookInfoPager, ClicksBesideThePagesCloseOnlyWhereNoNeighbourStands)
{
    EXPECT_DOUBLE_EQ(SeriesBookInfoPager::viewportFraction(1200), 652.0 / 1200);
    EXPECT_DOUBLE_EQ(SeriesBookInfoPager::viewportFraction(799), 1.0);
    const struct {
        double x, window;
        int current, count;
        bool closes;
    } clicks[] = {
        {100, 1200, 0, 5, true},   // first page: nothing stands at its left
        {100, 1200, 1, 5, false},  // the previous book stands there
        {1150, 1200, 4, 5, true},  // last page
        {1150, 1200, 3, 5, false},
        {600, 1200, 0, 5, false},  // on the page
        {280, 1200, 0, 5, false},  // its left edge
        {20, 700, 2, 5, true},     // narrow: either side closes on any page
        {690, 700, 2, 5, true},
        {350, 700, 2, 5, false},
    };
    for (const auto& c : clicks) {
        EXPECT_EQ(SeriesBookInfoPager::closesFromEmptySide(c.x, c.window, c.current, c.count), c.closes)
            << c.x << " on " << c.window << " at page " << c.current;
    }
    // Swiping from page 3 towards 4 at 3.25: the pages ahead keep their gap until they arrive.
    EXPECT_DOUBLE_EQ(SeriesBookInfoPager::smallScreenPageOffset(4, 3.25, 3), 9);
    EXPECT_DOUBLE_EQ(SeriesBookInfoPager::smallScreenPageOffset(5, 3.25, 3), 12);
    EXPECT_DOUBLE_EQ(SeriesBookInfoPager::smallScreenPageOffset(2, 3.25, 3), 0);
    EXPECT_DOUBLE_EQ(SeriesBookInfoPager::smallScreenPageOffset(2, 2.75, 3), -9);
}

TEST(SeriesBookInfoPager, AFailedPageRetriesAloneAndEmptySideClicksClose)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    QList<int> loads;
    bool failSecond = true;
    SeriesBookInfoPager pager(
        3, 0, [](int i) { return QVariant(i); },
        [&](int index) -> QCoro::Task<QWidget*> {
            loads.append(index);
            if (index == 1 && failSecond) {
                throw StateError(QStringLiteral("row gone"));
            }
            co_return new QLabel(QStringLiteral("Book %1").arg(index));
        },
        new QLabel(QStringLiteral("Ready")));
    pager.resize(1200, 600);
    pager.show();
    ASSERT_TRUE(processEventsUntil([&]() { return !pager.slotAt(1)->isLoading() && !pager.slotAt(2)->isLoading(); }));
    EXPECT_EQ(loads, (QList<int>{1, 2})); // the ready first page is not loaded
    ASSERT_TRUE(pager.slotAt(1)->failed());
    EXPECT_NE(pager.slotAt(2)->page(), nullptr);

    failSecond = false;
    pager.slotAt(1)->findChild<QPushButton*>("seriesPageRetry")->click();
    ASSERT_TRUE(processEventsUntil([&]() { return pager.slotAt(1)->page() != nullptr; }));
    EXPECT_EQ(loads, (QList<int>{1, 2, 1}));

    QSignalSpy closing(&pager, &SeriesBookInfoPager::closeRequested);
    // A drag beside the page is a swipe; a click there closes the first page's pager.
    QTest::mousePress(&pager, Qt::LeftButton, {}, QPoint(100, 300));
    QTest::mouseRelease(&pager, Qt::LeftButton, {}, QPoint(120, 300));
    EXPECT_EQ(closing.count(), 0);
    QTest::mouseClick(&pager, Qt::LeftButton, {}, QPoint(100, 300));
    EXPECT_EQ(closing.count(), 1);
    // A tap on the next book brings it forward instead of reaching its content.
    QTest::mouseClick(pager.slotAt(1), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(pager.currentIndex(), 1);
}

} // namespace

TEST(SeriesBookInfoPager, OpenedInTheDetailsSheetItTakesEightTenthsOfTheWindow)
{
    // With no height of its own the sheet it opens in was a one-pixel strip.
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    QWidget window;
    window.resize(1200, 800);
    window.show();
    QPointer<SeriesBookInfoPager> pager;
    const std::function<QWidget*()> builder = [&pager]() {
        pager = new SeriesBookInfoPager(
            2, 0, [](int i) { return QVariant(i); },
            [](int index) -> QCoro::Task<QWidget*> { co_return new QLabel(QStringLiteral("Book %1").arg(index)); },
            new QLabel(QStringLiteral("Ready")));
        return pager.data();
    };
    BookCoverTransition::SheetOptions options;
    options.constraints = QSize(window.width(), QWIDGETSIZE_MAX);
    auto shown = BookCoverTransition::showSheet(&window, builder, options);
    ASSERT_TRUE(processEventsUntil([&]() { return pager && pager->isVisible(); }));
    auto* route = detail::BookCoverDetailRoute::openOver(&window);
    ASSERT_NE(route, nullptr);
    ASSERT_TRUE(processEventsUntil([route]() { return route->sheetValue() >= 1.0; }));
    EXPECT_EQ(route->sheet()->height(), 640);
    EXPECT_EQ(pager->size(), QSize(1200, 640));
    EXPECT_GT(pager->slotAt(0)->page()->height(), 600);
    route->pop();
    runTask(std::move(shown));
}
