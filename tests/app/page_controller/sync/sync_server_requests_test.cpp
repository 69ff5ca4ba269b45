#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/webdav_service.h"
#include "platform/app_paths.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/counting_http_proxy.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/removed_library_database.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>

// What a sync run asks a real WebDAV server for, counted by a proxy in front of it: the
// cost of a book must not grow with what its folder already holds, and a run with nothing
// changed on either side must not download the library's database.

namespace {

struct RequestsServer {
    const char* name;
    const char* address; // environment variables of scripts/services/
    const char* user;
    const char* password;
};

const RequestsServer requestsServers[] = {
    {"RcloneWebdav", "TARVO_TEST_WEBDAV", "TARVO_TEST_WEBDAV_USER", "TARVO_TEST_WEBDAV_PASSWORD"},
    {"ApacheDigest", "TARVO_TEST_APACHE_DAV", "TARVO_TEST_APACHE_DAV_USER", "TARVO_TEST_APACHE_DAV_PASSWORD"},
};

void requestsWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

class SyncServerRequestsTest : public SettingsControllerFixture, public ::testing::WithParamInterface<RequestsServer> {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        QString base = qEnvironmentVariable(GetParam().address);
        if (base.isEmpty()) {
            GTEST_SKIP() << GetParam().address << " is not running (scripts/test-services.sh)";
        }
        if (!base.endsWith(u'/')) {
            base += u'/';
        }
        useFreshFolder(base);
    }
    // A new folder on the server seen through a new counting proxy, and a new controller
    // that has never synced with it; this device's books and covers are gone.
    void useFreshFolder(const QString& base)
    {
        for (const char* folder : {"book", "image"}) {
            QDir(AppPaths::documentsDir() + QLatin1Char('/') + QLatin1String(folder)).removeRecursively();
        }
        const QString folder = QStringLiteral("requests-") + QUuid::createUuid().toString(QUuid::Id128);
        WebdavService root;
        ASSERT_TRUE(runTask(root.connect(base, user(), password())));
        runTask(root.createFolder(QLatin1Char('/') + folder));
        direct = std::make_shared<WebdavService>();
        ASSERT_TRUE(runTask(direct->connect(base + folder + QLatin1Char('/'), user(), password())));
        for (const QString& path : {SyncServiceController::syncRootPath, SyncServiceController::bookFolderPath(),
                                    SyncServiceController::coverFolderPath(), SyncServiceController::fontFolderPath()}) {
            runTask(direct->createFolder(path));
        }
        proxy = std::make_unique<CountingHttpProxy>(QUrl(base + folder + QLatin1Char('/')));
        ASSERT_TRUE(proxy->isListening());
        if (!notice) {
            notice = RecordingUserNotice::install();
        }
        ControllerRegistry::instance().remove<SyncServiceController>();
        sync = ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
        store(QStringLiteral("syncState"), QStringLiteral("true"));
        store(QStringLiteral("syncConflictResolution"), QStringLiteral("fromLocal"));
        for (const char* key : {"cloudMd5", "dbMd5", "updateTime"}) {
            store(QString::fromLatin1(key), QStringLiteral("null"));
        }
        store(QStringLiteral("stagingSweptAt"), QStringLiteral("0")); // each folder's first run looks for stale staging files
        start();
        auto backend = std::make_shared<WebdavService>();
        ASSERT_TRUE(runTask(backend->connect(proxy->address().toString(), user(), password())));
        sync->setBackendForTesting(backend, QStringLiteral("webdav"));
    }
    void TearDown() override
    {
        if (notice) {
            notice->uninstall();
        }
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }
    QString user() const { return qEnvironmentVariable(GetParam().user); }
    QString password() const { return qEnvironmentVariable(GetParam().password); }

