/*
 * Drives a DesktopAppShell through whole DesktopAppShellInputs values and reads the outcome back
 * from its navigation rail, divider and page area. The fixture builds such inputs with callbacks
 * that only record what they are told, so a test compares what the shell reported with what it
 * shows. Nothing the shell reports changes it unless a test hands new inputs back, as the divider
 * test does. Page transitions run on a manual clock that the fixture installs as the default one
 * before it creates the shell. Further tests sample rendered pixels, item looks over a background
 * picture, and the accessibility interfaces.
 */
#include "app/service/main_controller.h"
#include "app/ui/app_background_canvas.h"
#include "app/ui/desktop_app_shell.h"
#include "app/ui/desktop_navigation.h"
#include "app/ui/desktop_resize_divider.h"
#include "app/model/material_color_scheme.h"
#include "platform/animation_clock.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

namespace {

using detail::DesktopNavigationItem;

// The seed and brightness are fixed, so a second call gives the same colours. The tests rely on
// this when they take expected colours from a fresh scheme instead of the one handed to the shell.
ColorScheme testScheme()
{
    return MaterialColorScheme::fromSeed(QColor(0x3b, 0x6e, 0xa5), Brightness::light);
}

// Holds one shell, four candidate pages and the log of every callback. Each test gets a new
// instance, so the logs start empty.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This comes before the shell is built, so that whatever it animates is stepped by
        // clock.advance() and not by real time.
        AnimationClock::setDefaultClock(&clock);
        shell = std::make_unique<DesktopAppShell>();
        shell->resize(1000, 700);
        // The pages start without a parent, and inputs() picks one by destination index. Until the
        // shell has shown a page, the fixture is responsible for it.
        for (int i = 0; i < 4; ++i) {
            pages.push_back(new QLabel(QStringLiteral("page %1").arg(i)));
        }
    }
    void TearDown() override
    {
        // Shown pages became the shell's children and went with it.
        shell.reset();
        // A QPointer turns null when its widget is destroyed, so pages that went with the shell
        // are a harmless delete of null here. The pages never shown are still alive and are
        // deleted now.
        for (const QPointer<QWidget>& page : pages) {
            delete page.data();
        }
        // The clock is a member of this fixture and dies with it, so the global pointer to it has
        // to be withdrawn first.
        AnimationClock::setDefaultClock(nullptr);
    }

    // Builds a complete set of inputs for 1 to 4 destinations. A selected index of -1 stands for
    // no selection and gives no child page; any other index must be below 4, the number of pages.
    DesktopAppShellInputs inputs(int destinations, std::vector<QString> sources, int selected, QString sourceKey = {})
    {
        DesktopAppShellInputs in;
        // The library comes first and settings last; the pages between are optional.
        const QStringList all{QStringLiteral("Library"), QStringLiteral("Categories"), QStringLiteral("Count"),
                              QStringLiteral("Settings")};
        for (int i = 0; i < destinations; ++i) {
            // The first test wins over the last, so a single destination is Library. Two give
            // labels 0 and 3 (Library, Settings), three give 0, 1, 3, and four give 0, 1, 2, 3.
            const int label = i == 0 ? 0 : (i == destinations - 1 ? 3 : i);
            in.destinations.push_back({all[label], {}, {}});
        }
        for (const QString& key : sources) {
            // The second field is the key in capitals ("local" gives "LOCAL"). If a tap reported
            // that text instead of the key, the comparison with chosenSources would fail.
            in.librarySources.push_back({key, key.toUpper(), {}, {}});
        }
        in.selectedIndex = selected;
        in.selectedLibrarySourceKey = sourceKey;
        in.child = selected >= 0 ? pages[size_t(selected)] : nullptr;
        in.scheme = testScheme();
        // The callbacks capture the fixture and write to its logs, so the fixture has to outlive
        // any shell that holds these inputs.
        in.onDestinationSelected = [this](int index) { chosen.push_back(index); };
        in.onLibrarySourceSelected = [this](const QString& key) { chosenSources.push_back(key); };
        in.onNavigationWidthChanged = [this](double width) { widths.push_back(width); };
        in.onNavigationWidthChangeEnd = [this] { ++dragEnds; };
        return in;
    }

    // Gives one flag per item in list order, so a single comparison shows both that the right item
    // is selected and that no other is.
    static std::vector<bool> selection(const std::vector<DesktopNavigationItem*>& items)
    {
        std::vector<bool> result;
        for (auto* item : items) {
            result.push_back(item->isItemSelected());
        }
        return result;
    }
    // Fetches the source items anew at each call, so it reflects the latest setInputs().
    std::vector<bool> sourceSelection() const
    {
        std::vector<bool> result;
        for (auto* item : shell->navigation()->sourceItems()) {
            result.push_back(item->isItemSelected());
        }
        return result;
    }

    ManualAnimationClock clock;
    std::unique_ptr<DesktopAppShell> shell;
    // Guarded pointers, because the shell may destroy a page before TearDown() gets to it.
    std::vector<QPointer<QWidget>> pages;
    std::vector<int> chosen;
    std::vector<QString> chosenSources;
    std::vector<double> widths;
    int dragEnds = 0;
};

