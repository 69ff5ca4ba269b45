#include "app/user_widget/more_menu_widget.h"
#include "app/user_widget/series_sort_menu_widget.h"
#include "app/user_widget/sort_menu_widget.h"
#include "tests/app/user_widget/user_widget_test_support.h"
#include "tests/support/morphing_menu_test.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>

namespace {

struct MorphingCase {
    const char* name;
    QRect button;
    int windowHeight;
    int needed;
    MorphingMenuPlacement expected;
};

class MorphingMenuTest : public MainPageTest {
protected:
    void settle()
    {
        // The closing starts once the awaited store has resumed.
        drainEvents();
        clock.advance(400);
        drainEvents();
    }
    static void waitFor(const std::function<bool()>& condition) { ASSERT_TRUE(processEventsUntil(condition)); }
    QList<SortMenuItem> libraryItems() const
    {
        return {{"time", "Time", "t"}, {"sort", "Name", "n"}, {"author", "Author", "a"}, {"readTime", "Read", "r"}};
    }
    // A library sort button in the page's top right corner.
    SortMenuWidget* sortButton(std::function<QCoro::Task<>()> changed = {})
    {
        SortMenuWidget::Options options;
        options.items = libraryItems();
        options.methodKey = "sortMethod";
        options.ascendingKey = "sortAscending";
        options.defaultMethod = "time";
        options.onChanged = std::move(changed);
        auto* button = new SortMenuWidget(std::move(options), page.get());
        button->setObjectName("sort");
        button->move(700, 20);
        button->show();
        drainEvents();
        return button;
    }
};

} // namespace

// A label that does not fit the usual width widens the panel (up to a bound) rather than
// being cut: "Sort by Modified Time" beside its selection mark, a long Japanese entry.
TEST(MorphingMenuPlacement, APanelIsAsWideAsItsLongestLabelNeeds)
{
    QFont font;
    const auto row = [](QString label) {
        MorphingMenuRow r;
        r.label = std::move(label);
        return r;
    };
    EXPECT_EQ(MorphingMenuPlacement::widthFor({row(u"Name"_qs), row(u"Size"_qs)}, font), MorphingMenuPlacement::width);
    QFont bold = font;
    bold.setPixelSize(15);
    bold.setWeight(QFont::Bold);
    for (const QString& label : {u"Sort by Modified Time"_qs, u"ローカル マウント フォルダ"_qs}) {
        const int width = MorphingMenuPlacement::widthFor({row(u"Name"_qs), row(label)}, font);
        EXPECT_GE(width - (16 + 24 + 16) - (8 + 20 + 16), QFontMetrics(bold).horizontalAdvance(label)) << label.toStdString();
        EXPECT_LE(width, MorphingMenuPlacement::maxWidth);
    }
    EXPECT_EQ(MorphingMenuPlacement::widthFor({row(QString(200, QLatin1Char('W')))}, font), MorphingMenuPlacement::maxWidth);
    // A wide panel next to the left edge lines up with the button's left side.
    EXPECT_TRUE(MorphingMenuPlacement::compute({200, 20, 40, 40}, 800, 337, 300).alignLeft);
    EXPECT_FALSE(MorphingMenuPlacement::compute({200, 20, 40, 40}, 800, 337).alignLeft);
}

