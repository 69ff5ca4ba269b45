/*
 * Runs the menu actions of mounted books against a real library database and checks both what
 * StreamLibraryService holds and what the database stored. A test gives the service a row with
 * putRow, runs a MountedBookMenu action, and compares service.row() with stored(). Failed actions
 * show up as toasts, which the fixture collects from the diagnostics output. FlakyStreamLibrary
 * makes updates fail on demand, and ManualTimers lets a test decide when the delay of
 * StreamActionGuard is over. Sheets and dialogs open over a plain widget, and the task that opened
 * one is awaited after it has been answered.
 */
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/user_page/change_book_cover_page.h"
#include "app/user_page/edit_book_info_page.h"
#include "app/ui/library/mounted_book_menu.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/ui/library/stream_action_guard.h"
#include "app/service/stream_library_service.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/removed_library_database.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Gives each test its own database, preferences, MainController and toast list. The preferences
// are in place before the controller is made, and TearDown takes the parts away in the opposite
// order.
class StreamLibraryMenusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The rows live in a library file of the test's own.
        removeLibraryDatabase();
        MainController::setCachedPrefs(runTask(PreferencesStore::open(dir.filePath("p.ini"))));
        // Owned by the registry; `main` is a plain pointer that is no longer valid once TearDown
        // has cleared the registry.
        main = ControllerRegistry::instance().put(std::make_unique<MainController>());
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        // There is no main page here, so a toast ends up as a diagnostics line. The text after the
        // prefix is kept: a line ending in "for the toast: Save Fail" is stored as "Save Fail",
        // and other lines are ignored.
        setDiagnosticsSink([this](const QString& line) {
            const QString prefix = QStringLiteral("[toast] No main page for the toast: ");
            if (line.startsWith(prefix)) {
                toasts.append(line.mid(prefix.size()));
            }
        });
    }
    void TearDown() override
    {
        // The sink captures the fixture, so it is removed first and nothing logged during the rest
        // of the clean-up can reach it.
        setDiagnosticsSink(nullptr);
        // The controllers go while the preferences and the database are still there.
        ControllerRegistry::instance().clear();
        MainController::setCachedPrefs(nullptr);
        removeLibraryDatabase();
    }

    // The stored row of a key, empty when there is none.
    static QVariantMap stored(const QString& key)
    {
        // Asks the database directly, past the service, so a change that was made in memory alone
        // is noticed.
        const SqlRows rows = runTask(DatabaseControllerStreamLibraryOperations::queryStreamBookByUniqueId(key));
        return rows.isEmpty() ? QVariantMap() : rows.front();
    }

    // The keys of the top level in menu order; the children of an entry are not included.
    static QStringList keys(const QList<BookMenuEntry>& entries)
    {
        QStringList list;
        for (const BookMenuEntry& e : entries) {
            list.append(e.key);
        }
        return list;
    }

    // Holds the preferences file and, in the cover test, the documents folder; both vanish with
    // the fixture.
    QTemporaryDir dir;
    MainController* main = nullptr;
    QStringList toasts;
};

// Timers the test fires by hand.
struct ManualTimers {
    // One slot for each timer started. Slots are emptied but never erased, so the index a cancel
    // function keeps stays right.
    std::vector<std::function<void()>> pending;
    // The returned function captures this object, so the timers have to outlive the guard that
    // uses them; the tests declare them first.
    StreamActionGuard::DelayStarter starter()
    {
        return [this](std::chrono::milliseconds wait, std::function<void()> fire) {
            // Checks the guard's delay whenever a timer is started.
            EXPECT_EQ(wait, std::chrono::milliseconds(300));
            pending.push_back(std::move(fire));
            const size_t index = pending.size() - 1;
            // Cancelling empties the slot, which fireAll then skips. Cancelling after the timer
            // has fired does no harm.
            return std::function<void()>([this, index]() { pending[index] = nullptr; });
        };
    }
    // Fires what is still pending, in the order it was started. A callback must not start a new
    // timer, because push_back could move the vector under the loop.
    void fireAll()
    {
        for (auto& fire : pending) {
            // The slot is emptied before the call, so a timer fires at most once even if fireAll
            // is called again.
            if (auto f = std::exchange(fire, nullptr)) {
                f();
            }
        }
    }
};


