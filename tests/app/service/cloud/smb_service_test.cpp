/*
 * Drives SmbService against a share kept in memory, and against a running smbd when the
 * environment variable TARVO_TEST_SMB names one. In the memory tests the service opens its
 * connections through a FakeFactory; the connections it hands out all work on one FakeShare, so a
 * test sets up entries, runs an operation to its end and then looks at the entries and the logged
 * calls. Two of the smbd tests put a TCP proxy in between, which can hold answers back and counts
 * the sessions. Proxy and timers live on the test's own event loop, so they advance only while
 * events are processed. The last test feeds names straight to the listing reader.
 */
#include "app/errors/cloud_http_error.h"
#include "app/service/cloud/smb_client_connection.h"
#include "app/service/cloud/smb_service.h"
#include "platform/file_system_error.h"
#include "tests/app/service/cloud/cloud_test_support.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// A share in memory: folders and files by share path, with every call written down.
struct FakeShare {
    // Keys are paths inside the share without a leading slash; the share's root has no entry of
    // its own. The map iterates in key order, so listings come out the same on each run,
    // `Comics/Manga` before `Comics/a.cbz` because capitals compare lower.
    std::map<QString, std::optional<QByteArray>> entries; // none: a folder
    // One line for each call, the verb first, in the order the calls began. readAll, download and
    // close add no line, so an expectation on the whole list says nothing about those three.
    QStringList calls;
    // A negative value lifts the limit.
    qint64 readLimit = -1;   // a read gives at most this many bytes (a short read)
    bool failUploads = false; // an upload writes 3 bytes, then breaks
    // Tells of the latest event only: close() sets it and the next opening through the factory
    // clears it.
    bool closed = false;
};

// Holds no state but the shared pointer, so entries outlive any one connection and a reopened
// connection finds what an earlier one wrote. The methods don't wait on anything: each has done
// its work by the time it returns its task, and an SmbError thrown inside comes out where the task
// is awaited.
class FakeSmbConnection : public SmbConnection {
public:
    explicit FakeSmbConnection(std::shared_ptr<FakeShare> share) : share_(std::move(share)) {}

    QCoro::Task<SmbStat> stat(QString path) override
    {
        share_->calls.append(QStringLiteral("stat ") + path);
        co_return statOf(path);
    }
    QCoro::Task<QList<SmbDirEntry>> list(QString path) override
    {
        share_->calls.append(QStringLiteral("list ") + path);
        // Called for its exception alone: listing a path that has no entry fails with notFound
        // instead of giving an empty list.
        statOf(path);
        QList<SmbDirEntry> entries;
        // The root needs an empty prefix, since its children's keys begin with no slash.
        const QString prefix = path.isEmpty() ? QString() : path + QLatin1Char('/');
        for (const auto& [name, content] : share_->entries) {
            // Keeps direct children only. Listing `Comics` cuts `Comics/a/1.cbz` down to
            // `a/1.cbz`, whose slash marks it as deeper, while `Comics/a.cbz` leaves `a.cbz` and
            // is taken.
            if (name.startsWith(prefix) && name != path && !name.mid(prefix.size()).contains(QLatin1Char('/'))) {
                entries.append({name.mid(prefix.size()), statOf(name)});
            }
        }
        co_return entries;
    }
    QCoro::Task<QByteArray> readAll(QString path) override { co_return fileOf(path); }
    QCoro::Task<QByteArray> read(QString path, qint64 start, qint64 length) override
    {
        share_->calls.append(QStringLiteral("read %1 %2").arg(path).arg(start));
        // The limit can only shorten a read: with readLimit 3, a request for 8 bytes gives 3 and a
        // request for 2 gives 2.
        const qint64 limit = share_->readLimit < 0 ? length : std::min(length, share_->readLimit);
        // mid() gives an empty array for a start at or past the end, which is how the caller
        // learns that the file is over.
        co_return fileOf(path).mid(start, limit);
    }
    QCoro::Task<> download(QString path, QString local, CancelToken token, Progress onProgress) override
    {
        const QByteArray content = fileOf(path);
        QFile file(local);
        file.open(QIODevice::WriteOnly);
        // Copies in steps of 4 bytes so that even a 16-byte file reports progress several times.
        // The token is looked at before each step: a cancel from inside the report at 8 bytes is
        // noticed at the next step, with 8 bytes already in the local file. An empty file makes no
        // step and reports nothing.
        for (qint64 at = 0; at < content.size(); at += 4) {
            if (token.isCancelled()) {
                throw SmbError(CloudErrorKind::other, QStringLiteral("Read canceled"));
            }
            file.write(content.mid(at, 4));
            if (onProgress) {
                onProgress(std::min<qint64>(at + 4, content.size()), content.size());
            }
        }
        // With no co_await in the body, co_return is what makes this function a coroutine, and the
        // throw above then ends up in the task and not in the caller's call expression.
        co_return;
    }
    QCoro::Task<> upload(QString path, QString local, CancelToken, Progress onProgress) override
    {
        share_->calls.append(QStringLiteral("upload ") + path);
        QFile file(local);
        file.open(QIODevice::ReadOnly);
        const QByteArray content = file.readAll();
        // The entry is stored before the failure is thrown, so a broken upload leaves its first 3
        // bytes on the share, and taking them away is up to the service.
        share_->entries[path] = content.left(share_->failUploads ? 3 : content.size());
        if (share_->failUploads) {
            throw SmbError(CloudErrorKind::transient, QStringLiteral("Write failed: Connection reset"));
        }
        if (onProgress) {
            onProgress(content.size(), content.size());
        }
        co_return;
    }
    QCoro::Task<> makeFolder(QString path) override
    {
        share_->calls.append(QStringLiteral("mkdir ") + path);
        share_->entries[path] = std::nullopt;
        co_return;
    }
    QCoro::Task<> remove(QString path, bool folder) override
    {
        // Logged before the lookup, so an attempt on a path that isn't there shows up too. The
        // `folder` flag picks the verb and nothing else.
        share_->calls.append((folder ? QStringLiteral("rmdir ") : QStringLiteral("unlink ")) + path);
        statOf(path);
        // Erases this one key and accepts a folder that still has entries below it. Whether
        // content went before its folder can therefore be read only from the order of the calls.
        share_->entries.erase(path);
        co_return;
    }
    QCoro::Task<> rename(QString from, QString to) override
    {
        share_->calls.append(QStringLiteral("rename %1 %2").arg(from, to));
        const auto found = share_->entries.find(from);
        if (found == share_->entries.end()) {
            throw SmbError(CloudErrorKind::notFound, QStringLiteral("Rename failed: ") + from);
        }
        // Replaces an entry already at `to`. Inserting into a std::map leaves `found` valid, so
        // the content can be copied first and the old key erased after.
        share_->entries[to] = found->second;
        share_->entries.erase(from);
        co_return;
    }
    QCoro::Task<> close() override
    {
        share_->closed = true;
        co_return;
    }

private:
    // Also the existence check for the other methods: it throws notFound for a path without an
    // entry. The empty path, the root, is a folder even when the share holds nothing.
    SmbStat statOf(const QString& path) const
    {
        if (path.isEmpty()) {
            return {SmbStat::Type::directory, 0, {}};
        }
        const auto found = share_->entries.find(path);
        if (found == share_->entries.end()) {
            throw SmbError(CloudErrorKind::notFound, QStringLiteral("Stat failed: No such file or directory (") + path + ')');
        }
        return found->second ? SmbStat{SmbStat::Type::file, found->second->size(), {}} : SmbStat{SmbStat::Type::directory, 0, {}};
    }
    QByteArray fileOf(const QString& path) const
    {
        // Has to come before at(), so that a missing path fails as an SmbError and not as
        // std::out_of_range. A folder passes and yields empty bytes.
        statOf(path);
        return share_->entries.at(path).value_or(QByteArray());
    }
    std::shared_ptr<FakeShare> share_;
};

