/*
 * Builds the home page over a test library with a fixed clock and checks the row at its top, made
 * of recently read cards and a card with today's reading progress. Page tests store books,
 * settings and reading times before showHome builds the page, as the first look at it must already
 * reflect them. Stored data, the timer controller and the window class carry over between pages of
 * one test, so the order of cases matters. Two tests skip the page and check the progress
 * arithmetic and wording directly.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/timer_controller.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/desktop_reading_overview.h"
#include "app/ui/library/library_reading_top.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/recent_read_book.h"
#include "app/ui/library/today_read_progress.h"
#include "app/user_page/book_room_page.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/toast_recorder.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVariantAnimation>

namespace {

// The ReadTime row dated 2026-6-2 therefore counts as today, and the May dates of the sample books
// lie in the past.
const QDateTime kToday(QDate(2026, 6, 2), QTime(21, 30));

class LibraryReadingTopTest : public LibraryTest {
protected:
    void SetUp() override
    {
        // English is loaded because the tests compare literal texts such as "Time left: 17 min".
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    }

    // Seven books read on successive days, the last one most recently; answers their ids
    // from the most recent down.
    QList<qint64> addSevenRecent()
    {
        QList<qint64> ids;
        // The newest book is inserted first, so a row ordered by latest insertion would lead with
        // the 1 May book and fail the check against ids.first().
        for (int day = 7; day >= 1; --day) {
            ids.append(addBook({{"name", QStringLiteral("Read on %1").arg(day)},
                                {"lastTime", QStringLiteral("2026-5-%1-10:0:0").arg(day)}}));
        }
        return ids;
    }

    // Created on the first call and reused after that, so a test may refresh it before showHome
    // asks for it again. The registry takes ownership; timer_ is a borrowed pointer.
    TimerController& timer()
    {
        if (!timer_) {
            timer_ = ControllerRegistry::instance().put(std::make_unique<TimerController>([]() { return kToday; }));
        }
        return *timer_;
    }

    // Passing false leaves the window class as it is and does not shrink it, so small pages must
    // come before large ones within a test. The controllers are set up before the page is
    // constructed.
    std::unique_ptr<BookRoomPage> showHome(bool large)
    {
        library();
        timer();
        if (large) {
            main().switchToLarge();
        }
        auto page = std::make_unique<BookRoomPage>();
        page->resize(1200, 800);
        page->show();
        QApplication::processEvents();
        return page;
    }

    // Null when there is no row and also when the row is of another type.
    static LibraryReadingTop* top(BookRoomPage& page)
    {
        return qobject_cast<LibraryReadingTop*>(page.localView()->recentRow());
    }

    // The search is recursive, so it finds the cards in both the small and the large arrangement.
    // A missing row also counts as 0, which is why the tests check top() separately.
    static int cardCount(BookRoomPage& page)
    {
        LibraryReadingTop* t = top(page);
        return t ? int(t->findChildren<RecentReadBook*>().size()) : 0;
    }

private:
    TimerController* timer_ = nullptr;
};

TEST_F(LibraryReadingTopTest, SettingLimitsTheCardsAndShowsTheProgress)
{
    const QList<qint64> ids = addSevenRecent();
    struct Case {
        const char* name;
        bool large;
        const char* setting; // nullptr: never stored
        int cards;
        bool progress;
    };
    const Case cases[] = {
        // Small first: the window class only ever grows in a test.
        {"small, default on", false, nullptr, 5, true},
        {"small, off", false, "false", 7, false},
        {"large, on", true, "true", 5, true},
        {"large, off", true, "false", 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A stored setting stays for the following cases, so the default can be observed in the
        // first case alone.
        if (c.setting) {
            setting("showTodayReadProgress", c.setting);
        }
        auto page = showHome(c.large);
        LibraryReadingTop* t = top(*page);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(page->localView()->pieces().first().key, "home-recent");
        EXPECT_EQ(cardCount(*page), c.cards);
        EXPECT_EQ(t->findChildren<RecentReadBook*>().first()->book().bookId, ids.first());
        EXPECT_EQ(t->todayProgress() != nullptr, c.progress);
        EXPECT_EQ(t->overview() != nullptr, c.large);
        if (c.large) {
            DesktopHorizontalList* row = t->overview()->cardRow();
            ASSERT_NE(row, nullptr);
            EXPECT_EQ(row->height(), DesktopReadingOverview::rowHeight);
            // With the progress the cards take the room beside it; alone they are indented.
            EXPECT_EQ(row->x() > 0, c.progress);
        } else if (c.progress) {
            // A small window has the progress first, over the cards.
            auto* row = t->findChild<DesktopHorizontalList*>();
            ASSERT_NE(row, nullptr);
            EXPECT_LT(t->todayProgress()->y(), row->y());
        }
    }
}

TEST_F(LibraryReadingTopTest, ProgressWithoutCardsStandsAloneWithoutContinue)
{
    // Without a lastTime the book yields no card, yet the row stays because the progress is on by
    // default.
    addBook({{"name", "Never opened"}});
    for (bool large : {false, true}) {
        SCOPED_TRACE(large);
        auto page = showHome(large);
        LibraryReadingTop* t = top(*page);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(t->todayProgress(), nullptr);
        // Without a book to continue the button says so.
        ToastRecorder toasts;
        ASSERT_NE(t->todayProgress()->continueButton(), nullptr);
        t->todayProgress()->continueButton()->click();
        EXPECT_TRUE(toasts.saw(S::current().notStartRead()));
        EXPECT_EQ(cardCount(*page), 0);
        if (large) {
            EXPECT_EQ(t->overview()->cardRow(), nullptr);
            EXPECT_EQ(t->todayProgress()->pos(), QPoint(0, 0));
        }
    }
    // With neither cards nor progress the whole row goes, along with its "home-recent" piece.
    setting("showTodayReadProgress", "false");
    auto page = showHome(true);
    EXPECT_EQ(top(*page), nullptr);
    EXPECT_FALSE(page->localView()->piece("home-recent"));
}

TEST_F(LibraryReadingTopTest, ProgressShowsTodaysTimeAgainstTheTarget)
{
    addSevenRecent();
    // Only the unpadded date of today may count. Adding the 5000 seconds under '2026-06-02' would
    // give 5730 and report the target as completed.
    sql("INSERT INTO ReadTime (date, time) VALUES ('2026-6-2', 730), ('2026-6-1', 9000), ('2026-06-02', 5000)");
    runTask(timer().refresh());
    auto page = showHome(true);
    TodayReadProgress* progress = top(*page)->todayProgress();
    ASSERT_NE(progress, nullptr);
    // 730 of 1800 seconds: 17 whole minutes still to read.
    EXPECT_EQ(progress->statusText(), "Time left: 17 min");
    EXPECT_FALSE(progress->targetMet());
    detail::GoalRing* ring = progress->ring();
    // The ring works in percent: 730 / 1800 * 100 is about 40.56. The text drops the fraction, so
    // it reads 40% where rounding would give 41%.
    EXPECT_NEAR(ring->target(), 730.0 / 18.0, 1e-9);
    // The ring grows from 0 over a second.
    EXPECT_EQ(ring->animation()->duration(), 1000);
    EXPECT_EQ(ring->animation()->startValue().toDouble(), 0.0);
    // Jumping to the end of the animation spares the test a real second of waiting.
    ring->animation()->setCurrentTime(1000);
    EXPECT_EQ(ring->percentText(), "40%");
    EXPECT_EQ(ring->targetText(), "30 min");

    // More reading today updates the shown card in place, the ring from where it stood.
    sql("UPDATE ReadTime SET time = 2700 WHERE date = '2026-6-2'");
    // The spy has to exist before the reading is recorded, or the signal could be missed.
    QSignalSpy changed(&timer(), &TimerController::changed);
    TimerController::readingRecorded();
    ASSERT_TRUE(changed.wait(60000));
    // The same pointer shows that the card was not rebuilt, so the ring fetched earlier can still
    // be used below.
    EXPECT_EQ(top(*page)->todayProgress(), progress);
    EXPECT_EQ(progress->statusText(), "Today's Target Completed");
    EXPECT_TRUE(progress->targetMet());
    EXPECT_NEAR(ring->animation()->startValue().toDouble(), 730.0 / 18.0, 1e-9);
    ring->animation()->setCurrentTime(1000);
    // 2700 of 1800 seconds; the ring's text goes past 100%, unlike perMille, which stops at 1000.
    EXPECT_EQ(ring->percentText(), "150%");
}

TEST_F(LibraryReadingTopTest, StatusLineCountsWholeMinutesLeft)
{
    struct Case {
        qint64 read;
        qint64 target;
        const char* status;
        const char* target_;
    };
    // With 1790 seconds read, 10 are left, which is 0 whole minutes but not yet completion; that
    // starts when the time read equals the target.
    const Case cases[] = {
        {0, 1800, "Time left: 30 min", "30 min"},
        {1790, 1800, "Time left: 0 min", "30 min"},
        {1800, 1800, "Today's Target Completed", "30 min"},
        {0, 2400, "Time left: 40 min", "40 min"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        TodayReadProgress card(c.read, c.target, {}, {});
        EXPECT_EQ(card.statusText(), c.status);
        EXPECT_EQ(card.ring()->targetText(), c.target_);
    }
}

TEST_F(LibraryReadingTopTest, ShareOfTheTarget)
{
    struct Case {
        qint64 read;
        qint64 target;
        int perMille;
        qint64 minutes;
    };
    // Fractions are dropped: 59 * 1000 / 1800 is 32.8 and gives 32. The share is held between 0
    // and 1000, and a target of 0 counts as fully met. Minutes have no upper cap, so 5000 seconds
    // give 83, while a negative time gives 0.
    const Case cases[] = {
        {0, 1800, 0, 0}, {59, 1800, 32, 0}, {900, 1800, 500, 15}, {1800, 1800, 1000, 30},
        {5000, 1800, 1000, 83}, {10, 0, 1000, 0}, {-5, 1800, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.read << " of " << c.target);
        EXPECT_EQ(TodayReadProgress::perMille(c.read, c.target), c.perMille);
        EXPECT_EQ(TodayReadProgress::minutes(c.read), c.minutes);
    }
}

TEST_F(LibraryReadingTopTest, ContinueOpensTheMostRecentBook)
{
    const QList<qint64> ids = addSevenRecent();
    setting("singleClickDirectRead", "true");
    OpenedReaders readers;
    auto page = showHome(true);
    QPushButton* button = top(*page)->todayProgress()->continueButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Continue Reading");
    QTest::mouseClick(button, Qt::LeftButton);
    // The reader may open some time after the click; the wait ends as soon as an id is recorded.
    QTRY_VERIFY_WITH_TIMEOUT(!readers.bookIds.isEmpty(), 60000);
    EXPECT_EQ(readers.bookIds, QList<qint64>({ids.first()}));
    EXPECT_TRUE(readers.details.isEmpty());
}

} // namespace
