/*
 * Runs the sync service against real servers: a WebDAV server named by environment variables, an
 * SMB one for one test, and local servers that a test can kill. The fixture gives its tests a
 * server folder of their own, cleared local book, image and font folders, and a notice that
 * records toasts, errors and dialogs. A test adds books, calls the sync controller, then compares
 * database rows, local files and server listings. Two local proxies cause trouble at a chosen
 * point: one cuts or holds the server's answers, the other refuses book uploads. Coroutines run to
 * their end through runTask, or are kept in a variable when the test must act while they run.
 */
#include "app/database_controller/database_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/sqlite_database.h"
#include "app/generated/l10n.h"
#include "app/page_controller/sync/sync_comic_packer.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_kept_copies.h"
#include "app/page_controller/sync/sync_last_record.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/user_page/sync_monitor_page.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/mounted_book_cover_service.h"
#include "app/user_page/setting_pages/sync_settings.h"
#include "platform/app_paths.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/app/page_controller/sync/sync_test_server_test_support.h"
#include "tests/support/recording_user_notice.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLabel>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QUuid>
#include <QSet>
#include <QHash>

#include <memory>

using SyncTestOps = DatabaseControllerLocalLibraryOperations;

namespace {

// A file that cannot be opened reads as empty bytes, the same as an empty file, so the tests ask
// QFileInfo::exists when they mean absence.
QByteArray syncTestBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, so a caller can name a page in a comic subfolder that is not
// there yet. Opening with WriteOnly truncates, so an existing file is replaced whole. The ASSERT
// needs a void function and returns from this helper alone: the test that called it goes on with
// the failure recorded.
void syncTestWrite(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
}

// Gives 32 lowercase hex digits. addBook and addComic store this form as the book's hash, and the
// hash then names the book on the server.
QString syncTestMd5(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Every file below a folder with its bytes, by relative path; links listed as links.
QMap<QString, QByteArray> syncTestTree(const QString& folder)
{
    QMap<QString, QByteArray> tree;
    // Hidden is needed for the comic's image order file, whose name begins with a dot. Just files
    // are listed, so an empty subfolder leaves no trace in the tree.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        // A link is entered with a fixed marker instead of its target's bytes, so a link that came
        // back as a copy of its target would make two trees differ.
        tree.insert(name, it.fileInfo().isSymLink() ? QByteArray("link") : syncTestBytes(path));
    }
    return tree;
}

// Asks zipinfo for one entry name per line. The message for an empty archive is looked at before
// the exit code, so such an archive gives an empty list whatever the code is. An archive that
// cannot be read gives one made-up name instead, which keeps it from passing for an empty one.
QStringList syncTestZipEntries(const QString& zip)
{
    QProcess unzip;
    unzip.start(QStringLiteral("zipinfo"), {QStringLiteral("-1"), zip});
    unzip.waitForFinished(60000);
    const QString out = QString::fromUtf8(unzip.readAllStandardOutput());
    if (out.trimmed() == QLatin1String("Empty zipfile.")) {
        return {};
    }
    if (unzip.exitCode() != 0) {
        return {QStringLiteral("(unreadable archive)")};
    }
    QStringList names = out.split(u'\n', Qt::SkipEmptyParts);
    // Sorting makes the result independent of the order in which files were packed; a name with a
    // leading dot comes before "a.jpg", which comes before "extra/b.jpg".
    names.sort();
    return names;
}

// A TCP relay to a server that, once armed, drops every connection after a given number of
// bytes have come back from the server: a connection that breaks in the middle of a file.
// Held, it keeps the server's answers back until released: a task that stays busy.
class SyncTestCuttingRelay : public QObject {
public:
    explicit SyncTestCuttingRelay(quint16 target) : target_(target)
    {
        // No port is given, so the system picks a free one; url() reads it back from the listener.
        listener_.listen(QHostAddress::LocalHost);
        QObject::connect(&listener_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = listener_.nextPendingConnection()) {
                // Once the relay has dropped its connections it also aborts each new one, so a
                // client that tries again does not get through. The state has no way back: a test
                // that wants the server again connects to it directly.
                if (dropped_) {
                    client->abort();
                    client->deleteLater();
                    continue;
                }
                // The server-side socket is a child of the client socket, so the deleteLater on
                // the client's disconnect takes both ends of the pair away.
                auto* server = new QTcpSocket(client);
                server->connectToHost(QHostAddress::LocalHost, target_);
                QObject::connect(client, &QTcpSocket::readyRead, server, [client, server] { server->write(client->readAll()); });
                // Forwards what is still unread when the server's connection comes up, since no
                // further readyRead is sure to come for bytes that have already arrived.
                QObject::connect(server, &QTcpSocket::connected, server, [client, server] { server->write(client->readAll()); });
                QObject::connect(server, &QTcpSocket::readyRead, client, [this, client, server] {
                    const QByteArray bytes = server->readAll();
                    // The hold is checked before the count, so answers kept back do not use up the
                    // limit set by arm().
                    if (held_) {
                        heldBytes_.append({QPointer<QTcpSocket>(client), bytes});
                        return;
                    }
                    // Counting starts with arm(), since armed_ is -1 before that. The sum runs
                    // over all connections together. The chunk that passes the limit is not
                    // forwarded at all: with a limit of 1,048,576 and 1,040,000 bytes already
                    // relayed, a chunk of 16,384 cuts everything, and the client keeps the
                    // 1,040,000.
                    if (armed_ >= 0 && (relayed_ += bytes.size()) > armed_) {
                        dropAll();
                        return;
                    }
                    client->write(bytes);
                });
                // disconnectFromHost() still sends what waits in the client's write buffer, so an
                // answer that the server ends by closing arrives whole.
                QObject::connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
                clients_.append(client);
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(listener_.serverPort()); }
    // From now on, at most `bytes` more come back before everything drops.
    void arm(qint64 bytes)
    {
        armed_ = bytes;
        relayed_ = 0;
    }
    void hold() { held_ = true; }
    // Lifts the hold, then writes the stored answers in the order they came, so each connection
    // gets its bytes in sequence. std::exchange leaves the list empty for a later hold. A client
    // that has gone in the meantime has become a null QPointer and is skipped.
    void release()
    {
        held_ = false;
        for (const auto& [client, bytes] : std::exchange(heldBytes_, {})) {
            if (client) {
                client->write(bytes);
            }
        }
    }

private:
    // abort() throws away unsent bytes, so nothing of a half-sent answer follows the cut;
    // disconnectFromHost() would flush it first. Clients delete themselves when they disconnect,
    // hence the null check on each pointer.
    void dropAll()
    {
        dropped_ = true;
        for (const QPointer<QTcpSocket>& client : clients_) {
            if (client) {
                client->abort();
            }
        }
    }

    QTcpServer listener_;
    quint16 target_;
    // Negative means no limit; arm() sets the number of bytes and restarts relayed_ from 0.
    qint64 armed_ = -1;
    qint64 relayed_ = 0;
    bool dropped_ = false;
    bool held_ = false;
    QList<std::pair<QPointer<QTcpSocket>, QByteArray>> heldBytes_;
    QList<QPointer<QTcpSocket>> clients_;
};

// An HTTP front of the WebDAV server that takes the uploads of book files itself: it
// answers them with a status once their whole body came (a full disk's 507, a 405), or,
// with no status, closes the connection once part of the body came. Everything else goes
// through to the server, byte for byte. Each connection's first request decides.
class SyncTestRefusingFront : public QObject {
public:
    SyncTestRefusingFront(const QUrl& target, int status) : target_(target), status_(status)
    {
        listener_.listen(QHostAddress::LocalHost);
        QObject::connect(&listener_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = listener_.nextPendingConnection()) {
                // This handler stays connected for the life of the client, also after relay() has
                // added one of its own. From then on take() has to return without reading, or it
                // would swallow bytes meant for the server.
                QObject::connect(client, &QTcpSocket::readyRead, client, [this, client] { take(client); });
                QObject::connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            }
        });
    }
    // Takes the target's address and changes the port alone, so the path of the test's folder and
    // the host stay as they were. The listener is on the loopback interface, so the target's host
    // has to resolve to it.
    QString url() const
    {
        QUrl front = target_;
        front.setPort(listener_.serverPort());
        return front.toString();
    }
    int refused = 0; // book uploads answered or cut here

private:
    // What is known of one client connection between two readyRead signals, as a head or a body
    // may come in many pieces. bodyExpected stays -1 when the request names no Content-Length, and
    // then no status is sent.
    struct Pending {
        QByteArray head;
        bool decided = false;
        bool refusing = false;
        qint64 bodyExpected = -1;
        qint64 bodyReceived = 0;
    };
    void take(QTcpSocket* client)
    {
        Pending& pending = pending_[client];
        if (pending.decided && !pending.refusing) {
            return; // relayed by its own connection
        }
        const QByteArray bytes = client->readAll();
        if (!pending.decided) {
            pending.head += bytes;
            // Nothing is decided before the blank line that ends the head. Body bytes that arrived
            // along with the head stay in pending.head: relay() passes them on with it, and for a
            // refused upload they are counted further down.
            const qsizetype end = pending.head.indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            pending.decided = true;
            const QByteArray firstLine = pending.head.left(pending.head.indexOf("\r\n"));
            // Refuses a PUT below the book folder and nothing else. Folder checks, covers and the
            // library itself pass through, which lets the run go on to publish after a refused
            // book.
            pending.refusing = firstLine.startsWith("PUT ") && firstLine.contains("/tarvo_reader/book/");
            if (!pending.refusing) {
                relay(client, pending.head);
                return;
            }
            ++refused;
            for (const QByteArray& line : pending.head.left(end).split('\n')) {
                // Header names may come in any case, so the line is lowered for the comparison. 15
                // is the length of "content-length:", and trimmed() also removes the carriage
                // return that splitting at the line feed leaves behind.
                if (line.toLower().startsWith("content-length:")) {
                    pending.bodyExpected = line.mid(15).trimmed().toLongLong();
                }
            }
            // The four bytes of the blank line belong to the head. With the head's end found at
            // 300 and 1000 bytes read, 1000 - 304 = 696 bytes of body are already here.
            pending.bodyReceived = pending.head.size() - (end + 4);
        } else {
            pending.bodyReceived += bytes.size();
        }
        // With status 0 no answer is written. The connection is aborted once more than 65,536 body
        // bytes have come, which for the 1 MiB books of the test is well before the end of the
        // upload.
        if (status_ == 0) {
            if (pending.bodyReceived > 64 * 1024) {
                client->abort();
            }
            return;
        }
        // The answer waits for the whole body. Answering and closing while the client is still
        // sending could reset the connection, and the client would then see a broken connection in
        // place of the status.
        if (pending.bodyExpected >= 0 && pending.bodyReceived >= pending.bodyExpected) {
            // The phrase is chosen for 507 and is the same for the other statuses, 403 and 503
            // among them. The test expects a different message for each, so these have to come
            // from the number.
            const QByteArray reason = status_ == 507 ? "Insufficient Storage" : "Method Not Allowed";
            client->write("HTTP/1.1 " + QByteArray::number(status_) + ' ' + reason
                          + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            client->disconnectFromHost();
        }
    }
    void relay(QTcpSocket* client, const QByteArray& first)
    {
        auto* server = new QTcpSocket(client);
        // What the client sends before the server's connection is up waits behind the head:
        // written at once, a body would reach the server before its request line.
        auto early = std::make_shared<QByteArray>(first);
        QObject::connect(client, &QTcpSocket::readyRead, server, [client, server, early] {
            // Both conditions are needed. The socket can count as connected before the handler
            // below has sent the waiting bytes, and writing directly at that moment would put
            // later bytes in front of the head.
            if (server->state() == QAbstractSocket::ConnectedState && early->isEmpty()) {
                server->write(client->readAll());
            } else {
                early->append(client->readAll());
            }
        });
        QObject::connect(server, &QTcpSocket::connected, server, [server, early] {
            server->write(*early);
            // An empty buffer is the sign that the head is out, and switches the client's handler
            // to writing directly.
            early->clear();
        });
        QObject::connect(server, &QTcpSocket::readyRead, client, [client, server] { client->write(server->readAll()); });
        QObject::connect(server, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        // Connects last, when the handlers are in place, so none of the server socket's signals
        // can be missed.
        server->connectToHost(target_.host(), static_cast<quint16>(target_.port()));
    }

    QTcpServer listener_;
    QUrl target_;
    int status_;
    QHash<QTcpSocket*, Pending> pending_;
};

class SyncFileTransferTest : public SettingsControllerFixture {
protected:
    void SetUp() override
    {
        SettingsControllerFixture::SetUp();
        webdav = qEnvironmentVariable("TARVO_TEST_WEBDAV");
        if (webdav.isEmpty()) {
            GTEST_SKIP() << "the WebDAV test server is not running (scripts/test-services.sh)";
        }
        for (const char* folder : {"book", "image", "font"}) {
            // Book files and covers are named by row id, so a file left by an earlier test could
            // pass for one of this test's books.
            QDir(AppPaths::documentsDir() + QLatin1Char('/') + QLatin1String(folder)).removeRecursively();
        }
        // A random name keeps the listings apart from those of other tests and runs; several
        // checks compare a whole listing for equality and would fail on one foreign file.
        const QString folder = QStringLiteral("files-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
        WebdavService root;
        ASSERT_TRUE(runTask(root.connect(webdav, user(), password())));
        runTask(root.createFolder(QLatin1Char('/') + folder));
        // From here on the member names the test's own folder. The folder name is appended as it
        // is, so the address in the environment has to end with a slash.
        webdav += folder;
        notice = RecordingUserNotice::install();
        sync = ControllerRegistry::instance().put(std::make_unique<SyncServiceController>());
        store(QStringLiteral("syncState"), QStringLiteral("true"));
        start();
        connectTo(webdav, user(), password());
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp skipped the test or stopped at a failed ASSERT, and notice
        // may then still be null.
        if (notice) {
            notice->uninstall();
        }
        ControllerRegistry::instance().remove<SyncServiceController>();
        SettingsControllerFixture::TearDown();
    }
    static QString user() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_USER"); }
    static QString password() { return qEnvironmentVariable("TARVO_TEST_WEBDAV_PASSWORD"); }

    // The sync backend: a connected WebDAV folder with the sync folders in it.
    std::shared_ptr<WebdavService> connectTo(const QString& url, const QString& account = {}, const QString& secret = {},
                                             std::shared_ptr<WebdavService> backend = nullptr)
    {
        // A test may pass in a backend of its own, such as SyncTestWatchingWebdav, to count
        // transfers or to act on their first bytes; without one a plain service is made.
        if (!backend) {
            backend = std::make_shared<WebdavService>();
        }
        EXPECT_TRUE(runTask(backend->connect(url, account, secret)));
        for (const QString& path : {SyncServiceController::syncRootPath, SyncServiceController::bookFolderPath(),
                                    SyncServiceController::coverFolderPath(), SyncServiceController::fontFolderPath()}) {
            // The root stands first in the list because WebDAV does not create a folder whose
            // parent is absent. The check lets a test connect to the same server folder again, as
            // several do.
            if (!runTask(backend->checkFileExist(path))) {
                runTask(backend->createFolder(path));
            }
        }
        // The controller and backend_ are switched together, so remote() and the direct uploads of
        // a test reach the same server as the sync.
        sync->setBackendForTesting(backend, QStringLiteral("webdav"));
        backend_ = backend;
        return backend;
    }
    // Local files are named by row id and type, as in "12.epub", while the server names them by
    // hash. A test that looks at both sides has to use both names.
    static QString bookPath(qint64 id, const QString& type)
    {
        return AppPaths::documentsDir() + QStringLiteral("/book/") + QString::number(id) + QLatin1Char('.') + type;
    }
    static QString comicFolder(qint64 id) { return AppPaths::documentsDir() + QStringLiteral("/book/") + QString::number(id); }
    // A book of this device with its file and a cover.
    qint64 addBook(const QString& name, const QString& type, const QByteArray& content)
    {
        // The name goes into the hash along with the content. Books with the same bytes, as in the
        // deletion tests, would otherwise share one file on the server.
        const qint64 id = runTask(SyncTestOps::insertData(name, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(),
                                                          QStringLiteral("0xFF888888"), type, syncTestMd5(content + name.toUtf8())));
        syncTestWrite(bookPath(id, type), content);
        syncTestWrite(AppPaths::documentsDir() + QStringLiteral("/image/%1.jpg").arg(id), "cover of " + name.toUtf8());
        return id;
    }
    // The fixture's file suffix becomes the book's type, so "pdf/latex_outline.pdf" is added as a
    // "pdf" book.
    qint64 addFixture(const QString& name, const QString& fixture)
    {
        return addBook(name, QFileInfo(fixture).suffix(), syncTestBytes(fixturePath(fixture)));
    }
    // A comic folder: pages, a subfolder, the image order file, and a link that must stay home.
    qint64 addComic(const QString& name, bool withLink)
    {
        // The row has to come first, since its id names the folder. The hash is made from the name
        // alone, and the type "Comic" is what sends the folder up as a packed <md5>.zip.
        const qint64 id = runTask(SyncTestOps::insertData(name, QStringLiteral("A"), QStringLiteral("2024-01-01"), QString(),
                                                          QStringLiteral("0xFF888888"), QStringLiteral("Comic"), syncTestMd5(name.toUtf8())));
        const QString folder = comicFolder(id);
        const QByteArray page = syncTestBytes(fixturePath(QStringLiteral("covers/ratio_0_5.jpg")));
        // Falls back to a few bytes of text when the picture fixture cannot be read. The tests
        // compare bytes and do not decode the page, so either content serves.
        syncTestWrite(folder + QStringLiteral("/001.jpg"), page.isEmpty() ? QByteArray("page one") : page);
        syncTestWrite(folder + QStringLiteral("/.tarvo_comic_image_index.json"), "[\"001.jpg\",\"extra/002.jpg\"]");
        syncTestWrite(folder + QStringLiteral("/extra/002.jpg"), "page two of " + name.toUtf8());
        if (withLink) {
            QFile::link(QStringLiteral("/etc/hostname"), folder + QStringLiteral("/outside.jpg"));
        }
        return id;
    }
    // Reads the row again on each call, because the sync writes its result to the database. A new
    // book is "local", a book held on both sides is "both", and one whose local copy was deleted
    // is "remote". An id without a row gives an empty string.
    static QString status(qint64 id)
    {
        const SqlRows rows = runTask(SyncTestOps::queryData(id));
        return rows.isEmpty() ? QString() : rows.front().value(QStringLiteral("syncStatus")).toString();
    }
    // Takes the first row without a check, so the id has to be one that exists.
    static Book book(qint64 id) { return Book::fromMap(runTask(SyncTestOps::queryData(id)).front()); }
    // Changes the row alone and moves no file, which lets a test claim a state, such as "both",
    // that it has prepared by hand on the server.
    static void setStatus(qint64 id, const QString& value)
    {
        runTask(SyncTestOps::updateData(id, QVariantMap{{QStringLiteral("syncStatus"), value}}));
    }
    QStringList remote(const QString& folder) { return runTask(backend_->getFileNameList(folder)); }

    QString webdav;
    std::shared_ptr<RecordingUserNotice> notice;
    // Owned by the controller registry, which got it as a unique_ptr; the pointer is not valid
    // after TearDown removes the controller there.
    SyncServiceController* sync = nullptr;
    std::shared_ptr<WebdavService> backend_;
};

} // namespace

// A run sends every local book, packed comics, covers and fonts; freeing the local copies
// and downloading them all again gives back the same files and folders.
TEST_F(SyncFileTransferTest, BooksComicsCoversAndFontsGoUpAndComeBackTheSame)
{
    // The thread settings are stored before start() is called again, the order in which SetUp also
    // brings in its own setting.
    store(QStringLiteral("multiThreadSync"), QStringLiteral("true"));
    store(QStringLiteral("syncThreadCount"), QStringLiteral("3"));
    start();
    const QList<qint64> books = {addFixture(QStringLiteral("Story"), QStringLiteral("epub/pandoc-epub3.epub")),
                                 addFixture(QStringLiteral("Paper"), QStringLiteral("pdf/latex_outline.pdf")),
                                 addFixture(QStringLiteral("Notes"), QStringLiteral("txt/sample-bmp.utf8.txt"))};
    const qint64 nested = addComic(QStringLiteral("Nested"), false);
    const qint64 linked = addComic(QStringLiteral("Linked"), true);
    // Neither comic has a .jpg cover. Nested gets a .bak alone, so the run has to send that file
    // under the book's hash and must not publish a .jpg for it.
    syncTestWrite(AppPaths::documentsDir() + QStringLiteral("/image/%1.bak").arg(nested), "old cover");
    ASSERT_TRUE(runTask(SyncTestOps::insertFont(QStringLiteral("Serif"), QStringLiteral("serif.ttf"))));
    syncTestWrite(AppPaths::documentsDir() + QStringLiteral("/font/serif.ttf"), QByteArray(5000, 'f'));
    // The contents are taken before the run, because the local copies are deleted further down and
    // the downloads are compared with these.
    QMap<qint64, QByteArray> originals;
    for (qint64 id : books) {
        originals.insert(id, syncTestBytes(bookPath(id, book(id).type)));
    }
    const QMap<QString, QByteArray> nestedTree = syncTestTree(comicFolder(nested));
    QMap<QString, QByteArray> linkedTree = syncTestTree(comicFolder(linked));

    // Three workers: the three book files go up at once, never more.
    auto watching = std::make_shared<SyncTestWatchingWebdav>();
    connectTo(webdav, user(), password(), watching);
    runTask(sync->startSync());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'\n').toStdString();
    EXPECT_TRUE(notice->toasts.contains(S::current().syncComplete()));
    EXPECT_EQ(watching->mostInFlight, 3);
    EXPECT_EQ(sync->monitorTotalItems(), 0) << "the stage is cleared afterwards";

    QStringList expected;
    for (qint64 id : books + QList<qint64>{nested, linked}) {
        const Book b = book(id);
        EXPECT_EQ(b.syncStatus, QStringLiteral("both")) << b.name.toStdString();
        // A comic is expected as an archive and the others under their own type. Both lists are
        // sorted and compared whole, so one file too many on the server fails the test as surely
        // as a lost one.
        expected.append(b.md5 + QLatin1Char('.') + (b.type == QLatin1String("Comic") ? QStringLiteral("zip") : b.type));
    }
    expected.sort();
    QStringList onServer = remote(SyncServiceController::bookFolderPath());
    onServer.sort();
    EXPECT_EQ(onServer, expected) << "no staging names are left";
    const QStringList covers = remote(SyncServiceController::coverFolderPath());
    EXPECT_TRUE(covers.contains(book(books[0]).md5 + QStringLiteral(".jpg")));
    EXPECT_FALSE(covers.contains(book(nested).md5 + QStringLiteral(".jpg"))) << "no cover here, none there";
    EXPECT_TRUE(covers.contains(book(nested).md5 + QStringLiteral(".bak")));
    EXPECT_EQ(remote(SyncServiceController::fontFolderPath()), QStringList{QStringLiteral("serif.ttf")});
    for (qint64 id : {nested, linked}) {
        // The archive is made for the upload, so neither it nor its temporary name may stay beside
        // the comic folder.
        EXPECT_FALSE(QFileInfo::exists(comicFolder(id) + QStringLiteral(".zip")));
        EXPECT_FALSE(QFileInfo::exists(comicFolder(id) + QStringLiteral(".zip.tmp")));
    }

    // Device B's side: the local copies go (the server holds each), then come back.
    const LocalFileDeletion freed = runTask(sync->deleteAllLocalFiles());
    // Three book files and two comic folders make five; the comic with the link is among them, as
    // the link lies inside the folder and is not the folder itself.
    EXPECT_EQ(freed.deleted, 5);
    EXPECT_EQ(freed.failed, 0);
    for (qint64 id : books) {
        EXPECT_FALSE(QFileInfo::exists(bookPath(id, book(id).type)));
        EXPECT_EQ(status(id), QStringLiteral("remote"));
    }
    EXPECT_FALSE(QFileInfo::exists(comicFolder(nested)));
    runTask(sync->downloadAllRemoteBooks());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'\n').toStdString();
    for (qint64 id : books) {
        EXPECT_EQ(status(id), QStringLiteral("both"));
        EXPECT_EQ(syncTestMd5(syncTestBytes(bookPath(id, book(id).type))), syncTestMd5(originals.value(id)));
    }
    EXPECT_EQ(syncTestTree(comicFolder(nested)), nestedTree) << "subfolders and the image order file come back";
    // The original tree still lists the link as an entry. It was not packed, so it is taken out of
    // the expectation before the comparison.
    linkedTree.remove(QStringLiteral("outside.jpg"));
    EXPECT_EQ(syncTestTree(comicFolder(linked)), linkedTree) << "the link never left the device";
    EXPECT_EQ(status(linked), QStringLiteral("both"));
    // Clears the earlier messages so that the second call's toasts can be compared as a whole
    // list: each book is "both" by now, and there is nothing left to fetch.
    notice->toasts.clear();
    runTask(sync->downloadAllRemoteBooks());
    EXPECT_EQ(notice->toasts, QStringList{S::current().allBooksDownloaded()});
}

