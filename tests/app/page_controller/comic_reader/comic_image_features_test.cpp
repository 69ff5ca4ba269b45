/*
 * Checks how a comic page controller schedules background image work: which pages get a colour
 * detection, in what order, and what a page turn, a mode change or a failure does to it. The
 * fixture swaps the colour extraction for one that only records requests, so a detection stays
 * running until the test answers it. A test sets lastRead, triggers a detection, then alternates
 * answers with checks of the running and queued lists. Answers take effect through the event loop,
 * which is drained after each one. The last test uses the controller's own extraction on a real
 * page.
 */
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/service/image_enhancement/bubble_detection_service.h"
#include "app/service/image_enhancement/waifu2x_service.h"
#include "app/service/smart_background_color_service.h"
#include "platform/background_task.h"
#include "platform/diagnostics.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

namespace {

// Colour detections the test answers by hand, by image index.
struct ManualColours {
    // A request stays here after its answer or cancellation, so a test can still ask about it. A
    // second request for an index replaces the first, while started keeps both starts.
    QHash<int, std::shared_ptr<SmartBackgroundColorRequest>> requests;
    QList<int> started;

    std::function<std::shared_ptr<SmartBackgroundColorRequest>(const QString&)> extract()
    {
        return [this](const QString& path) {
            const int index = path.mid(3).toInt(); // "img<n>"
            auto request = std::make_shared<SmartBackgroundColorRequest>();
            requests.insert(index, request);
            started.append(index);
            return request;
        };
    }
    // An index never requested yields a null pointer and so false; a false result alone does not
    // show that a detection started.
    bool cancelled(int index) const { return requests.value(index) && requests.value(index)->isCancelled(); }
    void answer(int index, std::optional<quint32> colour)
    {
        // The index must have been requested, as a missing one gives a null pointer here.
        requests.value(index)->answer(colour);
        drainEvents();
    }
    void answerAll()
    {
        const auto all = requests.values(); // answers start the next detections
        for (const auto& request : all) {
            request->answer(std::nullopt);
        }
        drainEvents();
    }
};

QCoro::Task<BubbleModelFile> absentBubbleModel()
{
    co_return BubbleModelFile{QStringLiteral("/nonexistent/model.onnx"), QStringLiteral("/nonexistent")};
}

class ComicImageFeaturesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 10; ++i) {
            c.imagePaths.append(QStringLiteral("img%1").arg(i));
        }
        c.sourceImagePaths = c.imagePaths;
        c.readMode = ReadMode::singlePage;
        c.smartBackgroundColor = true;
        c.smartBackgroundExtract = colours.extract();
        c.rebuildPageMapping();
    }
    void TearDown() override
    {
        // Open requests are answered first, so that no detection is left waiting for one when the
        // controller goes.
        colours.answerAll();
        drainEvents();
    }
    // Declared before the controller and so destroyed after it, because the controller's
    // extraction closure points here.
    ManualColours colours;
    ComicReadPageController c;
};

} // namespace

TEST_F(ComicImageFeaturesTest, TheShownPageComesFirstThenTwoAtATimeAndFarTasksAreCancelled)
{
    c.lastRead = 5;
    // Started detached, because waiting for its end here would wait for an answer the test gives
    // only later.
    launchDetached(c.triggerSmartBackgroundColorDetection(), QStringLiteral("test"));
    EXPECT_EQ(c.smartBackgroundRunningImages(), QList<int>{5});
    colours.answer(5, 0xFF102030);
    EXPECT_EQ(c.smartBackgroundColorValue, QColor(0x10, 0x20, 0x30));
    // Then the neighbours within two pages, at most two at a time, in order.
    EXPECT_EQ(c.smartBackgroundRunningImages(), (QList<int>{3, 4}));
    // Radius two around page 5 gives 3, 4, 6 and 7; both slots are taken, so 6 and 7 wait.
    EXPECT_EQ(c.smartBackgroundQueuedImages(), (QList<int>{6, 7}));

    c.lastRead = 9;
    launchDetached(c.triggerSmartBackgroundColorDetection(), QStringLiteral("test"));
    // Page 9 reaches back to 7, so 3 and 4 fall outside and are cancelled, 6 leaves the queue and
    // 7 stays.
    for (const int far : {3, 4}) {
        EXPECT_TRUE(colours.cancelled(far)) << far;
    }
    EXPECT_FALSE(colours.requests.contains(6)) << "a waiting task outside the radius never starts";
    EXPECT_FALSE(colours.cancelled(7));
    EXPECT_EQ(c.smartBackgroundRunningImages(), (QList<int>{7, 9}));
    // Turning back to a page seen shows its colour at once.
    colours.answer(9, 0xFF405060);
    EXPECT_EQ(c.smartBackgroundColorValue, QColor(0x40, 0x50, 0x60));
    c.lastRead = 5;
    runTask(c.triggerSmartBackgroundColorDetection());
    EXPECT_EQ(c.smartBackgroundColorValue, QColor(0x10, 0x20, 0x30));
}

