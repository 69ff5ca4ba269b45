// Remote books opened from their details page: the real page, the real open service and
// stream controller, books on rclone's WebDAV server, and the reader request that reaches
// the navigator (each reader kind answers with a stand-in page that records it).
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/errors/cloud_http_error.h"
#include "app/errors/download_not_found.h"
#include "app/generated/l10n.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/book_info_stream_services.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/kavita_service.h"
#include "app/service/cloud/komga_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/service/stream_reading/stream_file_password.h"
#include "app/user_page/edit_book_info_page.h"
#include "app/user_page/book_info_page.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"
#include "platform/page_navigator.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/test_paths.h"
#include "tests/support/toast_recorder.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>
#include <QUrlQuery>

namespace {

// One entry per call of a reader builder. The request is kept by value, so a test can inspect it
// after the open has finished. The page is held by a QPointer that owns nothing and turns null
// when the widget is destroyed, which is how a test sees that a reader has really closed.
struct OpenedReader {
    ReaderPageRequest request;
    QPointer<QWidget> page;
};

// Shared ground for the tests that need a server. SetUp builds the chain from mount to reader,
// upload() puts a fixture on the server, page() makes the details page for it, and pressStart()
// runs the open. The outcome is then read from three places: opened for the reader, storedRow()
// for the database and cacheFiles() for what was left on disk.
class StreamOpenPageTest : public LibraryTest {
protected:
    // The order matters: the locale comes before any page, the server before the mount row, the
    // navigator and builders before anything can open, and the open service last, when the
    // controller it works with already has its connector.
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Expected messages are built from S::texts() plus fixed English words, so the language is
        // pinned instead of taken from the machine.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        address = qEnvironmentVariable("TARVO_TEST_WEBDAV");
        // A skip here keeps the test body from running, but GoogleTest still calls TearDown.
        // Everything below this point may therefore be unset there, which is why TearDown tests
        // notice and stream for null.
        if (address.isEmpty()) {
            GTEST_SKIP() << "No WebDAV server: run scripts/services/webdav.sh start and export its lines";
        }
        ASSERT_TRUE(runTask(webdav->connect(address, qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"),
                                            qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"))));
        // The folder carries the test's name, for example
        // /stream_open_ACancelOpensNoReaderAndLeavesNoHalfDownload, so tests sharing one server do
        // not see each other's files.
        folder = QStringLiteral("/stream_open_") +
                 QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing happens at the start, not at the end, so a run that crashed cannot spoil the
        // next one. Deleting a folder that is not there may throw, and that is the normal case on
        // a fresh server.
        try {
            runTask(webdav->deleteFile(folder));
        } catch (const std::exception&) {
            // Nothing left from an earlier run.
        }
        runTask(webdav->createFolder(folder));
        // The id 1 must agree with mount.id below. Later tests change the type of this same row
        // when they move the mount to another kind of server.
        sql("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (1, 'dav', 'webdav')");
        mount.id = QStringLiteral("1");
        mount.alias = QStringLiteral("dav");
        mount.type = QStringLiteral("webdav");
        mount.url = address;
        // With streaming on, formats that can be read by ranges are not copied to the cache. Tests
        // that need a copy on disk turn this off before they call page(), which copies the mount
        // into the page's input.
        mount.streamEnabled = true;
        mount.streamCacheSize = 512;

        notice = RecordingUserNotice::install();
        navigator = std::make_unique<PageNavigator>();
        navigator->resize(900, 700);
        // The route gets a bare pointer while the fixture keeps ownership, so TearDown has to take
        // it back before the navigator is destroyed.
        ReaderBookRoute::setNavigator(navigator.get());
        for (const ReaderPageRequest::Kind kind :
             {ReaderPageRequest::Kind::text, ReaderPageRequest::Kind::comic, ReaderPageRequest::Kind::pdf}) {
            // The builder captures the fixture and returns a widget without a parent, which the
            // caller has to take over. Because the lambda holds this, it must be unregistered
            // before the fixture goes.
            ReaderPages::setBuilder(kind, [this](const ReaderPageRequest& request) -> QWidget* {
                auto* page = new QWidget();
                opened.append({request, page});
                return page;
            });
        }
        // The host is the parent of the details pages and the place where dialogs and editors
        // appear. It is shown so that widgets inside it can become visible and take mouse clicks.
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        host->show();

        auto made = std::make_unique<StreamBookController>();
        made->setDocumentsPath(documents());
        // The registry takes ownership through the moved pointer, and stream is only a view of
        // what it holds. It stays valid until TearDown removes the controller.
        stream = ControllerRegistry::instance().put<StreamBookController>(std::move(made));
        // An empty root connects through the mount controller; the store is the real one.
        auto root = std::make_shared<FakeStreamCloud>();
        root->putFolder(QStringLiteral("/"), {});
        fakeStreamMounts().anyMount = root;
        // Connecting first selects the mount in the controller by way of the fake root. Replacing
        // the connector afterwards keeps that selection but sends the book traffic to the real
        // server. In the other order the connect would come last and decide the connector itself.
        runTask(stream->connectToMount(mount));
        stream->setConnector(webdav);
        BookInfoStreamServices::install(std::make_shared<StreamBookOpenService>());
    }
    // This undoes SetUp from the users down to what they use: readers, then service and builders,
    // then navigator and host, then the controller. It also runs after a skip in SetUp, when part
    // of this was never made.
    void TearDown() override
    {
        // Comic sources are disposed while the controller and the connector still exist, before
        // the last recorded requests are dropped.
        for (OpenedReader& reader : opened) {
            if (reader.request.streamComic) {
                reader.request.streamComic->dispose();
            }
        }
        opened.clear();
        BookInfoStreamServices::install(nullptr);
        for (const ReaderPageRequest::Kind kind :
             {ReaderPageRequest::Kind::text, ReaderPageRequest::Kind::comic, ReaderPageRequest::Kind::pdf}) {
            // An empty builder replaces the lambda, which would otherwise keep a pointer to a
            // destroyed fixture for later tests in the same process.
            ReaderPages::setBuilder(kind, {});
        }
        // The route forgets the navigator before it is deleted, so it never holds a pointer to a
        // dead object.
        ReaderBookRoute::setNavigator(nullptr);
        navigator.reset();
        host.reset();
        if (notice) {
            notice->uninstall();
        }
        if (stream) {
            ControllerRegistry::instance().remove<StreamBookController>();
        }
        // Objects released with deleteLater() are destroyed only when their event is delivered,
        // and no event loop runs between tests. Delivering these events here lets the destructors
        // run while the base fixture is still in place.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        LibraryTest::TearDown();
    }

    // Puts a fixture on the server and returns it as the server describes it, so size and revision
    // are the real ones. The name may hold a subfolder: "sub/kept.cbz" lands in the folder's sub
    // directory, which must exist already.
    CloudFileInfo upload(const QString& fixture, const QString& name)
    {
        const QString remote = folder + QLatin1Char('/') + name;
        runTask(webdav->uploadFile(remote, fixturePath(fixture), CancelToken()));
        const std::optional<CloudFileInfo> info = runTask(webdav->getFileInfo(remote));
        // A helper that returns a value cannot use ASSERT, which returns nothing. The failure is
        // recorded and an empty record is used so the test can go on to report it.
        EXPECT_TRUE(info.has_value());
        CloudFileInfo file = info.value_or(CloudFileInfo{});
        // Name and path are set by hand so that they match what the test asked for. The path
        // matters most, because bookKey() derives from it the key that names the row and the cache
        // files.
        file.name = name;
        file.path = remote;
        return file;
    }
    // Builds the details page as a listing would open it. A book that has a row is shown from that
    // row, and one never opened gets a placeholder while input.streamBook stays empty. The call
    // returns when the page's own loads have ended, so a later wait measures only the open.
    std::unique_ptr<BookInfoPage> page(const CloudFileInfo& file, bool autoStart = false)
    {
        BookInfoPage::Input input;
        input.documentsPath = documents();
        const std::optional<StreamBook> row = storedRow(file.path);
        StreamBook shown = row.value_or(StreamBookController::createPlaceholderStreamBook(file, stream->bookKey(file.path)));
        input.book = detailsBookOf(shown);
        input.host = host.get();
        input.remoteFile = file;
        input.mount = mount;
        input.streamBook = row;
        input.stream = stream;
        input.autoStartRead = autoStart;
        // The page has both a Qt parent and a unique_ptr. That works because the pointer lets go
        // first: a destroyed child removes itself from its parent, so the host does not delete it
        // again.
        auto made = std::make_unique<BookInfoPage>(input, host.get());
        made->resize(900, 560);
        // A page made for an automatic start stays hidden, and the test calls startStreamRead()
        // itself.
        if (!autoStart) {
            made->show();
        }
        EXPECT_TRUE(processEventsUntil([&made]() { return made->pendingLoads() == 0; }));
        return made;
    }
    static QPushButton* startButton(BookInfoPage& page) { return page.findChild<QPushButton*>("bookDetailStartRead"); }
    // A press on "Start Reading", then the open runs to its end.
    void pressStart(BookInfoPage& page)
    {
        // An ASSERT in this helper leaves only the helper, not the test that called it. Callers
        // therefore check opened.size() themselves before they read opened.back().
        QPushButton* start = startButton(page);
        ASSERT_NE(start, nullptr);
        QTest::mouseClick(start, Qt::LeftButton);
        // The wait relies on the page being in its loading state by the time the click returns. If
        // the open began later, the condition would already hold and the wait would end before
        // anything had happened. The cancel test asserts that state right after its click.
        ASSERT_TRUE(processEventsUntil([&page]() { return !page.isStreamLoading(); }, std::chrono::seconds(60)));
    }
    // Reads the database directly, not the controller's rows in memory, so a test sees what was
    // really saved. An empty result means that the book has no row.
    std::optional<StreamBook> storedRow(const QString& remotePath)
    {
        const SqlRows found = rows("SELECT * FROM StreamBooks WHERE unique_id = ?", {stream->bookKey(remotePath)});
        return found.isEmpty() ? std::nullopt : std::optional<StreamBook>(StreamBook::fromMap(found.front()));
    }
    QString cacheDir() const { return documents() + QStringLiteral("/stream_cache"); }
    // Names are relative to the cache folder and include subfolders. A copied book shows up as its
    // key followed by a dot and the type, while pages extracted from an archive sit under a folder
    // named by the key. Testing for the key plus a dot thus finds the copy and not the pages.
    QStringList cacheFiles() const
    {
        QStringList names;
        QDirIterator it(cacheDir(), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            names.append(QDir(cacheDir()).relativeFilePath(it.next()));
        }
        return names;
    }

    QString address;
    QString folder;
    CloudMount mount;
    std::shared_ptr<WebdavService> webdav = std::make_shared<WebdavService>();
    // Owned by the registry. Null means that SetUp stopped early, and TearDown then has no
    // controller to remove.
    StreamBookController* stream = nullptr;
    std::shared_ptr<RecordingUserNotice> notice;
    std::unique_ptr<PageNavigator> navigator;
    std::unique_ptr<QWidget> host;
    QList<OpenedReader> opened;
};

} // namespace

// These are plain functions, so this is a TEST without the fixture and it runs even where no
// WebDAV server is set up.
TEST(StreamOpenRules, GoneFilesImagesAndServerPagesAreToldApart)
{
    // A file is gone when the failure says so in the one vocabulary, whichever connector
    // raised it; a refusal, a dropped connection or a local error is no missing book.
    const struct {
        // Each case throws for real instead of building an exception_ptr by hand, so the
        // classifier gets the exception in the same form as it has after a failed await.
        std::function<void()> raise;
        CloudErrorKind kind;
    } failures[] = {
        {[] { throw DownloadNotFound(); }, CloudErrorKind::notFound},
        {[] { throw CloudHttpError(CloudHttpError::Transport::BadResponse, "gone", 404); }, CloudErrorKind::notFound},
        {[] { throw CloudHttpError(CloudHttpError::Transport::BadResponse, "gone", 410); }, CloudErrorKind::notFound},
        {[] { throw CloudHttpError(CloudHttpError::Transport::BadResponse, "denied", 403); }, CloudErrorKind::other},
        {[] { throw CloudHttpError(CloudHttpError::Transport::ConnectionError, "refused"); }, CloudErrorKind::transient},
        {[] { throw FileSystemError("Cannot read the file", "/x.cbz", "No such file or directory"); }, CloudErrorKind::other},
        {[] { throw std::runtime_error("not found"); }, CloudErrorKind::other},
    };
    int row = 0;
    for (const auto& c : failures) {
        // The trace shows the row number counted from zero. A failure marked 3, for instance, is
        // the refusal with status 403.
        SCOPED_TRACE(row++);
        std::exception_ptr error;
        try {
            c.raise();
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_EQ(cloudErrorKind(error), c.kind);
    }

    const struct {
        // Lengths are given where the data contains zero bytes, since a QByteArray made from a
        // bare literal ends at the first one. "RIFF", four zero bytes and "WEB" make 11 bytes, one
        // short of a full signature, so that row must be refused while the 12-byte one is
        // accepted. One literal is split in two because a hex escape would otherwise take the
        // following f as another digit.
        QByteArray bytes;
        bool image;
    } images[] = {
        {QByteArray("\xFF\xD8\xFF\xE0", 4), true},
        {QByteArray("\x89PNG", 4), false}, // too short for a PNG
        {QByteArray("\x89PNG\r\n\x1A\n", 8), true},
        {QByteArray("GIF89a"), true},
        {QByteArray("RIFF\0\0\0\0WEB", 11), false},
        {QByteArray("RIFF\0\0\0\0WEBP", 12), true},
        {QByteArray("BM\0\0", 4), true},
        {QByteArray("\0\0\0\x1C" "ftypavif", 12), true},
        {QByteArray("<html>"), false},
        {QByteArray("\xFF"), false},
    };
    row = 0;
    for (const auto& c : images) {
        SCOPED_TRACE(row++);
        EXPECT_EQ(StreamBookOpenService::isSupportedImageBytes(c.bytes), c.image);
    }

    const struct {
        const char* mountType;
        const char* type;
        const char* mode;
        // The two answers are independent. An EPUB on Komga in comic mode has both: page images
        // are tried first and the file remains as a way out. On Kavita the same book has only the
        // fallback, and a Komga PDF uses page images in pdf mode but not in comic mode.
        bool pages;
        bool fallback;
    } server[] = {
        {"komga", "cbz", "comic", true, false},  {"komga", "epub", "comic", true, true},
        {"komga", "pdf", "pdf", true, false},    {"komga", "pdf", "comic", false, false},
        {"komga", "epub", "novel", false, false}, {"kavita", "epub", "comic", false, true},
        {"kavita", "cbr", "comic", true, false}, {"webdav", "cbz", "comic", false, false},
    };
    for (const auto& c : server) {
        SCOPED_TRACE(std::string(c.mountType) + " " + c.type + " " + c.mode);
        StreamBook book;
        // The type is given in capitals while the table is in lower case, so the rules must hold
        // whatever the case of the stored type.
        book.type = QString::fromLatin1(c.type).toUpper();
        EXPECT_EQ(StreamBookOpenService::shouldUseKomgaPageImages(book, c.mountType, c.mode), c.pages);
        EXPECT_EQ(StreamBookOpenService::shouldFallbackKomgaComicToLocal(book, c.mountType, c.mode), c.fallback);
    }

    // Cache files are named by the book's type: only a known one.
    for (const char* type : {"cbz", "epub", "pdf", "7z", "txt"}) {
        EXPECT_TRUE(StreamBookOpenService::isKnownBookType(QString::fromLatin1(type))) << type;
    }
    // The type becomes the ending of a cache file name, so one with a path in it, such as
    // "../cbz", would point away from the file the key stands for. The empty type is refused too,
    // because it would leave the name without an ending.
    for (const char* type : {"", "exe", "../cbz", "cbz/..", "json"}) {
        EXPECT_FALSE(StreamBookOpenService::isKnownBookType(QString::fromLatin1(type))) << type;
    }

    // The start button while a book opens.
    EXPECT_EQ(BookInfoPage::streamLoadingButtonText(0, 0), "0%");
    // 512 of 1024 bytes is 50 percent. With a total of 0 there is nothing to divide by: the button
    // then shows "0%" when it has no label, and the label alone when it has one.
    EXPECT_EQ(BookInfoPage::streamLoadingButtonText(512, 1024), "50%");
    EXPECT_EQ(BookInfoPage::streamLoadingButtonText(512, 1024, QStringLiteral("Parsing headers")), "Parsing headers 50%");
    EXPECT_EQ(BookInfoPage::streamLoadingButtonText(0, 0, QStringLiteral("Loading...")), "Loading...");
    // Each part is padded to two digits, 7:04:09 becoming 07:04:09, so these texts have one width
    // and sort in time order. The next test checks stored rows against the same form.
    EXPECT_EQ(StreamBookOpenService::lastTimeStamp(QDateTime(QDate(2026, 3, 5), QTime(7, 4, 9))), "2026-03-05-07:04:09");
}

// One table drives each format through the same press, with streaming on or off. For each row it
// checks the request, the database row and the cache, since a reader can open correctly while the
// wrong way of reading was used.
TEST_F(StreamOpenPageTest, EachKindOpensInItsReaderFromTheStartButton)
{
    const struct {
        const char* fixture;
        const char* name;
        bool streaming;
        ReaderPageRequest::Kind kind;
        // This does not simply follow the streaming column. The 7z and the EPUB are copied even
        // with streaming on, while the CBZ, the CBR and the PDF are copied only with it off.
        bool byRanges; // nothing of the book lands in the cache
    } cases[] = {
        {"comic/pages.cbz", "pages.cbz", true, ReaderPageRequest::Kind::comic, true},
        {"comic/pages.cbz", "local.cbz", false, ReaderPageRequest::Kind::comic, false},
        {"comic_import/pages.rar", "pages.cbr", true, ReaderPageRequest::Kind::comic, true},
        {"comic/pages.7z", "pages.7z", true, ReaderPageRequest::Kind::comic, false},
        {"pdf/sixty_pages.pdf", "sixty.pdf", true, ReaderPageRequest::Kind::pdf, true},
        {"pdf/sixty_pages.pdf", "copy.pdf", false, ReaderPageRequest::Kind::pdf, false},
        {"epub/handmade-epub2.epub", "novel.epub", true, ReaderPageRequest::Kind::text, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No reconnect is needed, because page() hands the changed mount to the details page.
        mount.streamEnabled = c.streaming;
        const CloudFileInfo file = upload(QString::fromLatin1(c.fixture), QString::fromLatin1(c.name));
        std::unique_ptr<BookInfoPage> details = page(file);
        // Readers from earlier rows stay in the list, so success is measured as growth by exactly
        // one.
        const qsizetype before = opened.size();
        ToastRecorder toasts;
        pressStart(*details);
        ASSERT_EQ(opened.size(), before + 1) << toasts.lines.join('\n').toStdString();
        // A reference into the list stays good only until the next append, so it is taken again in
        // each round after the open has finished.
        const ReaderPageRequest& request = opened.back().request;
        EXPECT_EQ(request.kind, c.kind);
        ASSERT_TRUE(request.streamBook.has_value());
        const QString key = stream->bookKey(file.path);
        EXPECT_EQ(request.streamBook->uniqueId, key);
        EXPECT_EQ(request.book.name, request.streamBook->name);

        const std::optional<StreamBook> row = storedRow(file.path);
        ASSERT_TRUE(row.has_value()) << "the open gives the book its row";
        // The size in the row is what a later open can compare with the server's to notice that
        // the file has changed.
        EXPECT_EQ(row->fileSize, file.size);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d-\\d\\d:\\d\\d:\\d\\d$")).match(row->lastTime).hasMatch())
            << row->lastTime.toStdString();
        const QStringList kept = cacheFiles();
        // The dot after the key matters: it accepts the copied book itself and leaves out
        // extracted pages or other files that merely begin with the same key.
        const bool cachedBook =
            std::any_of(kept.begin(), kept.end(), [&](const QString& name) { return name.startsWith(key + QLatin1Char('.')); });
        EXPECT_EQ(cachedBook, !c.byRanges) << cacheFiles().join(' ').toStdString();
        EXPECT_FALSE(cacheFiles().join(' ').contains(QStringLiteral("_temp"))) << "no download is left half done";
        switch (c.kind) {
        case ReaderPageRequest::Kind::comic:
            ASSERT_NE(request.streamComic, nullptr);
            EXPECT_GT(request.streamComic->pageCount(), 0);
            break;
        case ReaderPageRequest::Kind::pdf:
            // A PDF request carries either a connector with size and revision, or a local path.
            // The reader must be given the first set for ranges and the second for a copy, so both
            // are checked against the same column.
            EXPECT_EQ(request.streamCloud != nullptr, c.byRanges);
            if (c.byRanges) {
                EXPECT_EQ(request.remoteFileSize, file.size);
                EXPECT_EQ(request.cacheRevision, StreamBookOpenService::revisionOf(file));
            } else {
                EXPECT_TRUE(QFileInfo::exists(request.filePath));
            }
            break;
        case ReaderPageRequest::Kind::text:
            EXPECT_EQ(request.filePath, cacheDir() + QLatin1Char('/') + key + QStringLiteral(".epub"));
            EXPECT_TRUE(QFileInfo::exists(request.filePath));
            break;
        }
    }
}

// The same open is run over two more connectors, both set up through environment variables. A
// server that is not configured is passed over, and the test counts as skipped only when neither
// was there.
TEST_F(StreamOpenPageTest, AComicAndAPdfOpenByRangesOverFtpAndSmb)
{
    const struct {
        const char* type;
        const char* address;
        const char* user;
        const char* password;
    } peers[] = {
        {"ftp", "TARVO_TEST_FTP", "TARVO_TEST_FTP_USER", "TARVO_TEST_FTP_PASSWORD"},
        {"smb", "TARVO_TEST_SMB", "TARVO_TEST_SMB_USER", "TARVO_TEST_SMB_PASSWORD"},
    };
    int ran = 0;
    for (const auto& peer : peers) {
        SCOPED_TRACE(peer.type);
        const QString url = qEnvironmentVariable(peer.address);
        if (url.isEmpty()) {
            continue;
        }
        std::shared_ptr<CloudInterface> server;
        if (QLatin1String(peer.type) == QLatin1String("ftp")) {
            server = std::make_shared<FtpService>();
        } else {
            server = std::make_shared<SmbService>();
        }
        ASSERT_TRUE(runTask(server->connect(url, qEnvironmentVariable(peer.user), qEnvironmentVariable(peer.password))));
        // These folders are named by server type, for example /stream_open_ftp, and are emptied
        // here because the fixture's own folder exists only on the WebDAV server.
        const QString remote = QStringLiteral("/stream_open_") + QLatin1String(peer.type);
        try {
            runTask(server->deleteFile(remote));
        } catch (const std::exception&) {
            // Nothing left from an earlier run.
        }
        runTask(server->createFolder(remote));
        mount.type = QString::fromLatin1(peer.type);
        mount.url = url;
        mount.streamEnabled = true;
        // The type is changed in the database as well as in the mount object, so the two
        // descriptions of mount 1 do not disagree while the controller connects.
        sql("UPDATE CloudMounts SET type = ? WHERE mount_id = 1", {mount.type});
        // As in SetUp, the mount is selected through the fake root first and the real connector is
        // put in afterwards.
        runTask(stream->connectToMount(mount));
        stream->setConnector(server);
        for (const char* name : {"pages.cbz", "sixty.pdf"}) {
            SCOPED_TRACE(name);
            const QString path = remote + QLatin1Char('/') + QLatin1String(name);
            const QString fixture = QLatin1String(name).endsWith(QLatin1String(".pdf")) ? QStringLiteral("pdf/sixty_pages.pdf")
                                                                                          : QStringLiteral("comic/pages.cbz");
            runTask(server->uploadFile(path, fixturePath(fixture), CancelToken()));
            std::optional<CloudFileInfo> file = runTask(server->getFileInfo(path));
            ASSERT_TRUE(file.has_value());
            file->path = path;
            file->name = QString::fromLatin1(name);
            std::unique_ptr<BookInfoPage> details = page(*file);
            const qsizetype before = opened.size();
            ToastRecorder toasts;
            pressStart(*details);
            ASSERT_EQ(opened.size(), before + 1) << toasts.lines.join('\n').toStdString();
            const ReaderPageRequest& request = opened.back().request;
            if (request.kind == ReaderPageRequest::Kind::comic) {
                ASSERT_NE(request.streamComic, nullptr);
                // The fixture has five pages, so index 4 in the next read is the last one. Reading
                // the end of the archive shows that reads work at an offset and not only from the
                // start of the file.
                ASSERT_EQ(request.streamComic->pageCount(), 5);
                // A page reads by its range over this connector.
                const std::optional<QByteArray> last = runTask(request.streamComic->loadImageSync(4));
                ASSERT_TRUE(last.has_value());
                EXPECT_TRUE(StreamBookOpenService::isSupportedImageBytes(*last));
            } else {
                EXPECT_EQ(request.kind, ReaderPageRequest::Kind::pdf);
                EXPECT_NE(request.streamCloud, nullptr) << "by ranges, not downloaded";
                EXPECT_EQ(request.remoteFileSize, file->size);
            }
            const QString key = stream->bookKey(path);
            const QStringList kept = cacheFiles();
            // Both formats can be read by ranges, so a file named by the key would mean that the
            // open had quietly fallen back to a full download.
            EXPECT_FALSE(std::any_of(kept.begin(), kept.end(), [&](const QString& n) { return n.startsWith(key + QLatin1Char('.')); }))
                << "nothing of the book is downloaded";
        }
        ++ran;
    }
    if (ran == 0) {
        GTEST_SKIP() << "No FTP or SMB server: run scripts/test-services.sh start";
    }
}

namespace {

// A Komga book record as the server's API v1 gives it.
QJsonObject streamOpenKomgaBook(const QString& id, const QString& name, const QString& mediaType, int pages)
{
    // The records share series S and library L1, so one series route and one library route serve
    // the three books. The page count is what matters for a book whose page list is empty.
    return QJsonObject{{"id", id},
                       {"seriesId", "S"},
                       {"libraryId", "L1"},
                       {"name", name},
                       {"sizeBytes", 2048},
                       {"lastModified", "2024-03-01T08:00:00Z"},
                       {"media", QJsonObject{{"mediaType", mediaType}, {"pagesCount", pages}}},
                       {"metadata", QJsonObject{{"title", name}}}};
}

ScriptedHttpServer::Reply streamOpenJson(const QJsonValue& value)
{
    // A JSON document holds an array or an object at its top, so the two need separate
    // construction. A plain value such as a number would come out as an empty object.
    const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                                            : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return {200, {{"Content-Type", "application/json"}}, body, -1};
}

QByteArray streamOpenPagePng(int index)
{
    QImage page(40, 60, QImage::Format_RGB32);
    // The hue depends on the index, 0 giving 0 and 2 giving 100, so pages differ in their bytes. A
    // test can build the picture again and compare it with what was read to prove which page was
    // served. Indexes up to 7 stay below the full circle of 360.
    page.fill(QColor::fromHsv(index * 50, 200, 200));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    page.save(&buffer, "PNG");
    return png;
}

} // namespace

// Three books take three routes to their pages: names listed by the server, names made up from a
// count, and the book's own file when the server's page turns out not to be a picture. The pause
// on metadata loads is checked for each of them.
TEST_F(StreamOpenPageTest, KomgaBooksReadTheServersPageImagesOrFallBackToTheFile)
{
    // The Komga stand-in: b1 lists its pages by name, b2 only counts them, b3 is an EPUB
    // whose first page the server renders as an HTML error.
    QByteArray epub;
    {
        QFile fixture(fixturePath(QStringLiteral("comic_import/pictures.epub")));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        epub = fixture.readAll();
    }
    // The handler reads the EPUB bytes by reference. They are declared before the server, so they
    // are destroyed after it and outlast each request it answers.
    ScriptedHttpServer komgaServer([&epub](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        // The pattern needs a page number at the end, so the plain list at /pages is not caught
        // here and reaches its own route below. The query is cut off first and plays no part in
        // the match.
        const QRegularExpressionMatch page = QRegularExpression(QStringLiteral("^/api/v1/books/(b\\d)/pages/(\\d+)$")).match(path);
        if (page.hasMatch()) {
            if (page.captured(1) == QLatin1String("b3")) {
                // The answer has status 200, so a client that looked at the status alone would
                // take it for a page. Only the bytes show that it is no image, which is what makes
                // the open turn to the file.
                return {200, {{"Content-Type", "text/html"}}, "<html>cannot render</html>", -1};
            }
            return {200, {{"Content-Type", "image/png"}}, streamOpenPagePng(page.captured(2).toInt()), -1};
        }
        if (path == QLatin1String("/api/v1/libraries")) {
            return streamOpenJson(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}});
        }
        if (path == QLatin1String("/api/v1/series/S")) {
            return streamOpenJson(QJsonObject{{"id", "S"},
                                              {"libraryId", "L1"},
                                              {"booksCount", 3},
                                              {"metadata", QJsonObject{{"title", "Saga"}, {"summary", "Space"}}}});
        }
        if (path == QLatin1String("/api/v1/books/b1")) {
            return streamOpenJson(streamOpenKomgaBook("b1", "named.cbz", "application/zip", 2));
        }
        if (path == QLatin1String("/api/v1/books/b2")) {
            return streamOpenJson(streamOpenKomgaBook("b2", "counted.cbz", "application/zip", 3));
        }
        if (path == QLatin1String("/api/v1/books/b3")) {
            return streamOpenJson(streamOpenKomgaBook("b3", "pictures.epub", "application/epub+zip", 5));
        }
        if (path == QLatin1String("/api/v1/books/b1/pages")) {
            return streamOpenJson(QJsonArray{QJsonObject{{"fileName", "p1.png"}}, QJsonObject{{"fileName", "p2.png"}}});
        }
        if (path == QLatin1String("/api/v1/books/b2/pages")) {
            // An empty list is a valid answer, not an error. The reader's source has to fall back
            // on the count of 3 in the book's record.
            return streamOpenJson(QJsonArray{});
        }
        if (path == QLatin1String("/api/v1/books/b3/pages")) {
            return streamOpenJson(QJsonArray{QJsonObject{{"fileName", "cover.xhtml"}}});
        }
        if (path == QLatin1String("/api/v1/books/b3/file")) {
            return {200, {{"Content-Type", "application/epub+zip"}}, epub, -1};
        }
        if (path.endsWith(QLatin1String("/read-progress"))) {
            return {204, {}, {}, -1};
        }
        // A route that is not scripted answers 404, so an unexpected request shows up as a failure
        // of the open rather than passing unnoticed.
        return {404, {}, {}, -1};
    });
    auto komga = std::make_shared<KomgaService>();
    ASSERT_TRUE(runTask(komga->connect(komgaServer.baseAddress(), QStringLiteral("ann"), QStringLiteral("pw"))));
    mount.type = QStringLiteral("komga");
    mount.url = komgaServer.baseAddress();
    mount.streamEnabled = true;
    sql("UPDATE CloudMounts SET type = 'komga' WHERE mount_id = 1");
    runTask(stream->connectToMount(mount));
    // The mount change goes through the fake root first, and the scripted server takes over only
    // with this line.
    stream->setConnector(komga);

    const struct {
        const char* path;
        // Where the server names no pages the names are numbered from one with five digits, so
        // three pages become 00001.jpg to 00003.jpg. The third case leaves this empty because its
        // names come from inside the EPUB.
        QStringList pages;    // the names the reader's source lists
        bool serverPages;     // read from the server's page images, not the file
    } cases[] = {
        {"/books/b1/file.cbz", {"p1.png", "p2.png"}, true},
        {"/books/b2/file.cbz", {"00001.jpg", "00002.jpg", "00003.jpg"}, true},
        {"/books/b3/file.epub", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::optional<CloudFileInfo> file = runTask(komga->getFileInfo(QString::fromLatin1(c.path)));
        ASSERT_TRUE(file.has_value());
        std::unique_ptr<BookInfoPage> details = page(*file);
        // The book's series, as the server describes it, links from the details.
        ASSERT_TRUE(processEventsUntil([&details] { return details->seriesLink().has_value(); }));
        EXPECT_EQ(details->seriesLink()->seriesName, QStringLiteral("Saga"));
        // Chosen before the press because the mode decides the route. For the EPUB, page images
        // and the fallback to the file both apply in comic mode and neither does in novel mode.
        details->selectOpenMode(QStringLiteral("comic"));
        const qsizetype before = opened.size();
        ToastRecorder toasts;
        pressStart(*details);
        ASSERT_EQ(opened.size(), before + 1) << toasts.lines.join('\n').toStdString() << notice->errors.join('\n').toStdString();
        const ReaderPageRequest& request = opened.back().request;
        EXPECT_EQ(request.kind, ReaderPageRequest::Kind::comic);
        ASSERT_NE(request.streamComic, nullptr);
        QStringList names;
        for (const ZipEntry& entry : request.streamComic->imageEntries()) {
            names.append(entry.name);
        }
        if (c.serverPages) {
            EXPECT_EQ(names, c.pages);
            // Listing names does not prove that pages can be read, so the first one is fetched
            // through the source the reader would use.
            const std::optional<QByteArray> first = runTask(request.streamComic->loadImageSync(0));
            ASSERT_TRUE(first.has_value());
            EXPECT_TRUE(StreamBookOpenService::isSupportedImageBytes(*first));
        } else {
            // The server's HTML page is no picture: the book's own file is read instead (on a
            // book server the page-2 magnifier image stays, as the server's page list has it).
            EXPECT_EQ(names.size(), 6) << names.join(' ').toStdString();
            EXPECT_EQ(names.value(0), QStringLiteral("OEBPS/images/p 1.png"));
            // The request log confirms that the names came from the downloaded file and not from
            // the server's page list.
            const bool fetchedFile = std::any_of(komgaServer.requests().begin(), komgaServer.requests().end(), [](const auto& r) {
                return QUrl(QString::fromUtf8(r.target)).path() == QLatin1String("/api/v1/books/b3/file");
            });
            EXPECT_TRUE(fetchedFile);
        }
        // The reader holds the grids' cover loads while it reads the server; its close lets
        // the grid under it ask again.
        EXPECT_TRUE(stream->metadataLoads().isPaused());
        // The index is used instead of the earlier reference, and the page must still be alive
        // here. Otherwise the wait for it to vanish would succeed without the reader ever having
        // closed.
        ASSERT_TRUE(opened[before].page);
        ASSERT_TRUE(navigator->pop()); // the reader closes as its back button closes it
        // Leaving the navigator and being destroyed are separate moments, as the widget may be
        // deleted later from the event loop. The hold is therefore checked only after the pointer
        // has turned null.
        ASSERT_TRUE(processEventsUntil([&] { return !opened[before].page; }));
        EXPECT_FALSE(stream->metadataLoads().isPaused()) << "nothing lifts the hold after the reader closed";
    }
}

TEST_F(StreamOpenPageTest, KavitaChaptersReadTheServersPageImagesByTheirCount)
{
    // The Kavita stand-in, reached with an API key: chapter 5 is a CBR of three pages,
    // which the server only counts.
    ScriptedHttpServer kavitaServer([](const ScriptedHttpServer::Request& request) -> ScriptedHttpServer::Reply {
        const QUrl target(QString::fromUtf8(request.target));
        const QString path = target.path();
        const QUrlQuery query(target);
        // PluginController: POST api/Plugin/authenticate trades the key for a session token,
        // which every other route wants as a Bearer (Kavita 0.8.3 reads no key header).
        if (path == QLatin1String("/api/Plugin/authenticate")) {
            if (query.queryItemValue(QStringLiteral("apiKey")) != QLatin1String("key-1")) {
                return {401, {}, {}, -1};
            }
            return streamOpenJson(QJsonObject{{"token", "kavita-jwt"}, {"apiKey", "key-1"}});
        }
        // The routes below this check are closed without the token, so the rest of the test can
        // pass only if the key was traded first and the token sent with each later request.
        if (request.header("authorization") != "Bearer kavita-jwt") {
            return {401, {}, {}, -1};
        }
        if (path == QLatin1String("/api/Library/libraries")) {
            return streamOpenJson(QJsonArray{QJsonObject{{"id", 1}, {"name", "Comics"}, {"type", 1}}});
        }
        if (path == QLatin1String("/api/Series/chapter") && query.queryItemValue(QStringLiteral("chapterId")) == QLatin1String("5")) {
            return streamOpenJson(QJsonObject{{"id", 5},
                                              {"pages", 3},
                                              {"format", 1},
                                              {"files", QJsonArray{QJsonObject{{"id", 9}, {"filePath", "/srv/Saga/vol1.cbr"}, {"bytes", 4000}}}}});
        }
        if (path == QLatin1String("/api/Reader/chapter-info")) {
            return streamOpenJson(QJsonObject{{"pages", 3}, {"seriesFormat", 1}, {"seriesName", "Saga"}, {"seriesId", 2}, {"libraryId", 1}});
        }
        if (path == QLatin1String("/api/Reader/image")) {
            // The colour follows the page number in the query, which lets the test notice a source
            // that asks for the wrong index.
            return {200, {{"Content-Type", "image/png"}}, streamOpenPagePng(query.queryItemValue(QStringLiteral("page")).toInt()), -1};
        }
        if (path == QLatin1String("/api/Reader/progress")) {
            return {200, {}, {}, -1};
        }
        return {404, {}, {}, -1};
    });
    auto kavita = std::make_shared<KavitaService>();
    // The key goes in the password's place with no user name, which is the form of login this test
    // covers.
    ASSERT_TRUE(runTask(kavita->connect(kavitaServer.baseAddress(), QString(), QStringLiteral("key-1"))));
    mount.type = QStringLiteral("kavita");
    mount.url = kavitaServer.baseAddress();
    mount.streamEnabled = true;
    sql("UPDATE CloudMounts SET type = 'kavita' WHERE mount_id = 1");
    runTask(stream->connectToMount(mount));
    stream->setConnector(kavita);
    EXPECT_FALSE(kavita->capabilities().rangeReads) << "a book server's pages are images, not ranges";

    const std::optional<CloudFileInfo> file = runTask(kavita->getFileInfo(QStringLiteral("/books/5/file.cbr")));
    ASSERT_TRUE(file.has_value());
    std::unique_ptr<BookInfoPage> details = page(*file);
    ToastRecorder toasts;
    pressStart(*details);
    ASSERT_EQ(opened.size(), 1) << toasts.lines.join('\n').toStdString() << notice->errors.join('\n').toStdString();
    const ReaderPageRequest& request = opened.back().request;
    EXPECT_EQ(request.kind, ReaderPageRequest::Kind::comic);
    ASSERT_NE(request.streamComic, nullptr);
    QStringList names;
    for (const ZipEntry& entry : request.streamComic->imageEntries()) {
        names.append(entry.name);
    }
    // The count of 3 is enough to make the names. They are labels for the reader's list, and the
    // images behind them are PNG in spite of their ending.
    EXPECT_EQ(names, QStringList({"00001.jpg", "00002.jpg", "00003.jpg"}));
    const std::optional<QByteArray> last = runTask(request.streamComic->loadImageSync(2));
    ASSERT_TRUE(last.has_value());
    // Index 2 in the reader must be page 2 on the server. If numbering were shifted by one, the
    // colour and so the bytes would differ.
    EXPECT_EQ(*last, streamOpenPagePng(2));
    const bool wholeFile = std::any_of(kavitaServer.requests().begin(), kavitaServer.requests().end(), [](const auto& r) {
        return QUrl(QString::fromUtf8(r.target)).path() == QLatin1String("/api/Download/chapter");
    });
    EXPECT_FALSE(wholeFile) << "the chapter's file is not downloaded";
}

// Two failures look alike from the book's side, since the file is not found in either. What
// separates them is whether the parent folder still answers, and only then may the row and the
// cached copy be removed.
TEST_F(StreamOpenPageTest, AMissingBookGoesOnlyWhileItsFolderStands)
{
    // The file is gone but its folder stands: the row and its cache go.
    const CloudFileInfo gone = upload(QStringLiteral("comic/pages.cbz"), QStringLiteral("gone.cbz"));
    // Without streaming the first open leaves a full copy in the cache, so there is something
    // whose removal can be checked afterwards.
    mount.streamEnabled = false;
    {
        std::unique_ptr<BookInfoPage> details = page(gone);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 1);
    ASSERT_TRUE(storedRow(gone.path).has_value());
    runTask(webdav->deleteFile(gone.path));
    {
        std::unique_ptr<BookInfoPage> details = page(gone);
        ToastRecorder toasts;
        pressStart(*details);
        EXPECT_TRUE(toasts.saw(S::texts().bookNotExist())) << toasts.lines.join('\n').toStdString();
    }
    EXPECT_FALSE(storedRow(gone.path).has_value());
    // The filter looks for the key anywhere in the name, so a leftover copy and a leftover folder
    // of extracted pages would both be found.
    EXPECT_TRUE(cacheFiles().filter(stream->bookKey(gone.path)).isEmpty()) << cacheFiles().join(' ').toStdString();

    // The whole folder went (a moved share, a renamed base path): every book would answer
    // 404, so nothing is forgotten and the message names the folder.
    const QString sub = folder + QStringLiteral("/sub");
    runTask(webdav->createFolder(sub));
    const CloudFileInfo kept = upload(QStringLiteral("comic/pages.cbz"), QStringLiteral("sub/kept.cbz"));
    {
        std::unique_ptr<BookInfoPage> details = page(kept);
        pressStart(*details);
    }
    ASSERT_TRUE(storedRow(kept.path).has_value());
    // The progress serves as a mark. Had the row been deleted and made again by the failed open,
    // it would come back without the 40.
    sql("UPDATE StreamBooks SET readPercent = 40 WHERE unique_id = ?", {stream->bookKey(kept.path)});
    runTask(webdav->deleteFile(sub));
    {
        std::unique_ptr<BookInfoPage> details = page(kept);
        ToastRecorder toasts;
        pressStart(*details);
        EXPECT_TRUE(toasts.saw(S::texts().loadFailed() + QStringLiteral(": ") + sub + QStringLiteral(" not found on the server")))
            << toasts.lines.join('\n').toStdString();
        // The two messages must not appear together: saying that the book does not exist would
        // suggest that its row had been dropped.
        EXPECT_FALSE(toasts.saw(S::texts().bookNotExist()));
    }
    const std::optional<StreamBook> row = storedRow(kept.path);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->readPercent, 40);
}

// Covers a damaged row in two forms. Missing values can be worked out again from the file's name,
// while a type that is present but unknown has to stop the open without harming the row.
TEST_F(StreamOpenPageTest, ARowStoredWithoutNameOrTypeOpensAgainAndABadTypeIsToldInPlainWords)
{
    mount.streamEnabled = false;
    const CloudFileInfo file = upload(QStringLiteral("epub/handmade-epub2.epub"), QStringLiteral("Lantern.epub"));
    {
        std::unique_ptr<BookInfoPage> details = page(file);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 1);
    const QString key = stream->bookKey(file.path);

    // Left so by an older fault: the stored row lost its name and type.
    sql("UPDATE StreamBooks SET name = '', type = '' WHERE unique_id = ?", {key});
    stream->library().clearRows(); // as after a restart: what the app knows comes from the file
    {
        std::unique_ptr<BookInfoPage> details = page(file);
        ToastRecorder toasts;
        pressStart(*details);
        ASSERT_EQ(opened.size(), 2) << toasts.lines.join('\n').toStdString();
    }
    EXPECT_EQ(opened.back().request.kind, ReaderPageRequest::Kind::text);
    // With the stored name empty, the title comes from the file name without its ending:
    // Lantern.epub gives Lantern. The type is recovered in the same way, as the cache path in the
    // next check shows.
    EXPECT_EQ(opened.back().request.book.name, "Lantern");
    EXPECT_EQ(opened.back().request.filePath, cacheDir() + QLatin1Char('/') + key + QStringLiteral(".epub"));

    // A type this reader cannot open: the dialog says so without the error's kind, the log keeps it.
    sql("UPDATE StreamBooks SET type = 'json' WHERE unique_id = ?", {key});
    stream->library().clearRows();
    std::unique_ptr<BookInfoPage> details = page(file);
    ToastRecorder toasts;
    pressStart(*details);
    // Still the two readers from before, so the refused type opened nothing.
    EXPECT_EQ(opened.size(), 2);
    const QString shown = S::texts().loadFailed() + QStringLiteral(": Unsupported book type: json");
    // The recorder holds dialogs and log lines in one list. Filtering for the dialog separates
    // what the user reads from what is logged, and the two are held to different wording below.
    const QStringList dialogs = toasts.lines.filter(QStringLiteral("error dialog"));
    ASSERT_EQ(dialogs.size(), 1) << toasts.lines.join('\n').toStdString();
    EXPECT_TRUE(dialogs.front().endsWith(shown)) << dialogs.front().toStdString();
    EXPECT_FALSE(dialogs.front().contains(QStringLiteral("Exception"))) << dialogs.front().toStdString();
    EXPECT_FALSE(toasts.lines.filter(QStringLiteral("FormatException: Unsupported book type: json")).isEmpty())
        << toasts.lines.join('\n').toStdString();
    ASSERT_TRUE(storedRow(file.path).has_value());
    EXPECT_EQ(storedRow(file.path)->name, "Lantern") << "a failed open loses nothing";
}

TEST_F(StreamOpenPageTest, AChangedFileStartsAfreshAndAnOfflineServerOpensTheCachedCopy)
{
    mount.streamEnabled = false;
    const CloudFileInfo first = upload(QStringLiteral("comic/pages.cbz"), QStringLiteral("book.cbz"));
    {
        std::unique_ptr<BookInfoPage> details = page(first);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 1);
    const QString key = stream->bookKey(first.path);
    const QString cached = cacheDir() + QLatin1Char('/') + key + QStringLiteral(".cbz");
    // This ties the cached file to the first upload. The later check on the size would mean
    // nothing if the copy had not matched to begin with.
    ASSERT_EQ(QFileInfo(cached).size(), first.size);

    // Another file of another size under the same name: the old copy goes first.
    const CloudFileInfo second = upload(QStringLiteral("comic_import/pages.cbz"), QStringLiteral("book.cbz"));
    // The change is noticed by size here, so the two fixtures must differ in it for the test to
    // show anything.
    ASSERT_NE(second.size, first.size);
    {
        // The page is given the old description with the old size. The open has to ask the server
        // again, because trusting the listing would make the stale copy look right.
        std::unique_ptr<BookInfoPage> details = page(first); // the listing is older than the file
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(QFileInfo(cached).size(), second.size);
    EXPECT_EQ(storedRow(first.path)->fileSize, second.size);

    // The server cannot be reached: the copy in the cache still opens.
    auto unreachable = std::make_shared<WebdavService>();
    // Nothing is expected to listen on this local port, so the connect fails quickly and reports
    // it by returning false. The service is still handed to the controller, to stand for a mount
    // whose server is away.
    EXPECT_FALSE(runTask(unreachable->connect(QStringLiteral("http://127.0.0.1:9/"), QString(), QString())));
    stream->setConnector(unreachable);
    {
        std::unique_ptr<BookInfoPage> details = page(second);
        ToastRecorder toasts;
        pressStart(*details);
        EXPECT_EQ(opened.size(), 3) << toasts.lines.join('\n').toStdString();
    }
}

// The two rounds stop the open at different stages, since a cancel before the first byte and one
// in the middle of a transfer leave different things to tidy up. Both have to end with a cancel
// message, no reader and no temporary file.
TEST_F(StreamOpenPageTest, ACancelOpensNoReaderAndLeavesNoHalfDownload)
{
    mount.streamEnabled = false;
    const CloudFileInfo file = upload(QStringLiteral("pdf/sixty_pages.pdf"), QStringLiteral("big.pdf"));
    // Cancelled while the server describes the file, then while the download runs.
    for (const bool duringDownload : {false, true}) {
        SCOPED_TRACE(duringDownload);
        std::unique_ptr<BookInfoPage> details = page(file);
        ToastRecorder toasts;
        if (duringDownload) {
            // Connected before the click, so the first report of received bytes cannot be missed.
            // The page is both sender and context, so the connection ends with it. The cancel thus
            // falls inside the download and does not depend on the speed of the server.
            QObject::connect(details.get(), &BookInfoPage::changed, details.get(), [&details]() {
                if (details->streamReceived() > 0) {
                    details->cancelStreamLoading();
                }
            });
        }
        // The button is clicked directly because pressStart() would wait for the end of the open
        // and leave no moment to cancel it.
        QTest::mouseClick(startButton(*details), Qt::LeftButton);
        ASSERT_TRUE(details->isStreamLoading());
        EXPECT_EQ(startButton(*details)->text(), "0%");
        for (const int width : {900, 560}) {
            details->resize(width, 560);
            // Handling events here also lets the open move on. In the second round the cancel may
            // already happen inside this loop, so nothing after it assumes that loading is still
            // under way.
            drainEvents();
            keepScreenshot(*details, QStringLiteral("stream-open-%1-%2").arg(duringDownload).arg(width));
        }
        if (!duringDownload) {
            auto* cancel = details->findChild<QToolButton*>("bookDetailCancelOpen");
            ASSERT_NE(cancel, nullptr);
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
        ASSERT_TRUE(processEventsUntil([&details]() { return !details->isStreamLoading(); }, std::chrono::seconds(60)));
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_TRUE(toasts.saw(S::texts().downloadCancelled())) << "the toast says what happened";
        EXPECT_FALSE(toasts.saw(S::texts().loadFailed()));
        EXPECT_FALSE(cacheFiles().join(' ').contains(QStringLiteral("_temp"))) << cacheFiles().join(' ').toStdString();
    }
}

TEST_F(StreamOpenPageTest, AnAutomaticOpenShowsTheOverlayAndItsCancel)
{
    const CloudFileInfo file = upload(QStringLiteral("epub/handmade-epub2.epub"), QStringLiteral("auto.epub"));
    std::unique_ptr<BookInfoPage> details = page(file, true);
    ToastRecorder toasts;
    // The task is kept, not awaited. A QCoro task runs at once up to its first suspension, so the
    // overlay is already showing when control returns and can be examined and cancelled by hand.
    QCoro::Task<> opening = details->startStreamRead();
    ASSERT_TRUE(main().isLoading());
    EXPECT_EQ(main().loadingTitle(), S::texts().loading());
    EXPECT_EQ(main().loadingMessage(), S::texts().startRead());
    EXPECT_EQ(main().loadingCancelText(), S::texts().cancelOpen());
    EXPECT_EQ(main().loadingFileName(), details->book().name);
    main().loadingOnCancel()();
    EXPECT_FALSE(main().isLoading()) << "the overlay closes at once";
    // The task is still run to its end after the cancel, so that the coroutine has finished with
    // the page before the page is used again or destroyed.
    runAwait(std::move(opening));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(toasts.saw(S::texts().downloadCancelled())) << "the toast says what happened";

    // Uncancelled, it opens at the note's place and the overlay goes.
    runAwait(details->startStreamRead(QStringLiteral("epubcfi(/6/4!/4/2)")));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.back().request.targetLocation, QStringLiteral("epubcfi(/6/4!/4/2)"));
    EXPECT_FALSE(main().isLoading());

    // Lists, notes, statistics and the speech player open a stored row the same way.
    BookInfoPage::registerAsBookDetails();
    const std::optional<StreamBook> row = storedRow(file.path);
    // The id is optional in the row type and exists once the row is in the database, so it is
    // checked before it is used.
    ASSERT_TRUE(row && row->streamBookId);
    StreamBookOpenCall call;
    call.targetLocation = QStringLiteral("epubcfi(/6/2!/4/1:0)");
    runAwait(StreamBookOpenService::openStored(QPointer<QWidget>(host.get()), *row->streamBookId, call));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.back().request.kind, ReaderPageRequest::Kind::text);
    EXPECT_EQ(opened.back().request.targetLocation, call.targetLocation);
    EXPECT_EQ(opened.back().request.streamBook->uniqueId, row->uniqueId);
    EXPECT_FALSE(main().isLoading());
    // A book of a mount that is not the selected one says so and opens nothing.
    sql("INSERT INTO CloudMounts (mount_id, alias, type) VALUES (2, 'other', 'webdav')");
    // The row now belongs to mount 2 while the controller is still connected to mount 1. The path
    // would exist on the connected server, so the owner of the row must be compared before
    // anything is opened.
    sql("UPDATE StreamBooks SET mount_id = 2 WHERE stream_book_id = ?", {*row->streamBookId});
    // A new recorder starts empty, so the message found in it belongs to this last call and not to
    // an earlier open.
    ToastRecorder others;
    runAwait(StreamBookOpenService::openStored(QPointer<QWidget>(host.get()), *row->streamBookId, call));
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(others.saw(S::texts().cloudNotConnected()));
}

// Follows one rule through three kinds of book: what is saved for a book must fit the way it is
// opened. A change of mode drops the old place, an old place in a TXT selects its EPUB form, and a
// password stays out of the row.
TEST_F(StreamOpenPageTest, ModesPasswordsAndLegacyTextKeepTheRowRight)
{
    // Another mode starts the book again.
    const CloudFileInfo epub = upload(QStringLiteral("epub/handmade-epub2.epub"), QStringLiteral("modes.epub"));
    {
        std::unique_ptr<BookInfoPage> details = page(epub);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.back().request.kind, ReaderPageRequest::Kind::text);
    sql("UPDATE StreamBooks SET readPercent = 30, lastRead = 'epubcfi(/6/2)' WHERE unique_id = ?", {stream->bookKey(epub.path)});
    {
        std::unique_ptr<BookInfoPage> details = page(epub);
        details->selectOpenMode(QStringLiteral("comic"));
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened.back().request.kind, ReaderPageRequest::Kind::comic);
    std::optional<StreamBook> row = storedRow(epub.path);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->openMode, "comic");
    EXPECT_EQ(row->readPercent, 0);
    // The reset place is the text "null", not an SQL null or an empty string.
    EXPECT_EQ(row->lastRead, "null");