// A cover the user chose for a remote book goes up with the run under its hash; once it
// changes, the run publishes the new one and removes the backend's covers no row uses.
TEST_F(SyncFileTransferTest, CustomCoversOfRemoteBooksGoUpAndStaleOnesAreRemoved)
{
    const qint64 local = addBook(QStringLiteral("Story"), QStringLiteral("txt"), "story");
    StreamBook remoteBook;
    // The id is the hash of the kind of mount and the path joined by a bar, with the same path
    // that remotePath gets below.
    remoteBook.uniqueId = StreamBook::md5Hash(QStringLiteral("webdav|/shelf/remote.epub"));
    remoteBook.mountId = 7;
    remoteBook.name = QStringLiteral("Remote");
    remoteBook.remotePath = QStringLiteral("/shelf/remote.epub");
    remoteBook.type = QStringLiteral("epub");
    const QString documents = AppPaths::documentsDir();
    // Installs the picture and puts its hash in the local struct. The row gets the hash from the
    // insert or update that follows, so after a call to this alone the database still names the
    // previous cover.
    const auto chooseCover = [&](const QByteArray& jpeg) {
        runTask(MountedBookCoverService::install(documents, remoteBook.uniqueId, jpeg));
        remoteBook.customCoverHash = MountedBookCoverService::hash(jpeg);
    };
    chooseCover("first chosen cover");
    ASSERT_TRUE(runTask(DatabaseControllerStreamLibraryOperations::insertStreamBook(remoteBook.toMap())));
    // Has to be worked out now: the name depends on the cover's hash, which the second choice
    // replaces in the same struct.
    const QString first = MountedBookCoverService::remoteName(remoteBook);

    runTask(sync->startSync());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'\n').toStdString();
    EXPECT_TRUE(remote(SyncServiceController::coverFolderPath()).contains(first));

    // Another device left a cover no row names; this device picks a new cover.
    const QString stray = QStringLiteral("stream_") + StreamBook::md5Hash(QStringLiteral("gone")) + QLatin1Char('_') +
                          MountedBookCoverService::hash("gone") + QStringLiteral(".jpg");
    QTemporaryDir scratch;
    syncTestWrite(scratch.filePath(QStringLiteral("stray.jpg")), "gone");
    // The stray cover follows the pattern of chosen covers, "stream_", an id hash, an underscore
    // and a cover hash. Only the lack of a row that names it sets it apart from the cover in use.
    runTask(backend_->uploadFile(SyncServiceController::coverFolderPath() + stray, scratch.filePath(QStringLiteral("stray.jpg")), {}));
    chooseCover("second chosen cover");
    const auto rows = runTask(DatabaseControllerStreamLibraryOperations::queryAllStreamBooks(7));
    ASSERT_EQ(rows.size(), 1);
    runTask(DatabaseControllerStreamLibraryOperations::updateStreamBook(
        rows.front().value(QStringLiteral("stream_book_id")).toLongLong(),
        QVariantMap{{QStringLiteral("custom_cover_hash"), remoteBook.customCoverHash}}));

    notice->errors.clear();
    runTask(sync->startSync());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'\n').toStdString();
    const QStringList covers = remote(SyncServiceController::coverFolderPath());
    EXPECT_TRUE(covers.contains(MountedBookCoverService::remoteName(remoteBook)));
    EXPECT_FALSE(covers.contains(first)) << "the replaced cover is gone";
    EXPECT_FALSE(covers.contains(stray)) << "a cover no row names is gone";
    EXPECT_TRUE(covers.contains(book(local).md5 + QStringLiteral(".jpg"))) << "book covers are not touched";
    // The names ending in .upload belong to copies that exist during an upload; none may be left
    // in the local cover folder once the run is over.
    EXPECT_TRUE(QDir(documents + QStringLiteral("/stream_covers")).entryList({QStringLiteral("*.upload")}).isEmpty());
}