// The factory the connector opens its connections through, counting the openings.
struct FakeFactory {
    // Handed to each connection this factory opens, so a test can prepare and inspect it without a
    // connection at hand.
    std::shared_ptr<FakeShare> share = std::make_shared<FakeShare>();
    // Counts attempts, the ones that then fail included.
    int openings = 0;
    QString failure; // non-empty: the opening fails with this SmbError
    // One `domain|user|password` line for each attempt; an empty part leaves its bars standing, as
    // in `|alice|pw`.
    QStringList credentials;

    SmbService::ConnectionFactory make()
    {
        // Captures this factory by pointer, so the factory has to outlive the service that keeps
        // the function. The tests declare it first and it is destroyed last.
        return [this](SmbMountAddress, QString user, QString password, QString domain) {
            return open(this, user, password, domain);
        };
    }
    // A static coroutine with its values as parameters: these are copied into the coroutine's
    // frame and stay valid across the wait, whereas a lambda's captures live in the lambda object
    // and go with it.
    static QCoro::Task<SmbService::Connection> open(FakeFactory* self, QString user, QString password, QString domain)
    {
        // Ahead of the first wait, so the count goes up as soon as the service asks for a
        // connection.
        ++self->openings;
        // Later, as a real opening is: operations that start meanwhile wait for this one.
        QTimer later;
        later.setSingleShot(true);
        // The timer has to be running before it is awaited, for that is what suspends the
        // coroutine. A zero timeout fires on a later turn of the event loop, not within this call.
        later.start(0);
        co_await later;
        self->credentials.append(domain + QLatin1Char('|') + user + QLatin1Char('|') + password);
        self->share->closed = false;
        if (!self->failure.isEmpty()) {
            throw SmbError(CloudErrorKind::transient, self->failure);
        }
        SmbService::Connection connection = std::make_shared<FakeSmbConnection>(self->share);
        co_return connection;
    }
};

// Starts both listings before awaiting either. A QCoro task runs at once up to its first real
// wait, so the second listing reaches the service while the first still waits for the connection;
// awaiting each in turn would take that overlap away.
QCoro::Task<std::pair<int, int>> listTwiceAtOnce(SmbService& smb)
{
    auto first = smb.listFiles(QStringLiteral("/"));
    auto second = smb.listFiles(QStringLiteral("/"));
    const QList<CloudFileInfo> a = co_await first;
    const QList<CloudFileInfo> b = co_await second;
    co_return std::make_pair(int(a.size()), int(b.size()));
}