TEST_F(ShellTest, ListsAllButTheLastDestinationAndPinsTheLast)
{
    struct Case {
        int destinations;
        int listed;
    };
    // One shell takes the three cases in turn, so the rail also has to shrink correctly from four
    // items to two to one. With one destination nothing is listed and the only item is the pinned
    // one.
    for (const Case c : {Case{4, 3}, Case{2, 1}, Case{1, 0}}) {
        shell->setInputs(inputs(c.destinations, {QStringLiteral("local")}, 0, QStringLiteral("local")));
        const auto items = shell->navigation()->destinationItems();
        // Fatal on a mismatch, since the indexing and back() below need exactly this many items.
        ASSERT_EQ(int(items.size()), c.destinations) << c.destinations;
        // A parent other than the rail itself means that the item sits inside the scrolled
        // content.
        for (int i = 0; i < c.listed; ++i) {
            EXPECT_NE(items[size_t(i)]->parentWidget(), shell->navigation()) << "item " << i << " scrolls with the list";
        }
        EXPECT_EQ(items.back()->parentWidget(), shell->navigation()) << "the last destination is pinned";
        EXPECT_EQ(items.back()->index(), c.destinations - 1);
    }
}

TEST_F(ShellTest, SelectionOfDestinationsAndSources)
{
    const std::vector<QString> sources{QStringLiteral("local"), QStringLiteral("mount:3")};
    // A source is highlighted only when its key matches and destination 0 is selected. Here both
    // hold for "mount:3", so the library destination and the second source are marked together.
    shell->setInputs(inputs(4, sources, 0, QStringLiteral("mount:3")));
    EXPECT_EQ(selection(shell->navigation()->destinationItems()), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(sourceSelection(), (std::vector<bool>{false, true}));

    // Another page: the source stays in use but is no longer highlighted.
    shell->setInputs(inputs(4, sources, 2, QStringLiteral("mount:3")));
    EXPECT_EQ(selection(shell->navigation()->destinationItems()), (std::vector<bool>{false, false, true, false}));
    EXPECT_EQ(sourceSelection(), (std::vector<bool>{false, false}));

    // With index -1 there is no page either, and a key that matches an existing source still
    // highlights nothing.
    shell->setInputs(inputs(4, sources, -1, QStringLiteral("local")));
    EXPECT_EQ(selection(shell->navigation()->destinationItems()), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(sourceSelection(), (std::vector<bool>{false, false}));
}

TEST_F(ShellTest, SectionHeaderOnlyWithSources)
{
    shell->setInputs(inputs(4, {}, 0));
    // The shell is not shown in this test, so isVisible() would be false in both halves.
    // isVisibleTo() asks whether the widget would appear if the shell did.
    EXPECT_FALSE(shell->navigation()->sectionHeader()->isVisibleTo(shell.get()));
    EXPECT_FALSE(shell->navigation()->sectionGap()->isVisibleTo(shell.get()));

    shell->setInputs(inputs(4, {QStringLiteral("local")}, 0, QStringLiteral("local")));
    EXPECT_TRUE(shell->navigation()->sectionHeader()->isVisibleTo(shell.get()));
    EXPECT_EQ(shell->navigation()->sectionHeader()->fullText(), QStringLiteral("Library"));
}

TEST_F(ShellTest, TapsReportIndexAndKey)
{
    shell->setInputs(inputs(4, {QStringLiteral("local"), QStringLiteral("privacy")}, 0, QStringLiteral("local")));
    shell->show();
    const auto items = shell->navigation()->destinationItems();
    QTest::mouseClick(items[2], Qt::LeftButton);
    // The pinned item reports its position among all destinations, 3, although it is not part of
    // the scrolled list.
    QTest::mouseClick(items[3], Qt::LeftButton);
    QTest::mouseClick(shell->navigation()->sourceItems()[1], Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<int>{2, 3}));
    EXPECT_EQ(chosenSources, (std::vector<QString>{QStringLiteral("privacy")}));
    // The owner decides the selection: a tap alone does not mark an item selected.
    EXPECT_FALSE(items[2]->isItemSelected());
}

TEST_F(ShellTest, DividerDragFollowsMovementWithinBounds)
{
    // The owner stores each reported width and hands it back, as the main page does.
    DesktopAppShellInputs in = inputs(2, {}, 0);
    in.navigationWidth = 224;
    // Replaces the recording callback of inputs(). It calls setInputs() while the divider is still
    // handling the mouse move, so the shell has to accept new inputs in the middle of a drag
    // without ending it.
    in.onNavigationWidthChanged = [this](double width) {
        widths.push_back(width);
        DesktopAppShellInputs next = shell->inputs();
        next.navigationWidth = width;
        shell->setInputs(next);
    };
    shell->setInputs(in);
    shell->show();
    DesktopResizeDivider* divider = shell->divider();
    const QPoint start(4, 100);
    QTest::mousePress(divider, Qt::LeftButton, {}, start);
    EXPECT_TRUE(divider->isDragging());
    // The divider moves with the rail, so the pointer is followed in screen coordinates.
    const int origin = divider->mapToGlobal(start).x();
    // dx counts from the point of the press, not from the previous move. The local position is
    // worked out again for each event because the divider has moved in the meantime.
    const auto moveBy = [&](int dx) {
        const QPointF global(origin + dx, divider->mapToGlobal(start).y());
        QMouseEvent move(QEvent::MouseMove, divider->mapFromGlobal(global), global, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(divider, &move);
    };
    // From 224, a move of -100 would give 124 and is held at 190. The next step is +10 and counts
    // from the held width, giving 200; counted from the press it would be 134 and stay at 190. The
    // last step is +590, giving 790, held at 360.
    moveBy(-100); // far left: stops at 190
    moveBy(-90);  // back 10: at once 200
    moveBy(500);  // far right: 360
    QTest::mouseRelease(divider, Qt::LeftButton, {}, start);
    // Exactly one report per move: neither the press nor the release reports a width.
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_DOUBLE_EQ(widths[0], 190);
    EXPECT_DOUBLE_EQ(widths[1], 200);
    EXPECT_DOUBLE_EQ(widths[2], 360);
    EXPECT_EQ(dragEnds, 1);
    EXPECT_FALSE(divider->isDragging());
    // The rail has this width because the callback handed 360 back through setInputs().
    EXPECT_EQ(shell->navigation()->width(), 360);
}

TEST_F(ShellTest, PageSwitchTransitionsOnlyWhenTheDestinationChanges)
{
    shell->setInputs(inputs(4, {QStringLiteral("local")}, 0, QStringLiteral("local")));
    shell->show();
    // The first page has no predecessor, so it appears without a transition.
    EXPECT_EQ(shell->outgoingPage(), nullptr);

    shell->setInputs(inputs(4, {QStringLiteral("local")}, 2, QStringLiteral("local")));
    // The old page is kept as the outgoing one while the new page moves in.
    ASSERT_EQ(shell->outgoingPage(), pages[0]);
    clock.advance(120);
    // The new page starts at most 1.2 % of the page area to the right. For an area 776 wide that
    // is 9.312, rounded to 9 pixels.
    const int slide = int(std::lround(shell->pageArea()->width() * 0.012));
    EXPECT_GT(pages[2]->x(), 0);
    EXPECT_LE(pages[2]->x(), slide);
    EXPECT_TRUE(pages[0]->isVisible());
    // 320 ms have now passed in all, which is beyond the end of the transition. The old page must
    // be hidden, and the new one must fill the area with no graphics effect left on it.
    clock.advance(200);
    EXPECT_EQ(shell->outgoingPage(), nullptr);
    EXPECT_FALSE(pages[0]->isVisible());
    EXPECT_EQ(pages[2]->geometry(), QRect(QPoint(0, 0), shell->pageArea()->size()));
    EXPECT_EQ(pages[2]->graphicsEffect(), nullptr);

    // Same destination, new content (another library source): swapped at once.
    DesktopAppShellInputs same = inputs(4, {QStringLiteral("local")}, 2, QStringLiteral("local"));
    // The index stays 2 while the child becomes another widget, so it is the index and not the
    // page that decides whether a transition runs.
    same.child = pages[3];
    shell->setInputs(same);
    EXPECT_EQ(shell->outgoingPage(), nullptr);
    EXPECT_FALSE(pages[2]->isVisible());
    EXPECT_TRUE(pages[3]->isVisible());
}

TEST_F(ShellTest, HoverAndFocusSurviveNewInputs)
{
    shell->setInputs(inputs(4, {QStringLiteral("local")}, 0, QStringLiteral("local")));
    shell->show();
    DesktopNavigationItem* item = shell->navigation()->destinationItems()[1];
    // The enter event is sent straight to the item, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(item, &enter);
    ASSERT_TRUE(item->isHovered());
    shell->setInputs(inputs(4, {QStringLiteral("local")}, 2, QStringLiteral("local")));
    // The same object must still be there: hover is state of the widget, and an item rebuilt on
    // each setInputs() would lose it under a resting pointer.
    EXPECT_EQ(shell->navigation()->destinationItems()[1], item);
    EXPECT_TRUE(item->isHovered());
}

TEST_F(ShellTest, ItemLooksFollowTheBackgroundPicture)
{
    QTemporaryDir dir;
    // The preferences live in a temporary directory and are cached before the controller is
    // created.
    MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath(QStringLiteral("p.ini")))));
    MainController& main = *ControllerRegistry::instance().put(std::make_unique<MainController>());
    // The shell now belongs with the canvas. The fixture's pointer is null from here on, so this
    // test has to use inCanvas, and TearDown() finds no shell to reset.
    DesktopAppShell* inCanvas = shell.release();
    AppBackgroundCanvas canvas(inCanvas);
    canvas.resize(1000, 700);
    canvas.show();

    DesktopAppShellInputs in = inputs(4, {QStringLiteral("local")}, 0, QStringLiteral("local"));
    inCanvas->setInputs(in);
    const auto items = inCanvas->navigation()->destinationItems();
    // Without a picture, selected and unselected items alike are painted opaque.
    EXPECT_EQ(items[0]->targetLook().fill.alpha(), 255);
    EXPECT_EQ(items[0]->targetLook().fill.rgb(), in.scheme.role(QStringLiteral("primaryContainer")).rgb());
    EXPECT_EQ(items[1]->targetLook().fill.alpha(), 255);
    EXPECT_EQ(items[0]->labelWeight(), QFont::DemiBold);
    EXPECT_EQ(items[1]->labelWeight(), QFont::Medium);

    QImage picture(QSize(40, 20), QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    picture.save(path);
    main.setAppBackground(path, BackgroundImageFit::stretch, 0);
    // The picture arrives through the event loop, so the test waits for the cached image first and
    // then drains the events that follow from it.
    ASSERT_TRUE(processEventsUntil([&main] { return !main.appBackgroundImageCache().image().isNull(); }));
    drainEvents();
    // The tolerance covers rounding of the alpha: 191 of 255, for example, is 0.749. The
    // unselected item becomes fully transparent, so the picture shows through it.
    EXPECT_NEAR(items[0]->targetLook().fill.alphaF(), 0.75, 0.01);
    EXPECT_EQ(items[1]->targetLook().fill.alpha(), 0);

    main.setAppBackground(QString(), BackgroundImageFit::crop, 72);
    drainEvents();
    EXPECT_EQ(items[1]->targetLook().fill.alpha(), 255);
    // The registry and the cached preferences are global and would otherwise carry over into later
    // tests.
    ControllerRegistry::instance().clear();
    MainController::setCachedPrefs(nullptr);
}