    // A book of this device with its file and (unless told) its cover; its server name is
    // its md5.
    QString addBook(const QString& title, bool withCover = true)
    {
        const QByteArray content = "book file of " + title.toUtf8();
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
        const qint64 id = runTask(DatabaseControllerLocalLibraryOperations::insertData(
            title, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(), QStringLiteral("0xFF888888"), QStringLiteral("epub"), md5));
        requestsWrite(AppPaths::documentsDir() + QStringLiteral("/book/%1.epub").arg(id), content);
        if (withCover) {
            requestsWrite(AppPaths::documentsDir() + QStringLiteral("/image/%1.jpg").arg(id), "cover of " + title.toUtf8());
        }
        return md5;
    }
    // One run; the requests it made.
    QList<CountingHttpProxy::Request> run()
    {
        const qsizetype before = proxy->requests().size();
        runTask(sync->startSync());
        EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
        EXPECT_EQ(sync->lastRunResult().outcome, SyncRunResult::Outcome::completed);
        return proxy->requests().mid(before);
    }
    static qint64 bytesDown(const QList<CountingHttpProxy::Request>& requests)
    {
        qint64 bytes = 0;
        for (const CountingHttpProxy::Request& request : requests) {
            bytes += request.bytesDown;
        }
        return bytes;
    }

    QString serverBase() const
    {
        const QString base = qEnvironmentVariable(GetParam().address);
        return base.endsWith(u'/') ? base : base + u'/';
    }

    std::shared_ptr<WebdavService> direct; // the same folder, not counted
    std::unique_ptr<CountingHttpProxy> proxy;
    std::shared_ptr<RecordingUserNotice> notice;
    SyncServiceController* sync = nullptr;
};

// A book's first upload asks about that book alone: its requests and the bytes they
// bring back are the same for every book, and small beside a listing of the folder it
// goes to, which already holds 150 other files. The run lists each folder a fixed number
// of times, not once a book.
TEST_P(SyncServerRequestsTest, EachBookCostsTheSameWhateverItsFolderHolds)
{
    QTemporaryDir scratch;
    requestsWrite(scratch.filePath(QStringLiteral("other")), "x");
    for (int i = 0; i < 150; ++i) {
        runTask(direct->uploadFile(SyncServiceController::bookFolderPath() + QStringLiteral("other-book-%1.epub").arg(i),
                                   scratch.filePath(QStringLiteral("other")), CancelToken()));
    }
    const QStringList books = {addBook(QStringLiteral("One")), addBook(QStringLiteral("Two")), addBook(QStringLiteral("Three")),
                               addBook(QStringLiteral("Four"))};

    const QList<CountingHttpProxy::Request> requests = run();

    QList<int> counts;
    for (const QString& md5 : books) {
        QList<CountingHttpProxy::Request> own;
        for (const CountingHttpProxy::Request& request : requests) {
            if (request.path.contains(md5)) {
                own.append(request);
            }
        }
        counts.append(int(own.size()));
        EXPECT_LT(bytesDown(own), 16 * 1024) << md5.toStdString() << ": a listing of the folder came back";
    }
    EXPECT_EQ(counts, QList<int>(books.size(), counts.front()));
    QMap<QString, int> listings;
    qint64 listingBytes = 0;
    for (const CountingHttpProxy::Request& request : requests) {
        if (request.method == "PROPFIND" && request.depth == "1") {
            ++listings[request.path];
            if (request.path.contains(QStringLiteral("/tarvo_reader/book"))) {
                listingBytes = request.bytesDown;
            }
        }
    }
    // The run's own looks at the folders (what the server holds for a first upload, the
    // staging files left behind), whatever the number of books.
    for (auto it = listings.cbegin(); it != listings.cend(); ++it) {
        EXPECT_LE(it.value(), 2) << it.key().toStdString() << " listed " << it.value() << " times";
    }
    // The one listing of the book folder, for comparison: what each check would cost if it
    // listed the folder.
    EXPECT_GT(listingBytes, 16 * 1024);
    for (const QString& md5 : books) {
        EXPECT_TRUE(runTask(direct->checkFileExist(SyncServiceController::bookFolderPath() + md5 + QStringLiteral(".epub"))));
    }
}