TEST(SmbService, OperationsShareOneConnectionUntilItIdles)
{
    FakeFactory factory;
    factory.share->entries[QStringLiteral("Comics")] = std::nullopt;
    factory.share->entries[QStringLiteral("Comics/a.cbz")] = QByteArray("abc");
    // An idle time of one hour keeps the idle close out of the test, so the connection goes only
    // when close() is called.
    SmbService smb(factory.make(), std::chrono::hours(1));
    // The address names the share `Books` and the folder `Comics` in it. That folder becomes the
    // mount's root, so `/a.cbz` stands for the entry `Comics/a.cbz`.
    ASSERT_TRUE(runTask(smb.connect(QStringLiteral("smb://nas/Books/Comics"), QStringLiteral("alice"), QStringLiteral("pw"))));
    EXPECT_EQ(factory.openings, 1);
    EXPECT_EQ(runTask(listTwiceAtOnce(smb)), std::make_pair(1, 1));
    EXPECT_EQ(runTask(smb.downloadFileToBytes(QStringLiteral("/a.cbz"))), QByteArray("abc"));
    EXPECT_EQ(factory.openings, 1);
    EXPECT_TRUE(smb.hasConnection());
    runTask(smb.close());
    EXPECT_TRUE(factory.share->closed);
    EXPECT_FALSE(smb.hasConnection());
    // After close() the service still knows its address and credentials, and the next operation
    // opens the second connection by itself.
    runTask(smb.listFiles(QStringLiteral("/")));
    EXPECT_EQ(factory.openings, 2);

    // With no idle time allowed, the connection goes as soon as the last operation ends.
    SmbService eager(factory.make(), std::chrono::milliseconds(0));
    ASSERT_TRUE(runTask(eager.connect(QStringLiteral("smb://nas/Books/Comics"), {}, {})));
    // The idle close runs from the event loop after connect() has returned, so it has to be waited
    // for.
    EXPECT_TRUE(processEventsUntil([&eager]() { return !eager.hasConnection(); }));
    // The opening for `eager` cleared this flag and `smb` is an hour from idling, so it can only
    // have been set by `eager` closing.
    EXPECT_TRUE(factory.share->closed);
    runTask(eager.listFiles(QStringLiteral("/")));
    // Two openings by `smb`, then one for `eager` to connect and one for its listing.
    EXPECT_EQ(factory.openings, 4);
}

TEST(SmbService, AFailedOpeningFailsItsWaitersAndIsTriedAgain)
{
    FakeFactory factory;
    SmbService smb(factory.make(), std::chrono::hours(1));
    ASSERT_TRUE(runTask(smb.connect(QStringLiteral("smb://nas/Books"), {}, {})));
    // Leaves a service that is connected but holds no connection, so the next operation must open
    // one and runs into the failure set below.
    runTask(smb.close());
    factory.failure = QStringLiteral("Connect failed: Connection refused (smb://nas/Books)");
    const int before = factory.openings;
    const QString failure = errorTextOf(listTwiceAtOnce(smb));
    EXPECT_EQ(failure, QLatin1String("SmbError: Connect failed: Connection refused (smb://nas/Books)"));
    // One opening for two listings: the second joined the attempt under way and made none of its
    // own.
    EXPECT_EQ(factory.openings, before + 1);
    factory.failure.clear();
    // The failure isn't remembered, so a new operation makes a new attempt. The share has no
    // entries, and its root lists as an empty folder.
    EXPECT_EQ(runTask(smb.listFiles(QStringLiteral("/"))).size(), 0);
    EXPECT_EQ(factory.openings, before + 2);
}

TEST(SmbService, AccountsSplitIntoDomainAndUser)
{
    // The first backslash alone divides domain from user, so `a\b\c` gives the domain `a` and the
    // user `b\c`. Without one, or with nothing in front of it, the domain is empty.
    const std::pair<const char*, const char*> cases[] = {
        {"WORKGROUP\\alice", "WORKGROUP|alice|pw"}, {"alice", "|alice|pw"}, {"\\alice", "|alice|pw"}, {"a\\b\\c", "a|b\\c|pw"}};
    for (const auto& [account, expected] : cases) {
        // A new factory for each account, so that `credentials` holds the line of this one opening
        // and can be compared whole.
        FakeFactory factory;
        SmbService smb(factory.make(), std::chrono::hours(1));
        ASSERT_TRUE(runTask(smb.connect(QStringLiteral("smb://nas/Books"), QLatin1String(account), QStringLiteral("pw"))));
        EXPECT_EQ(factory.credentials, QStringList{QLatin1String(expected)}) << account;
    }
}

TEST(SmbService, ARootThatIsNoFolderOrABadAddressLeavesItUnconnected)
{
    FakeFactory factory;
    factory.share->entries[QStringLiteral("Comics")] = QByteArray("a file");
    SmbService smb(factory.make(), std::chrono::hours(1));
    // The opening succeeds and the root is then found to be a file. connect() answers false and
    // doesn't throw, and it has to close the connection it opened.
    EXPECT_FALSE(runTask(smb.connect(QStringLiteral("smb://nas/Books/Comics"), {}, {})));
    EXPECT_TRUE(factory.share->closed);
    EXPECT_FALSE(smb.hasConnection());
    // A failed connect() leaves no address to reopen, so the operation fails on the service's
    // state without trying the server.
    EXPECT_EQ(errorTextOf(smb.listFiles(QStringLiteral("/"))), QLatin1String("Bad state: SMB mount is not connected"));
    // A host without a share is no usable address; a root folder that doesn't exist fails at its
    // stat. Both come back as false as well.
    EXPECT_FALSE(runTask(smb.connect(QStringLiteral("smb://nas"), {}, {})));
    EXPECT_FALSE(runTask(smb.connect(QStringLiteral("smb://nas/Books/Gone"), {}, {})));
}