// A mount whose store fails while `failing` is set.
// What went wrong in the real writes is kept for the failure messages.
class FlakyStreamLibrary : public StreamLibraryService {
public:
    // Affects updateStreamBook alone; ensureStreamBookInDatabase goes on working.
    bool failing = false;
    QStringList realFailures;
    // Passes the call on and notes what went wrong. The exception is thrown again, so callers see
    // the same behaviour as with the plain service.
    QCoro::Task<std::optional<StreamBook>> ensureStreamBookInDatabase(QString key) override
    {
        std::optional<StreamBook> found;
        try {
            found = co_await StreamLibraryService::ensureStreamBookInDatabase(key);
        } catch (const std::exception& error) {
            realFailures.append(QStringLiteral("ensure: ") + QString::fromUtf8(error.what()));
            throw;
        }
        // A book that comes back without a database id counts as not stored, although nothing was
        // thrown.
        if (!found || !found->streamBookId) {
            realFailures.append(QStringLiteral("ensure: no stored row for ") + key);
        }
        co_return found;
    }
    QCoro::Task<> updateStreamBook(qint64 id, QVariantMap fields) override
    {
        // Fails before the base class is reached, so neither the service's row nor the database
        // changes. It is not added to realFailures, which is kept for failures nobody asked for.
        if (failing) {
            throw std::runtime_error("database is locked");
        }
        try {
            co_await StreamLibraryService::updateStreamBook(id, fields);
        } catch (const std::exception& error) {
            realFailures.append(QStringLiteral("update: ") + QString::fromUtf8(error.what()));
            throw;
        }
    }
};

// Both editors go through the same steps: open, change a value, fail to save, and save again. The
// sheet has to survive the failure and close after the success.
TEST_F(StreamLibraryMenusTest, RemoteEditorsCloseOnlyOnceTheRowStoredTheirValues)
{
    QWidget page;
    page.resize(800, 600);
    page.show();
    FlakyStreamLibrary service;
    StreamBook shown;
    shown.uniqueId = "u1";
    shown.streamBookId = 3;
    shown.name = "Old";
    shown.author = "Someone";
    service.putRow(shown);
    // Waits until the sheet over the page holds a widget of type T. The unused pointer parameter
    // is there to let the call choose T. The result is null when the wait runs out, so callers
    // assert on it.
    const auto content = [&page]<typename T>(T*) {
        T* found = nullptr;
        EXPECT_TRUE(processEventsUntil([&] {
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&page);
            return (found = sheet ? sheet->findChild<T*>() : nullptr) != nullptr;
        }));
        return found;
    };

    // The task starts at once and opens the sheet, but it ends only when the sheet is shut. It is
    // therefore kept and awaited at the end.
    QCoro::Task<> editing = MountedBookMenu::editInformation(&page, service, "u1", shown);
    EditBookInfoPage* editor = content(static_cast<EditBookInfoPage*>(nullptr));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->findChild<QLineEdit*>("editBookName")->text(), "Old");
    editor->findChild<QLineEdit*>("editBookName")->setText("New");
    editor->findChild<QPlainTextEdit*>("editBookDescribe")->setPlainText("About it");
    // From here updates throw, until the flag is cleared for the second try.
    service.failing = true;
    // The editor's save ends normally even though the update failed; the failure shows as a toast.
    runTask(editor->save());
    EXPECT_EQ(toasts, QStringList{"Save Fail"});
    ASSERT_NE(DefaultModalBottomSheet::openOver(&page), nullptr) << "a failed save keeps the sheet";
    EXPECT_EQ(editor->findChild<QLineEdit*>("editBookName")->text(), "New") << "with the typed values";
    // The failed save must not leave the typed name in the service's row.
    EXPECT_EQ(service.row("u1")->name, "Old");
    service.failing = false;
    runTask(editor->save());
    // Awaited only once the sheet is shut: a save that failed after all leaves it open,
    // and the editor would be awaited for ever.
    ASSERT_EQ(DefaultModalBottomSheet::openOver(&page), nullptr)
        << toasts.join(u',').toStdString() << "; " << service.realFailures.join(u',').toStdString();
    runTask(std::move(editing));
    EXPECT_EQ(service.row("u1")->name, "New");
    EXPECT_EQ(service.row("u1")->describe, "About it");
    // A field that was not edited keeps its value.
    EXPECT_EQ(service.row("u1")->author, "Someone");
    EXPECT_EQ(stored("u1").value("name"), "New") << "the row itself holds the edit";
    EXPECT_EQ(stored("u1").value("metadata_locked"), 1) << "a hand edit locks the row against fetched metadata";

    // Takes the row as it is now, because `shown` still holds the values from before the edit.
    QCoro::Task<> rating = MountedBookMenu::rate(&page, service, "u1", *service.row("u1"));
    BookRatingEditor* stars = content(static_cast<BookRatingEditor*>(nullptr));
    ASSERT_NE(stars, nullptr);
    stars->setStars(3.5);
    service.failing = true;
    // Unlike the editor's save, this one lets the failure out to its caller, so it is checked by
    // the exception's text.
    EXPECT_FALSE(failureOf(stars->save()).isEmpty());
    EXPECT_FALSE(stars->isSaving()) << "usable for another try";
    service.failing = false;
    runTask(stars->save());
    ASSERT_EQ(DefaultModalBottomSheet::openOver(&page), nullptr)
        << toasts.join(u',').toStdString() << "; " << service.realFailures.join(u',').toStdString();
    runTask(std::move(rating));
    // The value is checked twice, in the service's row and in the database.
    EXPECT_DOUBLE_EQ(service.row("u1")->rating, 3.5);
    EXPECT_DOUBLE_EQ(stored("u1").value("rating").toDouble(), 3.5);
}


