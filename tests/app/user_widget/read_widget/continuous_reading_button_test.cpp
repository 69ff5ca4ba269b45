/*
 * Checks the button that offers the neighbouring book at either end of the open one, by its
 * visibility, texts and error. Tests put it at a boundary through at(), which stores the boundary
 * and then refreshes the button, against a context of three local books with the middle one open.
 * The service is used through static calls and its state outlives a fixture, so it is reset both
 * before and after a test. Tests that open a book install their own opener coroutine and run the
 * event loop until the button stops opening.
 */
#include "app/user_widget/read_widget/continuous_reading_button.h"

#include "app/page_controller/continuous_reading_service.h"
#include "tests/app/user_widget/read_widget/continuous_reading_test_support.h"
#include "platform/tarvo_error.h"
#include "tests/app/user_widget/user_widget_test_support.h"

namespace {

using Service = ContinuousReadingService;
using Boundary = ContinuousReadingBoundary;

class ContinuousReadingButtonTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        Service::reset();
        runTask(controller->putData(QStringLiteral("continuousReadingMode"), QStringLiteral("button")));
        // Gives ids 10, 11 and 12 with 11 open, so the end boundary leads to "Volume 3" and the
        // start boundary to "Volume 1".
        setThreeBookContext(10, QStringLiteral("Volume %1"));
        button = new ContinuousReadingButton(page.get());
    }
    void TearDown() override
    {
        Service::reset();
        MainPageTest::TearDown();
    }
    void at(std::optional<Boundary> boundary)
    {
        button->setBoundary(boundary);
        button->refresh();
    }
    static QCoro::Task<> failingOpen(QPointer<QWidget>, QString, Book, Service::Transition, std::function<QCoro::Task<>()>)
    {
        throw FormatError(QStringLiteral("The book file is missing"));
        // Never reached, but it makes the function a coroutine: without it the exception would
        // leave the call itself instead of the awaited task.
        co_return;
    }

    ContinuousReadingButton* button = nullptr;
};

TEST_F(ContinuousReadingButtonTest, OffersTheNeighbourAtEachEnd)
{
    at(Boundary::end);
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->headline(), QStringLiteral("Continue Reading"));
    EXPECT_EQ(button->detail(), QStringLiteral("Volume 3"));
    at(Boundary::start);
    EXPECT_EQ(button->headline(), QStringLiteral("Return to Reading"));
    EXPECT_EQ(button->detail(), QStringLiteral("Volume 1"));
    at(std::nullopt);
    EXPECT_FALSE(button->isVisible());
    // The same end boundary showed the button above, so the hidden button below is due to the mode
    // alone.
    runTask(controller->putData(QStringLiteral("continuousReadingMode"), QStringLiteral("pageTurn")));
    at(Boundary::end);
    EXPECT_FALSE(button->isVisible());
}

TEST_F(ContinuousReadingButtonTest, ADismissedOfferComesBackOnlyAfterLeavingTheBoundary)
{
    at(Boundary::end);
    button->dismiss();
    // Reporting the same boundary again does not count as leaving it, so the dismissal holds.
    at(Boundary::end);
    EXPECT_FALSE(button->isVisible());
    at(Boundary::start); // another offer
    EXPECT_TRUE(button->isVisible());
    button->dismiss();
    at(std::nullopt);
    at(Boundary::start);
    EXPECT_TRUE(button->isVisible());
}

TEST_F(ContinuousReadingButtonTest, TheNarrowLayoutHidesUnderTheMenu)
{
    button->setMenuVisible(true);
    at(Boundary::end);
    EXPECT_FALSE(button->isVisible());
    button->setWideLayout(true);
    at(Boundary::end);
    EXPECT_TRUE(button->isVisible());
    EXPECT_EQ(button->geometry().left(), 24);
    // QRect::bottom() is top + height - 1, hence the + 1 to measure the 24 px gap from the real
    // lower edge.
    EXPECT_EQ(button->geometry().bottom() + 1, page->height() - 24);
}

TEST_F(ContinuousReadingButtonTest, AFailedOpeningShowsTheErrorInsteadOfSpinning)
{
    Service::setLocalOpener(failingOpen);
    at(Boundary::end);
    button->open();
    ASSERT_TRUE(processEventsUntil([&] { return !button->isOpening(); }));
    EXPECT_EQ(button->error(), QStringLiteral("The book file is missing")) << "the message, not its kind";
    EXPECT_TRUE(button->detail().startsWith(QStringLiteral("The book"))); // elided to the pill
    EXPECT_TRUE(button->isVisible());
    // The same offer may be tried again; another offer starts without the error.
    at(Boundary::start);
    EXPECT_TRUE(button->error().isEmpty());
    EXPECT_EQ(button->detail(), QStringLiteral("Volume 1"));
}

TEST_F(ContinuousReadingButtonTest, OpeningHandsTheTargetToTheBookService)
{
    // Static, so the lambda can write it without a capture; it then has to be cleared by hand, as
    // it would keep its value if the test ran again in one process.
    static std::optional<qint64> opened;
    opened.reset();
    Service::setLocalOpener([](QPointer<QWidget>, QString, Book book, Service::Transition transition,
                               std::function<QCoro::Task<>()>) -> QCoro::Task<> {
        EXPECT_EQ(transition, Service::Transition::routeDefault);
        opened = book.bookId;
        co_return;
    });
    at(Boundary::end);
    button->open();
    ASSERT_TRUE(processEventsUntil([&] { return !button->isOpening(); }));
    // The last of the ids 10 to 12, as the end boundary leads to the book after 11.
    EXPECT_EQ(opened, 12);
    EXPECT_TRUE(button->error().isEmpty());
}

} // namespace