// What a book's first upload asks of the server, in order: each of its files goes up under
// a staging name and is moved to its own; nothing asks whether the staging name is gone
// after the move. In a stage of many books, a cover missing here is looked for in one
// listing of the cover folder, and only one that listing holds is removed there.
TEST_P(SyncServerRequestsTest, EachFileOfABookGoesUpInOneUploadAndOneMove)
{
    QTemporaryDir scratch;
    requestsWrite(scratch.filePath(QStringLiteral("old cover")), "an old cover");
    struct Case {
        const char* title;
        bool coverHere;
        bool coverOnServer;
        QList<QByteArray> methods; // the requests naming the book's md5
    };
    const QList<Case> cases = {
        {"With cover", true, false, {"PUT", "MOVE", "PUT", "MOVE"}},
        {"Without cover", false, false, {"PUT", "MOVE"}},
        {"Cover removed here", false, true, {"PUT", "MOVE", "PROPFIND", "DELETE"}},
    };
    // Books without covers enough that the stage lists the cover folder.
    QStringList plain;
    for (int i = 0; i < 20; ++i) {
        plain.append(addBook(QStringLiteral("Plain %1").arg(i), false));
    }
    QStringList md5s;
    for (const Case& c : cases) {
        const QString md5 = addBook(QString::fromLatin1(c.title), c.coverHere);
        md5s.append(md5);
        if (c.coverOnServer) {
            runTask(direct->uploadFile(SyncServiceController::coverFolderPath() + md5 + QStringLiteral(".jpg"),
                                       scratch.filePath(QStringLiteral("old cover")), CancelToken()));
        }
    }

    const QList<CountingHttpProxy::Request> requests = run();

    for (qsizetype i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].title);
        QList<QByteArray> methods;
        for (const CountingHttpProxy::Request& request : requests) {
            if (request.path.contains(md5s[i])) {
                methods.append(request.method);
            }
        }
        EXPECT_EQ(methods, cases[i].methods);
        const QString cover = SyncServiceController::coverFolderPath() + md5s[i] + QStringLiteral(".jpg");
        EXPECT_EQ(runTask(direct->checkFileExist(cover)), cases[i].coverHere);
        EXPECT_TRUE(runTask(direct->checkFileExist(SyncServiceController::bookFolderPath() + md5s[i] + QStringLiteral(".epub"))));
    }
    for (const QString& md5 : plain) {
        QList<QByteArray> methods;
        for (const CountingHttpProxy::Request& request : requests) {
            if (request.path.contains(md5)) {
                methods.append(request.method);
            }
        }
        EXPECT_EQ(methods, (QList<QByteArray>{"PUT", "MOVE"})) << md5.toStdString();
    }
    for (const QString& name : runTask(direct->getFileNameList(SyncServiceController::coverFolderPath()))) {
        EXPECT_FALSE(name.endsWith(QStringLiteral(".tmp"))) << name.toStdString();
    }
}

// Another device writes the cover folder while the stage runs: a cover it puts there after
// the stage listed the folder is its own, and stays, though this device has none for it.
TEST_P(SyncServerRequestsTest, ACoverAnotherDevicePutsThereDuringTheStageStays)
{
    for (int i = 0; i < 20; ++i) {
        addBook(QStringLiteral("Plain %1").arg(i), false);
    }
    const QString late = addBook(QStringLiteral("Late"), false);
    const QString cover = SyncServiceController::coverFolderPath() + late + QStringLiteral(".jpg");
    QTemporaryDir scratch;
    requestsWrite(scratch.filePath(QStringLiteral("cover")), "the other device's cover");
    // The stage's first upload waits until the other device wrote.
    proxy->setHold([](const CountingHttpProxy::Request& request) {
        return request.method == "PUT" && request.path.contains(SyncServiceController::bookFolderPath());
    });
    QCoro::Task<> running = sync->startSync();
    ASSERT_TRUE(processEventsUntil([this] { return proxy->heldWaiting() > 0; }));
    runTask(direct->uploadFile(cover, scratch.filePath(QStringLiteral("cover")), CancelToken()));
    proxy->releaseHeld();
    runTask(std::move(running));

    EXPECT_EQ(sync->lastRunResult().outcome, SyncRunResult::Outcome::completed);
    EXPECT_TRUE(runTask(direct->checkFileExist(cover)));
    EXPECT_TRUE(runTask(direct->checkFileExist(SyncServiceController::bookFolderPath() + late + QStringLiteral(".epub"))));
}