// Follows a custom cover through a broken image, a first picture, a second one over it and the way
// back to the book's own cover.
TEST_F(StreamLibraryMenusTest, AMountedBooksCustomCoverIsStoredAndClearedWithTheStreamLibrary)
{
    StreamLibraryService service;
    const QString documents = dir.filePath("documents");
    StreamBook book;
    book.uniqueId = StreamBook::generateUniqueId("https://dav.example", "/books/a.epub", "reader");
    // The cover changer opens once the book has its stored row.
    book.streamBookId = runTask(DatabaseControllerStreamLibraryOperations::insertStreamBook(book.toMap()));
    service.putRow(book);
    // The path depends on the documents folder and the book's key, so it is known before a cover
    // has been stored. The result is optional because not every key gives a path.
    const QString custom = *StreamLibraryService::mountedCoverPath(documents, book.uniqueId);
    const QString mountsOwn = fixturePath("covers/ratio_0_5.jpg");

    ChangeBookCoverPage page(book, mountsOwn, documents, &service);
    EXPECT_FALSE(page.isRestorable()) << "the cover of the book's file";
    EXPECT_EQ(page.coverPath(), mountsOwn);
    // The broken image comes first, while there is no custom cover yet, so its failure has to
    // leave the page unable to restore anything.
    const struct {
        const char* name;
        QString image;
        bool stored;
    } picks[] = {
        {"broken image", fixturePath("library_sheets/broken.png"), false},
        {"first", fixturePath("pdf_images/page1.jpg"), true},
        {"second", fixturePath("covers/ratio_0_5.jpg"), true},
    };
    // The hash of the last cover stored, empty until a pick has succeeded.
    QString firstHash;
    for (const auto& pick : picks) {
        SCOPED_TRACE(pick.name);
        EXPECT_EQ(runTask(page.applyImage(pick.image)), pick.stored);
        EXPECT_EQ(page.errorText().isEmpty(), pick.stored);
        // The broken image gives false or false, so nothing can be restored; both later picks give
        // true. The second half covers a pick that fails after an earlier one was stored.
        EXPECT_EQ(page.isRestorable(), pick.stored || !firstHash.isEmpty());
        EXPECT_FALSE(page.isBusy());
        if (pick.stored) {
            // Both pictures end up at the same path, so the path does not tell them apart; the
            // hash does.
            EXPECT_EQ(page.coverPath(), custom);
            EXPECT_FALSE(QImage(custom).isNull()) << "a decodable JPEG";
            // The first picture is compared with the empty hash and the second with the first
            // one's, so replacing a cover must change the hash.
            EXPECT_NE(service.customCoverHash(book.uniqueId), firstHash);
            firstHash = service.customCoverHash(book.uniqueId);
        }
    }
    // Restoring has to undo all three traces of the custom cover: the file, the stored hash and
    // the path the page shows.
    EXPECT_TRUE(runTask(page.restoreCover()));
    EXPECT_FALSE(QFileInfo::exists(custom));
    EXPECT_FALSE(page.isRestorable());
    EXPECT_TRUE(service.customCoverHash(book.uniqueId).isEmpty());
    EXPECT_EQ(page.coverPath(), mountsOwn) << "the file's own cover again";

    // A key that cannot name a file is refused before anything is written.
    StreamBook odd = book;
    // Used as a file name, this key would lead two folders up, so the cover would land outside the
    // folder meant for covers.
    odd.uniqueId = "../../escape";
    ChangeBookCoverPage refused(odd, std::nullopt, documents, &service);
    EXPECT_FALSE(runTask(refused.applyImage(fixturePath("pdf_images/page1.jpg"))));
    EXPECT_FALSE(refused.errorText().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(documents + "/escape.jpg"));
}

} // namespace

