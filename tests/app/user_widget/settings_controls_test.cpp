/*
 * Checks the widgets that settings pages are built from: grouped rows, the row types, the page
 * scaffold, the bottom sheet and the search box. The tests place real widgets on the fixture's
 * page, give them a size where geometry matters, drain events so that layouts settle, and then
 * measure or click. Callbacks write into local lists, counters and flags, which show both that an
 * action ran and that a refused one did not. The sheet test also holds coroutines open while it
 * works on the sheet, then waits for their result.
 */
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_widget/settings/settings_page_scaffold.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/toast_recorder.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

using SettingsControlsTest = MainPageTest;

namespace {

// A switch row that starts off and has an empty change callback, for tests that look only at the
// layout. It is made without a parent and handed to a group.
QWidget* plainRow()
{
    return new SwitchSettingsItem(QIcon(), QStringLiteral("Row"), false, {});
}

// Height of the row slot at an index that counts rows only. Looking at direct children keeps
// widgets nested inside a row out of the count, and dividers are skipped by object name, so index
// 1 is the second row even with a divider before it.
int slotHeightOf(const GroupSettings& group, int index)
{
    QList<QWidget*> cells;
    for (QWidget* child : group.container()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->objectName() != QLatin1String("GroupSettingsDivider")) {
            cells.append(child);
        }
    }
    // The index must be below the number of rows, since at() does not tolerate one outside the
    // list.
    return cells.at(index)->height();
}

} // namespace

