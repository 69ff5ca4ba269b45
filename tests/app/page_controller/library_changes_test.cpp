#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/image_bytes.h"

#include "app/database_controller/database_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"
#include "platform/shared_future.h"
#include "tests/support/async_test.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QFile>
#include <QFileInfo>


namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write("x");
}

// A session that reads one book until it is stopped.
class ReadingAloud : public ReaderSpeechSessionController {
public:
    QString key;
    bool active = true;
    QList<bool> stops;
    QString bookKey() const override { return key; }
    bool isActive() const override { return active; }
    QCoro::Task<> stop(bool autoSync) override
    {
        stops << autoSync;
        active = false;
        co_return;
    }
};

// A catalogue server whose searches answer only when the test says so, in any order.
class ScriptedCatalogue : public StreamBookController {
public:
    QStringList asked;
    QList<Completer<QList<CloudFileInfo>>> answers;

    QCoro::Task<QList<CloudFileInfo>> searchCatalogue(QString text) override
    {
        asked << text;
        answers.append(Completer<QList<CloudFileInfo>>());
        SharedFuture<QList<CloudFileInfo>> answer = answers.back().future();
        co_return co_await answer;
    }
};

CloudFileInfo listed(const QString& path, bool folder, const QString& seriesTitle = {}, qint64 size = 0)
{
    CloudFileInfo info;
    info.path = path;
    info.name = path.section(u'/', -1, -1, QString::SectionSkipEmpty);
    info.isFolder = folder;
    info.seriesTitle = seriesTitle;
    info.size = size;
    return info;
}

QStringList streamNames(const QList<StreamBook>& books)
{
    QStringList out;
    for (const StreamBook& book : books) {
        out << book.name;
    }
    return out;
}

} // namespace

class LibraryChangesTest : public LibraryTest {
protected:
    int count(const QString& table, qint64 bookId)
    {
        return rows(QStringLiteral("SELECT COUNT(*) AS n FROM %1 WHERE book_id = ?").arg(table), {bookId})
            .front()[u"n"_qs].toInt();
    }
    void addTraces(qint64 bookId)
    {
        sql(u"INSERT INTO Bookmarks (bookmark_cfi, book_id, percent, title, describe) VALUES (?, ?, 0, 't', 'd')"_qs,
            {u"cfi-1"_qs, bookId});
        sql(u"INSERT INTO Bookmarks (bookmark_cfi, book_id, percent, title, describe) VALUES (?, ?, 0, 't', 'd')"_qs,
            {u"cfi-2"_qs, bookId});
        sql(u"INSERT INTO ReadingLog (book_id, book_name, start_time, end_time, date) VALUES (?, 'n', 's', 'e', 'd')"_qs, {bookId});
        touch(documents() + QStringLiteral("/image/%1.jpg").arg(bookId));
        touch(documents() + QStringLiteral("/image/%1.bak").arg(bookId));
    }
};

TEST_F(LibraryChangesTest, DeletingABookRemovesItsFilesRowsBookmarksAndReadingLog)
{
    struct Case {
        QString type;
        QString stored; // the file or folder the book keeps under "book"
    };
    // Files are stored under the lower-cased extension, as opening looks for them.
    const QList<Case> cases = {{u"EPUB"_qs, u"%1.epub"_qs}, {u"txt"_qs, u"%1.txt"_qs}, {u"Comic"_qs, u"%1"_qs}};
    const qint64 other = addBook();
    addTraces(other);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        const qint64 id = addBook({{u"type"_qs, c.type}});
        addTraces(id);
        const QString stored = documents() + u"/book/"_qs + c.stored.arg(id);
        if (c.type == u"Comic"_qs) {
            touch(stored + u"/chapter 1/001.jpg"_qs);
        } else {
            touch(stored);
        }
        runTask(library().deleteBook(id, c.type));
        EXPECT_FALSE(QFileInfo::exists(stored));
        EXPECT_FALSE(QFileInfo::exists(documents() + QStringLiteral("/image/%1.jpg").arg(id)));
        EXPECT_FALSE(QFileInfo::exists(documents() + QStringLiteral("/image/%1.bak").arg(id)));
        EXPECT_EQ(count(u"Books"_qs, id), 0);
        EXPECT_EQ(count(u"Bookmarks"_qs, id), 0);
        EXPECT_EQ(count(u"ReadingLog"_qs, id), 0);
    }
    EXPECT_EQ(count(u"Books"_qs, other), 1);
    EXPECT_EQ(count(u"Bookmarks"_qs, other), 2);
    EXPECT_EQ(count(u"ReadingLog"_qs, other), 1);
    EXPECT_TRUE(QFileInfo::exists(documents() + QStringLiteral("/image/%1.jpg").arg(other)));
    EXPECT_EQ(ids(library().bookList()), QList<qint64>({other}));
}

