/*
 * Drives RarArchiveReader over fixture archives, both from disk and through a range callback
 * served from memory, and checks listing, reading, extraction, error kinds and closing. Requests
 * are coroutines that runTask awaits, and kindOf turns a failure into a RarError that a test can
 * compare. Reading an entry or extracting counts on an earlier successful open of the same reader,
 * and close ends the reader for good. The last tests go below the reader: they post raw messages
 * to a worker thread and check the name clean-up directly.
 */
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_archive_reader.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_range_reply.h"
#include "app/service/archive/rar_worker.h"
#include "platform/file_system_error.h"
#include "platform/temp_directory.h"
#include "tests/app/service/archive/rar_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

QString rarFixture(const char* name)
{
    return fixturePath(QStringLiteral("rar/") + QLatin1String(name));
}

// A file that does not open is recorded as a test failure, but the run goes on with an empty
// array.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A remote archive served from memory: every asked range is logged, and the answer can be
// made to fail or to wait for the test.
struct RemoteFile {
    QByteArray bytes;
    // Offset and count of each request, logged on arrival, so a request that then stalls or fails
    // is listed too.
    QList<std::pair<qint64, qint64>> asked;
    std::exception_ptr failure;
    // Bytes held back from each answer: with 1, a request for 100 bytes inside the file returns
    // 99.
    qsizetype shortBy = 0;
    // While set, a request waits here until the test completes it; the failure is looked at only
    // afterwards.
    std::optional<Completer<void>> stall;
};

// The shared pointer is taken by value so that the coroutine itself keeps the file alive while it
// is suspended at the stall.
QCoro::Task<QByteArray> serveRange(std::shared_ptr<RemoteFile> file, qint64 offset, qint64 count)
{
    file->asked.append({offset, count});
    if (file->stall) {
        co_await file->stall->future();
    }
    if (file->failure) {
        std::rethrow_exception(file->failure);
    }
    co_return file->bytes.mid(offset, count - file->shortBy);
}

std::unique_ptr<RarArchiveReader> remoteReader(const std::shared_ptr<RemoteFile>& file)
{
    // The length is read once, here, so the bytes must be filled in before this call. The callback
    // shares the file with the test, which can therefore change failure or stall on a reader
    // already made.
    return RarArchiveReader::remote(file->bytes.size(),
                                    [file](qint64 offset, qint64 count, std::optional<CancelToken>) {
                                        return serveRange(file, offset, count);
                                    });
}

// The kind a reader task fails with, or none.
template <typename T>
std::optional<RarError> kindOf(QCoro::Task<T> task, QString* message = nullptr)
{
    // Only RarArchiveException becomes a kind; another exception type passes through and fails the
    // calling test. The message is left as it was when the task succeeds.
    try {
        runTask(std::move(task));
    } catch (const RarArchiveException& error) {
        if (message) {
            *message = error.message();
        }
        return error.kind();
    }
    return std::nullopt;
}

QString expectedName(const ExpectedRarEntry& entry)
{
    QString name = entry.name;
    // The expected list may mark a folder with a closing slash, while the reader names it without:
    // sub/empty/ becomes sub/empty.
    while (name.endsWith(QLatin1Char('/'))) {
        name.chop(1);
    }
    return name;
}