TEST_F(SettingsControlsTest, GroupsShowTitleFooterAndDividersOnlyWhereTheyHaveThem)
{
    struct Case {
        const char* name;
        QString title;
        QString footer;
        int rows;
        bool compact;
        // Dividers stand between neighbours, so three rows give 2 and a single row gives 0. The
        // compact style has none, even with three rows.
        int dividers;
        int rowHeight;
    };
    const std::vector<Case> cases = {
        {"bare", {}, {}, 1, false, 0, 60},
        {"three rows", QStringLiteral("Display"), {}, 3, false, 2, 60},
        {"compact", QStringLiteral("Nav"), QStringLiteral("Below"), 3, true, 0, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QWidget*> rows;
        for (int i = 0; i < c.rows; ++i) {
            rows.append(plainRow());
        }
        GroupSettings group({.title = c.title, .footer = c.footer, .rows = rows, .compact = c.compact}, page.get());
        // Taking the height from the group's own hint leaves no spare space that could stretch the
        // rows and spoil the height checks.
        group.resize(500, group.sizeHint().height());
        group.show();
        drainEvents();
        // An absent title or footer means a null label, not an empty one, so callers have to test
        // the pointer.
        EXPECT_EQ(group.titleLabel() != nullptr, !c.title.isEmpty());
        EXPECT_EQ(group.footerLabel() != nullptr, !c.footer.isEmpty());
        EXPECT_EQ(group.dividerCount(), c.dividers);
        EXPECT_EQ(slotHeightOf(group, 0), c.rowHeight);
        // The space under the group: 24, or 16 in the compact style.
        const QWidget* last = group.footerLabel() ? static_cast<QWidget*>(group.footerLabel()) : group.container();
        // y() is relative to the parent widget, so this sum is a distance from the group's top
        // only while the container and the footer are direct children of the group.
        EXPECT_EQ(group.sizeHint().height() - (last->y() + last->height()), c.compact ? 16 : 24);
    }
    // A full-width row keeps the fixed height unless it asks for its own.
    auto* tall = new QWidget;
    tall->setFixedHeight(140);
    auto* wrapped = new QWidget;
    // A minimum height alone does not enlarge the slot: with the flag false this row stays at 60,
    // while the other one, with true, gets its 140.
    wrapped->setMinimumHeight(140);
    GroupSettings group({.rows = {new FullWidthSettingsItem(wrapped, false), new FullWidthSettingsItem(tall, true)}},
                        page.get());
    group.resize(500, group.sizeHint().height());
    group.show();
    drainEvents();
    EXPECT_EQ(slotHeightOf(group, 0), 60);
    EXPECT_EQ(slotHeightOf(group, 1), 140);
}

// One list gathers the calls of all the rows here, so the later checks build on the entries left
// by the earlier ones and the order of the blocks matters.
TEST_F(SettingsControlsTest, RowsCallTheirActionsOnlyWhenTheyCan)
{
    QStringList calls;
    SwitchSettingsItem on(QIcon(), QStringLiteral("Sound"), false, [&](bool v) { calls << (v ? "on" : "off"); },
                          true, {}, nullptr, page.get());
    on.show();
    // The switch starts off, so one click reports the new state, true, and adds "on".
    QTest::mouseClick(on.toggle(), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList{"on"});

    // The false after the change callback locks the row. A click then runs the refusal callback in
    // place of the change callback, and the switch stays unchecked.
    SwitchSettingsItem locked(QIcon(), QStringLiteral("Sound"), false, [&](bool) { calls << "changed"; }, false,
                              [&] { calls << "refused"; }, nullptr, page.get());
    locked.resize(300, 60);
    locked.show();
    drainEvents();
    QTest::mouseClick(locked.toggle(), Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList{"on", "refused"}));
    EXPECT_FALSE(locked.toggle()->isChecked());

    // Locked and without a refusal callback, the row swallows the click: the list keeps its two
    // entries, "on" and "refused".
    SwitchSettingsItem silent(QIcon(), QStringLiteral("Sound"), false, [&](bool) { calls << "changed"; }, false, {},
                              nullptr, page.get());
    silent.resize(300, 60);
    silent.show();
    drainEvents();
    QTest::mouseClick(silent.toggle(), Qt::LeftButton);
    EXPECT_EQ(calls.size(), 2);

    // A stored value that matches no option shows an empty title. Neither the raw value nor the
    // first option stands in for it.
    SelectionSettingsItem unmatched(QIcon(), QStringLiteral("Engine"), QStringLiteral("yahoo"),
                                    {{.title = QStringLiteral("Bing"), .value = QStringLiteral("bing")}}, {}, page.get());
    EXPECT_EQ(unmatched.shownTitle(), "");
    SelectionSettingsItem matched(QIcon(), QStringLiteral("Engine"), QStringLiteral("bing"),
                                  {{.title = QStringLiteral("Bing"), .value = QStringLiteral("bing")}}, {}, page.get());
    EXPECT_EQ(matched.shownTitle(), "Bing");
    matched.resize(412, 60);
    matched.show();
    drainEvents();
    // The row is 412 wide, yet the menu may take no more than 200 of it.
    EXPECT_LE(matched.menu()->width(), 200);
    // The closed box keeps its own height in the middle of a taller row.
    const QRect box = matched.menu()->geometry();
    EXPECT_GE(box.height(), 32);
    EXPECT_LE(box.height(), 40);
    // Half of the 60 px row is 30. QRect::center() works in whole pixels, so a box 36 high
    // starting at 12 ends at 47 and reports 29; hence the tolerance of 1.
    EXPECT_LE(std::abs(box.center().y() - 30), 1);

    auto* trailing = new QLabel(QStringLiteral("x"));
    // A trailing widget takes the place of the chevron even though the row can be tapped.
    DefaultSettingsItem withTrailing({.title = QStringLiteral("Fonts"), .trailing = trailing, .onTap = [] {}}, page.get());
    EXPECT_FALSE(withTrailing.hasChevron());
    DefaultSettingsItem tappable({.title = QStringLiteral("Fonts"), .onTap = [&] { calls << "tapped"; }}, page.get());
    EXPECT_TRUE(tappable.hasChevron());
    tappable.resize(300, 60);
    tappable.show();
    QTest::mouseClick(&tappable, Qt::LeftButton, {}, QPoint(100, 30));
    EXPECT_EQ(calls.last(), "tapped");
    // Without onTap the row offers no sign of being clickable: no chevron, and no hover state when
    // the pointer enters.
    DefaultSettingsItem still({.title = QStringLiteral("Version")}, page.get());
    EXPECT_FALSE(still.hasChevron());
    // The enter event is sent by hand, so the result does not depend on where the real pointer is.
    // Both rows get the same event and differ only in onTap.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(&still, &enter);
    EXPECT_FALSE(still.isHovered());
    QCoreApplication::sendEvent(&tappable, &enter);
    EXPECT_TRUE(tappable.isHovered());
}

