/*
 * Tests how long the launch splash stays and what ends it. LaunchSplashCoordinator holds the
 * state: the splash goes once the delay and the initialisation are both over and, when a book is
 * being reopened, once that is settled too. LaunchReaderScope ties a reader's widgets to the
 * coordinator and passes on the report of its first page, while LaunchSplashOverlay shows or drops
 * the splash accordingly. Much of this travels through the event loop, so the tests drain or await
 * events before they look.
 */
#include "app/ui/launch_reader_scope.h"
#include "app/service/launch_splash_coordinator.h"
#include "app/user_page/launch_splash_overlay.h"
#include "app/model/splash_delay_config.h"
#include "app/user_page/splash_page.h"
#include "platform/async_timers.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>

using namespace std::chrono_literals;

namespace {

// A delay the test ends by hand.
struct ManualDelay {
    Completer<void> done;
    // The task stays suspended until done.complete() is called, so a test decides when the delay
    // ends.
    QCoro::Task<> task() { return awaitShared(done.future()); }
};

// Shown, past its delay and initialisation, waiting only for the reopened book.
void showWaitingForBook(LaunchSplashCoordinator& coordinator)
{
    // start() comes first and its second argument asks to wait for a reopened book. Draining then
    // lets the zero delay run out, which leaves the book as the only thing to wait for.
    coordinator.start(delay(0ms), true);
    coordinator.initializationFinished();
    drainEvents();
}

} // namespace

TEST(SplashDelayConfig, ReadsWholeSecondsWithinZeroToTen)
{
    // Values are clamped, so "25" gives 10 and "-3" gives 0. Text that is not a whole number
    // counts as 0: "2.5" is not cut to 2.
    const std::pair<const char*, int> cases[] = {{"", 0}, {"abc", 0}, {"-3", 0}, {"25", 10}, {"7", 7}, {"10", 10}, {"2.5", 0}};
    for (const auto& [text, seconds] : cases) {
        EXPECT_EQ(SplashDelayConfig::parse(QString::fromLatin1(text)), seconds) << text;
    }
}

TEST(LaunchSplashCoordinator, GoesOnlyAfterTheDelayAndTheInitialisation)
{
    LaunchSplashCoordinator coordinator;
    EXPECT_FALSE(coordinator.isVisible());
    ManualDelay gate;
    coordinator.start(gate.task(), false);
    EXPECT_TRUE(coordinator.isVisible());
    coordinator.initializationFinished();
    drainEvents();
    EXPECT_TRUE(coordinator.isVisible()); // the delay still runs
    gate.done.complete();
    // Completing the delay resumes the waiting coordinator through the event loop, so the end is
    // awaited here.
    ASSERT_TRUE(processEventsUntil([&]() { return coordinator.isFinished(); }));
    EXPECT_FALSE(coordinator.isVisible());

    // Delay 0 and no reopening: it goes as soon as the initialisation is reported.
    LaunchSplashCoordinator quick;
    quick.start(delay(0ms), false);
    drainEvents();
    EXPECT_TRUE(quick.isVisible());
    // The delay has already run out, so this call finishes the splash before it returns and no
    // events need processing.
    quick.initializationFinished();
    EXPECT_TRUE(quick.isFinished());
}

TEST(LaunchSplashCoordinator, WaitsForTheReopenedBooksReader)
{
    LaunchSplashCoordinator coordinator;
    EXPECT_FALSE(coordinator.claimRestore()); // not shown yet
    showWaitingForBook(coordinator);
    EXPECT_TRUE(coordinator.isRestoring());
    // The claim succeeds once per launch, so the book cannot be reopened a second time.
    EXPECT_TRUE(coordinator.claimRestore());
    EXPECT_FALSE(coordinator.claimRestore()); // the library page built again reopens nothing

    coordinator.readerReady(); // no reader was being opened: ignored
    EXPECT_TRUE(coordinator.isVisible());
    coordinator.readerOpening();
    coordinator.restoreFinished(); // the reader's first page ends the wait, not this
    EXPECT_TRUE(coordinator.isVisible());
    coordinator.readerReady();
    EXPECT_TRUE(coordinator.isFinished());

    // Once finished nothing is claimed and nothing waits.
    EXPECT_FALSE(coordinator.claimRestore());
    // A reader opened later in the session must not bring the waiting state back.
    coordinator.readerOpening();
    EXPECT_FALSE(coordinator.isRestoring());
}

