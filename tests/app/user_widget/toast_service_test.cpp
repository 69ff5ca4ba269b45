/*
 * Checks the toast queue, the look and place of a toast, and what happens when its window goes
 * away. Time stands still until a test moves the fixture's manual clock, so opacities can be
 * checked to the millisecond. After a move, events must be drained for the queue to take its next
 * step, which the fixture's helpers do together. The toast service is a single object shared by
 * all tests, so the queue is run empty after each one.
 */
#include "app/user_widget/default_toast.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/toast_service.h"
#include "tests/app/user_widget/user_widget_test_support.h"

namespace {

class ToastTest : public MainPageTest {
protected:
    // Must run before the base class takes away the page, the clock and the controller, since the
    // queue needs the clock to move on. The limit of 100 rounds keeps a stuck queue from hanging
    // the test run.
    void TearDown() override
    {
        // The service outlives the test: let whatever is queued run out.
        for (int i = 0; i < 100 && (ToastService::instance().current() || ToastService::instance().pendingCount() > 0); ++i) {
            runFor(1000);
        }
        MainPageTest::TearDown();
    }

    // Moves time on and lets the toast queue take its next step.
    void advance(double milliseconds)
    {
        clock.advance(milliseconds);
        drainEvents();
    }

    // Moves time on in small steps, as frames would.
    void runFor(double milliseconds)
    {
        for (double done = 0; done < milliseconds; done += 25) {
            // The last step is only what remains, so the total is exact: 60 ms runs as 25, 25 and
            // 10.
            advance(qMin(25.0, milliseconds - done));
        }
    }

    // Null when no toast is showing, and also when the current widget is of another type.
    detail::DefaultToast* currentToast() const
    {
        return qobject_cast<detail::DefaultToast*>(ToastService::instance().current());
    }
    QString currentMessage() const { return currentToast() ? currentToast()->message() : QString(); }
};

TEST_F(ToastTest, QueuedToastsShowOneAfterAnotherForThreeSecondsEach)
{
    QStringList shown;
    QObject::connect(&ToastService::instance(), &ToastService::toastShown, page.get(), [&](QWidget* body) {
        shown.append(static_cast<detail::DefaultToast*>(body)->message());
    });
    const QStringList messages{"one", "two", "three", "four", "five"};
    for (const QString& message : messages) {
        // The first message shows at once and the other four wait, which is why four are pending
        // below.
        showDefaultToast(message);
    }
    ASSERT_EQ(currentMessage(), "one");
    EXPECT_EQ(ToastService::instance().pendingCount(), 4);

    for (int i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].toStdString());
        EXPECT_EQ(currentMessage(), messages[i]);
        // Fades in over 350 ms, stays until 3 s after it appeared, fades out over 350 ms.
        EXPECT_DOUBLE_EQ(ToastService::instance().currentOpacity(), 0.0);
        advance(175);
        // 175 ms is half of the fade of 350 ms, so the opacity is near 0.5.
        EXPECT_NEAR(ToastService::instance().currentOpacity(), 0.5, 0.01);
        advance(175);
        EXPECT_DOUBLE_EQ(ToastService::instance().currentOpacity(), 1.0);
        // 175 + 175 + 2649 = 2999 ms since the toast appeared, the last millisecond before the
        // fade-out.
        advance(2649);
        EXPECT_DOUBLE_EQ(ToastService::instance().currentOpacity(), 1.0);
        EXPECT_EQ(currentMessage(), messages[i]);
        // Stops exactly at 3000 ms, where the fade-out begins, so that the next 175 ms are half of
        // it.
        advance(1);
        advance(175);
        EXPECT_NEAR(ToastService::instance().currentOpacity(), 0.5, 0.01);
        EXPECT_EQ(currentMessage(), messages[i]);
        // Ends this toast at 3350 ms. The next turn of the loop starts with its successor at
        // opacity 0, and after the last one the service is empty.
        advance(175);
    }
    EXPECT_EQ(ToastService::instance().current(), nullptr);
    EXPECT_EQ(shown, messages);
    EXPECT_TRUE(page->findChildren<detail::DefaultToast*>().isEmpty());
}