TEST(SmbService, RecordsCarryMountPathsAndShortReadsAreCompleted)
{
    FakeFactory factory;
    factory.share->entries[QStringLiteral("Comics")] = std::nullopt;
    factory.share->entries[QStringLiteral("Comics/Manga")] = std::nullopt;
    factory.share->entries[QStringLiteral("Comics/a.cbz")] = QByteArray("0123456789");
    factory.share->entries[QStringLiteral("Comics/five")] = QByteArray("01234");
    SmbService smb(factory.make(), std::chrono::hours(1));
    ASSERT_TRUE(runTask(smb.connect(QStringLiteral("smb://nas/Books/Comics"), {}, {})));
    QStringList paths;
    for (const CloudFileInfo& info : runTask(smb.listFiles(QStringLiteral("/")))) {
        paths.append(info.path);
    }
    // Paths count from the mount's root, so `Comics/` is cut off the front, and a folder's path
    // ends in a slash while a file's doesn't.
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/Manga/"), QStringLiteral("/a.cbz"), QStringLiteral("/five")}));
    const std::optional<CloudFileInfo> root = runTask(smb.getFileInfo(QStringLiteral("/")));
    ASSERT_TRUE(root);
    // The root is named after the share, even though the mount begins at a folder inside it.
    EXPECT_EQ(root->name, QLatin1String("Books"));
    EXPECT_EQ(root->path, QLatin1String("/"));
    EXPECT_EQ(failureKindOf(smb.getFileInfo(QStringLiteral("/none"))), CloudErrorKind::notFound);

    factory.share->readLimit = 3;
    factory.share->calls.clear();
    // Both ends of a range are included, so 1 to 8 is 8 bytes. At most 3 come per read, so the
    // service asks again from where it stands: 3 bytes at 1, 3 at 4 and the last 2 at 7.
    EXPECT_EQ(runTask(smb.readFileRange(QStringLiteral("/a.cbz"), 1, 8)), QByteArray("12345678"));
    EXPECT_EQ(factory.share->calls, (QStringList{"read Comics/a.cbz 1", "read Comics/a.cbz 4", "read Comics/a.cbz 7"}));
    factory.share->readLimit = -1;
    factory.share->calls.clear();
    // Asks for 10 bytes of a file of 5. The first read brings all 5, and the empty answer to the
    // second, at offset 5, ends the loop; without that stop it would ask forever.
    EXPECT_EQ(runTask(smb.readFileRange(QStringLiteral("/five"), 0, 9)), QByteArray("01234"));
    EXPECT_EQ(factory.share->calls, (QStringList{"read Comics/five 0", "read Comics/five 5"}));
    factory.share->calls.clear();
    // A start behind the end is an empty range and is answered without a call to the share. A
    // negative start is an error instead.
    EXPECT_TRUE(runTask(smb.readFileRange(QStringLiteral("/five"), 10, 9)).isEmpty());
    EXPECT_TRUE(factory.share->calls.isEmpty());
    EXPECT_TRUE(errorTextOf(smb.readFileRange(QStringLiteral("/five"), -1, 9)).startsWith(QLatin1String("RangeError")));
}

TEST(SmbService, FoldersAreMadeAlongThePathAndDeletedWithTheirContent)
{
    FakeFactory factory;
    factory.share->entries[QStringLiteral("Comics")] = std::nullopt;
    SmbService smb(factory.make(), std::chrono::hours(1));
    ASSERT_TRUE(runTask(smb.connect(QStringLiteral("smb://nas/Books/Comics"), {}, {})));
    factory.share->calls.clear();
    runTask(smb.createFolder(QStringLiteral("/a/b")));
    // Each level is looked up and then made if it isn't there, parents first. The root `Comics`
    // was checked by connect() and isn't asked for again.
    EXPECT_EQ(factory.share->calls, (QStringList{"stat Comics/a", "mkdir Comics/a", "stat Comics/a/b", "mkdir Comics/a/b"}));
    factory.share->entries[QStringLiteral("Comics/f")] = QByteArray("x");
    // A file standing where a parent folder should be stops the work with an error that names the
    // path inside the share, not the mount path.
    EXPECT_EQ(errorTextOf(smb.createFolder(QStringLiteral("/f/g"))),
              QLatin1String("FileSystemException: SMB path is not a directory, path = 'Comics/f'"));

    factory.share->entries[QStringLiteral("Comics/a/1.cbz")] = QByteArray("1");
    factory.share->entries[QStringLiteral("Comics/a/b/2.cbz")] = QByteArray("2");
    factory.share->calls.clear();
    // Takes the path with its trailing slash, the form in which a listing gives folders.
    runTask(smb.deleteFile(QStringLiteral("/a/")));
    // Content goes before the folder that holds it, at each depth, because an SMB server refuses
    // to remove a folder that isn't empty. The filter drops the stat and list calls made in
    // between.
    EXPECT_EQ(factory.share->calls.filter(QRegularExpression(QStringLiteral("^(rmdir|unlink)"))),
              (QStringList{"unlink Comics/a/1.cbz", "unlink Comics/a/b/2.cbz", "rmdir Comics/a/b", "rmdir Comics/a"}));
    // The root is refused as an argument, and a path that doesn't exist is an error, not a silent
    // success.
    EXPECT_EQ(errorTextOf(smb.deleteFile(QStringLiteral("/"))), QLatin1String("Invalid argument(s): Cannot delete the SMB mount root"));
    EXPECT_TRUE(errorTextOf(smb.deleteFile(QStringLiteral("/none"))).startsWith(QLatin1String("SmbError: Stat failed")));
}