TEST(LaunchSplashCoordinator, ReopeningWithoutReaderOrNeedingTheUserEndsTheWait)
{
    LaunchSplashCoordinator noBook;
    showWaitingForBook(noBook);
    ASSERT_TRUE(noBook.claimRestore());
    // No readerOpening() came before this, so there is no first page to expect and the end of the
    // restore is enough.
    noBook.restoreFinished();
    EXPECT_TRUE(noBook.isFinished());

    LaunchSplashCoordinator password;
    showWaitingForBook(password);
    password.readerOpening();
    // Ends the wait although the reader is still opening and has reported nothing; otherwise the
    // splash would cover whatever the user has to answer.
    password.requireInteraction();
    EXPECT_TRUE(password.isFinished());
}

TEST(LaunchReaderScope, ReaderReportsItsFirstPageAfterTheFrame)
{
    LaunchSplashCoordinator coordinator;
    showWaitingForBook(coordinator);
    coordinator.readerOpening();

    auto* reader = new QWidget;
    auto* inner = new QWidget(reader);
    LaunchReaderScope scope(coordinator, reader);
    // The coordinator is found from a widget nested inside the reader, so inner widgets need no
    // reference to it.
    EXPECT_EQ(LaunchReaderScope::coordinatorOf(inner), &coordinator);
    EXPECT_TRUE(LaunchReaderScope::isRestoring(inner));
    QWidget outside;
    EXPECT_FALSE(LaunchReaderScope::isRestoring(&outside));
    LaunchReaderScope::reportReady(&outside); // no scope: nothing

    LaunchReaderScope::reportReady(inner);
    EXPECT_TRUE(coordinator.isVisible()); // deferred past the current frame
    ASSERT_TRUE(processEventsUntil([&]() { return coordinator.isFinished(); }));
}

TEST(LaunchReaderScope, AReaderGoneBeforeTheFrameEndsReportsNothingButItsScopeLetsTheSplashGo)
{
    LaunchSplashCoordinator coordinator;
    showWaitingForBook(coordinator);
    coordinator.readerOpening();
    {
        // The block makes the scope end before the coordinator does, so that the effect of its
        // destruction can be checked after the brace.
        auto* reader = new QWidget;
        LaunchReaderScope scope(coordinator, reader);
        LaunchReaderScope::reportReady(reader);
        // The report has been requested but not yet delivered. Draining gives it the chance to
        // arrive, and it must not count for a reader that no longer exists.
        delete reader;
        drainEvents();
        EXPECT_TRUE(coordinator.isVisible());
    }
    EXPECT_TRUE(coordinator.isFinished()); // the reader was closed before it reported
}

TEST(LaunchReaderScope, ImagesAreTrackedOnlyWhileTheSplashWaits)
{
    LaunchSplashCoordinator coordinator;
    showWaitingForBook(coordinator);
    coordinator.readerOpening();

    QWidget window;
    window.resize(300, 200);
    // The scope is a child of the window, which deletes it at the end of the test.
    auto* scope = new LaunchReaderScope(coordinator, new QWidget, &window);
    scope->resize(300, 200);
    auto* image = new QLabel(QStringLiteral("page"));
    QWidget* tracked = LaunchReaderScope::trackImageFrame(scope->child(), image);
    // While the splash waits, the image comes back inside another widget, and that one has to be
    // placed in the reader.
    ASSERT_NE(tracked, image);
    tracked->setParent(scope->child());
    tracked->resize(0, 0);
    window.show();
    drainEvents();
    EXPECT_TRUE(coordinator.isVisible()); // an image without a size has not been seen
    tracked->resize(120, 80);
    tracked->show();
    // Now the frame has a size and is painted, which is what counts as the first page being seen.
    tracked->repaint();
    ASSERT_TRUE(processEventsUntil([&]() { return coordinator.isFinished(); }));

    auto* later = new QLabel(QStringLiteral("later"));
    // After the splash has finished, the image is returned unwrapped. It was never given a parent,
    // so the test deletes it.
    EXPECT_EQ(LaunchReaderScope::trackImageFrame(scope->child(), later), later);
    delete later;
}