TEST(RarArchiveReader, ListsAndReadsRealArchivesLocallyAndRemotely)
{
    struct Case {
        const char* file;
        const char* password;
    };
    const Case cases[] = {
        {"rar3-subdirs.rar", nullptr},       {"rar5-subdirs.rar", nullptr}, {"rar5-solid.rar", nullptr},
        {"rar5-quick-open.rar", nullptr},    {"rar5-solid-qo.rar", nullptr}, {"unicode2.rar", nullptr},
        {"rar5-hpsw.rar", "password"},       {"rar5-psw.rar", "password"},  {"rar3-comment-hpsw.rar", "password"},
        {"rar3-comment-psw.rar", "password"}, {"rar5-blake.rar", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::optional<QString> password =
            c.password ? std::optional<QString>(QString::fromLatin1(c.password)) : std::nullopt;
        const QList<ExpectedRarEntry> expected = expectedEntries(rarFixture(c.file) + QStringLiteral(".exp"));

        auto local = RarArchiveReader::local(rarFixture(c.file));
        QList<int> percents;
        // Set before open, whose first report is 0.
        local->onIndexProgress = [&percents](int percent, int of) {
            EXPECT_EQ(of, 100);
            percents.append(percent);
        };
        const QList<RarEntry> entries = runTask(local->open(password));
        ASSERT_EQ(entries.size(), expected.size());
        for (qsizetype i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].index, i);
            EXPECT_EQ(entries[i].name, expectedName(expected[i]));
            EXPECT_EQ(entries[i].isDirectory, expected[i].directory);
            EXPECT_EQ(entries[i].isEncrypted, password.has_value() && !entries[i].isDirectory);
            if (entries[i].isFile) {
                EXPECT_EQ(runTask(local->readEntry(entries[i].index)).size(), entries[i].size) << i;
            }
        }
        // The last report can arrive after the open itself has finished, so the event loop runs on
        // until 100 is seen.
        processEventsUntil([&percents] { return !percents.isEmpty() && percents.last() == 100; });
        ASSERT_GE(percents.size(), 2);
        EXPECT_EQ(percents.first(), 0);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_TRUE(std::adjacent_find(percents.begin(), percents.end()) == percents.end()) << "no repeats";

        // The same through ranges asked of this thread, with the same bytes.
        auto file = std::make_shared<RemoteFile>();
        file->bytes = bytesOf(rarFixture(c.file));
        auto remote = remoteReader(file);
        EXPECT_EQ(runTask(remote->open(password)), entries);
        for (const RarEntry& entry : entries) {
            if (entry.isFile) {
                EXPECT_EQ(runTask(remote->readEntry(entry.index)), runTask(local->readEntry(entry.index)));
            }
        }
        EXPECT_FALSE(file->asked.isEmpty());
        remote->close();
        local->close();
    }
}

TEST(RarArchiveReader, QuickOpenHeadersSpareRangeRequests)
{
    // The second open of the same worker is answered from the header cache.
    auto file = std::make_shared<RemoteFile>();
    file->bytes = bytesOf(rarFixture("rar5-quick-open.rar"));
    auto reader = remoteReader(file);
    const QList<RarEntry> first = runTask(reader->open());
    const qsizetype asked = file->asked.size();
    EXPECT_EQ(runTask(reader->open()), first);
    EXPECT_EQ(file->asked.size(), asked);
    for (const auto& [offset, count] : file->asked) {
        // A request covers at least 4096 bytes unless the file ends sooner: in a file of 5000
        // bytes a request at 4500 need only cover the last 500.
        EXPECT_GE(count, std::min<qint64>(4096, file->bytes.size() - offset));
    }
}

TEST(RarArchiveReader, PasswordsOnTheSameReader)
{
    // One reader goes through all the attempts, so each step also shows that the failure before it
    // left the reader usable.
    auto reader = RarArchiveReader::local(rarFixture("rar5-hpsw.rar"));
    EXPECT_EQ(kindOf(reader->open()), RarError::passwordRequired);
    EXPECT_EQ(kindOf(reader->open(QString())), RarError::passwordRequired) << "\"\" counts as none";
    EXPECT_EQ(kindOf(reader->readEntry(0)), RarError::invalidArchive) << "a failed open leaves nothing open";
    EXPECT_EQ(kindOf(reader->open(QStringLiteral("wrong"))), RarError::passwordOrCorrupt);
    EXPECT_EQ(runTask(reader->open(QStringLiteral("password"))).size(), 2);
    EXPECT_EQ(runTask(reader->readEntry(0)).size(), 2048);

    auto plain = RarArchiveReader::local(rarFixture("rar5-subdirs.rar"));
    EXPECT_EQ(runTask(plain->open(QString())), runTask(plain->open()));

    auto data = RarArchiveReader::local(rarFixture("rar5-psw.rar"));
    ASSERT_EQ(runTask(data->open()).size(), 2) << "only the data is encrypted";
    EXPECT_EQ(kindOf(data->readEntry(0)), RarError::passwordRequired);
    // The headers are in the clear, so a wrong password passes unnoticed here and comes to light
    // only when data is read.
    runTask(data->open(QStringLiteral("wrong")));
    EXPECT_EQ(kindOf(data->readEntry(0)), RarError::passwordOrCorrupt);
}