    // A TXT whose saved place is an EPUB location reads the EPUB made from it.
    const CloudFileInfo txt = upload(QStringLiteral("txt/sample.utf8.txt"), QStringLiteral("legacy.txt"));
    {
        std::unique_ptr<BookInfoPage> details = page(txt);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 3);
    EXPECT_TRUE(opened.back().request.filePath.endsWith(QStringLiteral(".txt")));
    // An EPUB location cannot be applied to plain text, so this value alone switches the book from
    // its .txt file to the .epub with the same key.
    sql("UPDATE StreamBooks SET lastRead = 'epubcfi(/6/2!/4/1:0)' WHERE unique_id = ?", {stream->bookKey(txt.path)});
    {
        std::unique_ptr<BookInfoPage> details = page(txt);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 4);
    EXPECT_TRUE(opened.back().request.filePath.endsWith(stream->bookKey(txt.path) + QStringLiteral(".epub")));

    // An encrypted CBZ: the typed password goes to the keychain, never to the synced row.
    const CloudFileInfo locked = upload(QStringLiteral("comic_import/locked.cbz"), QStringLiteral("locked.cbz"));
    runTask(StreamFilePassword::clear(stream->bookKey(locked.path))); // nothing kept from an earlier run
    main().setContext(host.get()); // where the password dialog shows
    // A wrong password is said once and the open ends: no reader, nothing kept.
    notice->passwordAnswer = QStringLiteral("not-it");
    {
        std::unique_ptr<BookInfoPage> details = page(locked);
        pressStart(*details);
    }
    EXPECT_EQ(opened.size(), 4);
    // A single question shows that a wrong answer ends the open and does not lead to another
    // prompt in a loop.
    EXPECT_EQ(notice->passwordQuestions.size(), 1);
    EXPECT_TRUE(notice->toasts.contains(S::texts().passwordWrong())) << notice->toasts.join('\n').toStdString();
    const std::optional<StreamBook> refused = storedRow(locked.path);
    ASSERT_TRUE(refused.has_value());
    // Only a password that has opened the archive may be kept. A wrong one saved here would be
    // tried silently next time, and the user would not be asked again.
    EXPECT_TRUE(runTask(StreamFilePassword::load(*refused)).isEmpty());
    // Cleared so that the count of one further down belongs to the second open alone.
    notice->passwordQuestions.clear();
    notice->passwordAnswer = QStringLiteral("secret");
    {
        std::unique_ptr<BookInfoPage> details = page(locked);
        ToastRecorder toasts;
        pressStart(*details);
        ASSERT_EQ(opened.size(), 5) << toasts.lines.join('\n').toStdString();
    }
    EXPECT_EQ(notice->passwordQuestions.size(), 1);
    row = storedRow(locked.path);
    ASSERT_TRUE(row.has_value());
    EXPECT_TRUE(row->filePassword.value_or(QString()).isEmpty()) << "the column stays empty";
    const QString kept = runTask(StreamFilePassword::load(*row));
    // An empty result after a successful open is taken to mean that this machine has no usable
    // keychain. The checks that need none have already run by then, and those below are skipped.
    if (kept.isEmpty()) {
        GTEST_SKIP() << "No keychain: run scripts/test-services.sh start";
    }
    EXPECT_EQ(kept, "secret");
    // Unlocked, the archive is read once more for the tiles: its first page becomes the cover.
    const QString coverFile = documents() + QStringLiteral("/stream_covers/") + stream->bookKey(locked.path) + QStringLiteral(".png");
    // The details page has been destroyed by now, so the cover is made by work that outlives it.
    // That is why the test waits for the file and, separately, for the row's status.
    ASSERT_TRUE(processEventsUntil([&]() { return QFileInfo::exists(coverFile); }, std::chrono::seconds(60)));
    ASSERT_TRUE(processEventsUntil([&]() { return storedRow(locked.path)->metadataStatus == QLatin1String("ready"); },
                                   std::chrono::seconds(60)));
    EXPECT_EQ(storedRow(locked.path)->name, row->name) << "a file-named row keeps its name without a title inside";
}

// In this mode a title, an author and a cover come from the copy made for reading, and they have
// to be in place before the reader gets its request. Each book is then opened again with its row
// locked to show that edited texts survive.
TEST_F(StreamOpenPageTest, ALibraryOnlyMountFillsTheRowFromTheDownloadedCopy)
{
    mount.libraryMode = true;
    mount.streamEnabled = false;
    // The library mode is state of the controller, so changing the mount object is not enough. It
    // takes a new connect, which is followed by the real connector again.
    runTask(stream->connectToMount(mount));
    stream->setConnector(webdav);
    ASSERT_TRUE(stream->isLibraryOnlyMode());
    const struct {
        const char* fixture;
        const char* name;
        ReaderPageRequest::Kind kind;
        const char* title;
        const char* author;
        const char* description;
        const char* cover;
    } cases[] = {
        {"epub/handmade-epub2.epub", "novel.epub", ReaderPageRequest::Kind::text, "Hand Made", "One", "Blurb", ".png"},
        // The archive's title in the form of its ComicInfo: series, number and title.
        {"comic_import/pages.cbz", "patrol.cbz", ReaderPageRequest::Kind::comic, "Patrol - 2 - Night Patrol", "Ann Artist", "",
         ".png"},
        // The same pages and ComicInfo in a 7z, read once it is extracted.
        {"comic_import/pages_info.cb7", "patrol.7z", ReaderPageRequest::Kind::comic, "Patrol - 2 - Night Patrol", "Ann Artist",
         "", ".png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CloudFileInfo file = upload(QString::fromLatin1(c.fixture), QString::fromLatin1(c.name));
        const QString key = stream->bookKey(file.path);
        {
            std::unique_ptr<BookInfoPage> details = page(file);
            ToastRecorder toasts;
            pressStart(*details);
            ASSERT_FALSE(opened.isEmpty()) << toasts.lines.join('\n').toStdString();
        }
        const ReaderPageRequest& request = opened.back().request;
        EXPECT_EQ(request.kind, c.kind);
        // The reader's own title is compared, not just the row's. Filling the row after the
        // request was built would leave the reader with the file name.
        EXPECT_EQ(request.book.name, QString::fromUtf8(c.title)) << "the reader gets the filled row";
        std::optional<StreamBook> row = storedRow(file.path);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->metadataStatus, "ready");
        EXPECT_EQ(row->name, QString::fromUtf8(c.title));
        EXPECT_EQ(row->author, QString::fromUtf8(c.author));
        EXPECT_EQ(row->describe, QString::fromUtf8(c.description));
        EXPECT_TRUE(QFileInfo::exists(documents() + QStringLiteral("/stream_covers/") + key + QString::fromLatin1(c.cover)));
        // The controller keeps fetched details in memory as well. If that were stale, lists would
        // go on showing the old name although the database is right.
        EXPECT_EQ(stream->getCachedMetadata(key).value_or(StreamBook{}).name, QString::fromUtf8(c.title));

        // A row the user edited keeps its texts; the copy still marks it read.
        sql("UPDATE StreamBooks SET name = 'Mine', author = 'Me', metadata_locked = 1, metadata_status = 'pending' "
            "WHERE unique_id = ?",
            {key});
        {
            // The row was put back to pending, so this open has to go through the filling step
            // again. The lock must keep the name and author as they are, and the status must still
            // move on to ready.
            std::unique_ptr<BookInfoPage> details = page(file);
            pressStart(*details);
        }
        row = storedRow(file.path);
        EXPECT_EQ(row->name, "Mine");
        EXPECT_EQ(row->author, "Me");
        EXPECT_EQ(row->metadataStatus, "ready");
    }
}

TEST_F(StreamOpenPageTest, SevenZipComicsTakeTheirPasswordOnceAndAWrongOneOpensNothing)
{
    // Data encrypted only, and headers encrypted too (comic_import/README.md; the listing
    // shows 7z books by that extension only).
    main().setContext(host.get());
    // The first of each pair is the fixture and the second its name on the server. The .cb7
    // fixture is uploaded as headers.7z, so both books are listed as 7z.
    const std::pair<const char*, const char*> fixtures[] = {{"comic_import/pages_aes_data.7z", "data.7z"},
                                                             {"comic_import/pages_locked.cb7", "headers.7z"}};
    for (const auto& [fixture, shownName] : fixtures) {
        SCOPED_TRACE(fixture);
        const QString name = QString::fromLatin1(shownName);
        const CloudFileInfo file = upload(QString::fromLatin1(fixture), name);
        const QString key = stream->bookKey(file.path);
        // The keychain is not part of the test's database, so a password saved by an earlier run
        // would suppress the question counted below.
        runTask(StreamFilePassword::clear(key));
        const qsizetype before = opened.size();
        notice->passwordQuestions.clear();
        notice->toasts.clear();
        notice->passwordAnswer = QStringLiteral("not-it");
        {
            std::unique_ptr<BookInfoPage> details = page(file);
            pressStart(*details);
        }
        EXPECT_EQ(opened.size(), before) << "no reader for a wrong password";
        EXPECT_EQ(notice->passwordQuestions.size(), 1);
        EXPECT_TRUE(notice->toasts.contains(S::texts().sevenZipPasswordOrCorrupt())) << notice->toasts.join('\n').toStdString();
        // The folder itself may exist after a refused password. Only content in it would be wrong,
        // because a later open could take partly extracted pages for a complete comic.
        EXPECT_FALSE(QDir(cacheDir() + QLatin1Char('/') + key).exists() && !QDir(cacheDir() + QLatin1Char('/') + key).isEmpty())
            << "nothing was extracted";
        const std::optional<StreamBook> refused = storedRow(file.path);
        ASSERT_TRUE(refused.has_value());
        EXPECT_TRUE(runTask(StreamFilePassword::load(*refused)).isEmpty());

        notice->passwordAnswer = QStringLiteral("secret");
        {
            std::unique_ptr<BookInfoPage> details = page(file);
            ToastRecorder toasts;
            pressStart(*details);
            ASSERT_EQ(opened.size(), before + 1) << toasts.lines.join('\n').toStdString();
        }
        ASSERT_NE(opened.back().request.streamComic, nullptr);
        EXPECT_EQ(opened.back().request.streamComic->pageCount(), 5);
        // One question for the wrong password and one for the right one, counted since the lists
        // were cleared for this fixture.
        EXPECT_EQ(notice->passwordQuestions.size(), 2);
        // Opened again, the extracted pages are read with no question.
        {
            std::unique_ptr<BookInfoPage> details = page(file);
            pressStart(*details);
        }
        EXPECT_EQ(opened.size(), before + 2);
        // Still two, although the page and its state are new: the third open found what the second
        // had left behind.
        EXPECT_EQ(notice->passwordQuestions.size(), 2);
    }
}

// The folder is the book here, so there is no single file to size up or download. The list of
// images saved when the folder was recognised takes the place of the archive's index.
TEST_F(StreamOpenPageTest, AnImageFolderComicOpensFromTheImageListItsLibrarySaved)
{
    runTask(webdav->createFolder(folder + QStringLiteral("/Pages")));
    QImage image(8, 12, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString local = documents() + QStringLiteral("/page.png");
    ASSERT_TRUE(image.save(local));
    for (int i = 1; i <= 10; ++i) {
        // The same small picture is uploaded under ten names, 1.png to 10.png. The count is what
        // makes the folder a comic, not the content.
        runTask(webdav->uploadFile(folder + QStringLiteral("/Pages/%1.png").arg(i), local, CancelToken()));
    }
    std::optional<CloudFileInfo> entry;
    // The entry is taken from a real listing, so it carries the folder flag and the path in the
    // form the connector itself gives them.
    for (const CloudFileInfo& listed : runTask(webdav->listFiles(folder))) {
        if (listed.isFolder && listed.name == QLatin1String("Pages")) {
            entry = listed;
        }
    }
    ASSERT_TRUE(entry.has_value());
    const std::optional<StreamBook> comic = runTask(stream->imageFolders().resolveBook(*entry, mount));
    ASSERT_TRUE(comic.has_value()) << "ten images make the folder one comic";
    EXPECT_EQ(comic->type, "folder");
    EXPECT_EQ(comic->openMode, "comic");
    ASSERT_TRUE(QFileInfo::exists(stream->imageFolders().indexFile(comic->uniqueId)));

    // A page gone from the server after the list was saved: the open keeps to the list.
    runTask(webdav->deleteFile(folder + QStringLiteral("/Pages/10.png")));
    std::unique_ptr<BookInfoPage> details = page(*entry);
    const qsizetype before = opened.size();
    pressStart(*details);
    ASSERT_EQ(opened.size(), before + 1);
    const ReaderPageRequest& request = opened.back().request;
    EXPECT_EQ(request.kind, ReaderPageRequest::Kind::comic);
    ASSERT_NE(request.streamComic, nullptr);
    // Nine images are left on the server, but the list was saved with ten. Getting ten shows that
    // the open used the list and did not read the folder again.
    EXPECT_EQ(request.streamComic->pageCount(), 10);
}

// The details sheet edits a remote book's row: what it saves locks the row against
// fetched metadata, and the sheet shows the new name at once.
TEST_F(StreamOpenPageTest, TheDetailsSheetEditsTheRemoteBooksInformation)
{
    const CloudFileInfo file = upload(QStringLiteral("epub/handmade-epub2.epub"), QStringLiteral("edit.epub"));
    const QString key = stream->bookKey(file.path);
    // The row is inserted before the page is made, so there is something to edit although the book
    // has never been opened.
    runTask(DatabaseControllerStreamLibraryOperations::insertStreamBook(
        StreamBookController::createPlaceholderStreamBook(file, key).toMap()));
    std::unique_ptr<BookInfoPage> details = page(file);
    ASSERT_NE(details->findChild<QToolButton*>("bookDetailEditCover"), nullptr);
    auto* edit = details->findChild<QToolButton*>("bookDetailEditInformation");
    ASSERT_NE(edit, nullptr);
    edit->click();
    EditBookInfoPage* editor = nullptr;
    // The editor appears some time after the click, so the condition looks for it again in each
    // round and keeps the pointer once it is found.
    ASSERT_TRUE(processEventsUntil([&]() { return (editor = host->findChild<EditBookInfoPage*>()) != nullptr; }));
    editor->findChild<QLineEdit*>("editBookName")->setText("Renamed");
    editor->findChild<QLineEdit*>("editBookAuthor")->setText("Ann Writer");
    editor->findChild<QPushButton*>("editBookSave")->click();
    // The wait is on the open details page, not on the database: the page must pick up the new
    // name without being made again.
    ASSERT_TRUE(processEventsUntil([&]() { return details->book().name == QLatin1String("Renamed"); }));
    const std::optional<StreamBook> row = storedRow(file.path);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->name, "Renamed");
    EXPECT_EQ(row->author, "Ann Writer");
    EXPECT_TRUE(row->metadataLocked) << "fetched metadata no longer writes over it";
}

namespace {

// rclone serving a folder of the test on a free port of 127.0.0.1, stopped when asked.
class PrivateDavServer {
public:
    bool start()
    {
        const QString rclone = QStandardPaths::findExecutable(QStringLiteral("rclone"));
        // A missing program or an unusable temporary folder is reported as false, so the test can
        // skip instead of failing.
        if (rclone.isEmpty() || !root.isValid()) {
            return false;
        }
        // Listening without a port number lets the system choose a free one. The probe is closed
        // again at once so that rclone can bind the same port.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        port = probe.serverPort();
        probe.close();
        server.start(rclone, {"serve", "webdav", root.path(), "--addr", QStringLiteral("127.0.0.1:%1").arg(port), "--user",
                              "reader", "--pass", "dav-pass", "--config", "/dev/null"});
        if (!server.waitForStarted(60000)) {
            return false;
        }
        // A started process is not yet a listening server. Connecting is repeated until it
        // succeeds, so the first request of the test does not come too early.
        return processEventsUntil([this] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            return socket.waitForConnected(200);
        });
    }
    void stop()
    {
        server.kill();
        // Waiting for the end of the process matters as much as the kill: when stop() returns, the
        // port no longer answers, and the test depends on the next connect failing.
        server.waitForFinished(60000);
    }
    // Also covers a test that ends early on a failed assertion. The process is gone before the
    // members are destroyed, so its folder is not removed while it is being served.
    ~PrivateDavServer() { stop(); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port); }

