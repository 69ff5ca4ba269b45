/*
 * Checks the registry that finds controllers by type, and the page navigator that keeps a stack of
 * named pages and can tie controllers to a page. A page pushed with a scope releases the
 * controllers of that scope after it is popped, while a controller put straight into the registry
 * stays until it is removed or the registry is cleared. The registry is one shared instance, so
 * the fixture clears it after each test.
 */
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

namespace {

// Q_OBJECT classes defined in a source file need the moc include at the end of that file.
class LibraryController : public QObject {
    Q_OBJECT
};

class ReaderController : public QObject {
    Q_OBJECT
public:
    // The flag belongs to the test and has to outlive the controller, because the destructor
    // writes to it.
    explicit ReaderController(bool* alive) : alive_(alive) { *alive_ = true; }
    ~ReaderController() override { *alive_ = false; }

private:
    bool* alive_;
};

class ControllerRegistryTest : public ::testing::Test {
protected:
    void TearDown() override { ControllerRegistry::instance().clear(); }
};

} // namespace

TEST_F(ControllerRegistryTest, FindsControllersByTypeAndRefusesUnknownOnes)
{
    auto& registry = ControllerRegistry::instance();
    auto* library = registry.put(std::make_unique<LibraryController>());
    EXPECT_EQ(registry.find<LibraryController>(), library);
    EXPECT_EQ(registry.tryFind<ReaderController>(), nullptr);
    EXPECT_THROW(registry.find<ReaderController>(), StateError);
    registry.remove<LibraryController>();
    EXPECT_FALSE(registry.isRegistered<LibraryController>());
}

TEST_F(ControllerRegistryTest, PoppingAPageReleasesItsScopedControllersButNotPermanentOnes)
{
    auto& registry = ControllerRegistry::instance();
    registry.put(std::make_unique<LibraryController>());

    PageNavigator navigator;
    navigator.push(new QLabel("home"), "home");
    bool readerAlive = false;
    auto scope = std::make_unique<PageScope>();
    scope->put(std::make_unique<ReaderController>(&readerAlive));
    auto result = navigator.push(new QLabel("reader"), "reader", std::move(scope));
    EXPECT_TRUE(readerAlive);
    EXPECT_EQ(navigator.routeNames(), (QStringList{"home", "reader"}));

    EXPECT_TRUE(navigator.pop(QStringLiteral("closed")));
    EXPECT_EQ(runAwait(result).toString(), "closed");
    // The controller may be released in a later turn of the event loop than the one that brings
    // the result, so the test waits for it instead of checking at once.
    ASSERT_TRUE(processEventsUntil([&] { return !readerAlive; }));
    EXPECT_FALSE(registry.isRegistered<ReaderController>());
    EXPECT_TRUE(registry.isRegistered<LibraryController>());
    EXPECT_EQ(navigator.topRouteName(), "home");
}

TEST_F(ControllerRegistryTest, ReplaceAndPopUntilKeepTheStackConsistent)
{
    PageNavigator navigator;
    navigator.push(new QLabel, "home");
    navigator.push(new QLabel, "details");
    // replace swaps the top page, so details gives way to series and home stays below.
    navigator.replace(new QLabel, "series");
    navigator.push(new QLabel, "reader");
    EXPECT_EQ(navigator.routeNames(), (QStringList{"home", "series", "reader"}));
    navigator.popUntil([](const QString& name) { return name == "home"; });
    EXPECT_EQ(navigator.depth(), 1);
    EXPECT_EQ(navigator.currentWidget(), navigator.topPage());
}

TEST_F(ControllerRegistryTest, APushedPageCoversTheLayersOverTheWindowUntilItIsPopped)
{
    // A sheet drawn over the window opens a page (details -> reader): the page is shown
    // above it, and the sheet comes back when the page goes; a sheet closed meanwhile stays gone.
    QWidget window;
    window.resize(400, 300);
    auto* navigator = new PageNavigator(&window);
    navigator->resize(window.size());
    navigator->push(new QLabel("home"), "home");
    const auto layer = [&window](const char* name) {
        auto* sheet = new QLabel(QString::fromLatin1(name), &window);
        sheet->setProperty(PageNavigator::layerProperty, true);
        sheet->setGeometry(0, 150, 400, 150);
        sheet->show();
        return sheet;
    };
    QLabel* search = layer("search");
    QLabel* details = layer("details");
    auto* toast = new QLabel("toast", &window); // no layer: never hidden
    toast->show();
    window.show();

    navigator->push(new QLabel("reader"), "reader");
    // isHidden tells whether the widget itself was hidden, whatever its parents do, so it shows
    // what the navigator did to each layer.
    EXPECT_TRUE(search->isHidden());
    EXPECT_TRUE(details->isHidden());
    EXPECT_FALSE(toast->isHidden());
    details->setProperty(PageNavigator::layerProperty, false); // closed while covered
    // The new page covers the window just as the replaced one did, so the layers stay hidden.
    navigator->replace(new QLabel("next book"), "reader-switch");
    EXPECT_TRUE(search->isHidden());

    navigator->pop();
    EXPECT_FALSE(search->isHidden());
    EXPECT_TRUE(details->isHidden());
    EXPECT_EQ(navigator->topRouteName(), "home");
}

TEST_F(ControllerRegistryTest, EscapeUnusedByAPageGoesBackExceptOnAReader)
{
    PageNavigator navigator;
    navigator.push(new QLabel("home"), "home");
    navigator.push(new QLabel("author"), "/author-books/x");
    navigator.push(new QLabel("reader"), "/reader");
    // A label does not use the key, so Qt passes it on to the parents, where the navigator can act
    // on it or leave it.
    QTest::keyClick(navigator.topPage(), Qt::Key_Escape);
    EXPECT_EQ(navigator.depth(), 3) << "the reader keeps Escape";
    // The reader is left by an explicit pop; the author page then goes back on Escape and home is
    // on top.
    navigator.pop();
    QTest::keyClick(navigator.topPage(), Qt::Key_Escape);
    EXPECT_EQ(navigator.topRouteName(), "home");
    QTest::keyClick(navigator.topPage(), Qt::Key_Escape);
    EXPECT_EQ(navigator.depth(), 1) << "the first page stays";
}

#include "controller_registry_test.moc"
