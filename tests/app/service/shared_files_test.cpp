/*
 * Checks how files given by another program travel to the library import: copied into an inbox
 * folder, sent over a local socket to an instance that already runs, and passed on by the share
 * service. The socket tests keep the receiving channel on the test thread and do the blocking
 * client work on another thread, so the test has to pump events until the answer arrives. A
 * recording controller in the process-wide registry takes the imports and deletes what it is
 * given, which shows whether inbox copies or the user's originals were touched.
 */
#include "app/service/launch_files.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/receive_share_service.h"
#include "app/service/shared_files_channel.h"
#include "app/service/shared_files_inbox.h"
#include "platform/controller_registry.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Returns the path whether or not the write worked, so a failed write shows up only in the checks
// a test makes on the file.
QString writeSharedFile(const QString& path, const QByteArray& bytes)
{
    // QFile does not create missing folders, so the parent has to exist before the open.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

// A file that cannot be opened and an empty one both read as an empty array, so the tests compare
// with contents that are not empty.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Records what reaches the library import and removes the files the way it does.
class RecordingLibrary : public BookRoomPageController {
public:
    QCoro::Task<> importFromExternalFiles(QStringList paths) override
    {
        // Recorded before the removal, so a test can still look at the paths once the files are
        // gone.
        imports.append(paths);
        for (const QString& path : paths) {
            SharedFilesInbox::remove(path);
        }
        co_return;
    }
    // One entry per import call, in call order: the outer size counts the calls and each inner
    // list holds the paths of one call.
    QList<QStringList> imports;
};

// Registered as the library controller itself, as the application finds it.
RecordingLibrary* registerLibrary()
{
    auto library = std::make_unique<RecordingLibrary>();
    // Taken before the move, because the registry owns the controller afterwards. The pointer is
    // good only while the registry keeps the controller.
    RecordingLibrary* raw = library.get();
    ControllerRegistry::instance().put<BookRoomPageController>(std::move(library));
    return raw;
}

TEST(SharedFilesInboxTest, FilesAreCopiedInAndOnlyTheCopiesCanBeRemoved)
{
    QTemporaryDir user;
    const QString book = writeSharedFile(user.filePath(QStringLiteral("My Book.epub")), "book");
    const QString other = writeSharedFile(user.filePath(QStringLiteral("other.txt")), "text");
    // Five paths go in and two copies come out, in the order the originals were given.
    const QStringList copies = runTask(SharedFilesInbox::receive(
        {book, user.path(), user.filePath(QStringLiteral("missing.mobi")), QStringLiteral("relative.txt"), other}));
    ASSERT_EQ(copies.size(), 2); // the folder, the missing and the relative path are skipped
    EXPECT_EQ(QFileInfo(copies[0]).fileName(), QStringLiteral("My Book.epub"));
    EXPECT_EQ(readFile(copies[0]), QByteArray("book"));
    // Each copy gets a folder of its own, so it can keep its original file name without meeting
    // another file of that name.
    EXPECT_NE(QFileInfo(copies[0]).absolutePath(), QFileInfo(copies[1]).absolutePath());
    for (const QString& copy : copies) {
        EXPECT_TRUE(SharedFilesInbox::contains(copy));
    }

    // Whatever the import is handed, only inbox files go.
    const QString inboxLink = QDir(SharedFilesInbox::dir()).filePath(QStringLiteral("link.epub"));
    ASSERT_TRUE(QFile::link(book, inboxLink));
    // A path that begins with the inbox folder but names the user's book. With the inbox at
    // /t/p/inbox and the book at /t/u/b.epub, it reads /t/p/inbox/../../u/b.epub, so comparing
    // only the start of the text would accept it.
    const QString dotted = SharedFilesInbox::dir() + QStringLiteral("/..") + QStringLiteral("/../")
        + QDir(QFileInfo(SharedFilesInbox::dir()).dir().filePath(QStringLiteral(".."))).relativeFilePath(book);
    // If the path led nowhere, the refusals below would pass without proving anything.
    ASSERT_TRUE(QFileInfo::exists(dotted)) << dotted.toStdString();
    for (const QString& path : {book, dotted, inboxLink, SharedFilesInbox::dir()}) {
        EXPECT_FALSE(SharedFilesInbox::contains(path)) << path.toStdString();
        EXPECT_FALSE(SharedFilesInbox::remove(path)) << path.toStdString();
    }
    EXPECT_EQ(readFile(book), QByteArray("book"));
    // This looks at the link itself, so it shows that neither the link nor, by the line above, its
    // target was removed.
    EXPECT_TRUE(QFileInfo(inboxLink).isSymLink());

    EXPECT_TRUE(SharedFilesInbox::remove(copies[0]));
    EXPECT_FALSE(QFileInfo::exists(copies[0]));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(copies[0]).absolutePath())); // its folder went with it
    EXPECT_TRUE(QFileInfo::exists(book));
    // The inbox is not part of this test's temporary folder, so the link would stay behind.
    // Removing it leaves the book alone.
    QFile::remove(inboxLink);
}