TEST_F(ComicImageFeaturesTest, ACurlTurnPausesDetectionAndKeepsTheColourUntilItEnds)
{
    c.lastRead = 2;
    launchDetached(c.triggerSmartBackgroundColorDetection(), QStringLiteral("test"));
    colours.answer(2, 0xFF010203);
    ASSERT_EQ(c.smartBackgroundColorValue, QColor(1, 2, 3));
    // Guards the test itself: without a running neighbour the pause would have nothing to cancel.
    ASSERT_FALSE(c.smartBackgroundRunningImages().isEmpty());

    c.pauseSmartBackgroundColorForPageTurn();
    EXPECT_TRUE(c.isSmartBackgroundPaused());
    EXPECT_TRUE(c.smartBackgroundRunningImages().isEmpty());
    EXPECT_TRUE(c.smartBackgroundQueuedImages().isEmpty());
    for (const int image : colours.started) {
        if (image != 2) {
            EXPECT_TRUE(colours.cancelled(image)) << image;
        }
    }
    const int startedBefore = colours.started.size();
    c.lastRead = 6; // the curl lands on another page
    runTask(c.triggerSmartBackgroundColorDetection());
    // The started list also counts repeats, so restarting an image already requested would show
    // here too.
    EXPECT_EQ(colours.started.size(), startedBefore) << "nothing starts while a page curls";
    EXPECT_EQ(c.smartBackgroundColorValue, QColor(1, 2, 3));

    c.resumeSmartBackgroundColorAfterPageTurn();
    drainEvents();
    EXPECT_FALSE(c.isSmartBackgroundPaused());
    // Resuming starts with the page the curl landed on, without a new trigger from the test.
    EXPECT_EQ(c.smartBackgroundRunningImages(), QList<int>{6});
}

TEST_F(ComicImageFeaturesTest, ScrollModesAndSpreadsChangeWhatIsDetected)
{
    c.lastRead = 7;
    c.readMode = ReadMode::doublePage;
    c.rebuildPageMapping();
    // The reach counts spreads here: page 7 lies in spread 6-7, and one spread on each side adds
    // 4-5 and 8-9.
    EXPECT_EQ(c.smartBackgroundPreloadIndices(1), (QList<int>{4, 5, 6, 7, 8, 9}));
    c.readMode = ReadMode::singlePage;
    c.rebuildPageMapping();
    launchDetached(c.triggerSmartBackgroundColorDetection(), QStringLiteral("test"));
    colours.answer(7, 0xFF0A0B0C);
    ASSERT_TRUE(c.smartBackgroundColorValue);
    c.readMode = ReadMode::verticalScroll;
    runTask(c.triggerSmartBackgroundColorDetection());
    // Scrolling clears the shown colour, and the lookup below no longer gives the one found for
    // page 7 either.
    EXPECT_FALSE(c.smartBackgroundColorValue);
    EXPECT_FALSE(c.getSmartBackgroundColorForVirtualPage(7));
}