TEST_F(LibraryChangesTest, AStoredTypeNeverLeadsOutsideTheBookFolder)
{
    const QString outside = documents() + u"/keep.txt"_qs;
    touch(outside);
    touch(documents() + u"/book/keep"_qs);
    for (const QString& type : {u"/../../keep.txt"_qs, u"txt/../../keep"_qs, u"../keep"_qs, u"docx"_qs}) {
        SCOPED_TRACE(type.toStdString());
        EXPECT_FALSE(BookRoomPageController::bookFilePath(documents(), 1, type).has_value());
        const qint64 id = addBook({{u"type"_qs, type}});
        runTask(library().deleteBook(id, type));
        EXPECT_EQ(count(u"Books"_qs, id), 0);
    }
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(documents() + u"/book/keep"_qs));
}

TEST_F(LibraryChangesTest, DeletingABookThatIsReadAloudStopsTheReadingFirst)
{
    auto* speech = ControllerRegistry::instance().put<ReaderSpeechSessionController>(std::make_unique<ReadingAloud>());
    auto* session = static_cast<ReadingAloud*>(speech);
    const qint64 other = addBook();
    const qint64 id = addBook();
    session->key = QStringLiteral("book:%1").arg(other);
    runTask(library().deleteBook(id, u"epub"_qs));
    EXPECT_TRUE(session->stops.isEmpty());
    session->key = QStringLiteral("book:%1").arg(other);
    runTask(library().deleteBook(other, u"epub"_qs));
    EXPECT_EQ(session->stops, QList<bool>({false}));
}

TEST_F(LibraryChangesTest, DeletingSeveralBooksCountsThemInTheOverlayAndReloadsOnce)
{
    QList<qint64> created;
    for (int i = 0; i < 4; ++i) {
        created << addBook({{u"name"_qs, QStringLiteral("b%1").arg(i)}});
    }
    library();
    QStringList messages;
    QObject::connect(&main(), &MainController::changed, [this, &messages]() {
        if (main().isLoading() && (messages.isEmpty() || messages.back() != main().loadingMessage())) {
            messages << main().loadingMessage();
        }
    });
    int listings = 0;
    QObject::connect(&library(), &BookRoomPageController::changed, [&listings]() { ++listings; });
    QList<Book> chosen = library().bookList().mid(0, 3);
    runTask(library().deleteListBook(chosen));
    EXPECT_EQ(messages, QStringList({u"Preparing for Deletion"_qs, u"Deleting Books （1/3）"_qs, u"Deleting Books （2/3）"_qs,
                                     u"Deleting Books （3/3）"_qs}));
    EXPECT_FALSE(main().isLoading());
    EXPECT_EQ(listings, 1);
    EXPECT_EQ(ids(library().bookList()), QList<qint64>({created[3]}));
}