class SharedFilesChannelTest : public ::testing::Test {
protected:
    // Destroys the registered library, so a controller from one test cannot receive the imports of
    // the next.
    void TearDown() override { ControllerRegistry::instance().clear(); }
    // The name is a single letter because a Unix socket address holds only a short path.
    QString socketPath() const { return sockets.filePath(QStringLiteral("s")); }
    // Hands over from another thread: the receiving side needs this thread's event loop.
    bool handOverFromAnotherThread(const QStringList& paths)
    {
        QFuture<bool> sent = QtConcurrent::run([path = socketPath(), paths]() {
            return SharedFilesChannel::handOver(path, paths);
        });
        // Pumping keeps the channel on this thread able to read and answer. Blocking on the result
        // straight away would stop the very side the worker waits for.
        processEventsUntil([&sent]() { return sent.isFinished(); });
        return sent.result();
    }

    QTemporaryDir sockets;
    QTemporaryDir user;
};

TEST_F(SharedFilesChannelTest, ALaterLaunchHandsItsFilesToTheRunningInstance)
{
    auto* library = registerLibrary();
    SharedFilesChannel running(socketPath());
    ASSERT_EQ(running.start({}), SharedFilesChannel::Claim::primary);
    int activations = 0;
    QObject::connect(&running, &SharedFilesChannel::activationRequested, [&activations]() { ++activations; });
    // Files sent before the handler is installed wait for it.
    const QString book = writeSharedFile(user.filePath(QStringLiteral("a.epub")), "a");
    ASSERT_TRUE(handOverFromAnotherThread({book}));
    drainEvents();
    // The request for the window is signalled at once, while the files are still held back for the
    // handler.
    EXPECT_EQ(activations, 1);
    ASSERT_TRUE(library->imports.isEmpty());

    LaunchFiles::takePending();
    // Connects the share service to the channel, after which the waiting files reach the import as
    // one list.
    runTask(ReceiveShareService::init(&running));
    ASSERT_TRUE(processEventsUntil([&]() { return library->imports.size() == 1; }));
    ASSERT_EQ(library->imports[0].size(), 1);
    EXPECT_EQ(QFileInfo(library->imports[0][0]).fileName(), QStringLiteral("a.epub"));
    EXPECT_TRUE(library->imports[0][0].startsWith(SharedFilesInbox::dir()));
    EXPECT_FALSE(QFileInfo::exists(library->imports[0][0])); // the import removed its copy
    EXPECT_TRUE(QFileInfo::exists(book));                      // never the original

    // A second instance started now hands over rather than running.
    SharedFilesChannel second(socketPath());
    // start() waits for the running instance, which answers on this thread, so it has to run on
    // another one. The result is read before the function ends, so the captured reference to
    // second stays valid for the worker.
    QFuture<SharedFilesChannel::Claim> claim = QtConcurrent::run([&second, book]() { return second.start({book}); });
    processEventsUntil([&claim]() { return claim.isFinished(); });
    EXPECT_EQ(claim.result(), SharedFilesChannel::Claim::handedOver);
    ASSERT_TRUE(processEventsUntil([&]() { return library->imports.size() == 2; }));
    EXPECT_EQ(activations, 2);

    // An empty list only asks for the window.
    ASSERT_TRUE(handOverFromAnotherThread({}));
    drainEvents();
    EXPECT_EQ(activations, 3);
    // Still two: the third activation brought no files and must not cause an import of an empty
    // list.
    EXPECT_EQ(library->imports.size(), 2);
}