// The same round trip over SMB: staged uploads renamed into place, the comic unpacked.
TEST_F(SyncFileTransferTest, TheRoundTripWorksOverSmb)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_SMB");
    if (url.isEmpty()) {
        GTEST_SKIP() << "the SMB test server is not running (scripts/services/smb.sh)";
    }
    const QString account = qEnvironmentVariable("TARVO_TEST_SMB_USER");
    const QString secret = qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD");
    const QString folder = QStringLiteral("files-") + QUuid::createUuid().toString(QUuid::Id128);
    // The first connection opens the configured share just to make this test's folder and is then
    // closed. The second one has that folder as its root, so the fixed sync paths land inside it.
    auto root = std::make_shared<SmbService>();
    ASSERT_TRUE(runTask(root->connect(url, account, secret)));
    runTask(root->createFolder(QLatin1Char('/') + folder));
    runTask(root->close());
    auto smb = std::make_shared<SmbService>();
    ASSERT_TRUE(runTask(smb->connect(url + QLatin1Char('/') + folder, account, secret)));
    // The folder is new, so the subfolders are made without asking whether they exist; the root
    // again comes before the folders inside it.
    for (const QString& path : {SyncServiceController::syncRootPath, SyncServiceController::bookFolderPath(),
                                SyncServiceController::coverFolderPath(), SyncServiceController::fontFolderPath()}) {
        runTask(smb->createFolder(path));
    }
    sync->setBackendForTesting(smb, QStringLiteral("smb"));
    const qint64 story = addFixture(QStringLiteral("Story"), QStringLiteral("epub/pandoc-epub2.epub"));
    const qint64 comic = addComic(QStringLiteral("Pages"), false);
    // The book's bytes and the comic's tree are kept from before the run, since both local copies
    // are deleted before the download.
    const QByteArray original = syncTestBytes(bookPath(story, QStringLiteral("epub")));
    const QMap<QString, QByteArray> tree = syncTestTree(comicFolder(comic));
    runTask(sync->startSync());
    ASSERT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'\n').toStdString();
    EXPECT_EQ(status(story), QStringLiteral("both"));
    EXPECT_EQ(status(comic), QStringLiteral("both"));
    QStringList names = runTask(smb->getFileNameList(SyncServiceController::bookFolderPath()));
    names.sort();
    QStringList expected = {book(story).md5 + QStringLiteral(".epub"), book(comic).md5 + QStringLiteral(".zip")};
    expected.sort();
    EXPECT_EQ(names, expected);
    EXPECT_EQ(runTask(sync->deleteAllLocalFiles()).deleted, 2);
    runTask(sync->downloadAllRemoteBooks());
    EXPECT_EQ(syncTestBytes(bookPath(story, QStringLiteral("epub"))), original);
    EXPECT_EQ(syncTestTree(comicFolder(comic)), tree);
    runTask(smb->close());
}