TEST_F(LibraryChangesTest, DeletingASeriesTakesEveryBookInAnyState)
{
    const qint64 series = addSeries(u"s"_qs);
    const qint64 shown = addBook({{u"seriesId"_qs, QString::number(series)}, {u"type"_qs, u"Comic"_qs}});
    const qint64 hidden = addBook({{u"seriesId"_qs, QString::number(series)}, {u"state"_qs, u"deleted"_qs}});
    const qint64 loose = addBook();
    touch(documents() + QStringLiteral("/book/%1/p.jpg").arg(shown));
    touch(documents() + QStringLiteral("/book/%1.epub").arg(hidden));
    library();
    runTask(library().deleteSeriesAndBooks(series));
    EXPECT_EQ(count(u"Books"_qs, shown) + count(u"Books"_qs, hidden), 0);
    EXPECT_EQ(count(u"Books"_qs, loose), 1);
    EXPECT_TRUE(rows(u"SELECT * FROM Series WHERE series_id = ?"_qs, {series}).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(documents() + QStringLiteral("/book/%1").arg(shown)));
    EXPECT_FALSE(QFileInfo::exists(documents() + QStringLiteral("/book/%1.epub").arg(hidden)));
    EXPECT_TRUE(library().seriesList().isEmpty());
    EXPECT_FALSE(main().isLoading());
}

TEST_F(LibraryChangesTest, AStrictDeletionStopsAtAFileThatWillNotGo)
{
    const qint64 series = addSeries(u"s"_qs);
    const qint64 first = addBook({{u"seriesId"_qs, QString::number(series)}, {u"type"_qs, u"Comic"_qs}});
    const qint64 stuck = addBook({{u"seriesId"_qs, QString::number(series)}, {u"type"_qs, u"epub"_qs}});
    const qint64 after = addBook({{u"seriesId"_qs, QString::number(series)}, {u"type"_qs, u"epub"_qs}});
    // A folder where the book file should be cannot be removed as a file.
    touch(documents() + QStringLiteral("/book/%1.epub/inner").arg(stuck));
    library();
    EXPECT_THROW(runTask(library().deleteSeriesAndBooks(series)), FileSystemError);
    EXPECT_EQ(count(u"Books"_qs, first), 0);
    EXPECT_EQ(count(u"Books"_qs, stuck), 1);
    EXPECT_EQ(count(u"Books"_qs, after), 1);
    EXPECT_FALSE(rows(u"SELECT * FROM Series WHERE series_id = ?"_qs, {series}).isEmpty());
    EXPECT_FALSE(main().isLoading());

    // Lenient deletion goes on past it.
    runTask(library().deleteBook(stuck, u"epub"_qs));
    EXPECT_EQ(count(u"Books"_qs, stuck), 0);
}

