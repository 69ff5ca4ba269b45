/*
 * Opens the page menu over a test page and checks its rows, the cover change and what remains
 * after a failure. The menu gets its bytes from a page loader and passes them to a cover setter;
 * here both are small coroutines working on the static values loaded() and covers(). SetUp resets
 * these for each test, and a test sets loaded() before it runs an action.
 */
#include "app/user_widget/read_widget/reader_page_menu.h"

#include "app/user_widget/desktop_dialog.h"
#include "tests/app/user_widget/user_widget_test_support.h"

#include <QLabel>
#include <QPushButton>

namespace {

std::optional<QByteArray>& loaded()
{
    static std::optional<QByteArray> bytes;
    return bytes;
}

QCoro::Task<std::optional<QByteArray>> loadPage()
{
    // The value is read when the loader is called, so a test can change the page between two
    // menus.
    std::optional<QByteArray> bytes = loaded();
    co_return bytes;
}

QCoro::Task<std::optional<QByteArray>> noPage() { co_return std::nullopt; }

class ReaderPageMenuTest : public MainPageTest {
protected:
    void SetUp() override
    {
        MainPageTest::SetUp();
        loaded() = QByteArray("\x89PNG page", 9);
        covers().clear();
    }
    static QList<QByteArray>& covers()
    {
        static QList<QByteArray> list;
        return list;
    }
    static QCoro::Task<> storeCover(QByteArray bytes)
    {
        covers().append(bytes);
        co_return;
    }
    static QCoro::Task<> refuseCover(QByteArray)
    {
        throw std::runtime_error("cover folder is read-only");
        // The co_return makes this a coroutine, so the exception is kept in the task and reaches
        // whoever awaits it instead of being thrown at the call.
        co_return;
    }

    // Returns the menu inside the topmost dialog, or null if there is no dialog or it holds
    // something else. The last argument of show() loads the selected page, while current may be
    // empty. A QCoro task starts running at once, so the dialog can be looked up directly after
    // the call.
    ReaderPageMenu* open(PageImageLoader current, PageCoverSetter setter)
    {
        launched_ = std::make_unique<QCoro::Task<>>(ReaderPageMenu::show(page.get(), std::move(current), std::move(setter), loadPage));
        DesktopDialog* dialog = DesktopDialog::topmostOver(page.get());
        return dialog ? qobject_cast<ReaderPageMenu*>(dialog->content()) : nullptr;
    }
    static QStringList rowTexts(const ReaderPageMenu* menu)
    {
        QStringList texts;
        // A row that the menu does not offer is a null pointer and is skipped.
        for (QPushButton* row : {menu->saveSelectedRow(), menu->saveCurrentRow(), menu->coverRow()}) {
            if (row) {
                texts << row->text();
            }
        }
        return texts;
    }

    // Holds the task of the open menu. The next open() replaces it, so tests that open several
    // menus close the dialog and drain events in between.
    std::unique_ptr<QCoro::Task<>> launched_;
};

TEST_F(ReaderPageMenuTest, RowsDependOnACurrentPageLoader)
{
    ReaderPageMenu* menu = open({}, storeCover);
    ASSERT_TRUE(menu);
    EXPECT_EQ(DesktopDialog::topmostOver(page.get())->title(), QStringLiteral("Page actions"));
    // Without a loader for the current page there is just one page to save, so the row reads plain
    // Save.
    EXPECT_EQ(rowTexts(menu), (QStringList{"Save", "Set this page as book cover"}));
    DesktopDialog::topmostOver(page.get())->close();
    drainEvents();

    menu = open(loadPage, storeCover);
    ASSERT_TRUE(menu);
    EXPECT_EQ(rowTexts(menu), (QStringList{"Save Selected Page", "Save Current Page", "Set this page as book cover"}));
}

TEST_F(ReaderPageMenuTest, TheSelectedPageBecomesTheCoverAndTheMenuCloses)
{
    ReaderPageMenu* menu = open({}, storeCover);
    // Closing may delete the dialog, so a QPointer is used and the check below accepts a deleted
    // dialog as well as a closed one.
    QPointer<DesktopDialog> dialog = DesktopDialog::topmostOver(page.get());
    runTask(menu->setCover());
    EXPECT_EQ(covers(), QList<QByteArray>{*loaded()});
    EXPECT_TRUE(!dialog || dialog->isClosed());
}

TEST_F(ReaderPageMenuTest, AFailedCoverChangeStaysOpenWithTheErrorAndEnabledRows)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> page;
        PageCoverSetter setter;
        QString error;
    };
    // With no bytes to store, the general text also serves as the reason and so appears twice. An
    // exception from the setter puts its own message after the prefix.
    const QList<Case> cases = {
        {"no page image", std::nullopt, storeCover, "Save Fail: Save Fail"},
        {"an empty image", QByteArray(), storeCover, "Save Fail: Save Fail"},
        {"the setter fails", QByteArray("\x89PNG", 4), refuseCover, "Save Fail: cover folder is read-only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loaded() = c.page;
        ReaderPageMenu* menu = open({}, c.setter);
        ASSERT_TRUE(menu);
        DesktopDialog* dialog = DesktopDialog::topmostOver(page.get());
        runTask(menu->setCover());
        EXPECT_FALSE(dialog->isClosed());
        EXPECT_FALSE(menu->isBusy());
        // isVisibleTo asks whether the line would show with the menu, whatever the state of the
        // windows around it.
        EXPECT_TRUE(menu->errorLine()->isVisibleTo(menu));
        EXPECT_EQ(menu->errorLine()->text(), c.error);
        EXPECT_TRUE(menu->coverRow()->isEnabled());
        EXPECT_TRUE(menu->saveSelectedRow()->isEnabled());
        EXPECT_TRUE(dialog->isBarrierDismissible());
        // Missing or empty bytes are not passed on to the setter, or storeCover would have added
        // an entry.
        EXPECT_TRUE(covers().isEmpty());
        dialog->close();
        drainEvents();
    }
}

} // namespace