// The numbers passed to step() are the current value, the change, the lower bound and the upper
// bound. 5 + 1 = 6 lies above 5 and 1 - 1 = 0 lies below 1, so both calls show the range and skip
// the store callback.
TEST_F(SettingsControlsTest, ANumberStepPastABoundShowsTheRangeAndStoresNothing)
{
    controller->setContext(nullptr); // the toast goes to the console, where the recorder reads it
    ToastRecorder toasts;
    std::vector<int> stored;
    const auto store = [&](int value) { stored.push_back(value); };
    NumberSettingsItem::step(QStringLiteral("Preload"), 5, 1, 1, 5, store);
    NumberSettingsItem::step(QStringLiteral("Preload"), 1, -1, 1, 5, store);
    EXPECT_TRUE(stored.empty());
    // Only the end of the line is compared, so a prefix added by the log does no harm. The count
    // of 2 asks for one toast per refused step.
    EXPECT_EQ(std::count_if(toasts.lines.begin(), toasts.lines.end(),
                            [](const QString& line) { return line.endsWith(QStringLiteral("Preload: 1~5")); }),
              2);
    // 2 + 1 = 3 is within 1 to 5, so the callback gets the new value, not the change.
    NumberSettingsItem::step(QStringLiteral("Preload"), 2, 1, 1, 5, store);
    EXPECT_EQ(stored, std::vector<int>{3});

    int increased = 0;
    NumberSettingsItem row(QIcon(), QStringLiteral("Preload"), QStringLiteral("3"), [&] { ++increased; }, {}, page.get());
    row.show();
    QTest::mouseClick(row.increaseButton(), Qt::LeftButton);
    EXPECT_EQ(increased, 1);
    // The click only reports to the callback. The row keeps the text it was built with, so whoever
    // handles the click must supply the new value.
    EXPECT_EQ(row.valueLabel()->text(), "3");
    EXPECT_EQ(row.decreaseButton()->toolTip(), "Reduce");
}

TEST_F(SettingsControlsTest, TheScaffoldCentresAColumnOfAtMost920AndOtherwiseFillsThePage)
{
    auto* body = new QWidget;
    body->setMinimumHeight(200);
    SettingsPageScaffold wide({.title = QStringLiteral("General"), .body = body}, page.get());
    wide.resize(1400, 800);
    wide.show();
    drainEvents();
    // The body lies deeper in the widget tree, so its origin is mapped into the scaffold's
    // coordinates before the column is compared with the page.
    const QRect column(body->mapTo(&wide, QPoint(0, 0)), body->size());
    // The limit of 920 includes the padding of 28 on both sides, which leaves 864 for the body.
    // Its left edge is at 240 + 28 = 268.
    EXPECT_EQ(column.width(), 920 - 28 - 28);
    EXPECT_EQ(column.left(), (1400 - 920) / 2 + 28);
    // Measured inside the scrolled widget, so the 20 above the body is part of the content and
    // scrolls with it.
    EXPECT_EQ(body->mapTo(wide.scrollArea()->widget(), QPoint(0, 0)).y(), 20);

    auto* list = new QWidget;
    // With scrolling off there is no scroll area, and the column limit does not apply: without
    // padding the body gets the full 1400.
    SettingsPageScaffold full({.title = QStringLiteral("Storage"), .body = list, .scrollable = false, .padding = {}},
                              page.get());
    full.resize(1400, 800);
    full.show();
    drainEvents();
    EXPECT_EQ(full.scrollArea(), nullptr);
    EXPECT_EQ(list->width(), 1400);
}