TEST_F(LibraryChangesTest, ADeletionFromAMenuShowsItsOwnFailure)
{
    const qint64 id = addBook();
    library();
    sql(u"DROP TABLE Bookmarks"_qs);
    QStringList logged;
    setDiagnosticsSink([&logged](const QString& line) { logged << line; });
    library().deleteBooksFromMenu(library().bookList());
    while (logged.filter(u"error dialog"_qs).isEmpty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    setDiagnosticsSink(nullptr);
    EXPECT_FALSE(logged.filter(u"deleting books"_qs).isEmpty()) << logged.join(u'\n').toStdString();
    EXPECT_FALSE(main().isLoading());
    EXPECT_EQ(count(u"Books"_qs, id), 0);
}

TEST_F(LibraryChangesTest, MarkingPrivateOutsidePrivacyModeTakesBooksOutOfTheirSeries)
{
    const qint64 series = addSeries(u"s"_qs);
    const qint64 a = addBook({{u"seriesId"_qs, QString::number(series)}, {u"seriesLevel"_qs, 2}});
    const qint64 b = addBook({{u"seriesId"_qs, QString::number(series)}});
    library();
    auto row = [this](qint64 id) { return rows(u"SELECT * FROM Books WHERE book_id = ?"_qs, {id}).front(); };
    runTask(library().setListBookPrivate({Book::fromMap(row(a))}, true));
    EXPECT_EQ(row(a)[u"seriesId"_qs].toString(), u"null"_qs);
    EXPECT_EQ(row(a)[u"seriesLevel"_qs].toInt(), 0);
    EXPECT_EQ(row(a)[u"isPrivate"_qs].toInt(), 1);
    main().enterPrivacyMode();
    runTask(library().setListBookPrivate({Book::fromMap(row(b))}, true));
    EXPECT_EQ(row(b)[u"seriesId"_qs].toString(), QString::number(series));
    EXPECT_EQ(row(b)[u"isPrivate"_qs].toInt(), 1);
    runTask(library().setBookPrivate(b, false));
    EXPECT_EQ(row(b)[u"isPrivate"_qs].toInt(), 0);
}

TEST_F(LibraryChangesTest, SeriesMarksReachEveryBookOfTheSeries)
{
    const qint64 series = addSeries(u"s"_qs);
    const qint64 done = addBook({{u"seriesId"_qs, QString::number(series)}, {u"finishedDate"_qs, u"2020-01-01T00:00:00"_qs}});
    const qint64 fresh = addBook({{u"seriesId"_qs, QString::number(series)}, {u"readPercent"_qs, 40}});
    library();
    auto row = [this](qint64 id) { return rows(u"SELECT * FROM Books WHERE book_id = ?"_qs, {id}).front(); };

    runTask(library().setSeriesPrivate(series, true));
    EXPECT_EQ(rows(u"SELECT isPrivate FROM Series WHERE series_id = ?"_qs, {series}).front()[u"isPrivate"_qs].toInt(), 1);
    EXPECT_EQ(row(done)[u"isPrivate"_qs].toInt() + row(fresh)[u"isPrivate"_qs].toInt(), 2);

    runTask(library().setSeriesReadStatus(series, true));
    EXPECT_EQ(row(done)[u"readStatus"_qs].toString(), u"read"_qs);
    EXPECT_EQ(row(done)[u"finishedDate"_qs].toString(), u"2020-01-01T00:00:00"_qs);
    EXPECT_EQ(row(fresh)[u"readStatus"_qs].toString(), u"read"_qs);
    EXPECT_FALSE(row(fresh)[u"finishedDate"_qs].toString().isEmpty());
    EXPECT_EQ(row(fresh)[u"readPercent"_qs].toInt(), 40);
    runTask(library().setSeriesReadStatus(series, false));
    EXPECT_EQ(row(done)[u"finishedDate"_qs].toString(), QString());
    EXPECT_EQ(row(fresh)[u"readStatus"_qs].toString(), u"unread"_qs);
}

TEST_F(LibraryChangesTest, SearchFindsBooksByTitleAndAuthorAndSeriesWithTheirCounts)
{
    const qint64 series = addSeries(u"Dune saga"_qs);
    const qint64 inSeries = addBook({{u"name"_qs, u"Dune Messiah"_qs}, {u"seriesId"_qs, QString::number(series)}});
    const qint64 loose = addBook({{u"name"_qs, u"dune"_qs}, {u"author"_qs, u"Frank"_qs}});
    const qint64 byAuthor = addBook({{u"name"_qs, u"Other"_qs}, {u"author"_qs, u"Dune Fan"_qs}});
    const qint64 secret = addBook({{u"name"_qs, u"Dune secret"_qs}, {u"isPrivate"_qs, 1}});
    addSeries(u"Dune hidden"_qs, true);
    library();

    runTask(library().searchItems(u"  dune "_qs));
    EXPECT_EQ(library().searchKeyword(), u"dune"_qs);
    EXPECT_EQ(ids(library().bookResults()), QList<qint64>({inSeries, loose, secret}));
    EXPECT_EQ(ids(library().authorResults()), QList<qint64>({byAuthor}));
    ASSERT_EQ(library().seriesResults().size(), 2);
    EXPECT_EQ(library().seriesResults().front()[u"book_count"_qs].toInt(), 1);

    main().setPrivacyEnabled(true);
    runTask(library().searchItems(std::nullopt));
    EXPECT_EQ(ids(library().bookResults()), QList<qint64>({inSeries, loose}));
    EXPECT_EQ(library().seriesResults().size(), 1);

    // The text is a bound value: quotes and SQL stay plain characters.
    for (const QString& hostile : {u"' OR 1=1 --"_qs, u"\"); DROP TABLE Books; --"_qs}) {
        runTask(library().searchItems(hostile));
        EXPECT_TRUE(library().bookResults().isEmpty());
    }
    EXPECT_EQ(rows(u"SELECT COUNT(*) AS n FROM Books"_qs).front()[u"n"_qs].toInt(), 4);

    // With a mount shown, the local results belong to the other source.
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    mounts->selectStreamMount(CloudMount{u"1"_qs, u"Shelf"_qs, u"webdav"_qs});
    runTask(library().searchItems(u"dune"_qs));
    EXPECT_TRUE(library().bookResults().isEmpty());
    EXPECT_TRUE(library().seriesResults().isEmpty());
    mounts->selectStreamMount(std::nullopt);

    runTask(library().searchItems(u"   "_qs));
    EXPECT_EQ(library().searchKeyword(), QString());
    EXPECT_TRUE(library().bookResults().isEmpty());
    EXPECT_TRUE(library().seriesResults().isEmpty());
    runTask(library().searchItems(std::nullopt));
    EXPECT_TRUE(library().authorResults().isEmpty());
}

TEST_F(LibraryChangesTest, SearchFindsWildcardsAndBackslashesAsTheCharactersTyped)
{
    const qint64 percent = addBook({{u"name"_qs, u"100% cotton"_qs}, {u"author"_qs, u"A_B"_qs}});
    const qint64 plain = addBook({{u"name"_qs, u"1000 cotton"_qs}, {u"author"_qs, u"AxB"_qs}});
    const qint64 underscore = addBook({{u"name"_qs, u"snake_case"_qs}});
    addBook({{u"name"_qs, u"snakeXcase"_qs}}); // "_" as a wildcard would find it
    const qint64 slash = addBook({{u"name"_qs, u"C:\\books"_qs}});
    addSeries(u"50% off"_qs);
    addSeries(u"500 off"_qs);
    library();
    struct Case {
        QString typed;
        QList<qint64> byName;
        QList<qint64> byAuthor;
        int series;
    };
    const Case cases[] = {
        {u"%"_qs, {percent}, {}, 1},
        {u"0%"_qs, {percent}, {}, 1},
        {u"_"_qs, {underscore}, {percent}, 0},
        {u"e_c"_qs, {underscore}, {}, 0},
        {u"\\"_qs, {slash}, {}, 0},
        {u"\\%"_qs, {}, {}, 0},
        {u"cotton"_qs, {percent, plain}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        runTask(library().searchItems(c.typed));
        EXPECT_EQ(ids(library().bookResults()), c.byName);
        EXPECT_EQ(ids(library().authorResults()), c.byAuthor);
        EXPECT_EQ(library().seriesResults().size(), c.series);
    }
}

TEST_F(LibraryChangesTest, AMountsSearchFindsItsBooksByNameOrAuthorAndTheFoldersAboveThem)
{
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
    auto db = runTask(DatabaseController::instance().database());
    const auto addStream = [&](qint64 mount, const QString& name, const QString& author, const QString& path) {
        runTask(db->insert(u"StreamBooks"_qs, SqlValues{{u"unique_id"_qs, path + QString::number(mount)},
                                                        {u"mount_id"_qs, mount},
                                                        {u"name"_qs, name},
                                                        {u"author"_qs, author},
                                                        {u"remote_path"_qs, path},
                                                        {u"joinTime"_qs, u"2024-1-1"_qs}}));
    };
    addStream(4, u"Dune"_qs, u"Frank"_qs, u"/Sci-Fi/Dune.epub"_qs);
    addStream(4, u"100% Dune"_qs, {}, u"/Sci-Fi/Classics/100% Dune.epub"_qs);
    addStream(4, u"Book"_qs, u"Dune Fan"_qs, u"/Fantasy/dune_walker/Book.epub"_qs);
    addStream(5, u"Dune"_qs, {}, u"/Other mount/Dune.epub"_qs);
    library();
    CloudMount mount;
    mount.id = u"4"_qs;
    mount.type = u"webdav"_qs;
    mounts->selectStreamMount(mount);
    struct Case {
        QString typed;
        QStringList books;
        QStringList folders;
    };
    const Case cases[] = {
        {u"dune"_qs, {u"100% Dune"_qs, u"Book"_qs, u"Dune"_qs}, {u"/Fantasy/dune_walker/"_qs}},
        {u"%"_qs, {u"100% Dune"_qs}, {}},
        {u"_"_qs, {}, {u"/Fantasy/dune_walker/"_qs}},
        {u"CLASS"_qs, {}, {u"/Sci-Fi/Classics/"_qs}},
        {u"a"_qs, {u"Book"_qs, u"Dune"_qs}, {u"/Sci-Fi/Classics/"_qs, u"/Fantasy/dune_walker/"_qs, u"/Fantasy/"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        runTask(library().searchItems(c.typed));
        const BookRoomPageController::StreamSearchResults& found = library().streamResults();
        EXPECT_EQ(streamNames(found.books), c.books);
        EXPECT_EQ(found.folders, c.folders);
        ASSERT_EQ(found.files.size(), found.books.size());
        for (int i = 0; i < found.books.size(); ++i) {
            EXPECT_EQ(found.files[i].name, found.books[i].name + u".epub"_qs);
            EXPECT_EQ(found.files[i].path, found.books[i].remotePath);
        }
        EXPECT_TRUE(found.serverSeries.isEmpty());
        EXPECT_TRUE(library().bookResults().isEmpty()) << "the local results belong to the other source";
    }
    // A flat library lists no folders.
    mount.flatMode = true;
    mounts->selectStreamMount(mount);
    runTask(library().searchItems(u"dune"_qs));
    EXPECT_EQ(library().streamResults().books.size(), 3);
    EXPECT_TRUE(library().streamResults().folders.isEmpty());
    // Blanks and the local library empty the mount's results.
    runTask(library().searchItems(u"  "_qs));
    EXPECT_TRUE(library().streamResults().books.isEmpty());
    runTask(library().searchItems(u"dune"_qs));
    mounts->selectStreamMount(std::nullopt);
    runTask(library().searchItems(std::nullopt));
    EXPECT_TRUE(library().streamResults().books.isEmpty());
    EXPECT_EQ(library().bookResults().size(), 0);
}

TEST_F(LibraryChangesTest, ACatalogueSearchAnsweringAfterTheNextKeystrokeNeverReplacesItsResults)
{
    auto* mounts = ControllerRegistry::instance().put(std::make_unique<CloudMountController>());
    runAwait(mounts->initialDataReady()); // its first load keeps only stored mounts selected
    auto* server = new ScriptedCatalogue;
    ControllerRegistry::instance().put(std::unique_ptr<StreamBookController>(server));
    library();
    CloudMount komga;
    komga.id = u"7"_qs;
    komga.type = u"komga"_qs;
    mounts->selectStreamMount(komga);
    QCoro::Task<> first = library().searchItems(u"du"_qs);
    QCoro::Task<> second = library().searchItems(u"dune"_qs);
    ASSERT_EQ(server->asked, (QStringList{u"du"_qs, u"dune"_qs}));
    CloudFileInfo book = listed(u"/lib/Dune.epub"_qs, false);
    book.serverTitle = u"Dune (Deluxe)"_qs;
    server->answers[1].complete(QList<CloudFileInfo>{listed(u"/lib/notes.docx"_qs, false), book, listed(u"/lib/extras/"_qs, true),
                                 listed(u"/lib/series/9"_qs, true, u"Dune saga"_qs, 6)});
    runTask(std::move(second));
    server->answers[0].complete(QList<CloudFileInfo>{listed(u"/lib/Dusk.epub"_qs, false)});
    runTask(std::move(first));
    const BookRoomPageController::StreamSearchResults& found = library().streamResults();
    EXPECT_EQ(streamNames(found.books), QStringList{u"Dune (Deluxe)"_qs}) << "other files are dropped; the late answer too";
    ASSERT_EQ(found.files.size(), 1);
    EXPECT_EQ(found.books.front().type, u"epub"_qs);
    ASSERT_EQ(found.serverSeries.size(), 1);
    EXPECT_EQ(found.serverSeries.front().size, 6);
    EXPECT_EQ(found.folders, QStringList{u"/lib/extras/"_qs});

    // Closing the search: no text, no results, and a search still out applies nothing.
    QCoro::Task<> late = library().searchItems(u"dusk"_qs);
    library().resetSearchState();
    server->answers[2].complete(QList<CloudFileInfo>{listed(u"/lib/Dusk.epub"_qs, false)});
    runTask(std::move(late));
    EXPECT_EQ(library().searchKeyword(), QString());
    EXPECT_TRUE(library().streamResults().books.isEmpty());
    EXPECT_TRUE(library().streamResults().serverSeries.isEmpty());
}

TEST_F(LibraryChangesTest, TheFirstCoverChangeKeepsTheOriginalCoverAndColour)
{
    const qint64 id = addBook({{u"themeColor"_qs, u"0xFF112233"_qs}});
    const QString cover = documents() + QStringLiteral("/image/%1.jpg").arg(id);
    const QString saved = documents() + QStringLiteral("/image/%1.bak").arg(id);
    touch(cover);
    library();
    const QString keyBefore = library().imageKeyForBook(id);
    auto picture = [](QRgb color) { return pngBytes(8, 8, QColor(color)); };
    auto row = [this, id]() { return rows(u"SELECT * FROM Books WHERE book_id = ?"_qs, {id}).front(); };

    runTask(library().setBookCover(Book::fromMap(row()), picture(0xFF2040C0)));
    EXPECT_EQ(row()[u"setCover"_qs].toString(), u"0xFF112233"_qs);
    EXPECT_NE(row()[u"themeColor"_qs].toString(), u"0xFF112233"_qs);
    QFile savedFile(saved);
    ASSERT_TRUE(savedFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(savedFile.readAll(), QByteArray("x"));
    EXPECT_FALSE(QImage(cover).isNull());
    EXPECT_FALSE(QFileInfo::exists(cover + u".tmp"_qs));
    EXPECT_NE(library().imageKeyForBook(id), keyBefore);

    runTask(library().setBookCover(Book::fromMap(row()), picture(0xFF10C020)));
    EXPECT_EQ(row()[u"setCover"_qs].toString(), u"0xFF112233"_qs);
    savedFile.seek(0);
    EXPECT_EQ(savedFile.readAll(), QByteArray("x"));

    const QString colour = row()[u"themeColor"_qs].toString();
    try {
        runTask(library().setBookCover(Book::fromMap(row()), QByteArray("not an image")));
        ADD_FAILURE() << "accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), u"Cannot decode cover image"_qs);
    }
    EXPECT_EQ(row()[u"themeColor"_qs].toString(), colour);
    EXPECT_FALSE(QImage(cover).isNull());
}
