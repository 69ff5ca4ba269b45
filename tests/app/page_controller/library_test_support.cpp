#include "tests/app/page_controller/library_test_support.h"

#include "app/database_controller/database_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/removed_library_database.h"

#include <QDir>
#include <QFile>

void LibraryTest::SetUp()
{
    removeLibraryDatabase();
    QDir(documents() + QStringLiteral("/book")).removeRecursively();
    QDir(documents() + QStringLiteral("/image")).removeRecursively();
    // The documents folder lives as long as the test process: a stream library's fill
    // progress and cache files of an earlier case would make a later one skip books.
    QDir(documents() + QStringLiteral("/flat_metadata_progress")).removeRecursively();
    QDir(documents() + QStringLiteral("/stream_cache")).removeRecursively();
    QDir().mkpath(documents() + QStringLiteral("/book"));
    QDir().mkpath(documents() + QStringLiteral("/image"));
    // The ini file sits in the fixture's temporary directory, and gtest builds a new fixture
    // object per test, so no preference carries over to the next one.
    MainController::setCachedPrefs(runTask(PreferencesStore::open(preferencesDir_.filePath(QStringLiteral("p.ini")))));
    // The registry owns the controller; main_ is a borrowed pointer that holds good until TearDown
    // clears the registry.
    main_ = ControllerRegistry::instance().put(std::make_unique<MainController>());
}

void LibraryTest::TearDown()
{
    // Controllers go first, while the database and the cached preferences they may use still
    // exist. main_ and library_ must not be used after this.
    ControllerRegistry::instance().clear();
    runTask(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}

QString LibraryTest::documents() const
{
    return AppPaths::documentsDir();
}

qint64 LibraryTest::addBook(QVariantMap columns)
{
    auto db = runTask(DatabaseController::instance().database());
    QVariantMap values{{QStringLiteral("name"), QStringLiteral("Book")},
                       {QStringLiteral("author"), QStringLiteral("Someone")},
                       {QStringLiteral("joinTime"), QStringLiteral("2024-1-1")},
                       {QStringLiteral("type"), QStringLiteral("epub")},
                       {QStringLiteral("themeColor"), QStringLiteral("0xFF888888")}};
    for (auto it = columns.cbegin(); it != columns.cend(); ++it) {
        // insert replaces an existing key, so a caller's {"type", "txt"} wins over the default
        // "epub", and a key without a default simply adds a column.
        values.insert(it.key(), it.value());
    }
    SqlValues ordered;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        ordered.append({it.key(), it.value()});
    }
    return runTask(db->insert(QStringLiteral("Books"), ordered));
}

qint64 LibraryTest::addSeries(const QString& name, bool isPrivate)
{
    auto db = runTask(DatabaseController::instance().database());
    const SqlValues values{{QStringLiteral("series_name"), name},
                           {QStringLiteral("cover_id"), 0},
                           {QStringLiteral("isPrivate"), isPrivate ? 1 : 0},
                           {QStringLiteral("description"), QString()}};
    return runTask(db->insert(QStringLiteral("Series"), values));
}

void LibraryTest::addTag(qint64 tagId, const QList<qint64>& bookIds)
{
    // OR IGNORE lets several calls share one tag id: the tag row is made once, and later calls
    // just add their books to it.
    sql(QStringLiteral("INSERT OR IGNORE INTO Tags (tag_id, tag_name) VALUES (?, ?)"),
        {tagId, QStringLiteral("tag %1").arg(tagId)});
    for (qint64 bookId : bookIds) {
        sql(QStringLiteral("INSERT INTO Book_Tags (book_id, tag_id) VALUES (?, ?)"), {bookId, tagId});
    }
}

void LibraryTest::sql(const QString& statement, QVariantList arguments)
{
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(statement, arguments));
}

SqlRows LibraryTest::rows(const QString& statement, QVariantList arguments)
{
    auto db = runTask(DatabaseController::instance().database());
    return runTask(db->rawQuery(statement, arguments));
}

void LibraryTest::setting(const QString& key, const QString& value)
{
    runTask(main_->putData(key, value));
}

void LibraryTest::setPrivacy(PrivacyState state)
{
    main_->setPrivacyEnabled(state.enabled);
    // Privacy is switched on or off first, so for {true, true} the mode is entered with the
    // feature already enabled.
    state.inPrivacyMode ? main_->enterPrivacyMode() : main_->exitPrivacyMode();
}

BookRoomPageController& LibraryTest::library()
{
    // Created on first use, so rows and settings written before the first library() call are in
    // the first listing. Later calls return the same controller without listing again.
    if (!library_) {
        library_ = ControllerRegistry::instance().put(std::make_unique<BookRoomPageController>());
        // A fixed seed makes any random choice repeat from run to run.
        library_->setRandomSeed(7);
        runAwait(library_->initialDataReady());
    }
    return *library_;
}

QStringList LibraryTest::names(const QList<Book>& books) const
{
    QStringList out;
    for (const Book& book : books) {
        out << book.name;
    }
    return out;
}

QList<qint64> LibraryTest::ids(const QList<Book>& books) const
{
    QList<qint64> out;
    for (const Book& book : books) {
        out << book.bookId;
    }
    return out;
}

OpenedReaders::OpenedReaders()
{
    navigator.push(new QWidget, QStringLiteral("/"));
    ReaderBookRoute::setNavigator(&navigator);
    ReaderPages::setBuilder(ReaderPageRequest::Kind::text, [this](const ReaderPageRequest& request) {
        bookIds.append(request.book.bookId);
        return new QWidget;
    });
    // Recorded here, not shown: a details page registered earlier in the process steps aside.
    BookInfoSheets::setDetailsBuilder(nullptr);
    BookInfoSheets::setPresenter([this](const BookInfoRequest& request) { details.append(request.book.bookId); });
}

OpenedReaders::~OpenedReaders()
{
    // The builder and the presenter capture this, and the route holds the address of the navigator
    // member, so all three are reset before the members are destroyed.
    ReaderPages::setBuilder(ReaderPageRequest::Kind::text, nullptr);
    BookInfoSheets::setPresenter(nullptr);
    ReaderBookRoute::setNavigator(nullptr);
}

void startScanDetached(StreamBookController* stream, bool* done)
{
    // Both pointers are passed as parameters because a coroutine keeps its parameters in its own
    // frame, whereas captures would die with the temporary lambda. stream and done must outlive
    // the scan.
    launchDetached([](StreamBookController* s, bool* finished) -> QCoro::Task<> {
        co_await s->scan().start();
        *finished = true;
    }(stream, done), QStringLiteral("scan"));
}