TEST_F(SettingsControlsTest, SheetsTakeTheirHeightAndReturnTheValueTheyCloseWith)
{
    // A page 1000 high makes the factors easy to read: 0.5 stands for 500.
    page->resize(800, 1000);
    drainEvents();
    const auto panel = [this] {
        return page->findChild<QWidget*>(QStringLiteral("DefaultModalBottomSheetPanel"));
    };
    bool closedRan = false;
    // The outer optional tells whether the coroutine has finished, the inner one whether the sheet
    // closed with a value. A plain optional could not tell "still open" from "closed without a
    // choice".
    std::optional<std::optional<QVariant>> result;
    // The coroutine reaches its captures through the lambda object, so the lambda is a named local
    // that outlives both tasks. The options come by value and so live in the coroutine's own
    // frame.
    const auto opener = [&](DefaultModalBottomSheet::Options options) -> QCoro::Task<> {
        result = co_await DefaultModalBottomSheet::showForResult(options);
    };
    // The fixed height wins over the factor, which would give 900. A QCoro task starts running
    // when it is called, so the panel can be looked up straight away.
    QCoro::Task<> fixed = opener({.context = page.get(), .title = QStringLiteral("Fixed"), .heightFactor = 0.9,
                                  .fixedHeight = 150.0, .onClosed = [&] { closedRan = true; }});
    ASSERT_NE(panel(), nullptr);
    EXPECT_EQ(panel()->height(), 150);
    DefaultModalBottomSheet::openOver(page.get())->findChild<QToolButton*>(QStringLiteral("DefaultModalBottomSheetClose"))->click();
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    EXPECT_TRUE(closedRan);

    // Without this reset the next wait would end at once on the result of the first sheet.
    result.reset();
    QCoro::Task<> picked = opener({.context = page.get(), .title = QStringLiteral("Pick"), .heightFactor = 0.5});
    EXPECT_EQ(panel()->height(), 500);
    DefaultModalBottomSheet::openOver(page.get())->closeWith(QStringLiteral("chosen"));
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->value_or(QVariant()).toString(), "chosen");

    // A dynamic sheet is only as high as its content, up to its limit.
    DefaultModalBottomSheet::Options dynamic{.heightFactor = 0.5, .dynamic = true};
    // The panel adds 60 to the content: 100 becomes 160. For 900 the sum of 960 exceeds the limit
    // of 0.5 * 1000, so the next line expects 500.
    EXPECT_DOUBLE_EQ(DefaultModalBottomSheet::panelHeight(dynamic, 1000, 100), 160);
    EXPECT_DOUBLE_EQ(DefaultModalBottomSheet::panelHeight(dynamic, 1000, 900), 500);

    bool interceptorClosed = false;
    DefaultModalBottomSheet::showPointerInterceptor(
        {.context = page.get(), .title = QStringLiteral("Web"), .coverTransition = true}, [&] { interceptorClosed = true; });
    ASSERT_NE(DefaultModalBottomSheet::openOver(page.get()), nullptr);
    DefaultModalBottomSheet::openOver(page.get())->close();
    // No events are processed after close(), so the callback must have run by the time it returns.
    EXPECT_TRUE(interceptorClosed);
}

TEST_F(SettingsControlsTest, TheSearchBoxShowsItsClearIconOnlyWhenRedrawnWithText)
{
    int cleared = 0;
    CapsuleSearchBox box({.hint = QStringLiteral("Search"), .onCleared = [&] { ++cleared; }}, page.get());
    box.show();
    EXPECT_FALSE(box.clearButton()->isVisible());
    box.field()->setText(QStringLiteral("abc"));
    // Setting the text does not bring up the icon by itself; the owner has to call refresh() after
    // a change.
    EXPECT_FALSE(box.clearButton()->isVisible());
    box.refresh();
    EXPECT_TRUE(box.clearButton()->isVisible());
    box.clearButton()->click();
    EXPECT_EQ(cleared, 1);
}