TEST(SmbService, PublicationKeepsABackupUntilTheNewFileIsInPlace)
{
    FakeFactory factory;
    SmbService smb(factory.make(), std::chrono::hours(1));
    ASSERT_TRUE(runTask(smb.connect(QStringLiteral("smb://nas/Books"), {}, {})));
    QTemporaryDir local;
    // The local file that was uploaded; the publication compares the copy on the share with it.
    const QString snapshot = writeTestFile(local, QStringLiteral("db"), "new");
    factory.share->entries[QStringLiteral("a.db.1.tmp")] = QByteArray("new");
    factory.share->calls.clear();
    runTask(smb.publishUploadedFile(QStringLiteral("/a.db.1.tmp"), QStringLiteral("/a.db"), snapshot, {}));
    // Nothing stands at `a.db` yet, so a single rename does it and no backup is needed.
    EXPECT_EQ(factory.share->calls.filter(QStringLiteral("rename")), QStringList{"rename a.db.1.tmp a.db"});

    factory.share->entries[QStringLiteral("a.db.1.tmp")] = QByteArray("new");
    // This time `a.db` exists. The backup's name is that of the temporary file with `.previous`
    // added, and once the new file is in place no such entry may remain.
    runTask(smb.publishUploadedFile(QStringLiteral("/a.db.1.tmp"), QStringLiteral("/a.db"), snapshot, {}));
    EXPECT_EQ(factory.share->entries.count(QStringLiteral("a.db.1.tmp.previous")), 0u);
    EXPECT_EQ(factory.share->entries.at(QStringLiteral("a.db")), QByteArray("new"));

    // A backup an earlier crash left behind stays where it is.
    factory.share->entries[QStringLiteral("a.db.1.tmp")] = QByteArray("new");
    factory.share->entries[QStringLiteral("a.db.1.tmp.previous")] = QByteArray("older");
    EXPECT_EQ(errorTextOf(smb.publishUploadedFile(QStringLiteral("/a.db.1.tmp"), QStringLiteral("/a.db"), snapshot, {})),
              QLatin1String("Bad state: SMB snapshot backup already exists"));
    EXPECT_EQ(factory.share->entries.at(QStringLiteral("a.db.1.tmp.previous")), QByteArray("older"));
    const QString longer = writeTestFile(local, QStringLiteral("longer"), "newer");
    // The local file has 5 bytes and the uploaded one 3. The old backup is still there, yet this
    // error is the one reported, so the size is compared before the backup's name is looked at.
    EXPECT_EQ(errorTextOf(smb.publishUploadedFile(QStringLiteral("/a.db.1.tmp"), QStringLiteral("/a.db"), longer, {})),
              QLatin1String("Bad state: SMB snapshot upload is incomplete"));
    // `/x/a.tmp` shares neither the folder nor the beginning of the name with `/a.db`. It doesn't
    // exist either, so an argument error, and no failed stat, shows that the names are checked
    // first.
    EXPECT_EQ(errorTextOf(smb.publishUploadedFile(QStringLiteral("/x/a.tmp"), QStringLiteral("/a.db"), snapshot, {})),
              QLatin1String("Invalid argument(s): Invalid SMB snapshot destination"));
}

TEST(SmbService, BrokenTransfersLeaveNothingBehind)
{
    FakeFactory factory;
    factory.share->entries[QStringLiteral("book.cbz")] = QByteArray("0123456789abcdef");
    SmbService smb(factory.make(), std::chrono::hours(1));
    ASSERT_TRUE(runTask(smb.connect(QStringLiteral("smb://nas/Books"), {}, {})));
    QTemporaryDir local;
    // Gives the target earlier content, to show that a broken download doesn't touch it.
    const QString target = writeTestFile(local, QStringLiteral("book.cbz"), "earlier");

    CancelToken token;
    // The 16 bytes come in steps of 4, so the token is cancelled at the second report and the
    // connection throws `Read canceled` before the third step.
    const QString cancelled = errorTextOf(smb.downloadFile(QStringLiteral("/book.cbz"), target, token, [&token](qint64 done, qint64) {
        if (done >= 8) {
            token.cancel();
        }
    }));
    // The two spellings keep the cases apart: the connection's message has one l, the service's
    // own cancellation has two. A cancel must reach the caller as a cancellation and not as an SMB
    // failure.
    EXPECT_FALSE(cancelled.contains(QLatin1String("Read canceled"))) << cancelled.toStdString();
    EXPECT_TRUE(cancelled.contains(QLatin1String("cancelled"))) << cancelled.toStdString();
    EXPECT_EQ(readTestFile(target), QByteArray("earlier"));
    // The name begins with a dot, so without QDir::Hidden the list would be empty on Unix even
    // with a folder left behind.
    EXPECT_TRUE(QDir(local.path()).entryList({QStringLiteral(".tarvo-smb-*")}, QDir::Dirs | QDir::Hidden).isEmpty());
    runTask(smb.downloadFile(QStringLiteral("/book.cbz"), target, {}));
    EXPECT_EQ(readTestFile(target), QByteArray("0123456789abcdef"));

    factory.share->failUploads = true;
    // The connection has stored `012` under the target's name when it throws; the service must
    // remove it and still pass on the first error.
    EXPECT_TRUE(errorTextOf(smb.uploadFile(QStringLiteral("/up.cbz"), target, {})).contains(QLatin1String("Write failed")));
    EXPECT_EQ(factory.share->entries.count(QStringLiteral("up.cbz")), 0u); // the partial file went again
}

