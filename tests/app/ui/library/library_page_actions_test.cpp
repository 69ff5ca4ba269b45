#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/service/import_log_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/ui/library/book_import_sheet.h"
#include "app/ui/library/book_menu.h"
#include "app/ui/library/desktop_book_import_content.h"
#include "app/ui/library/continue_recent_book.h"
#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/desktop_recent_read_card.h"
#include "app/ui/library/library_book_actions.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/ui/library/local_library_view.h"
#include "app/ui/library/recent_read_book.h"
#include "app/generated/l10n.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/setting_pages/import_log_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_page/home_layout_editor_page.h"
#include "platform/async_timers.h"
#include "platform/diagnostics.h"
#include "platform/preferences_store.h"
#include "platform/page_navigator.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include "app/user_widget/more_menu_widget.h"

#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>

namespace {

// Answers the sheets as the test says and records what was asked.
class ScriptedSheets : public LibraryPageSheets {
public:
    std::optional<SelectedSeriesResult> series;
    std::optional<SelectedTagsResult> tags;
    bool pickAnswer = true;
    QList<QList<qint64>> picked;
    QStringList shared;

    QCoro::Task<std::optional<SelectedSeriesResult>> joinSeries(QPointer<QWidget>, QPointer<BookRoomPageController>, bool,
                                                                std::optional<qint64>) override
    {
        std::optional<SelectedSeriesResult> answer = series;
        co_return answer;
    }
    QCoro::Task<std::optional<SelectedTagsResult>> joinTags(QPointer<QWidget>, QPointer<TagBookPageController>,
                                                            QSet<qint64>) override
    {
        std::optional<SelectedTagsResult> answer = tags;
        co_return answer;
    }
    QCoro::Task<bool> pickReadingList(QPointer<QWidget>, ReadingListScope, QList<qint64> ids) override
    {
        picked.append(ids);
        const bool answer = pickAnswer;
        co_return answer;
    }
    bool shareFile(QPointer<QWidget>, QString path, std::optional<QRect>) override
    {
        shared.append(path);
        return true;
    }
};

// A library whose file picker answers the files the test names.
class PickingLibrary : public BookRoomPageController {
public:
    QStringList picks;

protected:
    QCoro::Task<QStringList> pickImportFiles(bool) override
    {
        QStringList answer = picks;
        co_return answer;
    }
};

class LibraryPageActionsTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The dialogs read their texts from the loaded table.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        auto owned = std::make_unique<ScriptedSheets>();
        sheets = owned.get();
        LibraryPageSheets::setInstance(std::move(owned));
        setDiagnosticsSink([this](const QString& line) {
            const QString prefix = QStringLiteral("[toast] No main page for the toast: ");
            if (line.startsWith(prefix)) {
                toasts.append(line.mid(prefix.size()));
            }
        });
        page = std::make_unique<QWidget>();
        page->resize(800, 600);
        page->show();
    }
    void TearDown() override
    {
        page.reset();
        setDiagnosticsSink(nullptr);
        LibraryPageSheets::setInstance(nullptr);
        QDir(LibraryBookActions::shareFolder()).removeRecursively();
        LibraryTest::TearDown();
    }

    Book book(qint64 id) { return Book::fromMap(rows("SELECT * FROM Books WHERE book_id = ?", {id}).front()); }
    QPointer<BookRoomPageController> lib() { return QPointer<BookRoomPageController>(&library()); }

    // Starts `task`, answers the dialog it opens, and waits for the task.
    void answerDialog(QCoro::Task<> task, bool confirm, const QString& expectedText)
    {
        bool done = false;
        auto run = [](QCoro::Task<> t, bool* flag) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                *flag = true;
                throw;
            }
            *flag = true;
        };
        auto whole = run(std::move(task), &done);
        processEventsUntil([&] { return DesktopDialog::topmostOver(page.get()) || done; });
        DesktopDialog* dialog = DesktopDialog::topmostOver(page.get());
        if (!dialog) {
            // Ended without asking: let its error show.
            runTask(std::move(whole));
        }
        ASSERT_NE(dialog, nullptr);
        const auto* label = dialog->findChild<QLabel*>(QStringLiteral("dialogContent"));
        ASSERT_NE(label, nullptr);
        QTextDocument document;
        document.setHtml(label->text());
        EXPECT_EQ(document.toPlainText(), expectedText);
        QTest::mouseClick(dialog->actions().at(confirm ? 0 : 1), Qt::LeftButton);
        runTask(std::move(whole));
    }

    static void waitUntil(const std::function<bool()>& condition)
    {
        ASSERT_TRUE(processEventsUntil(condition));
    }

    static QStringList keys(const QList<BookMenuEntry>& entries)
    {
        QStringList list;
        for (const BookMenuEntry& e : entries) {
            list.append(e.key);
        }
        return list;
    }

    ScriptedSheets* sheets = nullptr;
    std::unique_ptr<QWidget> page;
    QStringList toasts;
};

} // namespace