TEST_F(ComicImageFeaturesTest, BubbleZoomAndTheMethodMoveTheGenerations)
{
    c.replaceBubbleDetectionService(std::make_unique<BubbleDetectionService>(&bubbleWorkerMain, &absentBubbleModel));
    const int bubbles = c.bubbleDetectionService().generation();
    const int enhancement = c.enhancementGeneration;
    runTask(c.setBubbleZoomEnabled(false)); // unchanged: nothing happens
    EXPECT_EQ(c.bubbleDetectionService().generation(), bubbles);
    EXPECT_EQ(c.enhancementGeneration, enhancement);
    runTask(c.setBubbleZoomEnabled(true));
    EXPECT_EQ(c.bubbleDetectionService().generation(), bubbles + 1);
    EXPECT_NE(c.enhancementGeneration, enhancement);
    EXPECT_EQ(c.enhancementGeneration, Waifu2xService::generation());

    const int afterBubbles = c.enhancementGeneration;
    c.setEnhancementMethod(c.imageEnhancementMethod);
    EXPECT_EQ(c.enhancementGeneration, afterBubbles);
    c.setEnhancementMethod(QStringLiteral("acnet"));
    EXPECT_EQ(c.imageEnhancementMethod, QStringLiteral("acnet"));
    EXPECT_NE(c.enhancementGeneration, afterBubbles);
    EXPECT_EQ(c.bubblePageKey(3), QStringLiteral("bubble_comic:local:img3"));
}

TEST_F(ComicImageFeaturesTest, AFailingBubbleDetectionIsReportedAndReadingGoesOn)
{
    QTemporaryDir folder;
    const QString broken = folder.path() + QStringLiteral("/broken.png");
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\x89PNG but not really");
    file.close();
    c.imagePaths = c.imagePaths.mid(0, 4) << broken; // the preload ahead of page 3 is this page alone
    c.sourceImagePaths = c.imagePaths;
    c.rebuildPageMapping();
    c.lastRead = 3;
    c.bubbleZoomEnabled = true;
    c.replaceBubbleDetectionService(std::make_unique<BubbleDetectionService>(&bubbleWorkerMain, &absentBubbleModel));
    QStringList lines;
    // The sink refers to a local list, so it is taken out again below before that list goes out of
    // scope.
    setDiagnosticsSink([&lines](const QString& line) { lines.append(line); });
    const auto result = runTask(c.detectBubblesForPage(4));
    EXPECT_FALSE(result);
    // The preload of the pages ahead still runs and ends.
    runTask(c.triggerWaifu2xPreload());
    setDiagnosticsSink(nullptr);
    // One line in all, although page 4 is asked for directly and also lies in the preload's range.
    EXPECT_TRUE(lines.filter(QStringLiteral("Comic bubble detection")).size() == 1) << lines.join('\n').toStdString();
    EXPECT_EQ(c.lastRead, 3);
    EXPECT_FALSE(c.isClosed());
    // Failed once: asked again, it answers nothing at once, without another report.
    EXPECT_FALSE(runTask(c.detectBubblesForPage(4)));
}

TEST(ComicSmartBackgroundRealPageTest, ThePageOfARealComicFolderGetsItsEdgeColour)
{
    ComicReadPageController c;
    const QString folder = QStringLiteral(TARVO_TEST_FIXTURES "/comic/info_folder");
    for (const QString& name : QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        c.imagePaths.append(folder + QLatin1Char('/') + name);
    }
    ASSERT_FALSE(c.imagePaths.isEmpty());
    c.readMode = ReadMode::singlePage;
    c.smartBackgroundColor = true;
    c.rebuildPageMapping();
    runTask(c.triggerSmartBackgroundColorDetection());
    const auto expected = SmartBackgroundColorService::computeColor([&] {
        QFile page(c.imagePaths[0]);
        page.open(QIODevice::ReadOnly);
        return page.readAll();
    }());
    ASSERT_TRUE(expected);
    ASSERT_TRUE(c.smartBackgroundColorValue);
    EXPECT_EQ(c.smartBackgroundColorValue->rgba(), *expected);
    // Neighbouring pages may still be in detection when the shown one is done, so they must end
    // before the controller is destroyed.
    ASSERT_TRUE(processEventsUntil([&] { return c.smartBackgroundRunningImages().isEmpty(); }));
}