// The real thing: a private smbd from scripts/services/smb.sh.
TEST(SmbServiceServer, ASambaShareListsReadsWritesAndPublishes)
{
    const QString url = qEnvironmentVariable("TARVO_TEST_SMB");
    if (url.isEmpty()) {
        GTEST_SKIP() << "No smbd: run scripts/services/smb.sh start and export its lines";
    }
    SmbService smb;
    ASSERT_TRUE(runTask(smb.connect(url, qEnvironmentVariable("TARVO_TEST_SMB_USER"), qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD"))));
    // A random name keeps runs on the same server out of each other's way.
    const QString folder = QStringLiteral("/t") + QString::number(QRandomGenerator::global()->generate64(), 36);
    runTask(smb.createFolder(folder + QStringLiteral("/sub")));
    QTemporaryDir local;
    QByteArray content(2'500'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i) {
        // `i * 13` alone repeats every 256 bytes; `i / 1000` shifts the pattern along the file, so
        // a block written or read at a wrong offset, even one off by 65,536, doesn't match.
        content[i] = char(i * 13 + i / 1000);
    }
    QList<std::pair<qint64, qint64>> progress;
    runTask(smb.uploadFile(folder + QStringLiteral("/漫画 1.cbz"), writeTestFile(local, QStringLiteral("up"), content), {},
                           [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    ASSERT_FALSE(progress.isEmpty());
    // Progress comes by blocks of 65,536 bytes. The last report has to be the size itself, not the
    // next full block, which would be 39 × 65,536 = 2,555,904.
    EXPECT_EQ(progress.first(), std::make_pair(qint64(65'536), qint64(2'500'000)));
    EXPECT_EQ(progress.last(), std::make_pair(qint64(2'500'000), qint64(2'500'000)));

    QStringList paths;
    for (const CloudFileInfo& info : runTask(smb.listFiles(folder))) {
        paths.append(info.path);
    }
    // The order in which a server lists names isn't fixed, so it is settled here before comparing.
    paths.sort();
    EXPECT_EQ(paths, (QStringList{folder + QStringLiteral("/sub/"), folder + QStringLiteral("/漫画 1.cbz")}));
    const std::optional<CloudFileInfo> info = runTask(smb.getFileInfo(folder + QStringLiteral("/漫画 1.cbz")));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 2'500'000);

    // The folder `in` doesn't exist yet, so the download has to make it.
    const QString target = local.filePath(QStringLiteral("in/book.cbz"));
    runTask(smb.downloadFile(folder + QStringLiteral("/漫画 1.cbz"), target, {}));
    EXPECT_EQ(readTestFile(target), content);
    EXPECT_EQ(runTask(smb.readFileRange(folder + QStringLiteral("/漫画 1.cbz"), 1'000'000, 2'199'999)), content.mid(1'000'000, 1'200'000));
    // The range runs past the end of the file and gives the 10 bytes there are, from 2,499,990 to
    // 2,499,999.
    EXPECT_EQ(runTask(smb.readFileRange(folder + QStringLiteral("/漫画 1.cbz"), 2'499'990, 2'600'000)), content.mid(2'499'990));

    const QString snapshot = writeTestFile(local, QStringLiteral("db"), "snapshot");
    // The first round publishes to a free name, the second over the file that the first one left.
    for (int round = 0; round < 2; ++round) {
        runTask(smb.uploadFile(folder + QStringLiteral("/a.db.tmp"), snapshot, {}));
        runTask(smb.publishUploadedFile(folder + QStringLiteral("/a.db.tmp"), folder + QStringLiteral("/a.db"), snapshot, {}));
    }
    EXPECT_EQ(runTask(smb.downloadFileToBytes(folder + QStringLiteral("/a.db"))), QByteArray("snapshot"));
    EXPECT_FALSE(runTask(smb.checkFileExist(folder + QStringLiteral("/a.db.tmp.previous"))));

    EXPECT_TRUE(errorTextOf(smb.downloadFile(folder + QStringLiteral("/none"), target, {})).startsWith(QLatin1String("SmbError: ")));
    runTask(smb.deleteFile(folder));
    EXPECT_FALSE(runTask(smb.checkFileExist(folder)));
    runTask(smb.close());
    EXPECT_FALSE(smb.hasConnection());

    SmbService refused;
    // Wrong credentials make connect() answer false, the same as a bad address does.
    EXPECT_FALSE(runTask(refused.connect(url, qEnvironmentVariable("TARVO_TEST_SMB_USER"), QStringLiteral("wrong"))));
    EXPECT_FALSE(refused.hasConnection());
}

// A TCP proxy in front of smbd, run by the test's event loop. Each client connection is a
// libsmbclient session; `holdOpenLinks` keeps the server's answers on the links open at
// that moment (a session stuck in a slow request) until `releaseHeld`, while links opened
// later flow freely.
class HoldingTcpProxy {
public:
    explicit HoldingTcpProxy(quint16 upstreamPort) : upstreamPort_(upstreamPort)
    {
        // Port 0 lets the system pick a free one, which port() then reports.
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this]() {
            // One signal can stand for several waiting connections, so all of them are taken.
            while (QTcpSocket* client = server_.nextPendingConnection()) {
                accept(client);
            }
        });
    }
    // The signals are cut before the sockets are aborted. The handlers hold bare Link pointers,
    // and the links are destroyed before `server_`, which owns the client sockets, so a late
    // `disconnected` would reach a Link that is gone.
    ~HoldingTcpProxy()
    {
        for (const std::shared_ptr<Link>& link : links_) {
            link->client->disconnect();
            link->upstream->disconnect();
            link->client->abort();
            link->upstream->abort();
        }
    }

    quint16 port() const { return server_.serverPort(); }
    // Links stay in the list after they close, so this counts each session ever opened and not the
    // ones now open.
    int links() const { return int(links_.size()); }
    void holdOpenLinks()
    {
        for (const std::shared_ptr<Link>& link : links_) {
            link->held = true;
        }
    }
    // Bytes the server sent that wait on held links.
    qint64 heldBytes() const
    {
        qint64 bytes = 0;
        for (const std::shared_ptr<Link>& link : links_) {
            bytes += link->pending.size();
        }
        return bytes;
    }
    void releaseHeld()
    {
        for (const std::shared_ptr<Link>& link : links_) {
            link->held = false;
            // Sends what was held before anything newer: later bytes arrive through the event
            // loop, after this write. The exchange empties the buffer, so a second release sends
            // nothing twice.
            link->client->write(std::exchange(link->pending, {}));
        }
    }

private:
    // Owns neither socket: the client belongs to the server object and the upstream socket to the
    // client.
    struct Link {
        QTcpSocket* client = nullptr;
        QTcpSocket* upstream = nullptr;
        QByteArray early; // from the client before the server's socket connected
        QByteArray pending; // from the server while held
        bool held = false;
    };

    void accept(QTcpSocket* client)
    {
        auto link = std::make_shared<Link>();
        link->client = client;
        link->upstream = new QTcpSocket(client);
        links_.push_back(link);
        // The Link stays at its address when the vector grows, because the vector holds pointers,
        // so the handlers can keep this bare one.
        Link* raw = link.get();
        QObject::connect(client, &QTcpSocket::readyRead, client, [raw]() {
            if (raw->upstream->state() == QAbstractSocket::ConnectedState) {
                raw->upstream->write(raw->client->readAll());
            } else {
                raw->early += raw->client->readAll();
            }
        });
        QObject::connect(raw->upstream, &QTcpSocket::connected, client, [raw]() {
            // What came early goes first, then what is still unread, so that the server gets the
            // bytes in the order the client sent them.
            raw->upstream->write(std::exchange(raw->early, {}) + raw->client->readAll());
        });
        QObject::connect(raw->upstream, &QTcpSocket::readyRead, client, [raw]() {
            // Only answers are held. Requests go on to the server, so the session looks like one
            // whose server is slow.
            if (raw->held) {
                raw->pending += raw->upstream->readAll();
            } else {
                raw->client->write(raw->upstream->readAll());
            }
        });
        // A close on either side is passed to the other; disconnectFromHost() first sends what is
        // already written to that socket.
        QObject::connect(raw->upstream, &QTcpSocket::disconnected, client, [raw]() { raw->client->disconnectFromHost(); });
        QObject::connect(client, &QTcpSocket::disconnected, client, [raw]() { raw->upstream->disconnectFromHost(); });
        raw->upstream->connectToHost(QHostAddress::LocalHost, upstreamPort_);
    }

    quint16 upstreamPort_;
    QTcpServer server_;
    std::vector<std::shared_ptr<Link>> links_;
};

// Writes down when a task ended, in the order they ended.
template <typename T>
QCoro::Task<> recordEnd(QCoro::Task<T> task, QString name, QStringList* ended)
{
    try {
        co_await std::move(task);
        ended->append(name);
    } catch (const SmbError& error) {
        ended->append(name + QStringLiteral(" failed: ") + error.message());
    }
}

struct SambaTestShare {
    QString url = qEnvironmentVariable("TARVO_TEST_SMB");
    QString user = qEnvironmentVariable("TARVO_TEST_SMB_USER");
    QString password = qEnvironmentVariable("TARVO_TEST_SMB_PASSWORD");
    QString folder = QStringLiteral("/p") + QString::number(QRandomGenerator::global()->generate64(), 36);

    // Changes the port alone. The proxy listens on the local host and connects there too, so the
    // address must name a server on this machine.
    QUrl through(const HoldingTcpProxy& proxy) const
    {
        QUrl address(url);
        address.setPort(proxy.port());
        return address;
    }
};

// A listing stuck on the server does not hold up a page read: the read goes over a
// session of its own, and the listing still ends whole once its answer comes.
TEST(SmbServiceServer, APageReadIsAnsweredWhileAListingWaits)
{
    SambaTestShare share;
    if (share.url.isEmpty()) {
        GTEST_SKIP() << "No smbd: run scripts/services/smb.sh start and export its lines";
    }
    // 445 is the standard SMB port, used when the address names none.
    HoldingTcpProxy proxy(quint16(QUrl(share.url).port(445)));
    SmbService smb;
    ASSERT_TRUE(runTask(smb.connect(share.through(proxy).toString(), share.user, share.password)));
    QTemporaryDir local;
    const QByteArray page(300'000, 'p');
    runTask(smb.createFolder(share.folder + QStringLiteral("/shelf")));
    runTask(smb.uploadFile(share.folder + QStringLiteral("/page.jpg"), writeTestFile(local, QStringLiteral("page"), page), {}));
    for (int i = 0; i < 3; ++i) {
        runTask(smb.uploadFile(share.folder + QStringLiteral("/shelf/%1.cbz").arg(i), writeTestFile(local, QStringLiteral("b"), "b"), {}));
    }

    // Has to come after the setup: a folder or upload sent over a held link would wait for an
    // answer that doesn't come.
    proxy.holdOpenLinks();
    QStringList ended;
    std::vector<QCoro::Task<>> running;
    running.push_back(recordEnd(smb.listFiles(share.folder + QStringLiteral("/shelf")), QStringLiteral("listing"), &ended));
    // The listing's request reached the server and its answer is held.
    ASSERT_TRUE(processEventsUntil([&]() { return proxy.heldBytes() > 0; }));
    QByteArray read;
    // This lambda is a coroutine that works through its captures, so it needs a name that lives
    // until the read has ended; called as a temporary, it would leave them dangling.
    const auto readPage = [&]() -> QCoro::Task<> {
        read = co_await smb.readFileRange(share.folder + QStringLiteral("/page.jpg"), 1000, 200'999);
    };
    running.push_back(recordEnd(readPage(), QStringLiteral("read"), &ended));
    ASSERT_TRUE(processEventsUntil([&]() { return !ended.isEmpty(); }));
    // The listing is still held, so the read can only have ended over a link opened after
    // holdOpenLinks().
    EXPECT_EQ(ended, QStringList{QStringLiteral("read")});
    // 1000 to 200,999 with both ends is 200,000 bytes.
    EXPECT_EQ(read, page.mid(1000, 200'000));

    proxy.releaseHeld();
    ASSERT_TRUE(processEventsUntil([&]() { return ended.size() == 2; }));
    EXPECT_EQ(ended.last(), QStringLiteral("listing"));
    EXPECT_EQ(runTask(smb.listFiles(share.folder + QStringLiteral("/shelf"))).size(), 3);
    runTask(smb.deleteFile(share.folder));
    runTask(smb.close());
}

// Many requests at once all answer right, over no more sessions than the bound.
TEST(SmbServiceServer, OverlappingRequestsShareABoundedSetOfSessions)
{
    SambaTestShare share;
    if (share.url.isEmpty()) {
        GTEST_SKIP() << "No smbd: run scripts/services/smb.sh start and export its lines";
    }
    HoldingTcpProxy proxy(quint16(QUrl(share.url).port(445)));
    SmbService smb;
    ASSERT_TRUE(runTask(smb.connect(share.through(proxy).toString(), share.user, share.password)));
    QTemporaryDir local;
    constexpr int files = 12;
    runTask(smb.createFolder(share.folder));
    for (int i = 0; i < files; ++i) {
        // Files differ in text and in length: file 3 is 20,003 times `3`, file 11 is 20,011 times
        // `11`, which makes 40,022 bytes. An answer given to the wrong request would show.
        const QByteArray content = QByteArray::number(i).repeated(20'000 + i);
        runTask(smb.uploadFile(share.folder + QStringLiteral("/%1.cbz").arg(i), writeTestFile(local, QString::number(i), content), {}));
    }
    for (int round = 0; round < 3; ++round) {
        std::map<QString, QByteArray> reads;
        QStringList ended;
        std::vector<QCoro::Task<>> running;
        const auto readOne = [&](int i) -> QCoro::Task<> {
            reads[QString::number(i)] = co_await smb.downloadFileToBytes(share.folder + QStringLiteral("/%1.cbz").arg(i));
        };
        // Starts 24 requests without waiting for any, reads and listings in turn.
        for (int i = 0; i < files; ++i) {
            running.push_back(recordEnd(readOne(i), QStringLiteral("read"), &ended));
            running.push_back(recordEnd(smb.listFiles(share.folder), QStringLiteral("listing"), &ended));
        }
        // Failed requests count here as well; the lines below then print their messages.
        ASSERT_TRUE(processEventsUntil([&]() { return ended.size() == 2 * files; }));
        EXPECT_EQ(ended.count(QStringLiteral("read")), files) << ended.join(u'\n').toStdString();
        EXPECT_EQ(ended.count(QStringLiteral("listing")), files);
        for (int i = 0; i < files; ++i) {
            EXPECT_EQ(reads[QString::number(i)], QByteArray::number(i).repeated(20'000 + i));
        }
    }
    // The proxy counts over the setup and all three rounds, so sessions that were closed and
    // opened anew would add up here too.
    EXPECT_LE(proxy.links(), 6);
    runTask(smb.deleteFile(share.folder));
    runTask(smb.close());
}

// Names a server lists are hostile: bounded in count and length, and never a path.
TEST(SmbListingReader, HostileNamesStopTheListing)
{
    struct stat status {};
    detail::SmbListingReader reader;
    QString failure;
    // The entries for the folder itself and its parent are accepted without stopping the listing.
    EXPECT_TRUE(reader.add(".", status, failure));
    EXPECT_TRUE(reader.add("..", status, failure));
    EXPECT_TRUE(reader.add("漫画 1.cbz", status, failure));
    EXPECT_FALSE(reader.add("a/b", status, failure));
    EXPECT_EQ(failure, QLatin1String("Invalid SMB file name"));
    // The byte 0xff doesn't occur in UTF-8, so this name can't be decoded.
    EXPECT_FALSE(reader.add("\xff\xfe", status, failure));
    // One byte over the limit, the shortest name that has to be refused.
    const QByteArray longName(detail::SmbListingReader::maxNameBytes + 1, 'x');
    EXPECT_FALSE(reader.add(longName.constData(), status, failure));
    EXPECT_EQ(failure, QLatin1String("SMB listing too large"));

    // A second reader, so the names added above don't count. The same name each time is enough,
    // since repeated names count as entries too.
    detail::SmbListingReader many;
    int added = 0;
    while (many.add("f", status, failure)) {
        ++added;
        // Ends the loop if the reader should accept more than its limit; without it a lost limit
        // would make the test run on.
        ASSERT_LE(added, detail::SmbListingReader::maxEntries);
    }
    EXPECT_EQ(added, detail::SmbListingReader::maxEntries);
    EXPECT_EQ(failure, QLatin1String("SMB listing too large"));
}

} // namespace