TEST(RarArchiveReader, EveryErrorKindFromRealFiles)
{
    auto work = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
    const QByteArray subdirs = bytesOf(rarFixture("rar5-subdirs.rar"));
    // The QFile closes as the lambda returns, so the bytes are written out before a reader opens
    // the path.
    auto writeCopy = [&work](const QString& name, const QByteArray& bytes) {
        QFile out(work.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    };
    const QString truncated = writeCopy(QStringLiteral("truncated.rar"), subdirs.left(subdirs.size() - 40));
    // A bit of the first file header (its name): the header's CRC no longer holds.
    QByteArray headerFlip = subdirs;
    // Writing through the index detaches the copy, so subdirs keeps its original bytes for the
    // later cases.
    headerFlip[64] = static_cast<char>(headerFlip[64] ^ 0x01);
    const QString flippedPath = writeCopy(QStringLiteral("flipped.rar"), headerFlip);
    const QString zip = fixturePath(QStringLiteral("zip/infozip.zip"));

    struct Case {
        QString file;
        std::optional<QString> password;
        const char* step; // "open", or "read" of the first file
        RarError kind;
    };
    // The refusals come at different steps. Encrypted headers, volumes and rar3-solid.rar stop the
    // open, while encrypted data and rar15-comment.rar let the list through and fail on the first
    // read. A missing file counts as an invalid archive, not as a kind of its own.
    const QList<Case> cases = {
        {zip, std::nullopt, "open", RarError::invalidArchive},
        {work.filePath(QStringLiteral("missing.rar")), std::nullopt, "open", RarError::invalidArchive},
        {truncated, std::nullopt, "open", RarError::invalidArchive},
        {flippedPath, std::nullopt, "open", RarError::invalidArchive},
        {rarFixture("rar5-hpsw.rar"), std::nullopt, "open", RarError::passwordRequired},
        {rarFixture("rar5-hpsw.rar"), QStringLiteral("wrong"), "open", RarError::passwordOrCorrupt},
        {rarFixture("rar3-comment-hpsw.rar"), std::nullopt, "open", RarError::passwordRequired},
        {rarFixture("rar5-psw.rar"), QStringLiteral("wrong"), "read", RarError::passwordOrCorrupt},
        {rarFixture("rar5-vol1.rar"), std::nullopt, "open", RarError::multiVolume},
        {rarFixture("rar3-vol2.rar"), std::nullopt, "open", RarError::multiVolume},
        {rarFixture("rar3-solid.rar"), std::nullopt, "open", RarError::solidUnsupported},
        {rarFixture("unicode.rar"), std::nullopt, "open", RarError::solidUnsupported},
        {rarFixture("rar15-comment.rar"), std::nullopt, "read", RarError::unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        auto reader = RarArchiveReader::local(c.file);
        if (QLatin1String(c.step) == QLatin1String("open")) {
            EXPECT_EQ(kindOf(reader->open(c.password)), c.kind);
            continue;
        }
        const QList<RarEntry> entries = runTask(reader->open(c.password));
        // An empty file holds no data to decrypt or unpack, so reading it might not bring out the
        // expected error.
        const auto file = std::find_if(entries.begin(), entries.end(), [](const RarEntry& e) {
            return e.isFile && e.size > 0;
        });
        ASSERT_NE(file, entries.end());
        EXPECT_EQ(kindOf(reader->readEntry(file->index)), c.kind);
    }

    // A ZIP given by mistake gets the damaged-archive text, with no message of its own.
    auto zipReader = RarArchiveReader::local(zip);
    // Caught by hand rather than with kindOf, because the text is made from the exception itself.
    try {
        runTask(zipReader->open());
        ADD_FAILURE() << "a ZIP opened as RAR";
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.message(), QString());
        EXPECT_EQ(archiveErrorMessage(error), QStringLiteral("The RAR archive is damaged or invalid."));
    }

    // A bit flipped in stored data: listed, then refused on reading.
    const RarTableOfContents toc =
        RarHeaderParser([&subdirs](qint64 offset, qint64 count) { return subdirs.mid(offset, count); }, subdirs.size())
            .read();
    QByteArray dataFlip = subdirs;
    // dataOffset comes from parsing the intact bytes, so the flip hits the first byte of file data
    // and leaves the headers and their CRCs whole.
    dataFlip[toc.files[0].dataOffset] = static_cast<char>(dataFlip[toc.files[0].dataOffset] ^ 0x01);
    auto reader = RarArchiveReader::local(writeCopy(QStringLiteral("data.rar"), dataFlip));
    const QList<RarEntry> entries = runTask(reader->open());
    ASSERT_FALSE(entries.isEmpty());
    // With an empty first entry the flipped byte would lie outside its data and the next check
    // would prove nothing.
    ASSERT_GT(entries[0].size, 0);
    EXPECT_EQ(kindOf(reader->readEntry(0)), RarError::invalidArchive);
    // The first index past the end and the one before the start are refused with the same kind as
    // damage.
    EXPECT_EQ(kindOf(reader->readEntry(static_cast<int>(entries.size()))), RarError::invalidArchive);
    EXPECT_EQ(kindOf(reader->readEntry(-1)), RarError::invalidArchive);
}

TEST(RarArchiveReader, ExtractsWithProgressAndRefusesLinks)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
    auto reader = RarArchiveReader::local(rarFixture("rar3-subdirs.rar"));
    QList<std::pair<int, int>> progress;
    reader->onProgress = [&progress](int done, int total) { progress.append({done, total}); };
    const QList<RarEntry> entries = runTask(reader->open());
    runTask(reader->extractToDirectory(dest.path()));
    // Progress comes through the event loop and can trail the finished extraction, so wait for one
    // report per entry, folders included.
    processEventsUntil([&] { return progress.size() == entries.size(); });
    ASSERT_EQ(progress.size(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(progress[i], std::make_pair(i + 1, 10));
    }
    QFile file(dest.filePath(QStringLiteral("sub/with space/long fn.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.size(), 8);
    // A folder with nothing in it is still created.
    EXPECT_TRUE(QFileInfo(dest.filePath(QStringLiteral("sub/empty"))).isDir());

    // A solid archive extracts to the same bytes each entry reads as.
    auto solidDest = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
    auto solid = RarArchiveReader::local(rarFixture("rar5-solid-qo.rar"));
    const QList<RarEntry> solidEntries = runTask(solid->open());
    runTask(solid->extractToDirectory(solidDest.path()));
    for (const RarEntry& entry : solidEntries) {
        EXPECT_EQ(bytesOf(solidDest.filePath(entry.name)), runTask(solid->readEntry(entry.index)));
    }

    for (const char* name : {"rar5-evil-symlink-traversal.rar", "rar5-symlink-unix.rar", "rar5-symlink-win.rar",
                             "rar3-symlink-unix.rar"}) {
        SCOPED_TRACE(name);
        auto target = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
        auto links = RarArchiveReader::local(rarFixture(name));
        // Opening succeeds: a link may be listed and is refused only on extraction.
        runTask(links->open());
        QString message;
        EXPECT_EQ(kindOf(links->extractToDirectory(target.path()), &message), RarError::unsupported);
        EXPECT_EQ(message, QStringLiteral("Archive links or paths outside the extraction directory"));
        // QDir::System is needed for links whose target does not exist, which the iterator would
        // otherwise leave out.
        QDirIterator it(target.path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            EXPECT_FALSE(QFileInfo(it.next()).isSymLink());
        }
    }
    // Entries before the link stay on disk.
    auto target = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
    auto win = RarArchiveReader::local(rarFixture("rar5-symlink-win.rar"));
    runTask(win->open());
    EXPECT_EQ(kindOf(win->extractToDirectory(target.path())), RarError::unsupported);
    EXPECT_TRUE(QFileInfo(target.filePath(QStringLiteral("content/file.txt"))).isFile());

    // Extraction needs a prior open, and without one it fails just as readEntry does.
    auto unopened = RarArchiveReader::local(rarFixture("rar5-subdirs.rar"));
    EXPECT_EQ(kindOf(unopened->extractToDirectory(target.path())), RarError::invalidArchive);
}

TEST(RarArchiveReader, APathClimbingAboveTheRootIsRefused)
{
    auto parent = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
    // dest lies inside parent and does not exist yet, so a path that climbs one level would land
    // in parent, where the test can look for it.
    const QString dest = parent.filePath(QStringLiteral("dest"));
    auto reader = RarArchiveReader::local(fixturePath(QStringLiteral("rar/escape.rar")));
    const QList<RarEntry> entries = runTask(reader->open());
    ASSERT_EQ(entries.size(), 2);
    EXPECT_FALSE(entries[0].escapesRoot);
    // The cleaned name no longer shows that the stored path climbed out, so this flag is what
    // records it.
    EXPECT_TRUE(entries[1].escapesRoot);
    EXPECT_EQ(entries[1].name, QStringLiteral("evil.txt"));
    QString message;
    EXPECT_EQ(kindOf(reader->extractToDirectory(dest), &message), RarError::unsupported);
    EXPECT_EQ(message, QStringLiteral("Archive links or paths outside the extraction directory"));
    EXPECT_TRUE(QFileInfo(dest + QStringLiteral("/first.txt")).isFile());
    EXPECT_FALSE(QFileInfo::exists(parent.filePath(QStringLiteral("evil.txt"))));
    // Refused means not written at all: the entry is not brought back under dest by its cleaned
    // name either.
    EXPECT_FALSE(QFileInfo::exists(dest + QStringLiteral("/evil.txt")));
}

TEST(RarArchiveReader, ExtractionDoesNotFollowAFolderLinkLeftInTheDestination)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
    auto outside = TempDirectory::create(QStringLiteral("tarvo_rar_outside_"));
    // A path such as sub/file.txt would be written into outside if the extraction followed this
    // link.
    ASSERT_TRUE(QFile::link(outside.path(), dest.filePath(QStringLiteral("sub"))));
    auto reader = RarArchiveReader::local(rarFixture("rar5-subdirs.rar"));
    runTask(reader->open());
    EXPECT_EQ(kindOf(reader->extractToDirectory(dest.path())), RarError::unsupported);
    EXPECT_TRUE(QDir(outside.path()).isEmpty());
}

TEST(RarArchiveReader, RangeCallbackFailuresReachTheCaller)
{
    // A network-like failure arrives as itself, not as readFailed.
    auto failing = std::make_shared<RemoteFile>();
    failing->bytes = bytesOf(rarFixture("rar5-subdirs.rar"));
    failing->failure = std::make_exception_ptr(FileSystemError(QStringLiteral("Connection reset"), QStringLiteral("x")));
    auto reader = remoteReader(failing);
    try {
        runTask(reader->open());
        ADD_FAILURE() << "opened without bytes";
    } catch (const FileSystemError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Connection reset"));
    }
    // Once the remote answers again the same reader opens.
    failing->failure = nullptr;
    EXPECT_FALSE(runTask(reader->open()).isEmpty());

    auto shortAnswers = std::make_shared<RemoteFile>();
    shortAnswers->bytes = failing->bytes;
    shortAnswers->shortBy = 1;
    QString message;
    // The temporary reader lives until the end of this full expression, which includes the wait
    // inside kindOf.
    EXPECT_EQ(kindOf(remoteReader(shortAnswers)->open(), &message), RarError::readFailed);
    EXPECT_EQ(message, QStringLiteral("Incomplete range response"));
}

TEST(RarArchiveReader, CloseFailsWhatIsPendingAndEverythingAfter)
{
    auto file = std::make_shared<RemoteFile>();
    file->bytes = bytesOf(rarFixture("rar5-subdirs.rar"));
    // With the stall in place the worker's first range request stays unanswered, which keeps open
    // in progress.
    file->stall.emplace();
    auto reader = remoteReader(file);
    QList<int> percents;
    reader->onIndexProgress = [&percents](int percent, int) { percents.append(percent); };

    std::optional<RarError> openKind;
    bool openDone = false;
    // kind and done are references, so the variables behind them have to outlive the coroutine.
    // done is set after success and after a RAR failure alike, kind only after the latter.
    auto track = [](QCoro::Task<QList<RarEntry>> task, std::optional<RarError>& kind, bool& done) -> QCoro::Task<> {
        try {
            co_await task;
        } catch (const RarArchiveException& error) {
            kind = error.kind();
        }
        done = true;
    };
    // Both requests are under way without being awaited: open waits for its stalled range and the
    // read queues behind it, hence the pending count of 2.
    auto tracking = track(reader->open(), openKind, openDone);
    auto second = reader->readEntry(0);
    // Waiting for the first range makes sure the close hits an open in mid-work, not one that has
    // yet to start.
    ASSERT_TRUE(processEventsUntil([&] { return !file->asked.isEmpty(); }));
    EXPECT_EQ(reader->pendingCount(), 2);
    reader->close();
    ASSERT_TRUE(processEventsUntil([&] { return openDone; }));
    EXPECT_EQ(openKind, RarError::cancelled);
    // The failure is kept in the task, so awaiting it after the close still yields it.
    EXPECT_EQ(kindOf(std::move(second)), RarError::cancelled);
    EXPECT_EQ(kindOf(reader->open()), RarError::cancelled);
    // The stalled answer comes late and goes nowhere; no callback runs after close.
    const qsizetype asked = file->asked.size();
    const qsizetype reported = percents.size();
    file->stall->complete();
    drainEvents();
    EXPECT_EQ(file->asked.size(), asked);
    EXPECT_EQ(percents.size(), reported);
    reader->close();
}

TEST(RarArchiveReader, CloseDuringExtractionStopsTheWorkerBetweenEntries)
{
    auto dest = TempDirectory::create(QStringLiteral("tarvo_rar_reader_"));
    auto reader = RarArchiveReader::local(rarFixture("rar3-subdirs.rar"));
    runTask(reader->open());
    RarArchiveReader* raw = reader.get();
    int calls = 0;
    // The callback closes the reader from inside its own progress report, so close has to cope
    // with being called there. The raw pointer keeps the callback from owning the reader that
    // stores it.
    reader->onProgress = [raw, &calls](int, int) {
        ++calls;
        raw->close();
    };
    EXPECT_EQ(kindOf(reader->extractToDirectory(dest.path())), RarError::cancelled);
    drainEvents();
    // This archive has 10 entries, and after the first report none of the others is reported.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(kindOf(reader->readEntry(0)), RarError::cancelled);
}

TEST(RarWorker, MessagesInProtocolOrder)
{
    const QByteArray bytes = bytesOf(rarFixture("rar5-quick-open.rar"));
    auto worker = WorkerThread::start(&detail::RarWorker::run, QStringLiteral("rar test"));
    QList<QVariantList> seen;
    // Plays the reader's part: a range request holds offset, count and a reply port, and unless it
    // is answered here the worker cannot go on.
    QObject::connect(worker.get(), &WorkerThread::messageReceived, worker.get(), [&](const QVariant& message) {
        const QVariantList items = message.toList();
        if (items.value(0).toString() == QLatin1String("range")) {
            items[3].value<detail::RarRangeReplyPort>()->answer(
                bytes.mid(items[1].toLongLong(), items[2].toLongLong()));
        }
        seen.append(items);
    });
    QString failure;
    bool finished = false;
    QObject::connect(worker.get(), &WorkerThread::failed, worker.get(), [&](const QString& text) { failure = text; });
    QObject::connect(worker.get(), &WorkerThread::finished, worker.get(), [&] { finished = true; });

    const qint64 length = bytes.size();
    // A request is id, command, argument, a slot left empty here, and the archive's length;
    // replies carry the id back in second place. All four are posted without waiting for an
    // answer.
    worker->post(QVariantList{0, QStringLiteral("open"), QVariant(), QVariant(), length});
    worker->post(QVariantList{1, QStringLiteral("read"), 1, QVariant(), length});
    worker->post(QVariantList{2, QStringLiteral("compact"), QVariant(), QVariant(), length});
    worker->post(QVariantList{3, QStringLiteral("read"), 7, QVariant(), length});
    // Only result and error close a request; ready, range and indexProgress messages come in
    // between and do not count.
    auto answers = [&seen] {
        return std::count_if(seen.begin(), seen.end(), [](const QVariantList& m) {
            return m[0] == QStringLiteral("result") || m[0] == QStringLiteral("error");
        });
    };
    ASSERT_TRUE(processEventsUntil([&] { return answers() == 4; }));

    QStringList tags;
    QList<int> percents;
    for (const QVariantList& m : seen) {
        tags.append(m[0].toString());
        if (m[0] == QStringLiteral("indexProgress")) {
            percents.append(m[1].toInt());
        }
    }
    EXPECT_EQ(tags.first(), QStringLiteral("ready"));
    EXPECT_EQ(tags[1], QStringLiteral("indexProgress"));
    EXPECT_EQ(percents.first(), 0);
    EXPECT_EQ(percents.last(), 100);
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_TRUE(tags.contains(QStringLiteral("range")));
    // No progress after the list is ready: reporting is off between requests.
    const qsizetype firstResult = tags.indexOf(QStringLiteral("result"));
    EXPECT_EQ(tags.lastIndexOf(QStringLiteral("indexProgress")), firstResult - 1);

    QList<QVariantList> results;
    for (const QVariantList& m : seen) {
        if (m[0] == QStringLiteral("result") || m[0] == QStringLiteral("error")) {
            results.append(m);
        }
    }
    // Answers keep the order of posting, so results[i] belongs to request i.
    EXPECT_EQ(results[0][1].toInt(), 0);
    const auto entries = results[0][2].value<QList<RarEntry>>();
    ASSERT_EQ(entries.size(), 2);
    // The third item is compared with itself, so this line checks the tag, the id and the length
    // of the message; the data is checked next.
    EXPECT_EQ(results[1], (QVariantList{QStringLiteral("result"), 1, results[1][2]}));
    EXPECT_EQ(results[1][2].toByteArray().size(), entries[1].size);
    EXPECT_EQ(results[2], (QVariantList{QStringLiteral("result"), 2, QVariant()}));
    // Index 7 lies outside the two entries. An error is an answer like the others and leaves the
    // worker running.
    EXPECT_EQ(results[3][0], QStringLiteral("error"));
    EXPECT_EQ(results[3][1].toInt(), 3);
    try {
        // The error travels as an exception_ptr inside a QVariant, so its type and kind survive
        // the change of thread.
        std::rethrow_exception(results[3][2].value<std::exception_ptr>());
    } catch (const RarArchiveException& error) {
        EXPECT_EQ(error.kind(), RarError::invalidArchive);
    }

    // A message that is not a request ends the worker with an error.
    worker->post(QStringLiteral("not a request"));
    ASSERT_TRUE(processEventsUntil([&] { return finished; }));
    EXPECT_TRUE(failure.contains(QLatin1String("Malformed"))) << failure.toStdString();
}

TEST(RarWorker, EntryNamesAreNormalised)
{
    // The drive and the . segment go, and backslashes turn into slashes.
    EXPECT_EQ(detail::rarEntryName(QStringLiteral("C:\\dir\\.\\file.txt")), QStringLiteral("dir/file.txt"));
    // The .. segment is dropped, not resolved: b stays, giving a/b/c and not a/c. Whether a path
    // climbed out has to be noted apart from the name.
    EXPECT_EQ(detail::rarEntryName(QStringLiteral("/a//b/../c")), QStringLiteral("a/b/c"));
    EXPECT_EQ(detail::rarEntryName(QStringLiteral("sub/")), QStringLiteral("sub"));
}

} // namespace