    QTemporaryDir root;
    QProcess server;
    quint16 port = 0;
};

} // namespace

// The server is stopped before the mount is chosen again: the mount cannot connect, and a
// book whose copy is in the stream cache still opens from it; one never read says so.
TEST_F(StreamOpenPageTest, ADownloadedBookOpensFromTheCacheWhileItsMountCannotConnect)
{
    // A private server is needed because this test shuts it down, which must not happen to the one
    // the other tests share.
    PrivateDavServer dav;
    if (!dav.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    for (const char* name : {"read.epub", "unread.epub"}) {
        QFile::copy(fixturePath(QStringLiteral("epub/handmade-epub2.epub")), dav.root.filePath(QLatin1String(name)));
    }
    // The fake root set by SetUp would accept the connect even with the server stopped. Without
    // it, the address and the login in the mount decide the result.
    fakeStreamMounts().anyMount = nullptr; // the mount connects to its real server
    mount.url = dav.url();
    mount.account = QStringLiteral("reader");
    mount.password = QStringLiteral("dav-pass");
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    ASSERT_TRUE(stream->connector());
    const auto described = [&](const QString& name) {
        std::optional<CloudFileInfo> info = runTask(stream->connector()->getFileInfo(QLatin1Char('/') + name));
        EXPECT_TRUE(info.has_value());
        CloudFileInfo file = info.value_or(CloudFileInfo{});
        file.name = name;
        file.path = QLatin1Char('/') + name;
        return file;
    };
    const CloudFileInfo read = described(QStringLiteral("read.epub"));
    const CloudFileInfo unread = described(QStringLiteral("unread.epub"));
    {
        std::unique_ptr<BookInfoPage> details = page(read);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 1) << notice->errors.join('\n').toStdString();
    const QString copy = cacheDir() + QLatin1Char('/') + stream->bookKey(read.path) + QStringLiteral(".epub");
    // The second half rests on this copy. It is there although streaming is on, because an EPUB is
    // fetched whole.
    ASSERT_TRUE(QFileInfo::exists(copy));
    // The unread book has its row (the listing may have made it) without its copy.
    sql("INSERT OR IGNORE INTO StreamBooks (unique_id, mount_id, name, remote_path, type, open_mode, joinTime) "
        "VALUES (?, 1, 'unread', ?, 'epub', 'novel', '2024-1-1-0:0:0')",
        {stream->bookKey(unread.path), unread.path});

    dav.stop();
    // The result is not checked here but through the missing connector on the next line, which is
    // the state the page will meet.
    runTask(stream->connectToMount(mount));
    ASSERT_FALSE(stream->connector()) << "the stopped server still connected";
    notice->errors.clear();
    {
        std::unique_ptr<BookInfoPage> details = page(read);
        pressStart(*details);
    }
    ASSERT_EQ(opened.size(), 2) << notice->errors.join('\n').toStdString();
    // The path is the very copy made by the first open, so the reader was served from disk. The
    // empty error list after it shows that the failed connect was not reported to someone whose
    // book opened.
    EXPECT_EQ(opened.back().request.filePath, copy);
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join('\n').toStdString();
    {
        std::unique_ptr<BookInfoPage> details = page(unread);
        pressStart(*details);
    }
    EXPECT_EQ(opened.size(), 2);
    // Exactly one message is expected, and it names the real cause. The book has a row but no
    // copy, so the lost connection must not be mistaken for a missing file.
    EXPECT_EQ(notice->errors, QStringList{S::texts().cloudNotConnected()});
}