TEST_F(ShellTest, TheRailAndItsScrollingListShareOneSurface)
{
    shell->setInputs(inputs(4, {QStringLiteral("local")}, 0, QStringLiteral("local")));
    shell->show();
    drainEvents();
    const QImage frame = shell->grab().toImage();
    const QColor low = testScheme().role(QStringLiteral("surfaceContainerLow"));
    // If the two colours were equal, the pixel checks below would pass even with the wrong surface
    // painted.
    ASSERT_NE(low.rgb(), testScheme().surface().rgb());
    auto* list = shell->navigation()->findChild<QScrollArea*>();
    ASSERT_NE(list, nullptr);
    // Below the last listed item, and beside the brand at the top.
    const QPoint inList = list->mapTo(shell.get(), QPoint(list->width() / 2, list->height() - 4));
    const QPoint onRail = shell->navigation()->mapTo(shell.get(), QPoint(shell->navigation()->width() - 6, 6));
    // The grabbed image is in device pixels while the points are in widget coordinates. At a ratio
    // of 2, x = 100 is found at pixel 200.
    const qreal ratio = frame.devicePixelRatio();
    for (const QPoint& point : {inList, onRail}) {
        SCOPED_TRACE(point.y());
        EXPECT_EQ(frame.pixelColor(point * ratio).rgb(), low.rgb()) << frame.pixelColor(point * ratio).name().toStdString();
    }
}

TEST_F(ShellTest, ItemsAreButtonsWithSelectedStateAndHeaderIsAHeading)
{
    shell->setInputs(inputs(2, {QStringLiteral("local")}, 0, QStringLiteral("local")));
    shell->show();
    DesktopNavigationItem* item = shell->navigation()->destinationItems()[0];
    // Qt owns the interface it returns, so the test must not delete it.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(item);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Library"));
    EXPECT_TRUE(a->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(shell->navigation()->destinationItems()[1])->state().selected);
    QAccessibleInterface* h = QAccessible::queryAccessibleInterface(shell->navigation()->sectionHeader());
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->role(), QAccessible::Heading);
}

} // namespace
