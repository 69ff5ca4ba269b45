/*
 * Drives the reading settings page through its widgets and compares what the rows show with what
 * is stored. Fixture tests first write raw strings with store(), then call start() and openPage(),
 * so the page comes up on those values. After each click, key or emitted signal they drain events
 * before looking again, because the page may update or replace its rows. The tap zone arithmetic
 * is checked separately through static functions that need neither page nor stored settings.
 */
#include "app/user_page/setting_pages/read_settings.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/user_page/setting_pages/tap_zone_settings_group.h"
#include "app/user_widget/settings/range_slider.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/toast_recorder.h"

#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using detail::TapZoneSettingsGroup;
using Weights = ReaderTapZoneConfig::Weights;

namespace {

class ReadSettingsTest : public SettingsControllerFixture {
protected:
    // Call it after start(). Events are drained before the page is handed over, so the rows can be
    // looked up by name straight away. The caller owns the page, and it is destroyed when the test
    // body ends.
    std::unique_ptr<ReadSettings> openPage()
    {
        auto page = std::make_unique<ReadSettings>();
        page->resize(900, 800);
        page->show();
        drainEvents();
        return page;
    }
    // Finds a row by widget type and object name, and gives nullptr when either does not match.
    // Tests repeat the lookup after a change instead of keeping the pointer, since a row can
    // disappear or be built anew.
    template <typename Row>
    static Row* row(const QWidget& page, const QString& name)
    {
        return page.findChild<Row*>(name);
    }
    static QString selection(const QWidget& page, const QString& name)
    {
        // A missing row gives a marker text, so a wrong name fails as an ordinary comparison and
        // the remaining rows of the table are still checked.
        auto* item = row<SelectionSettingsItem>(page, name);
        return item ? item->shownTitle() : QStringLiteral("(missing)");
    }
    static bool switchOn(const QWidget& page, const QString& name)
    {
        // The name must belong to a switch row that is on the page at this moment.
        return row<SwitchSettingsItem>(page, name)->toggle()->isChecked();
    }
    // Collects the text of every label below the widget, at any depth. It serves rows whose shown
    // value is checked only as one text among several, such as the sound file row.
    static QStringList labels(const QWidget* widget)
    {
        QStringList texts;
        for (const QLabel* label : widget->findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        return texts;
    }
};

} // namespace

TEST_F(ReadSettingsTest, WithNothingStoredThePageShowsEveryDefault)
{
    store(QStringLiteral("novelInfoBarTopLeft"), QStringLiteral("noSuchItem"));
    start();
    auto page = openPage();
    const std::pair<const char*, const char*> selections[] = {
        {"bookEntryPosition", "Last reading position"},
        {"pageTurnAnimationSpeed", "Medium"},
        {"readerSwipeUpAction", "Exit"},
        {"readerSwipeDownAction", "Bookmark"},
        {"readerHotCornerTopLeftAction", "No action"},
        {"readerHotCornerBottomRightAction", "No action"},
        {"readerProgressBarType", "Whole book progress"},
        {"systemStatusBarMode", "Hidden"},
        {"novelImageViewerTrigger", "Click"},
        {"novelInfoBarTopLeft", "Chapter title"}, // an unknown stored item reads as the default
        {"novelInfoBarTopCenter", "Empty"},
        {"novelInfoBarTopRight", "Empty"},
        {"novelInfoBarBottomLeft", "Battery"},
        {"novelInfoBarBottomCenter", "Chapter pages - percentage"},
        {"novelInfoBarBottomRight", "Time"},
        {"continuousReadingMode", "Page turn"},
        {"tapZoneModeItem", "Default"},
    };
    for (const auto& [name, shown] : selections) {
        // EXPECT lets the loop run on after a mismatch, and the streamed name tells which row was
        // wrong.
        EXPECT_EQ(selection(*page, name), QString::fromUtf8(shown)) << name;
    }
    const std::pair<const char*, bool> switches[] = {
        {"autoOpenLastReadOnLaunch", false}, {"singleClickDirectRead", false},    {"keepScreenOn", true},
        {"showScrollModeScrollbar", false},  {"readerHotCornersEnabled", false},  {"autoCloseReadMenu", true},
        {"continueReadingAfterExit", true},  {"showNovelTocProgress", true},      {"novelSeamlessChapterSwitching", true},
        {"pdfComicOriginalImage", false},    {"pdfComicLongPressMenu", true},     {"pdfComicDoubleTapZoom", true},
        {"comicImageInfoOverlay", true},     {"streamImageFolderComicEnabled", true}, {"waifu2xPreloadEnabled", true},
        {"showReturnReadingButton", true},   {"showContinueReadingButton", true}, {"pageTurnSoundEnabled", false},
        {"disableDoubleTapZoomItem", true},
    };
    for (const auto& [name, on] : switches) {
        EXPECT_EQ(switchOn(*page, name), on) << name;
    }
    const std::pair<const char*, const char*> numbers[] = {
        {"streamPreloadCount", "5"}, {"streamImageFolderComicThreshold", "10"}, {"waifu2xPreloadCount", "2"}};
    for (const auto& [name, value] : numbers) {
        EXPECT_EQ(row<NumberSettingsItem>(*page, name)->valueLabel()->text(), QLatin1String(value)) << name;
    }
    EXPECT_TRUE(labels(row<QWidget>(*page, "pageTurnSoundFile")).contains(QStringLiteral("Click to Set")));
    // isVisibleTo() asks whether the grid would be seen if the page were shown, so the answer
    // depends on the grid and the widgets between, not on the window state. The grid is hidden
    // while the mode is Default.
    EXPECT_FALSE(page->tapZoneGroup()->grid()->isVisibleTo(page.get()));
}

TEST_F(ReadSettingsTest, NumberItemsStopAtTheirBoundsWithTheRangeToast)
{
    ToastRecorder toasts;
    // Each count starts exactly on one of its bounds: 0 of 0~20, 50 of 1~50 and 1 of 1~5. One
    // click outwards must then be refused, and one click inwards accepted.
    store(QStringLiteral("streamPreloadCount"), QStringLiteral("0"));
    store(QStringLiteral("streamImageFolderComicThreshold"), QStringLiteral("50"));
    store(QStringLiteral("waifu2xPreloadCount"), QStringLiteral("1"));
    start();
    auto page = openPage();
    struct Case {
        const char* name;
        bool increase;
        const char* toast; // empty: a step is stored
        const char* after;
    };
    // The order matters because the cases share one page. The first three are refused and leave 0,
    // 50 and 1 in place, and the last three step inwards from those same values to 1, 49 and 2.
    // The 49 is needed again at the end of the test.
    const Case cases[] = {
        {"streamPreloadCount", false, "Stream Preload Images: 0~20", "0"},
        {"streamImageFolderComicThreshold", true, "Image Folder Comic Threshold: 1~50", "50"},
        {"waifu2xPreloadCount", false, "Pages to preload: 1~5", "1"},
        {"streamPreloadCount", true, "", "1"},
        {"streamImageFolderComicThreshold", false, "", "49"},
        {"waifu2xPreloadCount", true, "", "2"},
    };
    for (const Case& c : cases) {
        // Without clearing, a range toast from an earlier refused case would still be recorded and
        // would fail the later cases that expect none.
        toasts.lines.clear();
        auto* item = row<NumberSettingsItem>(*page, c.name);
        (c.increase ? item->increaseButton() : item->decreaseButton())->click();
        drainEvents();
        // An empty string begins with its terminating zero, so this is false for the cases that
        // store a step.
        if (*c.toast) {
            EXPECT_TRUE(toasts.saw(QLatin1String(c.toast))) << c.name;
        } else {
            // Only range messages are ruled out, recognised by the "~" between their bounds.
            // Another toast would not fail the case.
            EXPECT_FALSE(std::any_of(toasts.lines.begin(), toasts.lines.end(),
                                     [](const QString& line) { return line.contains(QLatin1Char('~')); }))
                << c.name;
        }
        EXPECT_EQ(stored(QLatin1String(c.name)).value_or(QString()), QLatin1String(c.after)) << c.name;
        // The row is looked up again rather than read through item, so the check holds even if
        // storing the value replaced the widget.
        EXPECT_EQ(row<NumberSettingsItem>(*page, c.name)->valueLabel()->text(), QLatin1String(c.after)) << c.name;
    }

    // The counts come and go with their switches.
    row<SwitchSettingsItem>(*page, "streamImageFolderComicEnabled")->toggle()->click();
    row<SwitchSettingsItem>(*page, "waifu2xPreloadEnabled")->toggle()->click();
    drainEvents();
    EXPECT_EQ(row<NumberSettingsItem>(*page, "streamImageFolderComicThreshold"), nullptr);
    EXPECT_EQ(row<NumberSettingsItem>(*page, "waifu2xPreloadCount"), nullptr);
    row<SwitchSettingsItem>(*page, "streamImageFolderComicEnabled")->toggle()->click();
    drainEvents();
    // Switching the feature off removed the row but not its stored count: the row returns with the
    // 49 set above, not with the default 10.
    EXPECT_EQ(row<NumberSettingsItem>(*page, "streamImageFolderComicThreshold")->valueLabel()->text(), QStringLiteral("49"));
}

TEST_F(ReadSettingsTest, ThePageTurnSoundWaitsForAFileThatIsThere)
{
    ToastRecorder toasts;
    QTemporaryDir dir;
    // The file is called copy.mp3 while the stored name is tick.mp3, so finding tick.mp3 in the
    // row shows that the label comes from the stored name and not from the path.
    const QString sound = dir.filePath(QStringLiteral("copy.mp3"));
    {
        // The inner block closes the file before the page looks at it and before it is removed
        // later on.
        QFile file(sound);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("ID3");
    }
    store(QStringLiteral("pageTurnSoundFilePath"), sound);
    store(QStringLiteral("pageTurnSoundFileName"), QStringLiteral("tick.mp3"));
    start();
    auto page = openPage();
    EXPECT_TRUE(labels(row<QWidget>(*page, "pageTurnSoundFile")).contains(QStringLiteral("tick.mp3")));
    EXPECT_FALSE(row<SwitchSettingsItem>(*page, "pageTurnSoundEnabled")->toggle()->isLocked());

    QFile::remove(sound);
    // Deleting the file changes no setting, so the signal is sent by hand to make the page look at
    // the path again. The stored path and name are still there; only the file is gone.
    emit ControllerRegistry::instance().find<SettingsPageController>()->changed();
    drainEvents();
    EXPECT_TRUE(labels(row<QWidget>(*page, "pageTurnSoundFile")).contains(QStringLiteral("Click to Set")));
    SettingsSwitch* toggle = row<SwitchSettingsItem>(*page, "pageTurnSoundEnabled")->toggle();
    EXPECT_TRUE(toggle->isLocked());
    // A real mouse click goes through the switch's own event handling, where a locked switch has
    // to answer with the toast instead of turning on.
    QTest::mouseClick(toggle, Qt::LeftButton);
    drainEvents();
    EXPECT_TRUE(toasts.saw(QStringLiteral("Please select an audio file first")));
    // A setting that was never written also passes, because an empty optional differs from any
    // string.
    EXPECT_NE(stored(QStringLiteral("pageTurnSoundEnabled")), QStringLiteral("true"));
}

TEST(TapZoneRatios, HandlesStayWithinTheirBoundsAndTheWeightsSumTo300)
{
    // start and end are the handle positions on a scale from 0 to 300. The weights are the three
    // stretches between them: start, end - start and 300 - end. With shown at 100, 100, 100 the
    // handles stand at 100 and 200 before the move.
    struct Case {
        Weights shown;
        double start;
        double end;
        Weights expected;
    };
    // A moved handle keeps 45 to its neighbour and to the end of the scale. With start 100 the
    // upper handle runs from 145 to 255, so 290 becomes 255 and gives 100, 155, 45. Positions are
    // rounded before subtracting: 100.4 and 200.6 become 100 and 201, which gives 100, 101, 99.
    const Case cases[] = {
        {{100, 100, 100}, 100, 200, {100, 100, 100}},
        {{100, 100, 100}, 100, 255, {100, 155, 45}},   // upper handle to the end
        {{100, 100, 100}, 100, 290, {100, 155, 45}},   // past the end
        {{100, 100, 100}, 100, 120, {100, 45, 155}},   // upper onto the lower: 45 above it
        {{100, 100, 100}, 100, 10, {100, 45, 155}},    // past the lower bound
        {{100, 100, 100}, 199, 200, {155, 45, 100}},   // lower onto the upper: 45 below it
        {{100, 100, 100}, 260, 200, {155, 45, 100}},   // past the upper handle
        {{100, 100, 100}, 45, 200, {45, 155, 100}},    // lower handle to the start
        {{100, 100, 100}, 0, 200, {45, 155, 100}},     // past the start
        {{100, 100, 100}, 100.4, 200.6, {100, 101, 99}}, // to the nearest whole number
        {{45, 155, 100}, 47, 201, {47, 154, 99}},
        {{45, 45, 210}, 46, 90, {45, 45, 210}},         // the lower handle has no room
    };
    for (const Case& c : cases) {
        const Weights got = TapZoneSettingsGroup::ratioWeights(c.shown, c.start, c.end);
        EXPECT_EQ(got, c.expected) << c.start << " " << c.end;
        EXPECT_EQ(got[0] + got[1] + got[2], 300);
        // 210 follows from the other two numbers: with two weights at their least, 300 - 45 - 45
        // is left for the third.
        for (int w : got) {
            EXPECT_GE(w, 45);
            EXPECT_LE(w, 210);
        }
    }
    // The percentage is the weight divided by 3, with one decimal that is dropped when it is zero:
    // 155 gives 51.7% and 150 gives 50%. 255 is above the largest weight and still gives 85%, so
    // this function does not limit its input.
    const std::pair<double, const char*> percents[] = {{100, "33.3%"}, {150, "50%"}, {45, "15%"}, {155, "51.7%"},
                                                       {255, "85%"},   {200, "66.7%"}, {210, "70%"}};
    for (const auto& [weight, text] : percents) {
        EXPECT_EQ(TapZoneSettingsGroup::ratioPercent(weight), QLatin1String(text)) << weight;
    }
    // The text stays empty if nothing is thrown, so the comparison below fails in that case too.
    QString refused;
    try {
        TapZoneSettingsGroup::tapActionIcon(QStringLiteral("bookmark"));
    } catch (const ArgumentError& error) {
        refused = error.toString();
    }
    EXPECT_EQ(refused, QStringLiteral("Invalid argument(s): Unsupported reader tap action: bookmark"));
    EXPECT_FALSE(TapZoneSettingsGroup::tapActionIcon(QStringLiteral("none")).isNull());
}

TEST_F(ReadSettingsTest, ACustomGridStoresItsProportionsOnlyWhenADragEnds)
{
    // Each value is broken in its own way: the rows add up to 301, the columns add up to 300 but
    // hold a 30 below the least weight of 45, and the action list has two entries for nine cells.
    store(QStringLiteral("readerTapZoneRowWeights"), QStringLiteral("[100,100,101]"));
    store(QStringLiteral("readerTapZoneColumnWeights"), QStringLiteral("[30,170,100]"));
    store(QStringLiteral("readerTapZoneActions"), QStringLiteral("[\"next\",\"next\"]"));
    start();
    auto page = openPage();
    TapZoneSettingsGroup* group = page->tapZoneGroup();
    // Emitting the menu's signal stands for picking an entry, without opening the menu.
    emit row<SelectionSettingsItem>(*page, "tapZoneModeItem")->menu()->picked(QStringLiteral("custom"));
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("readerTapZoneMode")), QStringLiteral("custom"));
    ASSERT_TRUE(group->grid()->isVisibleTo(page.get()));
    // Broken stored values show as the defaults.
    EXPECT_EQ(group->shownWeights(true), ReaderTapZoneConfig::defaultWeights);
    EXPECT_EQ(group->shownWeights(false), ReaderTapZoneConfig::defaultWeights);
    // Reset follows the weights that are shown. They equal the defaults, so it is disabled
    // although the stored strings differ from them.
    EXPECT_FALSE(group->resetButton()->isEnabled());
    QStringList cells;
    for (int i = 0; i < 9; ++i) {
        // The number in the object name is the index into the action list, so the cells gathered
        // in this order compare directly with the defaults.
        auto* cell = group->findChild<SelectMenu<QString>*>(QStringLiteral("tap-zone-%1").arg(i));
        ASSERT_NE(cell, nullptr);
        cells.append(cell->selected().toString());
    }
    EXPECT_EQ(cells, ReaderTapZoneConfig::defaultActions());
    auto* line = group->findChild<QLabel*>(QStringLiteral("tapZoneColumnLine"));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("33.3% / 33.3% / 33.3%"))) << line->text().toStdString();

    // The upper handle of the columns dragged to the end with the pointer.
    RangeSlider* slider = group->slider(false);
    // Pointer events reach the slider only where it is on screen.
    page->findChild<QScrollArea*>()->ensureWidgetVisible(slider);
    drainEvents();
    const int y = slider->height() - 14;
    // With the default weights the upper handle stands at 100 + 100 = 200, so the press lands on
    // it and not on the lower one.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(int(slider->positionOf(200)), y));
    QTest::mouseMove(slider, QPoint(int(slider->positionOf(240)), y));
    // The last move ends beyond the widget's right edge. The handle stops at 255, which makes the
    // columns 100, 155 and 45.
    QTest::mouseMove(slider, QPoint(slider->width() + 40, y));
    drainEvents();
    EXPECT_EQ(group->preview(false), (Weights{100, 155, 45}));
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("33.3% / 51.7% / 15%"))) << line->text().toStdString();
    // Reset is enabled by the preview already, before anything is stored.
    EXPECT_TRUE(group->resetButton()->isEnabled());
    EXPECT_EQ(stored(QStringLiteral("readerTapZoneColumnWeights")), QStringLiteral("[30,170,100]")); // not yet
    // A rebuild under way keeps the preview.
    emit ControllerRegistry::instance().find<SettingsPageController>()->changed();
    drainEvents();
    EXPECT_EQ(group->preview(false), (Weights{100, 155, 45}));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() + 40, y));
    drainEvents();
    // Releasing the button writes the preview to the store and empties it; from then on the same
    // weights come from the stored value.
    EXPECT_FALSE(group->preview(false).has_value());
    EXPECT_EQ(stored(QStringLiteral("readerTapZoneColumnWeights")), QStringLiteral("[100,155,45]"));
    EXPECT_EQ(group->shownWeights(false), (Weights{100, 155, 45}));

    // A change without a drag (a key) is stored at once.
    slider = group->slider(true);
    slider->setFocus();
    // The key moves the lower handle of the rows from 100 to 99, so the first weight loses one and
    // the second gains it: 99, 101, 100. The move starts from the shown defaults, and its result
    // replaces the broken stored row weights.
    QTest::keyClick(slider, Qt::Key_Left);
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("readerTapZoneRowWeights")), QStringLiteral("[99,101,100]"));

    emit group->findChild<SelectMenu<QString>*>(QStringLiteral("tap-zone-4"))->picked(QStringLiteral("none"));
    drainEvents();
    QStringList expected = ReaderTapZoneConfig::defaultActions();
    expected[4] = QStringLiteral("none");
    // Both sides are compared as decoded lists, so the check does not depend on how the JSON text
    // is written. The other eight cells keep their default actions.
    EXPECT_EQ(ReaderTapZoneConfig::decodeActions(stored(QStringLiteral("readerTapZoneActions")).value_or(QString())), expected);

    group->resetButton()->click();
    drainEvents();
    // Reset writes both axes, including the rows that only the key had changed. The cell actions
    // are left alone, as the last check of the test shows.
    EXPECT_EQ(stored(QStringLiteral("readerTapZoneRowWeights")), QStringLiteral("[100,100,100]"));
    EXPECT_EQ(stored(QStringLiteral("readerTapZoneColumnWeights")), QStringLiteral("[100,100,100]"));
    EXPECT_FALSE(group->resetButton()->isEnabled());

    emit row<SelectionSettingsItem>(*page, "tapZoneModeItem")->menu()->picked(QStringLiteral("default"));
    drainEvents();
    EXPECT_FALSE(group->grid()->isVisibleTo(page.get()));
    // Leaving the custom mode hides the grid and keeps its actions in the store.
    EXPECT_EQ(ReaderTapZoneConfig::decodeActions(stored(QStringLiteral("readerTapZoneActions")).value_or(QString())), expected);
}