// The menus are built from flags alone, so no service or page is needed. The keys are compared as
// whole lists, which makes the order part of the rule.
TEST_F(StreamLibraryMenusTest, TileMenusFollowTheMountAndTheListing)
{
    using Flags = MountedBookMenu::Flags;
    // `folder` picks the builder, and flags a case does not name keep their defaults. Reading
    // lists are offered by default, which is why the book server case has to switch them off.
    struct Case {
        const char* name;
        bool folder;
        Flags flags;
        QStringList expected;
    };
    // In these cases "delete" follows canDeleteMountedFiles, "viewDetails" follows directRead and
    // "bookRating" follows enableBookRating, while libraryOnly removes "refetchInfo". A comic
    // folder gets entries much like a book's, but no read marks.
    const Case cases[] = {
        {"book in a folder tree", false, {},
         {"addToReadingList", "refetchInfo", "editCover", "markRead", "markUnread"}},
        {"flat book with a row", false,
         {.flatMode = true, .allowBookSelection = true, .enableBookRating = true, .directRead = true,
          .fileSystemMount = true, .insideSubFolder = true, .canDeleteMountedFiles = true, .rowHasId = true},
         {"addTo", "bookRating", "select", "viewDetails", "editInformation", "refetchInfo", "editCover", "markRead",
          "markUnread", "setCover", "delete"}},
        {"book on a book server", false, {.readingListsOffered = false},
         {"refetchInfo", "editCover", "markRead", "markUnread"}},
        {"library-only book", false, {.directRead = true, .canDeleteMountedFiles = true, .libraryOnly = true},
         {"addToReadingList", "viewDetails", "editCover", "delete"}},
        {"plain folder", true, {.canDeleteMountedFiles = true}, {"refetchInfo", "removeOnlyHere", "delete"}},
        {"plain folder, nothing to delete with", true, {}, {"refetchInfo", "removeOnlyHere"}},
        {"library-only plain folder", true, {.libraryOnly = true}, {}},
        {"comic folder", true,
         {.enableBookRating = true, .directRead = true, .fileSystemMount = true, .canDeleteMountedFiles = true,
          .comicFolder = true},
         {"addToReadingList", "bookRating", "viewDetails", "editInformation", "refetchInfo", "editCover", "delete"}},
        {"library-only comic folder", true, {.libraryOnly = true, .comicFolder = true},
         {"addToReadingList", "editCover"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<BookMenuEntry> entries = c.folder ? MountedBookMenu::folderEntries(c.flags, {})
                                                      : MountedBookMenu::bookEntries(c.flags, {});
        EXPECT_EQ(keys(entries), c.expected);
    }
    EXPECT_EQ(keys(MountedBookMenu::seriesEntries({})), QStringList({"refetchInfo"}));
    const QList<BookMenuEntry> flat = MountedBookMenu::bookEntries({.flatMode = true, .rowHasId = true}, {});
    // In a flat library the first entry is "addTo", which gathers the three targets as children
    // instead of offering the reading list directly.
    EXPECT_EQ(keys(flat[0].children), QStringList({"addToTags", "addToSeries", "addToReadingList"}));
    // Index 3 is "markRead", as in the first case above; its label comes from the English strings
    // loaded in SetUp.
    EXPECT_EQ(MountedBookMenu::bookEntries({}, {})[3].label, "Marked as Read");
}

// Covers three kinds of key: a book finished earlier, a listed book without a database row, and a
// key that belongs to no book.
TEST_F(StreamLibraryMenusTest, MarkingMakesTheRowFirstAndKeepsAFinishedDate)
{
    StreamLibraryService service;
    StreamBook finished;
    finished.uniqueId = "done";
    finished.streamBookId = 7;
    // An old date, so that a new one written over it would be noticed.
    finished.finishedDate = "2020-01-02T03:04:05.000";
    service.putRow(finished);
    // A listed book the library has no row of yet.
    StreamBook fresh;
    // Has no streamBookId; its mount, name and path are what a new row can be made from.
    fresh.uniqueId = "fresh";
    fresh.mountId = 2;
    fresh.name = "Fresh";
    fresh.remotePath = "/fresh.epub";
    service.putRow(fresh);

    runTask(MountedBookMenu::markRead(service, "fresh"));
    ASSERT_TRUE(service.row("fresh").has_value());
    EXPECT_EQ(service.row("fresh")->readStatus, "read");
    // The date is the time of the call, so the test checks that it parses and not its value.
    EXPECT_TRUE(QDateTime::fromString(service.row("fresh")->finishedDate, Qt::ISODateWithMs).isValid());
    EXPECT_EQ(stored("fresh").value("readStatus"), "read");
    EXPECT_EQ(stored("fresh").value("mount_id"), 2);
    // The id the database gave the new row has to reach the service's copy, or later updates would
    // have no row to aim at.
    EXPECT_EQ(service.row("fresh")->streamBookId, stored("fresh").value("stream_book_id").toLongLong());

    // Marking a finished book again keeps its first date; marking it unread empties the date but
    // keeps the row.
    runTask(MountedBookMenu::markRead(service, "done"));
    EXPECT_EQ(service.row("done")->finishedDate, "2020-01-02T03:04:05.000");
    runTask(MountedBookMenu::markUnread(service, "done"));
    EXPECT_EQ(service.row("done")->readStatus, "unread");
    EXPECT_EQ(service.row("done")->finishedDate, "");
    EXPECT_EQ(stored("done").value("readStatus"), "unread");

    // A key that names no listed book cannot get a row.
    runTask(MountedBookMenu::markRead(service, "broken"));
    // The action ends without throwing and reports by toast. Comparing the whole list also shows
    // that the earlier marks produced none.
    EXPECT_EQ(toasts, QStringList({"Save Fail"}));
    EXPECT_FALSE(service.row("broken").has_value());
    EXPECT_TRUE(stored("broken").isEmpty());
}

// The guard lets one key be active at a time and shows the loading overlay once its delay has
// passed. The timers are fired by hand, so no real time goes by.
TEST_F(StreamLibraryMenusTest, OneActionAtATimeAndTheOverlayOnlyAfterThreeHundredMilliseconds)
{
    ManualTimers timers;
    StreamActionGuard guard(main, timers.starter());
    EXPECT_TRUE(guard.begin("stream_recent_a", QString("a.epub")));
    // Refused while the first key is active, and its file name must not replace the first one's.
    EXPECT_FALSE(guard.begin("stream_recent_b", QString("b.epub")));
    EXPECT_EQ(guard.activeKey(), "stream_recent_a");
    // Another key ends nothing.
    guard.end("stream_recent_b");
    EXPECT_EQ(guard.activeKey(), "stream_recent_a");
    // Stands for the 300 milliseconds running out while the action is still going.
    timers.fireAll();
    EXPECT_TRUE(guard.loadingShown());
    EXPECT_TRUE(main->isLoading());
    EXPECT_EQ(main->loadingFileName(), "a.epub");
    // Ending the active key takes the overlay down and frees the guard for the next action.
    guard.end("stream_recent_a");
    EXPECT_FALSE(main->isLoading());
    EXPECT_FALSE(guard.activeKey().has_value());

    // Ending within the delay never shows the overlay.
    EXPECT_TRUE(guard.begin("quick", std::nullopt));
    // Ends before the delay has run out, which cancels the timer: its slot is empty and the
    // fireAll that follows has nothing to call.
    guard.end("quick");
    timers.fireAll();
    EXPECT_FALSE(main->isLoading());

    // A throwing action still ends its key.
    EXPECT_THROW(runTask(guard.run("fails", std::nullopt, []() -> QCoro::Task<> {
                     throw std::runtime_error("remote refused");
                     // Never reached, but it makes the lambda a coroutine. Without it the
                     // exception would leave the call itself, before there was a task to await.
                     co_return;
                 })),
                 std::runtime_error);
    EXPECT_FALSE(guard.activeKey().has_value());
}

// Asks three times about the same book: refused, confirmed, and confirmed again when it is already
// gone.
TEST_F(StreamLibraryMenusTest, DeletingAsksAndReportsARemoteFileThatStays)
{
    QWidget page;
    page.resize(600, 400);
    page.show();
    ManualTimers timers;
    StreamActionGuard guard(main, timers.starter());
    StreamLibraryService service;
    StreamBook book;
    book.uniqueId = "k1";
    book.name = "one";
    book.remotePath = "/books/one.epub";
    service.putRow(book);
    // Puts the row into the database first; otherwise the later check that it is gone would prove
    // nothing.
    ASSERT_TRUE(runTask(service.ensureStreamBookInDatabase("k1")).has_value());
    // Starts the deletion, clicks one of the dialog's two buttons and then awaits the task, since
    // it cannot end while the question is open. Button 0 confirms and button 1 cancels.
    auto answer = [&page](const MountedEntry& entry, StreamLibraryService& s, StreamActionGuard& g, bool confirm) {
        // The row is looked up anew for each question, so the third one is asked without a stored
        // row.
        QCoro::Task<> task = MountedBookMenu::confirmDelete(&page, s, g, entry, s.row(entry.uniqueId));
        DesktopDialog* dialog = DesktopDialog::topmostOver(&page);
        // The dialog is already open when the call returns, so there is no need to wait for it.
        ASSERT_NE(dialog, nullptr);
        QTest::mouseClick(dialog->actions().at(confirm ? 0 : 1), Qt::LeftButton);
        runTask(std::move(task));
    };
    const MountedEntry entry{"k1", "one.epub", "/books/one.epub", false};
    answer(entry, service, guard, false);
    // Cancelling leaves the book as it was.
    EXPECT_TRUE(service.row("k1").has_value());
    answer(entry, service, guard, true);
    EXPECT_FALSE(service.row("k1").has_value());
    EXPECT_TRUE(stored("k1").isEmpty()) << "the row goes with the file";
    // A successful deletion is silent.
    EXPECT_TRUE(toasts.isEmpty());
    // Already gone from the mount's listing: not deleted, so "Failure".
    answer(entry, service, guard, true);
    EXPECT_EQ(toasts, QStringList({"Failure"}));
    // The failed deletion gave its key back too, so the guard does not block the next action.
    EXPECT_FALSE(guard.activeKey().has_value());
}