TEST(MorphingMenuPlacement, OpensWhereTheReservedHeightFits)
{
    const int sort4 = SortMenuWidget::panelHeight(4, false);
    const int folder4 = SortMenuWidget::panelHeight(4, true);
    EXPECT_EQ(sort4, 337);
    EXPECT_EQ(folder4, 450);
    const MorphingCase cases[] = {
        {"fits below", {700, 20, 40, 40}, 800, 337, {false, false, 337}},
        {"fits only above", {700, 500, 40, 40}, 800, 450, {true, false, 450}},
        {"neither: more room above, as tall as it", {700, 300, 40, 40}, 600, 450, {true, false, 300}},
        {"neither: equal rooms go down", {700, 280, 40, 40}, 600, 450, {false, false, 280}},
        {"at the left edge: left-aligned", {100, 20, 40, 40}, 800, 337, {false, true, 337}},
        {"x + w - 220 = 0 stays right-aligned", {180, 20, 40, 40}, 800, 337, {false, false, 337}},
        // The series menu reserves 450 for its 394: room below in 394..449 is not enough.
        {"series: 420 below, 450 above", {700, 450, 40, 40}, 910, 450, {true, false, 450}},
        {"series: 420 below, 300 above", {700, 300, 40, 40}, 760, 450, {false, false, 420}},
        {"series: 420 below, 430 above", {700, 430, 40, 40}, 890, 450, {true, false, 430}},
    };
    for (const MorphingCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MorphingMenuPlacement::compute(c.button, c.windowHeight, c.needed), c.expected);
    }
}