// A run after one that changed nothing, on a server that gives revisions (ETags): the
// unchanged revision is the answer and the database is not downloaded. A change here
// reads the server's database again, as the merge needs it.
TEST_P(SyncServerRequestsTest, AnUnchangedRunDownloadsNothing)
{
    addBook(QStringLiteral("One"));
    run();
    const QString database = SyncServiceController::syncRootPath + SyncServiceController::databaseFileName;
    const auto gets = [&database](const QList<CountingHttpProxy::Request>& requests) {
        int count = 0;
        for (const CountingHttpProxy::Request& request : requests) {
            count += request.method == "GET" && request.path.endsWith(database) ? 1 : 0;
        }
        return count;
    };

    const QList<CountingHttpProxy::Request> unchanged = run();

    EXPECT_EQ(gets(unchanged), 0);
    qint64 got = 0;
    for (const CountingHttpProxy::Request& request : unchanged) {
        if (request.method == "GET") {
            got += request.bytesDown;
        }
    }
    EXPECT_EQ(got, 0) << "bytes of files downloaded by an unchanged run";
    EXPECT_FALSE(notice->toasts.isEmpty());

    addBook(QStringLiteral("Two"));
    const QList<CountingHttpProxy::Request> changed = run();
    EXPECT_EQ(gets(changed), 1);
    EXPECT_EQ(gets(run()), 0) << "the run that published recorded the new revision";
}

// What a first sync asks beside each book's own requests is the same for a library of 40
// books as for one of 80: nothing the run asks of its own comes once a book or grows with
// the library, and each book costs its four requests (its file and its cover, each an
// upload and a move). Both stages are large enough to list the cover folder once.
TEST_P(SyncServerRequestsTest, TheRunsOwnRequestsDoNotGrowWithTheLibrary)
{
    struct Size {
        int books;
        QMap<QByteArray, int> ownRequests = {}; // by method
        qsizetype bookRequests = 0;
    };
    QList<Size> sizes = {{40}, {80}};
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        Size& size = sizes[i];
        SCOPED_TRACE(size.books);
        if (i > 0) {
            removeLibraryDatabase();
            useFreshFolder(serverBase());
        }
        QStringList md5s;
        for (int book = 0; book < size.books; ++book) {
            md5s.append(addBook(QStringLiteral("Book %1").arg(book)));
        }

        const QList<CountingHttpProxy::Request> requests = run();

        for (const CountingHttpProxy::Request& request : requests) {
            const bool aBooks = std::any_of(md5s.cbegin(), md5s.cend(), [&request](const QString& md5) { return request.path.contains(md5); });
            if (aBooks) {
                ++size.bookRequests;
            } else {
                ++size.ownRequests[request.method];
            }
        }
        EXPECT_EQ(size.bookRequests, 4 * size.books);
    }
    EXPECT_EQ(sizes[1].ownRequests, sizes[0].ownRequests);
    EXPECT_FALSE(sizes[0].ownRequests.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, SyncServerRequestsTest, ::testing::ValuesIn(requestsServers),
                         [](const ::testing::TestParamInfo<RequestsServer>& info) { return std::string(info.param.name); });

} // namespace