// One book that cannot go up (its file or its comic folder gone from this device) is
// named and stays "local"; the rest of the run goes on and publishes, and the next run
// sends it once it is back.
TEST_F(SyncFileTransferTest, ABookThatFailsIsNamedWhileTheRestGoesUpAndIsPublished)
{
    const qint64 kept = addBook(QStringLiteral("Kept"), QStringLiteral("epub"), "kept");
    const qint64 lost = addBook(QStringLiteral("Lost"), QStringLiteral("epub"), "lost");
    const qint64 strip = addComic(QStringLiteral("Strip"), false);
    const QString lostFile = bookPath(lost, QStringLiteral("epub"));
    // The file and the folder are renamed and not deleted, so the same bytes can be put back for
    // the second run.
    ASSERT_TRUE(QFile::rename(lostFile, lostFile + QStringLiteral(".away")));
    ASSERT_TRUE(QDir().rename(comicFolder(strip), comicFolder(strip) + QStringLiteral(".away")));

    runTask(sync->startSync());

    EXPECT_EQ(status(kept), QStringLiteral("both"));
    EXPECT_EQ(status(lost), QStringLiteral("local"));
    EXPECT_EQ(status(strip), QStringLiteral("local"));
    EXPECT_EQ(remote(SyncServiceController::bookFolderPath()), QStringList{book(kept).md5 + QStringLiteral(".epub")});
    ASSERT_TRUE(runTask(backend_->checkFileExist(SyncServiceController::syncRootPath + SyncServiceController::databaseFileName)))
        << "the run went on to publish";
    const SyncRunResult& result = sync->lastRunResult();
    EXPECT_EQ(result.outcome, SyncRunResult::Outcome::completed);
    QStringList failed;
    for (const SyncItemFailure& item : result.itemFailures) {
        failed.append(item.key + QLatin1Char('=') + item.name);
        EXPECT_FALSE(item.error.isEmpty());
        EXPECT_FALSE(item.error.contains(u'\n')) << "no stack for the user: " << item.error.toStdString();
    }
    failed.sort();
    // Both lists are in text order. With ids 2 and 3, "book_2=Lost" comes before "book_3=Strip";
    // the ids have to have the same number of digits for this to follow the order of adding.
    EXPECT_EQ(failed, (QStringList{QStringLiteral("book_%1=Lost").arg(lost), QStringLiteral("book_%1=Strip").arg(strip)}));
    const QString lostReason = QStringLiteral("%1: %2").arg(S::current().bookNotExist(), lostFile);
    // Reads the first failure in the order the run recorded them, so the lost epub has to be noted
    // before the comic. The check above does not depend on that order, as it sorts.
    EXPECT_EQ(result.itemFailures.front().error, lostReason) << "in words, not the error's kind";
    ASSERT_EQ(notice->errors.size(), 1) << "one message for the run, never \"Sync Complete\"";
    // The one message holds several reasons, each on its own line; the line feed after the first
    // shows that the comic's reason follows.
    EXPECT_TRUE(notice->errors.front().startsWith(lostReason + u'\n')) << notice->errors.front().toStdString();
    EXPECT_FALSE(notice->toasts.contains(S::current().syncComplete()));
    // The Sync Status sheet names them until a run takes them up.
    SyncMonitorPage monitor(sync);
    // The page stays alive through the second run, and the same label is checked again at the end.
    // It has to follow the controller: shown with both names now, hidden once a run ends without
    // failures.
    auto* named = monitor.findChild<QLabel*>(QStringLiteral("syncFailedBooks"));
    ASSERT_NE(named, nullptr);
    EXPECT_FALSE(named->isHidden());
    EXPECT_TRUE(named->text().contains(QStringLiteral("Lost (") + lostReason + u')')) << named->text().toStdString();
    EXPECT_TRUE(named->text().contains(QStringLiteral("Strip ("))) << named->text().toStdString();

    ASSERT_TRUE(QFile::rename(lostFile + QStringLiteral(".away"), lostFile));
    ASSERT_TRUE(QDir().rename(comicFolder(strip) + QStringLiteral(".away"), comicFolder(strip)));
    notice->errors.clear();
    notice->toasts.clear();
    runTask(sync->startSync());
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'\n').toStdString();
    EXPECT_TRUE(notice->toasts.contains(S::current().syncComplete()));
    EXPECT_TRUE(sync->lastRunResult().itemFailures.isEmpty());
    EXPECT_TRUE(named->isHidden());
    EXPECT_EQ(status(lost), QStringLiteral("both"));
    EXPECT_EQ(status(strip), QStringLiteral("both"));
}

