/*
 * Builds the desktop controls as live widgets on a test page and checks their pixel geometry,
 * their colours against the theme and the callbacks a click triggers. The colour picker tests
 * share one config builder whose callbacks append to a string list, so a test can compare the
 * ordered log of what happened. Chips, command bar and capsule menu are compared with the theme
 * read from the page or with sums of paddings, sizes and gaps. The last test swaps a background
 * picture in and out around a command bar and expects the colour to follow.
 */
#include "app/user_widget/color_picker_cell.h"
#include "app/user_widget/desktop_capsule_menu.h"
#include "app/user_widget/desktop_color_picker.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_page_command_bar.h"
#include "app/user_widget/desktop_selection_chip.h"
#include "app/user_widget/desktop_theme.h"
#include "app/ui/app_background_canvas.h"
#include "app/ui/app_page_background.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QTest>

namespace {

class DesktopControlsTest : public MainPageTest {};

// The width is divided by the minimum cell width and rounded down, then held between one and the
// option count. 300 / 54 gives 5 columns, but 3 options cap it at 3; 40 / 54 would give 0 and is
// raised to 1. No options at all still yield 1, so a caller can divide by the result.
TEST(DesktopColorPickerColumns, FitWholeCellsBetweenOneAndTheOptionCount)
{
    struct Case {
        double width;
        double minItemWidth;
        int options;
        int columns;
    };
    for (const Case& c : {Case{300, 54, 10, 5}, Case{300, 54, 3, 3}, Case{40, 54, 10, 1}, Case{330, 110, 8, 3},
                          Case{0, 54, 4, 1}, Case{1000, 54, 0, 1}}) {
        EXPECT_EQ(DesktopColorPicker::columnsFor(c.width, c.minItemWidth, c.options), c.columns)
            << c.width << " / " << c.minItemWidth << " with " << c.options;
    }
}

// The callbacks keep the raw events pointer, so the list has to outlive the picker; the tests
// declare it first. Option c1 starts selected, which takes a count of at least 2 to show. Hues
// step by 30, so 12 options end at 330, and a thirteenth would ask for 360, outside the range
// QColor accepts.
DesktopColorPicker::Config pickerConfig(int count, QStringList* events, bool edit, bool remove)
{
    DesktopColorPicker::Config config;
    config.title = QStringLiteral("Theme colour");
    config.selectedId = QStringLiteral("c1");
    for (int i = 0; i < count; ++i) {
        config.options.append({QStringLiteral("c%1").arg(i), QColor::fromHsv(i * 30, 200, 200), std::nullopt});
    }
    config.labelOf = [](const QString& id) { return QStringLiteral("Colour ") + id; };
    config.onSelected = [events](const QString& id) { events->append(QStringLiteral("select ") + id); };
    // Without the flag the callback stays an empty std::function, which is how a caller tells the
    // picker to leave that action out.
    if (edit) {
        config.onEdit = [events](const QString& id) { events->append(QStringLiteral("edit ") + id); };
        config.editTooltip = QStringLiteral("Edit");
    }
    if (remove) {
        config.onDelete = [events](const QString& id) { events->append(QStringLiteral("delete ") + id); };
        config.deleteTooltip = QStringLiteral("Delete");
    }
    return config;
}

void rightClick(QWidget* widget)
{
    // sendEvent delivers before it returns, so the event can live on the stack and the log is up
    // to date for the next check.
    QContextMenuEvent event(QContextMenuEvent::Mouse, widget->rect().center(), widget->mapToGlobal(widget->rect().center()));
    QApplication::sendEvent(widget, &event);
}

TEST_F(DesktopControlsTest, ColorPickerLaysCellsOutInTheGridWidth)
{
    struct Case {
        int options;
        int gridWidth;
        int columns;
        int cellWidth;
    };
    QStringList events;
    for (const Case& c : {Case{10, 300, 5, 60}, Case{3, 300, 3, 100}, Case{10, 40, 1, 40}}) {
        SCOPED_TRACE(c.options);
        DesktopColorPicker picker(pickerConfig(c.options, &events, false, false), page.get());
        // 12 px inside the frame on each side, no margin.
        picker.resize(c.gridWidth + 24, picker.heightForWidth(c.gridWidth + 24));
        picker.show();
        EXPECT_EQ(picker.columns(), c.columns);
        EXPECT_EQ(picker.cells().first()->width(), c.cellWidth);
        // Division rounded up: 10 options in 5 columns give (10 + 5 - 1) / 5 = 2 rows, so the last
        // cell sits one cell height below the first. With 3 options in 3 columns there is 1 row
        // and both tops are equal.
        const int rows = (c.options + c.columns - 1) / c.columns;
        EXPECT_EQ(picker.cells().last()->geometry().top(), picker.cells().first()->geometry().top() +
                                                               (rows - 1) * picker.cells().first()->height());
        EXPECT_EQ(picker.cells().at(1)->caption(), "Colour c1");
        EXPECT_TRUE(picker.cells().at(1)->isSelected());
        EXPECT_FALSE(picker.cells().at(0)->isSelected());
    }
}

TEST_F(DesktopControlsTest, ColorPickerActionsFollowWhatTheCallerGives)
{
    struct Case {
        bool edit;
        bool remove;
        QStringList expected;
    };
    // The log follows the order of the actions below: click, right click, edit button, delete
    // button. With editing on, "edit c2" appears twice because the right click and the button both
    // trigger it; with editing off, the right click must log nothing.
    const Case cases[] = {
        {false, false, {"select c2"}},
        {true, false, {"select c2", "edit c2", "edit c2"}},
        {true, true, {"select c2", "edit c2", "edit c2", "delete c2"}},
        {false, true, {"select c2", "delete c2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("edit %1 delete %2").arg(c.edit).arg(c.remove).toStdString());
        QStringList events;
        DesktopColorPicker picker(pickerConfig(4, &events, c.edit, c.remove), page.get());
        picker.resize(400, picker.heightForWidth(400));
        picker.show();
        detail::ColorPickerCell* cell = picker.cells().at(2);
        EXPECT_EQ(cell->editButton() != nullptr, c.edit);
        EXPECT_EQ(cell->deleteButton() != nullptr, c.remove);
        QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(cell->width() / 2, 10));
        rightClick(cell);
        if (cell->editButton()) {
            EXPECT_EQ(cell->editButton()->toolTip(), "Edit");
            QTest::mouseClick(cell->editButton(), Qt::LeftButton);
        }
        if (cell->deleteButton()) {
            EXPECT_EQ(cell->deleteButton()->toolTip(), "Delete");
            QTest::mouseClick(cell->deleteButton(), Qt::LeftButton);
        }
        EXPECT_EQ(events, c.expected);
    }
}

TEST_F(DesktopControlsTest, ColorPickerSelectionMovesAndAnimates)
{
    QStringList events;
    DesktopColorPicker picker(pickerConfig(3, &events, false, false), page.get());
    // Overrides the c1 selection that came with the config, so the old cell has to drop its mark
    // as the new one gains it.
    picker.setSelectedId(QStringLiteral("c0"));
    EXPECT_TRUE(picker.cells().at(0)->isSelected());
    EXPECT_FALSE(picker.cells().at(1)->isSelected());
    EXPECT_TRUE(picker.cells().at(0)->isChecked());
    clock.advance(160);
    // An empty optional clears the selection altogether, as opposed to moving it to another cell.
    picker.setSelectedId(std::nullopt);
    for (detail::ColorPickerCell* cell : picker.cells()) {
        EXPECT_FALSE(cell->isSelected());
    }
}

TEST_F(DesktopControlsTest, ChipWithoutTapShowsHoverAndFocusButDoesNothing)
{
    int taps = 0;
    // Serves as the control: its single tap proves that the simulated click arrives, so the
    // silence of the inert chip means something.
    DesktopSelectionChip tappable(QStringLiteral("All"), false, [&taps]() { ++taps; }, std::nullopt, page.get());
    DesktopSelectionChip inert(QStringLiteral("Unread"), false, {}, std::nullopt, page.get());
    tappable.show();
    inert.show();
    QTest::mouseClick(&tappable, Qt::LeftButton);
    QTest::mouseClick(&inert, Qt::LeftButton);
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(inert.isSelected());
    EXPECT_FALSE(inert.isChecked());

    // The enter event is sent by hand, so the hover state does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&inert, &enter);
    EXPECT_TRUE(inert.isHovered());
    const ColorScheme scheme = DesktopTheme::of(page.get());
    EXPECT_EQ(inert.targetFill(), scheme.role(QStringLiteral("surfaceContainerHighest")));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&inert, &leave);
    EXPECT_FALSE(inert.isHovered());
    // At rest the fill is half transparent. QColor stores alpha as an integer, so 0.5 cannot come
    // back exactly and needs a tolerance.
    EXPECT_NEAR(inert.targetFill().alphaF(), 0.5, 0.01);

    // A click gave it the focus already; this time it comes from the keyboard.
    inert.clearFocus();
    EXPECT_FALSE(inert.isKeyboardFocused());
    // setFocus does nothing on a widget that already has the focus, so without the clearFocus
    // above the Tab reason would not reach the chip.
    inert.setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(inert.isKeyboardFocused());
    EXPECT_EQ(inert.targetBorder(), scheme.primary());
}

TEST_F(DesktopControlsTest, SelectedChipUsesItsAccent)
{
    const QColor accent(200, 40, 40);
    DesktopSelectionChip chip(QStringLiteral("Red"), true, {}, accent, page.get());
    EXPECT_TRUE(chip.isChecked());
    EXPECT_EQ(chip.targetBorder(), accent);
    // rgb() leaves the alpha out, so this compares the colour channels alone and the next line
    // checks the opacity.
    EXPECT_EQ(chip.targetFill().rgb(), accent.rgb());
    EXPECT_NEAR(chip.targetFill().alphaF(), 0.15, 0.01);
    chip.setSelected(false);
    // An unselected chip has a fully transparent border even when it was given an accent.
    EXPECT_EQ(chip.targetBorder().alpha(), 0);
}

TEST_F(DesktopControlsTest, CommandBarRowAndCapsule)
{
    auto* back = new QToolButton;
    auto* title = new QLabel(QStringLiteral("Settings"));
    auto* search = new QToolButton;
    auto* more = new QToolButton;
    DesktopPageCommandBar bar(title, back, {search, more}, 8, std::nullopt, page.get());
    bar.resize(600, bar.sizeHint().height());
    bar.show();
    drainEvents();
    EXPECT_EQ(bar.height(), 76);
    EXPECT_EQ(back->size(), QSize(40, 40));
    // Positions are relative to the parent, so these sums need the widgets to share one.
    // QRect::right() is left + width - 1, hence each + 1: the back button covers 28 to 67, and the
    // title starts at 67 + 1 + 8 = 76.
    EXPECT_EQ(back->geometry().left(), 28);
    EXPECT_EQ(title->geometry().left(), back->geometry().right() + 1 + 8);
    EXPECT_EQ(more->geometry().right() + 1, 600 - 28);
    EXPECT_EQ(more->geometry().left(), search->geometry().right() + 1 + 8);
    // The gap between title and actions is 20, wider than the 8 passed in for the spacing between
    // neighbours.
    EXPECT_EQ(search->geometry().left(), title->geometry().right() + 1 + 20);
    EXPECT_EQ(bar.background(), DesktopTheme::withOpacity(DesktopTheme::of(page.get()).surface(), 0.96));

    auto* first = new DesktopIconButton(QIcon(), QStringLiteral("One"));
    auto* second = new DesktopIconButton(QIcon(), QStringLiteral("Two"));
    DesktopCapsuleMenu capsule({first, second}, 2, page.get());
    capsule.show();
    drainEvents();
    // Two 40 px buttons, the gap of 2 passed in and 4 px of padding at both ends make 90 px; the
    // height is 40 plus the same padding above and below.
    EXPECT_EQ(capsule.size(), QSize(4 + 40 + 2 + 40 + 4, 48));
    EXPECT_EQ(second->geometry().left(), first->geometry().right() + 1 + 2);
}

TEST_F(DesktopControlsTest, CommandBarTurnsSeeThroughOverABackgroundPicture)
{
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* bar = new DesktopPageCommandBar(new QLabel(QStringLiteral("Library")));
    column->addWidget(bar);
    column->addStretch(1);
    content->setPalette(controller->getThemeColorScheme(Brightness::light).toPalette());
    AppBackgroundCanvas canvas(new AppPageBackground(content));
    canvas.resize(600, 300);
    canvas.show();
    // Taken before the picture is set, so the last check can show that removing it brings back
    // exactly this colour. Despite the name it has an opacity of 0.96.
    const QColor opaque = DesktopTheme::withOpacity(DesktopTheme::of(bar).surface(), 0.96);
    EXPECT_EQ(bar->background(), opaque);

    QImage image(QSize(40, 20), QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(image.save(path));
    controller->setAppBackground(path, BackgroundImageFit::stretch, 50);
    // Polls the event loop, because the picture need not be active yet when setAppBackground
    // returns.
    ASSERT_TRUE(processEventsUntil([&]() { return AppPageBackground::isActive(bar); }));
    EXPECT_EQ(bar->background().alpha(), 0);
    // The see-through page keeps the light theme.
    EXPECT_EQ(DesktopTheme::of(bar).brightness(), Brightness::light);

    controller->setAppBackground(QString(), BackgroundImageFit::crop, 72);
    drainEvents();
    EXPECT_EQ(bar->background(), opaque);
}

} // namespace