TEST_F(SharedFilesChannelTest, MalformedOrOversizedMessagesAreRefused)
{
    SharedFilesChannel running(socketPath());
    ASSERT_EQ(running.start({}), SharedFilesChannel::Claim::primary);
    QList<QVariant> calls;
    running.setMethodCallHandler([&calls](const QString&, const QVariant& arguments) { calls.append(arguments); });
    int returns = 0;
    QObject::connect(&running, &SharedFilesChannel::oauthReturned, &running, [&returns]() { ++returns; });

    // Each body is framed correctly below, so a refusal comes from its content: no JSON at all, a
    // string where a flag is expected, a flag without files, a string instead of a list, a
    // relative path, and a number among the paths.
    const QByteArray bodies[] = {
        QByteArray("not json"),
        QByteArray(R"({"files":[],"oauth_return":"https://evil.example/?code=1"})"),
        QByteArray(R"({"oauth_return":true})"),
        QByteArray(R"({"files":"a"})"),
        QByteArray(R"({"files":["relative/path"]})"),
        QByteArray(R"({"files":[7]})"),
    };
    auto send = [this](QByteArray message) {
        QFuture<QByteArray> answer = QtConcurrent::run([path = socketPath(), message]() {
            QLocalSocket socket;
            socket.connectToServer(path);
            // The instance drops a bad message's connection, which ends the read at once.
            const int deadline = int(hangDeadline.count());
            if (!socket.waitForConnected(deadline)) {
                // A text of its own, because a refusal reads as an empty array and a failed
                // connection must not pass for one.
                return QByteArray("no connection");
            }
            socket.write(message);
            socket.waitForBytesWritten(deadline);
            socket.waitForReadyRead(deadline);
            return socket.readAll();
        });
        processEventsUntil([&answer]() { return answer.isFinished(); });
        return answer.result();
    };
    for (const QByteArray& body : bodies) {
        // A message is a four-byte big-endian length followed by the body: the 8 bytes of "not
        // json" are preceded by 00 00 00 08.
        QByteArray message(4, '\0');
        qToBigEndian<quint32>(quint32(body.size()), message.data());
        EXPECT_EQ(send(message + body), QByteArray()) << body.constData();
    }
    // Only the header is sent, announcing one byte more than the limit, so the length alone has to
    // be enough for the refusal.
    QByteArray huge(4, '\0');
    qToBigEndian<quint32>(quint32(SharedFilesChannel::maxMessageBytes + 1), huge.data());
    EXPECT_EQ(send(huge), QByteArray());
    // Lets calls that are still queued arrive, so that the zero counts below mean something.
    drainEvents();
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(returns, 0);
}

TEST_F(SharedFilesChannelTest, ASocketLeftByACrashedInstanceIsTakenOver)
{
    // A bound socket file nobody listens on any more.
    const QByteArray path = QFile::encodeName(socketPath());
    // A plain socket is used because closing it leaves the bound file in place, as the end of a
    // crashed process does.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that at least one zero byte of the cleared address remains after the path
    // and ends it.
    ASSERT_LT(size_t(path.size()), sizeof(address.sun_path));
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ASSERT_TRUE(QFileInfo::exists(socketPath()));

    SharedFilesChannel channel(socketPath());
    EXPECT_EQ(channel.start({}), SharedFilesChannel::Claim::primary);
    // Shows that the channel really listens at the path, beyond having reported the claim.
    EXPECT_TRUE(handOverFromAnotherThread({}));
}

TEST_F(SharedFilesChannelTest, OnlyNonEmptyOnSharedFilesCallsReachTheImport)
{
    auto* library = registerLibrary();
    ReceiveShareService::handleMethod(QStringLiteral("onSharedFiles"), QVariant(QStringList()));
    ReceiveShareService::handleMethod(QStringLiteral("somethingElse"), QVariant(QStringList{QStringLiteral("/a")}));
    // The import may start only from the event loop, so the list is checked after the queue has
    // run.
    drainEvents();
    EXPECT_TRUE(library->imports.isEmpty());
    // The path need not exist: the recording library ignores the result of the removal.
    ReceiveShareService::handleMethod(QStringLiteral("onSharedFiles"), QVariant(QStringList{QStringLiteral("/a")}));
    drainEvents();
    EXPECT_EQ(library->imports, QList<QStringList>{QStringList{QStringLiteral("/a")}});

    // Without a library controller the files are simply not imported.
    ControllerRegistry::instance().clear();
    // There is no expectation here; the task running to its end is the check.
    runTask(ReceiveShareService::processSharedFiles({QStringLiteral("/a")}));
}

} // namespace