// A server that refuses a book's upload, or breaks it off, is told in words: the server
// is full, it does not allow this, it refuses the account, it is in trouble of its own, it
// closed the connection, never as a bare status; an upload broken off is
// tried again, and the Sync Status says which try runs rather than stand at the last
// figure. The run goes on and publishes; the book waits for the next run.
TEST_F(SyncFileTransferTest, AServerThatRefusesOrBreaksOffABookIsToldInWords)
{
    struct Case {
        int status; // 0: the connection closes part-way through the body
        QString told;
        bool retried; // a 5xx or a broken connection may pass: the upload goes again
    };
    const Case cases[] = {
        {507, S::current().serverFullError(), true},
        {405, S::current().serverRefusedMethodError(), false},
        {403, S::current().serverAccessRefusedError(), false},
        {503, S::current().serverTroubleError(), true},
        {0, S::current().serverClosedConnectionError(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SyncTestRefusingFront front(QUrl(webdav), c.status);
        connectTo(front.url(), user(), password());
        // 1 MiB is far more than the 64 KiB after which the front cuts a connection, so the case
        // without a status really breaks off inside the body. The status in the title keeps the
        // hashes of the cases apart.
        const qint64 id = addBook(QStringLiteral("Refused %1").arg(c.status), QStringLiteral("epub"), QByteArray(1 << 20, 'r'));
        notice->errors.clear();
        // Every label the Sync Status is told of, as it is told: a try that fails between
        // two turns of the event loop is still seen.
        QSet<QString> labels;
        QObject listening; // the connection ends with the case, whichever way it ends
        QObject::connect(sync, &SyncServiceController::changed, &listening, [&] {
            for (const SyncTaskProgress& item : sync->activeTransferProgresses()) {
                labels.insert(item.label);
            }
        });
        // A QCoro task starts to run when it is called. Turning the event loop until it is ready
        // lets the front, which lives in this same thread, read and answer; runTask then takes the
        // result.
        QCoro::Task<> run = sync->startSync();
        ASSERT_TRUE(processEventsUntil([&] { return run.isReady(); }));
        runTask(std::move(run));

        // Qt itself sends a request once more on a connection closed before any answer.
        if (c.retried) {
            EXPECT_GE(front.refused, WebdavService::kUploadAttempts);
        } else {
            EXPECT_EQ(front.refused, 1);
        }
        EXPECT_EQ(status(id), QStringLiteral("local"));
        // One failure is expected in each case, because the books of the earlier cases were set to
        // "both" and are no longer sent.
        ASSERT_EQ(sync->lastRunResult().itemFailures.size(), 1);
        EXPECT_EQ(sync->lastRunResult().itemFailures.front().error.toStdString(), c.told.toStdString());
        EXPECT_EQ(notice->errors.join(u'|').toStdString(), c.told.toStdString());
        QStringList retries;
        for (const QString& label : labels) {
            // Looks for an English word, so the test relies on English texts. section() from field
            // 1 on drops what stands before the first separator and leaves the retry text alone to
            // be compared.
            if (label.contains(QStringLiteral("Retrying"))) {
                retries.append(label.section(QStringLiteral(" \u00b7 "), 1));
            }
        }
        retries.sort();
        // Three tries give two such labels, for the second and the third; the first try has none.
        // The labels were gathered in a set, so a label reported many times during one try counts
        // once.
        const QStringList expected = c.retried ? QStringList{S::current().syncRetrying(2, 3), S::current().syncRetrying(3, 3)} : QStringList();
        EXPECT_EQ(retries, expected);
        setStatus(id, QStringLiteral("both")); // out of the next case's way
    }
}

// The local copy goes only when the server holds the file, with its size for a book file.
TEST_F(SyncFileTransferTest, ALocalCopyIsDeletedOnlyWhenTheServerHoldsIt)
{
    struct Case {
        const char* what;
        std::optional<QByteArray> onServer; // none: absent
        bool deadServer;
        bool deleted;
        QString toast;
    };
    const QByteArray content(4096, 'x');
    const QList<Case> cases = {
        {"present with the same size", content, false, true, {}},
        {"present with another size", QByteArray(10, 'x'), false, false, S::current().localFileNotOnServer()},
        {"absent", std::nullopt, false, false, S::current().localFileNotOnServer()},
        {"the check fails", content, true, false, S::current().connnectFailed()},
    };
    QList<qint64> ids;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qint64 id = addBook(QStringLiteral("Book%1").arg(ids.size()), QStringLiteral("epub"), content);
        ids.append(id);
        setStatus(id, QStringLiteral("both"));
        const Book b = book(id);
        // Puts the live server back for each case before the upload, whichever backend the
        // previous case ended with.
        connectTo(webdav, user(), password());
        if (c.onServer) {
            QTemporaryDir scratch;
            syncTestWrite(scratch.filePath(QStringLiteral("f")), *c.onServer);
            // Uploads through the backend and not through a sync run, so the server can hold
            // something other than the local file: 10 bytes against 4096 in the second case.
            runTask(backend_->uploadFile(SyncServiceController::bookFolderPath() + b.md5 + QStringLiteral(".epub"),
                                         scratch.filePath(QStringLiteral("f")), CancelToken()));
        }
        if (c.deadServer) {
            // The server has to be alive while connectTo runs, since that expects the connection
            // to succeed. Killing it afterwards moves the failure to the check made before a
            // deletion. The book's file was already uploaded to the other server, which matters
            // for the count after the loop.
            SyncTestServer gone;
            ASSERT_TRUE(gone.start()) << "rclone is needed";
            connectTo(gone.url());
            gone.kill();
        }
        notice->toasts.clear();
        runTask(sync->deleteLocalFile(b));
        EXPECT_EQ(QFileInfo::exists(bookPath(id, QStringLiteral("epub"))), !c.deleted);
        EXPECT_EQ(status(id), c.deleted ? QStringLiteral("remote") : QStringLiteral("both"));
        EXPECT_EQ(notice->toasts, c.toast.isEmpty() ? QStringList() : QStringList{c.toast});
    }

    // All at once, the server back: the two the server lacks are counted as failed.
    connectTo(webdav, user(), password());
    // The first book is already "remote" and is passed over. Of the three still "both", the second
    // has the wrong size on the server and the third is absent there. The fourth, kept earlier
    // because its check failed, is now found and deleted: one deleted, two failed.
    const LocalFileDeletion all = runTask(sync->deleteAllLocalFiles());
    EXPECT_EQ(all.deleted, 1);
    EXPECT_EQ(all.failed, 2);
    EXPECT_EQ(status(ids[3]), QStringLiteral("remote"));
    // Without a backend nothing goes.
    sync->setBackendForTesting(nullptr, QString());
    notice->toasts.clear();
    runTask(sync->deleteLocalFile(book(ids[1])));
    EXPECT_EQ(notice->toasts.value(0), S::current().syncNotOpen());
    EXPECT_TRUE(QFileInfo::exists(bookPath(ids[1], QStringLiteral("epub"))));
}

// A comic folder that is a link to elsewhere is never deleted through it.
TEST_F(SyncFileTransferTest, APathOutsideTheDocumentsFolderIsNeverDeleted)
{
    QTemporaryDir outside;
    syncTestWrite(outside.filePath(QStringLiteral("precious.jpg")), "keep me");
    const qint64 id = runTask(SyncTestOps::insertData(QStringLiteral("Elsewhere"), QStringLiteral("A"), QStringLiteral("2024"), QString(),
                                                      QStringLiteral("0xFF888888"), QStringLiteral("Comic"), QStringLiteral("feed")));
    // SetUp removed the book folder and this test adds its row without a helper that writes files,
    // so the folder has to be made before a link can be put in it.
    QDir().mkpath(AppPaths::documentsDir() + QStringLiteral("/book"));
    ASSERT_TRUE(QFile::link(outside.path(), comicFolder(id)));
    setStatus(id, QStringLiteral("both"));
    QTemporaryDir scratch;
    syncTestWrite(scratch.filePath(QStringLiteral("z")), "zip");
    // The archive is on the server, so the deletion cannot be refused for want of it. What has to
    // stop it is that the comic's folder is a link leading out of the documents folder.
    runTask(backend_->uploadFile(SyncServiceController::bookFolderPath() + QStringLiteral("feed.zip"),
                                 scratch.filePath(QStringLiteral("z")), CancelToken()));
    const LocalFileDeletion all = runTask(sync->deleteAllLocalFiles());
    EXPECT_EQ(all.failed, 1);
    EXPECT_EQ(syncTestBytes(outside.filePath(QStringLiteral("precious.jpg"))), QByteArray("keep me"));
    EXPECT_EQ(status(id), QStringLiteral("both"));
}

// The server killed by its PID in the middle of a transfer: no partial file under the
// final name, the book stays as it was on both sides.
TEST_F(SyncFileTransferTest, AServerKilledMidTransferLeavesEveryFileWhole)
{
    SyncTestServer server;
    if (!server.start()) {
        GTEST_SKIP() << "rclone is not installed";
    }
    auto cutting = std::make_shared<SyncTestWatchingWebdav>();
    connectTo(server.url(), {}, {}, cutting);
    // 24 MiB, 25,165,824 bytes, so that the transfer is still under way when the first bytes are
    // reported and the server is killed.
    QByteArray first(24 << 20, '\0');
    // Marks the start of each 4096-byte block with its number, cut to one byte: block 5 begins
    // with 5, and so does block 261. Blocks that were lost or swapped close by would change the
    // bytes.
    for (int i = 0; i < first.size(); i += 4096) {
        first[i] = char(i / 4096);
    }
    const qint64 id = addBook(QStringLiteral("Big"), QStringLiteral("txt"), first);
    const QString md5 = book(id).md5;
    // The path on disk below the server's root folder. The test can look there while the server is
    // dead, when asking through the backend would fail.
    const QString finalFile = server.root.path() + SyncServiceController::bookFolderPath() + md5 + QStringLiteral(".txt");
    // Makes a new backend for the restarted server and asks for its address again. The new object
    // has no onFirstBytes set, so the next run is not cut unless the test sets it once more.
    const auto restart = [&] {
        EXPECT_TRUE(server.start());
        cutting = std::make_shared<SyncTestWatchingWebdav>();
        connectTo(server.url(), {}, {}, cutting);
    };

    cutting->onFirstBytes = [&server] { server.kill(); };
    runTask(sync->startSync());
    EXPECT_FALSE(QFileInfo::exists(finalFile)) << "nothing under the final name";
    EXPECT_EQ(status(id), QStringLiteral("local"));

    // Sent whole once, then again with the server killed: the earlier file stays.
    restart();
    runTask(sync->startSync());
    ASSERT_EQ(status(id), QStringLiteral("both"));
    ASSERT_EQ(syncTestBytes(finalFile), first);
    // The row keeps its hash while the local bytes change to 'y', so the second upload aims at the
    // same final name. If it wrote there directly, the whole earlier file would be damaged by the
    // kill.
    setStatus(id, QStringLiteral("local"));
    QFile::remove(bookPath(id, QStringLiteral("txt")));
    syncTestWrite(bookPath(id, QStringLiteral("txt")), QByteArray(first.size(), 'y'));
    cutting->onFirstBytes = [&server] { server.kill(); };
    runTask(sync->startSync());
    EXPECT_EQ(syncTestMd5(syncTestBytes(finalFile)), syncTestMd5(first));
    EXPECT_EQ(status(id), QStringLiteral("local"));

    // A connection dropped in the middle of a download leaves the row "remote" and the
    // earlier file as it was.
    restart();
    syncTestWrite(bookPath(id, QStringLiteral("txt")), "earlier");
    setStatus(id, QStringLiteral("remote"));
    SyncTestCuttingRelay relay(server.port());
    connectTo(relay.url());
    // Armed after connecting, so the folder checks do not count. At most 1 MiB of the 24 MiB then
    // comes back before the cut, which puts the break inside the download.
    relay.arm(1 << 20);
    notice->errors.clear();
    EXPECT_FALSE(runTask(sync->downloadBook(book(id), CancelToken(), {})));
    EXPECT_EQ(status(id), QStringLiteral("remote"));
    EXPECT_EQ(syncTestBytes(bookPath(id, QStringLiteral("txt"))), QByteArray("earlier"));
    EXPECT_EQ(notice->errors.size(), 1) << "the failure is shown in words";

    // Back up: a book gone from the server says so and stays "remote"; the file comes.
    restart();
    // A copy of the record with another hash stands for a book that the server does not have. The
    // row and the file on the server are left alone, so the real download can follow.
    Book gone = book(id);
    gone.md5 = QStringLiteral("missing");
    notice->toasts.clear();
    EXPECT_FALSE(runTask(sync->downloadBook(gone, CancelToken(), {})));
    EXPECT_EQ(notice->toasts, QStringList{S::current().bookNotExist()});
    // Keeps the last value reported, which at the end of a whole download has to equal the file's
    // size.
    qint64 seen = 0;
    const SyncServiceController::DownloadProgress onProgress = [&seen](qint64 done, qint64) { seen = done; };
    EXPECT_TRUE(runTask(sync->downloadBook(book(id), CancelToken(), onProgress)));
    EXPECT_EQ(seen, first.size());
    EXPECT_EQ(status(id), QStringLiteral("both"));
    EXPECT_EQ(syncTestBytes(bookPath(id, QStringLiteral("txt"))), first);
    EXPECT_EQ(sync->statusText(), S::current().noTask());
}

// The busy flags keep downloads, deletions and runs apart.
TEST_F(SyncFileTransferTest, OneTaskAtATime)
{
    const qint64 id = addBook(QStringLiteral("Only"), QStringLiteral("epub"), "content");
    setStatus(id, QStringLiteral("remote"));
    // The server's answers wait while the other tasks are refused, so the download of all
    // books is still running however fast or slow this machine is.
    SyncTestCuttingRelay relay(QUrl(webdav).port());
    // The relay's address ends with a slash and the path begins with one, so the first character
    // of the path is dropped: "/dav/x/" is appended as "dav/x/".
    connectTo(relay.url() + QUrl(webdav).path().mid(1), user(), password());
    // Held only after connecting, because connectTo waits for answers and would not come back with
    // the relay held.
    relay.hold();
    // The call runs up to its first wait for the server and then returns, so the busy flag is
    // already set on the next line, before the event loop has turned.
    QCoro::Task<> all = sync->downloadAllRemoteBooks();
    EXPECT_TRUE(sync->isDownloadingAll());
    // -1 stands for a download of all books; the same getter gives 0 when nothing is being
    // downloaded, as checked after the task has ended.
    EXPECT_EQ(sync->downloadingBookId(), -1);
    // Deleting all files refuses with an exception, while the three calls below refuse with a
    // toast each; two of them also return false. That makes the three equal toasts compared at the
    // end.
    EXPECT_THROW(runTask(sync->deleteAllLocalFiles()), StateError);
    notice->toasts.clear();
    EXPECT_FALSE(runTask(sync->downloadBook(book(id), CancelToken(), {})));
    EXPECT_FALSE(runTask(sync->redownloadCover(book(id))));
    runTask(sync->startSync());
    EXPECT_EQ(notice->toasts, QStringList(3, S::current().taskNotFinished()));
    // Has to come before the task is waited for: with the answers still held, it could not end.
    relay.release();
    runTask(std::move(all));
    EXPECT_FALSE(sync->isDownloadingAll());
    EXPECT_EQ(sync->downloadingBookId(), 0);
    EXPECT_TRUE(notice->toasts.contains(S::current().bookNotExist())) << "the file was never uploaded";

    // Cancel Sync stops a download of all books; the next task gets a fresh token.
    QCoro::Task<> cancelled = sync->downloadAllRemoteBooks();
    sync->cancelSync();
    // Cleared after cancelSync() and before the task is run out, so the one toast compared is
    // shown by the cancelled task as it ends.
    notice->toasts.clear();
    runTask(std::move(cancelled));
    EXPECT_EQ(notice->toasts, QStringList{S::current().syncCancel()});
    EXPECT_EQ(status(id), QStringLiteral("remote"));
}

// The packer: hidden files and subfolders go in, links and folders do not; an empty
// folder gives an empty archive; a failure leaves no archive behind.
// The Sync page's "Delete All Local Files" over a real server: only what the server holds
// goes, a link out of the documents folder counts as a failure and is never followed.
TEST_F(SyncFileTransferTest, TheSyncPageDeletesTheLocalFilesTheServerHoldsAndReportsTheRest)
{
    const QByteArray content(2048, 'e');
    const qint64 synced = addBook(QStringLiteral("Synced"), QStringLiteral("epub"), content);
    const qint64 readOnly = addBook(QStringLiteral("Locked"), QStringLiteral("pdf"), content);
    const qint64 unsynced = addBook(QStringLiteral("Here only"), QStringLiteral("epub"), content);
    const qint64 comic = addComic(QStringLiteral("Strip"), false);
    // On Unix, removing a file needs write permission on its folder and not on the file, so this
    // read-only book is expected to be deleted like the others.
    QFile::setPermissions(bookPath(readOnly, QStringLiteral("pdf")), QFileDevice::ReadOwner);
    QTemporaryDir outside;
    syncTestWrite(outside.filePath(QStringLiteral("precious.jpg")), "keep me");
    const qint64 linked = runTask(SyncTestOps::insertData(QStringLiteral("Elsewhere"), QStringLiteral("A"), QStringLiteral("2024"),
                                                          QString(), QStringLiteral("0xFF888888"), QStringLiteral("Comic"),
                                                          QStringLiteral("linked")));
    ASSERT_TRUE(QFile::link(outside.path(), comicFolder(linked)));
    QTemporaryDir scratch;
    syncTestWrite(scratch.filePath(QStringLiteral("f")), content);
    // The unsynced book is left out, so it stays "local" and has to be passed over. The comic's
    // upload is plain bytes and no archive, since its presence under the right name is all the
    // deletion asks for.
    for (const qint64 id : {synced, readOnly, comic, linked}) {
        setStatus(id, QStringLiteral("both"));
        const Book b = book(id);
        const QString suffix = b.type == QLatin1String("Comic") ? QStringLiteral("zip") : b.type;
        runTask(backend_->uploadFile(SyncServiceController::bookFolderPath() + b.md5 + QLatin1Char('.') + suffix,
                                     scratch.filePath(QStringLiteral("f")), CancelToken()));
    }
    SyncSettings page(ControllerRegistry::instance().tryFind<SettingsPageController>(), sync);
    page.resize(900, 900);
    page.show();
    drainEvents();
    // Looks for the row again on each call and clicks the one that is visible, as hidden widgets
    // may carry the same name. Returns false when there is none, so the ASSERT at the call reports
    // it before the wait for a dialog begins.
    const auto tapDelete = [&page]() {
        drainEvents();
        for (QWidget* row : page.findChildren<QWidget*>(QStringLiteral("deleteAllLocalFiles"))) {
            if (row->isVisibleTo(&page)) {
                QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
                return true;
            }
        }
        return false;
    };
    // Waits for a dialog that is still open: answered ones stay in the list, so the last entry may
    // be an old one that is closed. Index 0 is "Cancel" and 1 is "Confirm". A failed ASSERT in
    // here leaves the lambda and not the test.
    const auto answer = [this](int index) {
        ASSERT_TRUE(processEventsUntil([this]() { return !notice->open.isEmpty() && !notice->open.back()->isClosed(); }));
        EXPECT_EQ(notice->questions.back().text, S::current().deleteAllLocalFilesHint());
        notice->open.back()->choose(index);
    };

    // "Cancel": nothing goes.
    ASSERT_TRUE(tapDelete());
    answer(0);
    drainEvents();
    EXPECT_TRUE(QFileInfo::exists(bookPath(synced, QStringLiteral("epub"))));
    EXPECT_FALSE(page.isDeletingLocalFiles());

    // "Confirm": the row is busy until the run ends, then the failure is reported.
    ASSERT_TRUE(tapDelete());
    answer(1);
    // First waits for the deletion to begin, then for its end. Waiting for the end alone could
    // succeed at once, before the answer had been acted on.
    ASSERT_TRUE(processEventsUntil([&page]() { return page.isDeletingLocalFiles(); }));
    ASSERT_TRUE(processEventsUntil([&page]() { return !page.isDeletingLocalFiles(); }));
    EXPECT_EQ(notice->errors, QStringList{S::current().deleteAllLocalFilesFailed()});
    EXPECT_FALSE(notice->toasts.contains(S::current().deleteAllLocalFilesDone())) << "never \"deleted\" with a failure";
    for (const qint64 id : {synced, readOnly, comic}) {
        EXPECT_EQ(status(id), QStringLiteral("remote")) << id;
    }
    EXPECT_FALSE(QFileInfo::exists(bookPath(synced, QStringLiteral("epub"))));
    EXPECT_FALSE(QFileInfo::exists(bookPath(readOnly, QStringLiteral("pdf"))));
    EXPECT_FALSE(QFileInfo::exists(comicFolder(comic)));
    EXPECT_TRUE(QFileInfo::exists(bookPath(unsynced, QStringLiteral("epub"))));
    EXPECT_EQ(status(linked), QStringLiteral("both"));
    EXPECT_EQ(syncTestBytes(outside.filePath(QStringLiteral("precious.jpg"))), QByteArray("keep me"));

    // Nothing synced is left here.
    setStatus(linked, QStringLiteral("remote"));
    notice->errors.clear();
    // No row is "both" any more: three books were freed, the linked comic has just been set to
    // "remote", and the unsynced one was never sent. The page therefore has nothing to delete and
    // says so without an error.
    ASSERT_TRUE(tapDelete());
    answer(1);
    ASSERT_TRUE(processEventsUntil([this]() { return !notice->toasts.isEmpty(); }));
    EXPECT_EQ(notice->toasts, QStringList{S::current().noSyncedLocalFiles()});
    EXPECT_TRUE(notice->errors.isEmpty());
}

// The Sync page lists the libraries a merge replaced and the book files it moved aside;
// restoring one asks first, keeps the library it replaces as a copy of its own (so the
// restore is undone by restoring that), and forgets what this device last synced, so the
// next publication deletes nothing on the server for the books the restored one lacks.
TEST_F(SyncFileTransferTest, TheSyncPageRestoresAKeptLibraryAndKeepsTheOneItReplaces)
{
    // The counts checked below, 1, 2 and then 3 libraries, hold only when no copies of an earlier
    // test are there.
    QDir(SyncKeptCopies::folder()).removeRecursively();
    // Gets the database from the controller on each call, because a restore replaces the file and
    // a handle kept from before would belong to the replaced library.
    const auto titles = []() {
        QStringList names;
        for (const SqlRow& row : runTask(runTask(DatabaseController::instance().database())
                                             ->rawQuery(QStringLiteral("SELECT name FROM Books ORDER BY name")))) {
            names.append(row.value(QStringLiteral("name")).toString());
        }
        return names;
    };
    addBook(QStringLiteral("Before"), QStringLiteral("epub"), "before");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Kept between the two additions, so the copy has "Before" and lacks "After". Its time is an
    // hour back, which makes the copies that the restores take later the newer ones.
    runTask(SyncKeptCopies::keepLibrary(now.addSecs(-3600)));
    addBook(QStringLiteral("After"), QStringLiteral("epub"), "after");
    // Any content will do: the test checks just that the file is gone after a restore.
    syncTestWrite(SyncLastRecord::path(), "record");
    const QString aside = AppPaths::documentsDir() + QStringLiteral("/gone.epub");
    syncTestWrite(aside, "gone");
    ASSERT_TRUE(SyncKeptCopies::moveBookFileAside(aside, now));

    SyncSettings page(ControllerRegistry::instance().tryFind<SettingsPageController>(), sync);
    page.resize(900, 1400);
    page.show();
    drainEvents();
    // Finds the rows anew each time after letting pending events run, since a restore adds a copy
    // and the page's list changes with it.
    const auto keptRows = [&page](const QString& name) {
        drainEvents();
        QList<QWidget*> rows;
        for (QWidget* row : page.findChildren<QWidget*>(name)) {
            if (row->isVisibleTo(&page)) {
                rows.append(row);
            }
        }
        return rows;
    };
    // Clicks the first row, which is the newest copy, and answers its dialog. The toasts are
    // counted before the answer, so the wait ends on a new message and not on an old one; an error
    // ends it too. After "Cancel" no message is due, so there is nothing to wait for.
    const auto restoreFirst = [&](int answer) {
        const QList<QWidget*> rows = keptRows(QStringLiteral("syncKeptLibrary"));
        ASSERT_FALSE(rows.isEmpty());
        QTest::mouseClick(rows.front(), Qt::LeftButton, {}, QPoint(20, rows.front()->height() / 2));
        ASSERT_TRUE(processEventsUntil([this]() { return !notice->open.isEmpty() && !notice->open.back()->isClosed(); }));
        EXPECT_EQ(notice->questions.back().title, S::current().syncRestoreKeptCopyTitle());
        const qsizetype toasts = notice->toasts.size();
        notice->open.back()->choose(answer);
        if (answer == 1) {
            ASSERT_TRUE(processEventsUntil([&]() { return notice->toasts.size() > toasts || !notice->errors.isEmpty(); }));
        }
        drainEvents();
    };
    ASSERT_EQ(keptRows(QStringLiteral("syncKeptLibrary")).size(), 1);
    ASSERT_EQ(keptRows(QStringLiteral("syncKeptBookFiles")).size(), 1);
    EXPECT_TRUE(keptRows(QStringLiteral("syncNoKeptCopies")).isEmpty());

    // "Cancel": nothing changes.
    restoreFirst(0);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("After"), QStringLiteral("Before")}));

    restoreFirst(1);
    EXPECT_TRUE(notice->errors.isEmpty()) << notice->errors.join(u'|').toStdString();
    EXPECT_EQ(notice->toasts.back(), S::current().syncKeptCopyRestored());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Before")});
    EXPECT_FALSE(QFileInfo::exists(SyncLastRecord::path()));
    // The restored copy stays and the library it replaced is added: 1 + 1 = 2. The next restore
    // adds one more in the same way, which makes 3.
    ASSERT_EQ(SyncKeptCopies::libraries().size(), 2);
    EXPECT_EQ(keptRows(QStringLiteral("syncKeptLibrary")).size(), 2);

    // The newest copy is the library the restore replaced: restoring it undoes the restore.
    restoreFirst(1);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("After"), QStringLiteral("Before")}));
    EXPECT_EQ(SyncKeptCopies::libraries().size(), 3);
    // Asks for the database after both restores and lets SQLite check the file, so a library that
    // opens but was damaged in the swap would be noticed.
    auto db = runTask(DatabaseController::instance().database());
    EXPECT_EQ(runTask(db->rawQuery(QStringLiteral("PRAGMA integrity_check"))).front().value(QStringLiteral("integrity_check")),
              QStringLiteral("ok"));

    // A copy that does not read whole changes nothing.
    const QString broken = SyncKeptCopies::libraries().front().path;
    // Spoils the newest copy, the one the first row restores. 8192 bytes of 'x' have no SQLite
    // header, so the copy has to be rejected before the current library is touched; the titles
    // stay as they were.
    syncTestWrite(broken, QByteArray(8192, 'x'));
    restoreFirst(1);
    ASSERT_EQ(notice->errors.size(), 1);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("After"), QStringLiteral("Before")}));
}