TEST(LaunchSplashOverlay, CoversTheAppUntilFinishedThenGoesAtOnce)
{
    LaunchSplashCoordinator coordinator;
    ManualDelay gate;
    coordinator.start(gate.task(), false);
    auto* app = new QWidget;
    LaunchSplashOverlay overlay(coordinator, app, QString(), BackgroundImageFit::crop);
    overlay.resize(800, 600);
    overlay.show();
    drainEvents();
    ASSERT_NE(overlay.splash(), nullptr);
    EXPECT_EQ(overlay.splash()->geometry(), overlay.rect());
    EXPECT_EQ(app->geometry(), overlay.rect()); // built underneath all the while
    // The app is disabled under the splash, so it takes no input before it can be seen.
    EXPECT_FALSE(app->isEnabled());
    EXPECT_EQ(overlay.childAt(400, 300), overlay.splash());

    coordinator.initializationFinished();
    gate.done.complete();
    // The overlay drops the splash once the coordinator has finished, and the same point then hits
    // the app.
    ASSERT_TRUE(processEventsUntil([&]() { return overlay.splash() == nullptr; }));
    EXPECT_TRUE(app->isEnabled());
    EXPECT_EQ(overlay.childAt(400, 300), app);
}

TEST(SplashPage, DrawsThePictureDimmedOrTheIconWithTheBar)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("splash.png"));
    QImage picture(40, 20, QImage::Format_RGB32);
    picture.fill(QColor(200, 40, 40));
    ASSERT_TRUE(picture.save(path));

    SplashPage withImage(path, BackgroundImageFit::crop);
    withImage.resize(800, 600);
    EXPECT_TRUE(withImage.hasImage());
    const QImage shot = withImage.grab().toImage();
    // The picture covers the page, 18 % black over it.
    const QColor corner = shot.pixelColor(5, 5);
    // 18 % black leaves 82 % of each channel: 200 becomes 164 and 40 becomes 33.
    EXPECT_NEAR(corner.red(), qRound(200 * 0.82), 2);
    EXPECT_NEAR(corner.green(), qRound(40 * 0.82), 2);
    // The bar: at most 360 wide, centred, 72 px above the bottom.
    EXPECT_EQ(withImage.progressBarRect(), QRect(220, 600 - 77, 360, 5));

    SplashPage narrow;
    narrow.resize(300, 400);
    // On a narrow page the bar keeps 48 at each side: 300 - 96 = 204, below the limit of 360.
    EXPECT_EQ(narrow.progressBarRect(), QRect(48, 400 - 77, 204, 5));
    const QImage icon = narrow.grab().toImage();
    EXPECT_NE(icon.pixelColor(150, 200 - 40), icon.pixelColor(5, 5)); // the round icon
}

TEST(SplashPage, AMissingPictureLeavesTheDimmedEmptyPage)
{
    SplashPage page(QStringLiteral("/nonexistent/splash.png"), BackgroundImageFit::stretch);
    page.resize(400, 300);
    // A file that cannot be loaded is not an error: the page still draws, without picture or icon.
    EXPECT_FALSE(page.hasImage());
    const QImage shot = page.grab().toImage();
    const QColor surface = shot.pixelColor(200, 150);
    // The surface colour under 18 % black, and nothing in the middle.
    EXPECT_EQ(shot.pixelColor(5, 5), surface);
    const QColor bar = shot.pixelColor(page.progressBarRect().center());
    EXPECT_GT(bar.lightness(), surface.lightness()); // the white-on-white bar
}