TEST_F(ToastTest, ToastSitsAboveTheBottomInTheThemeColours)
{
    showDefaultToast(QStringLiteral("Saved"));
    detail::DefaultToast* toast = currentToast();
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->parentWidget(), page.get());
    EXPECT_TRUE(toast->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The widget is larger than its painted box by its contents margins, so these come off before
    // positions are compared.
    const QRect box = toast->geometry().marginsRemoved(toast->contentsMargins());
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge.
    EXPECT_EQ(box.bottom() + 1, page->height() - ToastService::bottomMargin);
    EXPECT_NEAR(box.center().x(), page->width() / 2, 1);
    EXPECT_LT(box.width(), page->width() - 48);
    EXPECT_GE(box.height(), 20 + 22); // one 20 px line and 11 px above and below

    const ColorScheme scheme = DesktopTheme::of(page.get());
    EXPECT_EQ(toast->background(), scheme.role(QStringLiteral("primaryContainer")));
    EXPECT_EQ(toast->textColor(), scheme.role(QStringLiteral("onPrimaryContainer")));
    QColor border = scheme.primary();
    border.setAlpha(180);
    EXPECT_EQ(toast->borderColor(), border);
}

TEST_F(ToastTest, LongMessageWrapsWithinTheWindowLessItsMargins)
{
    // 400 letters without a space, so the text can only wrap by breaking inside the word.
    showDefaultToast(QString(400, QLatin1Char('w')));
    detail::DefaultToast* toast = currentToast();
    ASSERT_NE(toast, nullptr);
    const QRect box = toast->geometry().marginsRemoved(toast->contentsMargins());
    EXPECT_EQ(box.left(), ToastService::sideMargin);
    EXPECT_EQ(box.right() + 1, page->width() - ToastService::sideMargin);
    // Two lines would be 2 * 20 + 22 = 62 high, so the text must take at least three.
    EXPECT_GT(box.height(), 2 * 20 + 22);
    EXPECT_EQ(box.bottom() + 1, page->height() - ToastService::bottomMargin);

    // Follows the window when it changes size.
    page->resize(500, 400);
    // No events are drained after the resize, so the toast has to move while the page handles its
    // resize event.
    const QRect moved = toast->geometry().marginsRemoved(toast->contentsMargins());
    EXPECT_EQ(moved.right() + 1, 500 - ToastService::sideMargin);
    EXPECT_EQ(moved.bottom() + 1, 400 - ToastService::bottomMargin);
}

TEST_F(ToastTest, ToastForAClosedWindowIsDroppedAndTheQueueGoesOn)
{
    auto other = std::make_unique<QWidget>();
    other->resize(300, 200);
    other->show();
    showDefaultToast(QStringLiteral("first"));
    ToastService::instance().show(other.get(), std::make_unique<detail::DefaultToast>(
                                                   QStringLiteral("lost"), Qt::white, Qt::black, Qt::gray));
    showDefaultToast(QStringLiteral("third"));
    // Destroys the window while its toast is still waiting in the queue behind "first".
    other.reset();
    // One whole toast life, 3000 + 350 ms. "third" is already up at that moment, so the dropped
    // toast used none of the time.
    runFor(3350);
    EXPECT_EQ(currentMessage(), "third");

    // A window that closes while its toast shows takes the toast with it.
    page.reset();
    EXPECT_EQ(ToastService::instance().current(), nullptr);
    runFor(3350);
    EXPECT_EQ(ToastService::instance().pendingCount(), 0);
}

// Uses no fixture, so no main controller and no page exist. The assertion checks this first, since
// a controller left registered by another test would change what is being tested.
TEST(ToastWithoutMainPage, IsOnlyLogged)
{
    ASSERT_FALSE(ControllerRegistry::instance().isRegistered<MainController>());
    showDefaultToast(QStringLiteral("nobody sees this"));
    EXPECT_EQ(ToastService::instance().current(), nullptr);
}

} // namespace