// Packs a filled folder, an empty one and an absent one to the same archive path, one after the
// other. Each step therefore also checks what becomes of the archive of the step before: the
// second replaces it, and the failing third has to leave none.
TEST(SyncComicPacker, PacksRegularFilesOnlyAndLeavesNothingOnFailure)
{
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("comic"));
    syncTestWrite(source + QStringLiteral("/a.jpg"), "a");
    syncTestWrite(source + QStringLiteral("/extra/b.jpg"), "bb");
    syncTestWrite(source + QStringLiteral("/.tarvo_comic_image_index.json"), "[]");
    // An empty folder and a link lie beside the three files; neither may appear among the entries.
    QDir().mkpath(source + QStringLiteral("/empty"));
    QFile::link(QStringLiteral("/etc/hostname"), source + QStringLiteral("/link.jpg"));
    const QString zip = dir.filePath(QStringLiteral("c.zip"));
    QList<std::pair<qint64, qint64>> reports;
    const SyncComicPacker::Progress record = [&reports](qint64 done, qint64 total) { reports.append({done, total}); };
    runTask(SyncComicPacker::runPackageComicBookDirectory(source, zip + QStringLiteral(".tmp"), zip, record));
    EXPECT_EQ(syncTestZipEntries(zip),
              (QStringList{QStringLiteral(".tarvo_comic_image_index.json"), QStringLiteral("a.jpg"), QStringLiteral("extra/b.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(zip + QStringLiteral(".tmp")));
    ASSERT_FALSE(reports.isEmpty());
    // The total is the sum of the file sizes: 1 for "a", 2 for "bb" and 2 for "[]" make 5.
    // Progress has to begin at 0 of 5 and end at 5 of 5, with the link not counted.
    EXPECT_EQ(reports.front(), (std::pair<qint64, qint64>{0, 5}));
    EXPECT_EQ(reports.back(), (std::pair<qint64, qint64>{5, 5}));

    const QString emptyFolder = dir.filePath(QStringLiteral("none"));
    QDir().mkpath(emptyFolder);
    reports.clear();
    runTask(SyncComicPacker::runPackageComicBookDirectory(emptyFolder, zip + QStringLiteral(".tmp"), zip, record));
    EXPECT_TRUE(syncTestZipEntries(zip).isEmpty());
    // With no bytes to pack the report is 1 of 1 and not 0 of 0, so a share worked out from it is
    // a finished one and has no zero divisor.
    EXPECT_EQ(reports.value(0), (std::pair<qint64, qint64>{1, 1}));

    EXPECT_THROW(runTask(SyncComicPacker::runPackageComicBookDirectory(dir.filePath(QStringLiteral("missing")),
                                                                        zip + QStringLiteral(".tmp"), zip, record)),
                 std::exception);
    // The archive of the empty folder was at this path before the failing call, so its absence
    // shows that a failure also removes an earlier archive.
    EXPECT_FALSE(QFileInfo::exists(zip));
    EXPECT_FALSE(QFileInfo::exists(zip + QStringLiteral(".tmp")));
}