TEST_F(MorphingMenuTest, SortButtonReadsStoresAndTellsThePage)
{
    struct Case {
        const char* stored;
        bool ascending;
    };
    for (const Case& c : {Case{nullptr, true}, Case{"true", true}, Case{"false", false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.stored ? c.stored : "nothing");
        if (c.stored) {
            runTask(MainController::cachedPrefs().setString("sortAscending", c.stored));
        }
        std::unique_ptr<SortMenuWidget> button(sortButton());
        waitFor([&]() { return button->isLoaded(); });
        EXPECT_EQ(button->method(), "time");
        EXPECT_EQ(button->ascending(), c.ascending);
        EXPECT_EQ(button->text(), c.ascending ? "↑" : "↓");
    }

    // A direction shows on the button before it is stored; the panel waits for the page.
    Completer<void> pageSorted;
    QString shownWhileStoring;
    SortMenuWidget* button = nullptr;
    button = sortButton([&]() -> QCoro::Task<> {
        shownWhileStoring = button->text();
        return [](SharedFuture<void> sorted) -> QCoro::Task<> { co_await sorted; }(pageSorted.future());
    });
    waitFor([&]() { return button->isLoaded(); });
    EXPECT_EQ(button->size(), QSize(40, 40));
    tapMenuRow(openMenuRow(*page, "sort", "ascending"));
    waitFor([&]() { return !shownWhileStoring.isEmpty(); });
    EXPECT_EQ(shownWhileStoring, "↑");
    EXPECT_FALSE(button->panel()->isClosing());
    pageSorted.complete();
    settle();
    EXPECT_EQ(button->panel(), nullptr);

    tapMenuRow(openMenuRow(*page, "sort", "sort-author"));
    settle();
    EXPECT_EQ(runTask(controller->getData("sortMethod", {})), "author");
    EXPECT_EQ(runTask(controller->getData("sortAscending", {})), "true");
    // The panel is 337 high and, with room below, under the button, right edges lined up.
    button->openMenu();
    settle();
    EXPECT_EQ(button->panel()->box(), QRect(740 - 220, 60, 220, 337));
    delete button;
    EXPECT_EQ(page->findChild<detail::MorphingMenuPanel*>(), nullptr);
}

// A bar made again while a panel is out takes the panel with its button: the keyboard goes
// back where it was before the panel opened, not to nothing.
TEST_F(MorphingMenuTest, APanelGoneWithItsButtonGivesTheKeyboardBack)
{
    auto* field = new QLineEdit(page.get());
    field->show();
    field->setFocus();
    drainEvents();
    ASSERT_EQ(QApplication::focusWidget(), field);
    SortMenuWidget* button = sortButton();
    button->openMenu();
    settle();
    ASSERT_NE(QApplication::focusWidget(), field) << "the open panel has the keyboard";
    delete button;
    EXPECT_EQ(QApplication::focusWidget(), field);
}

TEST_F(MorphingMenuTest, MoreMenuRunsTheActionWhileThePanelShrinks)
{
    bool closingWhenRun = false;
    MoreMenuWidget* more = nullptr;
    QList<MoreMenuItem> items = {
        {"a", "A", "•", {}, [&]() { closingWhenRun = more->panel() && more->panel()->isClosing(); }},
        {"b", "B", "•", {}, {}},
        {"c", "C", "•", {}, {}},
    };
    more = new MoreMenuWidget(items, "⋯", "More", page.get());
    more->setObjectName("more");
    more->move(700, 20);
    more->show();
    EXPECT_EQ(more->neededHeight(), 168);
    tapMenuRow(openMenuRow(*page, "more", "a"));
    EXPECT_TRUE(closingWhenRun);
    EXPECT_FALSE(more->isOpen());
    settle();
    EXPECT_EQ(more->panel(), nullptr);

    // A second press on the button removes an open panel at once.
    openMenuRow(*page, "more", "a");
    more->click();
    drainEvents();
    EXPECT_EQ(more->panel(), nullptr);
}

TEST_F(MorphingMenuTest, SeriesSortFollowsTheLibraryUntilAChoiceIsStored)
{
    runTask(MainController::cachedPrefs().setString("sortAscending", "false"));
    QList<std::pair<QString, QString>> stored;
    int followed = 0;
    int changed = 0;
    SeriesSortMenuWidget::Options options;
    options.seriesId = 5;
    options.method = QString();
    options.store = [&stored](QString method, QString ascending) -> QCoro::Task<> {
        stored.append({method, ascending});
        return []() -> QCoro::Task<> { co_return; }();
    };
    options.followLibrary = [&followed]() -> QCoro::Task<> {
        ++followed;
        return []() -> QCoro::Task<> { co_return; }();
    };
    options.onChanged = [&changed]() { ++changed; };
    auto* button = new SeriesSortMenuWidget(options, page.get());
    button->setObjectName("series");
    button->move(700, 20);
    button->show();
    waitFor([&]() { return button->isLoaded(); });
    EXPECT_TRUE(button->followsLibrary());
    EXPECT_EQ(button->text(), "⇅");
    EXPECT_EQ(button->neededHeight(), 450);

    openMenuRow(*page, "series", "followLibrary");
    EXPECT_EQ(button->panel()->contentHeight(), 394);
    // Only "Follow Library" is marked, though the library's direction is known.
    EXPECT_EQ(button->panel()->selectedRows(), QStringList({"followLibrary"}));

    // The library's method again leaves "Follow Library" with the library's direction.
    tapMenuRow(openMenuRow(*page, "series", "sort-time"));
    settle();
    EXPECT_EQ(stored, (QList<std::pair<QString, QString>>{{"time", "false"}}));
    EXPECT_FALSE(button->followsLibrary());
    EXPECT_EQ(button->text(), "↓");
    EXPECT_EQ(changed, 1);

    tapMenuRow(openMenuRow(*page, "series", "followLibrary"));
    settle();
    EXPECT_EQ(followed, 1);
    EXPECT_TRUE(button->followsLibrary());
    EXPECT_EQ(changed, 2);

    // The page gone with the panel open takes the panel along.
    openMenuRow(*page, "series", "followLibrary");
    QPointer<detail::MorphingMenuPanel> panel = button->panel();
    delete button;
    EXPECT_TRUE(panel.isNull());
}

TEST_F(MorphingMenuTest, SeriesSortGivenAMethodWithoutDirectionIsDescending)
{
    SeriesSortMenuWidget::Options options;
    options.seriesId = 5;
    options.method = QStringLiteral("author");
    SeriesSortMenuWidget button(options, page.get());
    button.setObjectName("series");
    button.move(700, 20);
    button.show();
    waitFor([&]() { return button.isLoaded(); });
    EXPECT_EQ(button.text(), "↓");
    openMenuRow(*page, "series", "followLibrary");
    EXPECT_EQ(button.panel()->selectedRows(), QStringList({"sort-author", "descending"}));
    // Without a page's store the series' controller is needed; none is registered.
    button.closeMenu();
    EXPECT_THROW(runTask(button.chooseAscending(true)), StateError);
}