TEST_F(LibraryPageActionsTest, BookMenuEntriesFollowTheBookAndTheSettings)
{
    using Flags = BookMenu::Flags;
    struct Case {
        const char* name;
        const char* syncStatus;
        Flags flags;
        QStringList expected;
    };
    const QStringList always = {"addTo", "editInformation", "markRead", "markUnread", "editCover"};
    const Case cases[] = {
        {"defaults", "local", {}, always + QStringList{"shareFile", "delete"}},
        {"single tap reads", "local", {.singleClickDirectRead = true},
         QStringList{"viewDetails"} + always + QStringList{"shareFile", "delete"}},
        {"remote with sync on", "remote", {.singleClickDirectRead = true, .syncState = true},
         always + QStringList{"delete"}},
        {"both with sync on", "both", {.syncState = true, .privacyEnabled = true},
         always + QStringList{"shareFile", "deleteLocalFile", "private", "delete"}},
        {"both with sync off", "both", {}, always + QStringList{"shareFile", "delete"}},
        {"rating and selection", "local", {.enableBookRating = true, .allowBookSelection = true},
         QStringList{"addTo", "bookRating", "select", "editInformation", "markRead", "markUnread", "editCover",
                     "shareFile", "delete"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Book b;
        b.bookId = 1;
        b.syncStatus = c.syncStatus;
        EXPECT_EQ(keys(BookMenu::entries(page.get(), lib(), b, c.flags, {})), c.expected);
    }
    Book b;
    const QList<BookMenuEntry> outside = BookMenu::entries(page.get(), lib(), b, {.privacyEnabled = true}, {});
    const QList<BookMenuEntry> inside =
        BookMenu::entries(page.get(), lib(), b, {.privacyEnabled = true, .privacyMode = true}, {});
    EXPECT_EQ(outside[outside.size() - 2].label, "Set as Private");
    EXPECT_EQ(outside[outside.size() - 2].icon, "🔒");
    EXPECT_EQ(inside[inside.size() - 2].label, "Remove from Private");
    EXPECT_EQ(outside[2].label, "Marked as Read");
    EXPECT_TRUE(outside.last().destructive);
    EXPECT_EQ(keys(outside[0].children), QStringList({"addToTags", "addToSeries", "addToReadingList"}));
    EXPECT_EQ(outside[0].children[0].label, "Tags");

    // The long-press menu keeps the order, with the sub-entries as a submenu and the
    // destructive entry in the given colour.
    const QList<LongPressMenuItem> items = BookMenu::longPressItems(outside, Qt::red);
    QStringList names;
    for (const LongPressMenuItem& item : items) {
        names.append(item.key);
    }
    EXPECT_EQ(names, keys(outside));
    ASSERT_TRUE(items[0].isSubmenu());
    EXPECT_EQ(items[0].children.size(), 3);
    EXPECT_EQ(items.last().labelColor, QColor(Qt::red));
    EXPECT_FALSE(items[1].labelColor.has_value());
}

TEST_F(LibraryPageActionsTest, MarkingReadKeepsAFinishedDateAndUnreadClearsIt)
{
    const qint64 fresh = addBook({{"readStatus", "unread"}, {"finishedDate", ""}});
    const qint64 finished = addBook({{"readStatus", "unread"}, {"finishedDate", "2020-01-02T03:04:05"}});
    runTask(LibraryBookActions::markRead(lib(), book(fresh)));
    runTask(LibraryBookActions::markRead(lib(), book(finished)));
    EXPECT_EQ(book(fresh).readStatus, "read");
    EXPECT_TRUE(QDateTime::fromString(book(fresh).finishedDate, Qt::ISODate).isValid());
    EXPECT_EQ(book(finished).finishedDate, "2020-01-02T03:04:05");

    runTask(LibraryBookActions::markUnread(lib(), book(finished)));
    EXPECT_EQ(book(finished).readStatus, "unread");
    EXPECT_EQ(book(finished).finishedDate, "");
}

TEST_F(LibraryPageActionsTest, SharingCopiesUnderASafeNameAndStartsFromAnEmptyFolder)
{
    const qint64 novel = addBook({{"name", "a/b:c"}, {"type", "epub"}});
    const qint64 comic = addBook({{"name", "x|y"}, {"type", "Comic"}});
    const qint64 missing = addBook({{"name", "gone"}, {"type", "pdf"}});
    QFile file(documents() + QStringLiteral("/book/%1.epub").arg(novel));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("epub bytes");
    file.close();
    const QString comicDir = documents() + QStringLiteral("/book/%1").arg(comic);
    QDir().mkpath(comicDir);
    QFile page1(comicDir + "/001.jpg");
    ASSERT_TRUE(page1.open(QIODevice::WriteOnly));
    page1.write("jpeg");
    page1.close();

    runTask(LibraryBookActions::shareBookFile(page.get(), book(novel), documents()));
    const QString folder = LibraryBookActions::shareFolder();
    ASSERT_EQ(sheets->shared, QStringList({folder + "/a_b_c.epub"}));
    QFile copied(sheets->shared[0]);
    ASSERT_TRUE(copied.open(QIODevice::ReadOnly));
    EXPECT_EQ(copied.readAll(), "epub bytes");
    EXPECT_FALSE(main().isLoading());

    runTask(LibraryBookActions::shareBookFile(page.get(), book(comic), documents()));
    ASSERT_EQ(sheets->shared.size(), 2);
    EXPECT_EQ(sheets->shared[1], folder + "/x_y.zip");
    // The earlier share's file is gone.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"x_y.zip"}));

    runTask(LibraryBookActions::shareBookFile(page.get(), book(missing), documents()));
    EXPECT_EQ(sheets->shared.size(), 2);
    EXPECT_EQ(toasts, QStringList({"Share failed"}));
    EXPECT_FALSE(main().isLoading());
    EXPECT_EQ(LibraryBookActions::shareName(R"(\/:*?"<>|)"), "_________");

    // A stored type that names a path outside the books is no file to share.
    const qint64 odd = addBook({{"name", "odd"}, {"type", "x/../../escape"}});
    QDir().mkpath(documents() + QStringLiteral("/book/%1.x").arg(odd));
    QFile outside(documents() + "/escape");
    ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    outside.close();
    runTask(LibraryBookActions::shareBookFile(page.get(), book(odd), documents()));
    EXPECT_EQ(sheets->shared.size(), 2);
    EXPECT_EQ(toasts, QStringList({"Share failed", "Share failed"}));
}

TEST_F(LibraryPageActionsTest, SeriesFromTheMenuAndFromTheSelection)
{
    const qint64 first = addBook({{"name", "One"}});
    const qint64 second = addBook({{"name", "Two"}});
    const qint64 existing = addSeries("Existing");
    library().isSelectMode = true;
    library().selectedBooks = {book(first)};

    // A new series whose name exists already changes nothing.
    sheets->series = SelectedSeriesResult{std::nullopt, "Existing", true, std::nullopt, {}};
    runTask(LibraryBookActions::addBookToSeries(page.get(), lib(), QList<qint64>{second}, false));
    EXPECT_EQ(toasts, QStringList({"Duplicate Series Name"}));
    EXPECT_NE(book(second).seriesId, QString::number(existing));

    // One book into an existing series: asked first, selection left alone.
    sheets->series = SelectedSeriesResult{existing, "Existing", false, std::nullopt, {}};
    answerDialog(LibraryBookActions::addBookToSeries(page.get(), lib(), QList<qint64>{second}, false), true,
                 "Add these books to the series?");
    EXPECT_EQ(book(second).seriesId, QString::number(existing));
    EXPECT_EQ(toasts.last(), "Added Success");
    EXPECT_TRUE(library().isSelectMode);

    // From the selection, a new series ends selection mode.
    sheets->series = SelectedSeriesResult{std::nullopt, "Fresh", true, std::nullopt, {}};
    runTask(LibraryBookActions::addBookToSeries(page.get(), lib()));
    EXPECT_EQ(toasts.last(), "Creation Successful");
    EXPECT_FALSE(library().isSelectMode);
    EXPECT_NE(book(first).seriesId, "");
}

TEST_F(LibraryPageActionsTest, SelectionActionsActOnceOnEachBook)
{
    const qint64 a = addBook({{"name", "A"}});
    const qint64 b = addBook({{"name", "B"}});
    library();
    BookMenu::Flags flags;
    QList<BookMenuEntry> items = BookMenu::selectionEntries(page.get(), lib(), flags);
    EXPECT_EQ(keys(items), QStringList({"selectionReadingList", "selectionSeries", "selectionTag", "selectionDelete"}));
    for (const BookMenuEntry& e : items) {
        EXPECT_FALSE(e.enabled) << e.key.toStdString();
    }
    library().isSelectMode = true;
    library().selectedBooks = {book(a), book(b), book(a)};
    flags.privacyEnabled = true;
    items = BookMenu::selectionEntries(page.get(), lib(), flags);
    EXPECT_EQ(items.last().label, "Set as Private");
    EXPECT_TRUE(items.first().enabled);

    // No tag chosen: no dialog, selection mode stays.
    sheets->tags = SelectedTagsResult{};
    runTask(LibraryBookActions::addBookToTag(page.get(), lib(), {}));
    EXPECT_TRUE(library().isSelectMode);
    EXPECT_EQ(DesktopDialog::topmostOver(page.get()), nullptr);

    runTask(LibraryBookActions::addSelectedBooksToReadingList(page.get(), lib()));
    EXPECT_EQ(sheets->picked, QList<QList<qint64>>({{a, b}}));
    EXPECT_FALSE(library().isSelectMode);
    EXPECT_TRUE(library().selectedBooks.isEmpty());

    library().isSelectMode = true;
    library().selectedBooks = {book(a), book(a)};
    runTask(LibraryBookActions::setSelectedPrivate(lib()));
    EXPECT_TRUE(book(a).isPrivate);
    EXPECT_FALSE(book(b).isPrivate);
    EXPECT_EQ(toasts.last(), "Set as Private");

    // Deleting leaves selection mode but keeps the lists.
    library().isSelectMode = true;
    library().selectedBooks = {book(b), book(b)};
    answerDialog(LibraryBookActions::confirmDeleteSelected(page.get(), lib()), true,
                 "Do you want to delete these books?");
    EXPECT_TRUE(rows("SELECT * FROM Books WHERE book_id = ?", {b}).empty());
    EXPECT_FALSE(library().isSelectMode);
    EXPECT_EQ(library().selectedBooks.size(), 2);
}

TEST_F(LibraryPageActionsTest, AFailedDeleteFromAMenuShowsItsErrorAndKeepsTheBookWhole)
{
    struct Case {
        const char* name;
        bool selection;
    };
    const Case cases[] = {{"book menu", false}, {"selection menu", true}};
    const qint64 id = addBook({{"name", "Kept"}});
    const QString file = documents() + QStringLiteral("/book/%1.epub").arg(id);
    QFile(file).open(QIODevice::WriteOnly);
    // The database refuses the row delete, as a busy or broken one does.
    sql("CREATE TRIGGER refuse BEFORE DELETE ON Books BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
    library();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList logged;
        setDiagnosticsSink([&logged](const QString& line) { logged << line; });
        QList<BookMenuEntry> entries;
        if (c.selection) {
            library().isSelectMode = true;
            library().selectedBooks = {book(id)};
            entries = BookMenu::selectionEntries(page.get(), lib(), BookMenu::Flags{});
        } else {
            entries = BookMenu::entries(page.get(), lib(), book(id), BookMenu::Flags{}, nullptr);
        }
        const QString key = c.selection ? "selectionDelete" : "delete";
        auto entry = std::find_if(entries.begin(), entries.end(), [&key](const BookMenuEntry& e) { return e.key == key; });
        ASSERT_NE(entry, entries.end());
        entry->action();
        waitUntil([this]() { return DesktopDialog::topmostOver(page.get()) != nullptr; });
        QTest::mouseClick(DesktopDialog::topmostOver(page.get())->actions().at(0), Qt::LeftButton);
        waitUntil([&logged]() { return !logged.filter("error dialog").isEmpty(); });
        setDiagnosticsSink(nullptr);
        EXPECT_FALSE(logged.filter("database is locked").filter("error dialog").isEmpty()) << logged.join('\n').toStdString();
        EXPECT_EQ(rows("SELECT * FROM Books WHERE book_id = ?", {id}).size(), 1U);
        EXPECT_TRUE(QFileInfo::exists(file));
    }
}

TEST_F(LibraryPageActionsTest, TheImportSheetAddsToTheChosenSeriesAndTagsAndItsResultOpensTheLog)
{
    QFile::remove(ImportLogService::logFilePath());
    ImportLogService::instance().resetForTesting();
    const qint64 series = addSeries("Shelf");
    sql("INSERT INTO Tags (tag_id, tag_name) VALUES (9, 'Mine')");
    auto owned = std::make_unique<PickingLibrary>();
    owned->picks = {fixturePath("import/story.txt"), fixturePath("import/broken.epub")};
    PickingLibrary* picking = owned.get();
    ControllerRegistry::instance().put<BookRoomPageController>(std::move(owned));
    runAwait(picking->initialDataReady());
    main().setContext(page.get());
    sheets->series = SelectedSeriesResult{series, "Shelf", false, std::nullopt, QString()};
    sheets->tags = SelectedTagsResult{{9}, {"Mine"}};
    OpenedReaders readers;

    QCoro::Task<> sheet = BookImportSheet::showLocalImportTypeSheet(page.get(), LibraryParts{picking, {}});
    DesktopBookImportContent* content = nullptr;
    waitUntil([&]() {
        DefaultModalBottomSheet* open = DefaultModalBottomSheet::openOver(page.get());
        content = open ? open->findChild<DesktopBookImportContent*>() : nullptr;
        return content != nullptr;
    });
    auto value = [&content](const char* key) { return content->findChild<QLabel*>(QString::fromLatin1(key))->text(); };
    EXPECT_EQ(value("importSeriesValue"), "Not selected");
    content->findChild<QPushButton*>("importSeries")->click();
    waitUntil([&]() { return value("importSeriesValue") == "Shelf"; });
    content->findChild<QPushButton*>("importTags")->click();
    waitUntil([&]() { return value("importTagsValue") == "Mine"; });
    content->findChild<QPushButton*>("importNovelBook")->click();
    runTask(std::move(sheet));

    waitUntil([this]() { return DesktopDialog::topmostOver(page.get()) != nullptr; });
    DesktopDialog* result = DesktopDialog::topmostOver(page.get());
    QTextDocument text;
    text.setHtml(result->findChild<QLabel*>(QStringLiteral("dialogContent"))->text());
    EXPECT_EQ(text.toPlainText(), "Success1Books, Failure1Books");
    const SqlRows added = rows("SELECT book_id, seriesId FROM Books");
    ASSERT_EQ(added.size(), 1U);
    EXPECT_EQ(added[0]["seriesId"].toString(), QString::number(series));
    EXPECT_EQ(rows("SELECT * FROM Book_Tags WHERE tag_id = 9").size(), 1U);

    // The failure's reason is one click away.
    ASSERT_EQ(result->actions().size(), 2);
    EXPECT_EQ(result->actions().at(0)->text(), "Error Log");
    QTest::mouseClick(result->actions().at(0), Qt::LeftButton);
    EXPECT_EQ(readers.navigator.topRouteName(), "/import-log");
    auto* log = qobject_cast<ImportLogPage*>(readers.navigator.topPage());
    ASSERT_NE(log, nullptr);
    waitUntil([log]() { return log->isLoaded(); });
    ASSERT_EQ(log->entries().size(), 1);
    EXPECT_EQ(log->entries().front().fileName, "broken.epub");
    log->findChild<QToolButton*>("importLogBack")->click();
    EXPECT_EQ(readers.navigator.topRouteName(), "/");
}

TEST_F(LibraryPageActionsTest, RecentCardTexts)
{
    Book b;
    b.readPercent = 0;
    EXPECT_EQ(RecentReadBook::progressLabel(b), "Read 0 %");
    EXPECT_EQ(RecentReadBook::compactSubtitle(b), " · Read 0 %");
    b.readPercent = 42;
    b.author = "Ann";
    EXPECT_EQ(RecentReadBook::compactSubtitle(b), "Ann · Read 42 %");
    EXPECT_EQ(RecentReadBook::actionLabel(), "Continue Reading");
    struct Fade {
        double width;
        double solidEnd;
    };
    for (const Fade f : {Fade{120, 0.72}, Fade{150, 0.72}, Fade{177.5, 0.60}, Fade{205, 0.48}, Fade{260, 0.48}}) {
        SCOPED_TRACE(f.width);
        EXPECT_NEAR(DesktopRecentReadCard::coverFadeSolidEnd(f.width), f.solidEnd, 1e-9);
    }
    const QGradientStops stops = DesktopRecentReadCard::coverFadeStops(205);
    ASSERT_EQ(stops.size(), 4);
    EXPECT_NEAR(stops[2].first, 0.48 + 0.52 * 0.68, 1e-9);
    EXPECT_EQ(stops[2].second.alpha(), 0x29);
    EXPECT_EQ(stops[3].second.alpha(), 0);
}

TEST_F(LibraryPageActionsTest, RecentCardsLeadTheHomeAndContinueTheBook)
{
    addBook({{"name", "Never opened"}});
    const qint64 read = addBook({{"name", "Read lately"}, {"lastTime", "2024-5-1-10:0:0"}, {"readPercent", 30}});
    const qint64 remote = addBook({{"name", "Remote"}, {"lastTime", "2024-4-1-10:0:0"}, {"syncStatus", "remote"}});
    library();
    BookRoomPage home;
    home.resize(1000, 700);
    home.show();
    QApplication::processEvents();
    LocalLibraryView& view = *home.localView();
    ASSERT_EQ(view.pieces().first().key, "home-recent");
    auto cards = view.recentRow()->findChildren<RecentReadBook*>();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->book().bookId, read);
    EXPECT_TRUE(cards[0]->isCompact());

    // Growing to the large layout turns the strips into wide cards without a reload.
    QSignalSpy changed(&main(), &MainController::changed);
    main().switchToLarge();
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_EQ(view.recentRow()->findChildren<RecentReadBook*>(), cards);
    EXPECT_FALSE(cards[0]->isCompact());
    ASSERT_NE(cards[0]->desktopCard(), nullptr);
    EXPECT_EQ(cards[0]->desktopCard()->title(), "Read lately");
    // A reading that moved on shows at the next listing.
    sql("UPDATE Books SET readPercent = 75 WHERE book_id = ?", {read});
    runTask(library().getBookList());
    cards = view.recentRow()->findChildren<RecentReadBook*>();
    ASSERT_EQ(cards.size(), 2);
    EXPECT_EQ(cards[0]->book().readPercent, 75);

    // Continuing: details unless a single tap reads; forced, the reader route opens.
    OpenedReaders readers;
    setting("singleClickDirectRead", "true");
    runTask(continueRecentLocalBook(&home, book(remote), library()));
    EXPECT_EQ(readers.details, QList<qint64>({remote}));
    EXPECT_TRUE(readers.bookIds.isEmpty());

    runTask(continueRecentLocalBook(&home, book(read), library()));
    EXPECT_EQ(readers.bookIds, QList<qint64>({read}));
    EXPECT_EQ(readers.navigator.topRouteName(), "/reader");

    setting("singleClickDirectRead", "false");
    runTask(continueRecentLocalBook(&home, book(read), library(), true));
    EXPECT_EQ(readers.bookIds.size(), 2);
}

TEST_F(LibraryPageActionsTest, HomeSectionsFollowTheLayout)
{
    main().switchToLarge();
    const qint64 series = addSeries("Saga");
    addBook({{"name", "In saga"}, {"seriesId", QString::number(series)}});
    for (int i = 0; i < 6; ++i) {
        addBook({{"name", QStringLiteral("Loose %1").arg(i)}});
    }
    library();
    auto arranged = [](const LocalLibraryView& view) {
        QStringList list;
        for (const auto& p : view.pieces()) {
            list.append(p.key);
        }
        return list;
    };
    struct Case {
        const char* name;
        const char* layout;
        QStringList expected;
    };
    const Case cases[] = {
        {"defaults", "[]",
         {"home-recent", "home-series-header", "home-series", "home-books-header", "home-books",
          "home-randomRecommendations-header",
          "home-randomRecommendations", "home-recentlyAdded-header", "home-recentlyAdded", "edit-library-home", "bottom"}},
        {"books first, recently added hidden",
         R"([{"id":"books"},{"id":"randomRecommendations"},{"id":"recentlyAdded","visible":false},{"id":"series"}])",
         {"home-recent", "home-books-header", "home-books", "home-randomRecommendations-header",
          "home-randomRecommendations", "home-series-header", "home-series", "edit-library-home", "bottom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting("homeLibraryLayoutV1", c.layout);
        BookRoomPage home;
        home.resize(1000, 700);
        home.show();
        QApplication::processEvents();
        EXPECT_EQ(arranged(*home.localView()), c.expected);
    }
    // A one-section page of an empty list says so.
    runTask(library().deleteSeriesAndBooks(series));
    BookRoomPage seriesPage(HomeLibrarySection::series);
    seriesPage.resize(1000, 700);
    EXPECT_EQ(arranged(*seriesPage.localView()), QStringList({"empty", "bottom"}));
    EXPECT_EQ(seriesPage.localView()->piece("empty")->title, "No Books Available");
    EXPECT_EQ(seriesPage.localView()->piece("bottom")->height, 100);
}

TEST_F(LibraryPageActionsTest, HorizontalRowShowsArrowsOnlyWhereItCanScroll)
{
    QList<QWidget*> items;
    for (int i = 0; i < 10; ++i) {
        auto* item = new QWidget;
        item->setFixedSize(100, 50);
        items.append(item);
    }
    DesktopHorizontalList row(items, 60, 5, {});
    row.resize(400, 60);
    row.show();
    QApplication::processEvents();
    EXPECT_TRUE(row.hasOverflow());
    EXPECT_FALSE(row.canScrollBack());
    EXPECT_TRUE(row.canScrollForward());
    // Two quick presses count from where the first is going, never past the end.
    row.scrollByPage(true);
    EXPECT_EQ(row.pageTarget(true), std::min(2 * int(400 * 0.78), row.maxOffset()));
    row.scrollByPage(true);
    row.scrollByPage(true);
    waitUntil([&]() { return row.offset() == row.maxOffset(); });
    EXPECT_TRUE(row.canScrollBack());
    EXPECT_FALSE(row.canScrollForward());
    EXPECT_TRUE(row.findChild<QToolButton*>("desktop-horizontal-list-left")->isVisible());
    EXPECT_FALSE(row.findChild<QToolButton*>("desktop-horizontal-list-right")->isVisible());

    DesktopHorizontalList fits({new QWidget}, 60, 5, {});
    fits.resize(400, 60);
    fits.show();
    QApplication::processEvents();
    EXPECT_FALSE(fits.hasOverflow());
    EXPECT_FALSE(fits.findChild<QToolButton*>("desktop-horizontal-list-right")->isVisible());
}

TEST_F(LibraryPageActionsTest, EditingTheHomeStoresOnlyWhatIsSaved)
{
    for (int i = 0; i < 4; ++i) {
        addBook({{"name", QStringLiteral("Book %1").arg(i)}});
    }
    library();
    BookRoomPage home;
    home.resize(1000, 700);
    home.show();
    QApplication::processEvents();
    auto editorOf = [&home]() {
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&home);
        return sheet ? sheet->findChild<HomeLayoutEditorPage*>() : nullptr;
    };
    auto step = [](QWidget* card, const char* row, const char* button) {
        QWidget* r = card->findChild<QWidget*>(row);
        return r ? r->findChild<QToolButton*>(button) : nullptr;
    };

    // Cancelling after changes stores nothing.
    QCoro::Task<> first = BookRoomPage::editHome(&home);
    HomeLayoutEditorPage* editor = editorOf();
    ASSERT_NE(editor, nullptr);
    editor->moveSection(4, 0);
    editor->findChild<QPushButton*>("homeLayoutCancel")->click();
    runTask(std::move(first));
    EXPECT_FALSE(main().cachedPrefs().getString("homeLibraryLayoutV1").has_value());

    QCoro::Task<> second = BookRoomPage::editHome(&home);
    editor = editorOf();
    ASSERT_NE(editor, nullptr);
    // Books are the third entry: rows 2 with steppers both ways, no items row yet.
    QWidget* books = editor->card(2);
    EXPECT_EQ(books->objectName(), "home-section-books");
    EXPECT_EQ(books->findChild<QCheckBox*>("visible"), nullptr);
    EXPECT_EQ(books->findChild<QWidget*>("horizontalLimit"), nullptr);
    step(books, "rows", "minus")->click();
    books = editor->card(2);
    EXPECT_EQ(editor->sections()[2].rows, 1);
    EXPECT_FALSE(step(books, "rows", "minus")->isEnabled());
    ASSERT_NE(books->findChild<QWidget*>("horizontalLimit"), nullptr);
    // Hide the recently added books and put them first.
    editor->card(4)->findChild<QCheckBox*>("visible")->setChecked(false);
    QApplication::processEvents();
    editor->moveSection(4, 0);
    editor->findChild<QPushButton*>("homeLayoutSave")->click();
    runTask(std::move(second));
    QApplication::processEvents();

    const HomeLibraryLayout stored = HomeLibraryLayout::decode(main().cachedPrefs().getString("homeLibraryLayoutV1"));
    EXPECT_EQ(stored.sections()[0].section, HomeLibrarySection::recentlyAdded);
    EXPECT_FALSE(stored.settings(HomeLibrarySection::recentlyAdded).visible);
    EXPECT_EQ(stored.settings(HomeLibrarySection::books).rows, 1);
    EXPECT_EQ(home.homeLayout(), stored);
    EXPECT_EQ(home.localView()->piece("home-recentlyAdded"), nullptr);
}

TEST_F(LibraryPageActionsTest, LaunchReopensTheLastBookOnlyWhenTheSplashWaitsForIt)
{
    addBook({{"name", "Older"}, {"lastTime", "2024-4-1-10:0:0"}});
    const qint64 last = addBook({{"name", "Last"}, {"lastTime", "2024-5-1-10:0:0"}});
    library();
    OpenedReaders readers;
    const QList<qint64>& opened = readers.bookIds;
    auto settle = []() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents();
        }
    };

    // No splash waiting for a book: nothing reopens.
    auto before = std::make_unique<BookRoomPage>();
    settle();
    EXPECT_TRUE(opened.isEmpty());

    LaunchSplashCoordinator& splash = main().launchSplash();
    splash.start(delay(std::chrono::milliseconds(0)), true);
    splash.initializationFinished();
    settle();
    ASSERT_TRUE(splash.isRestoring());
    // A section page never claims the restore.
    auto sectionPage = std::make_unique<BookRoomPage>(HomeLibrarySection::books);
    settle();
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(sectionPage->findChild<QToolButton*>("librarySectionBack") != nullptr, true);

    // Forced: it opens even though a single tap shows the details.
    auto home = std::make_unique<BookRoomPage>();
    waitUntil([&]() { return !opened.isEmpty(); });
    EXPECT_EQ(opened, QList<qint64>({last}));
    EXPECT_EQ(readers.navigator.topRouteName(), "/reader");
    // The splash now waits only for the reader's first page.
    settle();
    EXPECT_TRUE(splash.isVisible());
    splash.readerReady();
    EXPECT_TRUE(splash.isFinished());
    // Built again, the page reopens nothing.
    auto again = std::make_unique<BookRoomPage>();
    settle();
    EXPECT_EQ(opened.size(), 1);
}

TEST_F(LibraryPageActionsTest, CommandBarFollowsFilterAndSelection)
{
    addBook({{"name", "A"}});
    library();
    BookRoomPage page(HomeLibrarySection::books);
    page.resize(900, 600);
    page.show();
    QApplication::processEvents();
    auto filterText = [&page]() {
        auto* more = page.findChild<MoreMenuWidget*>("libraryMore");
        for (const MoreMenuItem& item : more ? more->items() : QList<MoreMenuItem>()) {
            if (item.key == QLatin1String("libraryFilter")) {
                return item.icon + QLatin1Char(' ') + item.label;
            }
        }
        return QString();
    };
    EXPECT_EQ(filterText(), "○ Filter");
    library().formatFilter = {"epub"};
    emit library().changed();
    EXPECT_EQ(filterText(), "● Filter (Filtered)");
    EXPECT_TRUE(page.searchButton()->isVisible());

    page.enterLocalBookSelectMode();
    ASSERT_NE(page.findChild<QToolButton*>("library-selection-menu"), nullptr);
    EXPECT_FALSE(page.searchButton()->isVisible());
    EXPECT_EQ(page.findChild<QToolButton*>("libraryMore"), nullptr);
}

TEST_F(LibraryPageActionsTest, RecentCardMenuForgetsTheReadingAndKeepsTheBook)
{
    const qint64 read = addBook({{"name", "Read lately"}, {"lastTime", "2024-5-1-10:0:0"}});
    library();
    RecentReadBook card(book(read), documents());
    const QList<BookMenuEntry> menu = card.menuEntries();
    ASSERT_EQ(menu.size(), 2);
    menu[0].action();
    waitUntil([this]() { return !sheets->picked.isEmpty(); });
    EXPECT_EQ(sheets->picked, QList<QList<qint64>>({{read}}));

    QSignalSpy changed(&library(), &BookRoomPageController::changed);
    menu[1].action();
    ASSERT_TRUE(changed.wait(60000));
    EXPECT_TRUE(library().recentEntries().isEmpty());
    EXPECT_EQ(book(read).lastTime, "000000");
}
