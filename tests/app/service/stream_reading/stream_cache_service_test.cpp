/*
 * Runs the stream cache over a real temporary folder and an in-memory cloud, and judges it mostly
 * by which files are left on disk. The fixture plants entries of a chosen size and age, builds a
 * service over the same folder, and runTask drives each coroutine to its end. A write of book data
 * is what sets eviction off, so tests plant files first and write a small blob afterwards. The
 * cache's state lies in the folder, so a second service can read what the first one wrote.
 */
#include "app/service/stream_reading/stream_cache_service.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace {

// The ids are 32 lower-case hex digits, the form the service takes; the test of refused names
// shows that the same digits in upper case are turned down.
const QString kBook = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kOther = QStringLiteral("fedcba9876543210fedcba9876543210");
const QString kThird = QStringLiteral("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

// Built before the call: a braced list straight into a coroutine's parameter is freed
// too early by this compiler.
QMap<QString, QByteArray> oneBlob(const QString& key, const QByteArray& value)
{
    QMap<QString, QByteArray> blobs;
    blobs.insert(key, value);
    return blobs;
}

// Each test gets its own folder and its own cloud, so entries planted by one test never count
// against the limit of another.
class StreamCacheServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const QString& name) const { return dir.filePath(name); }
    // A cache entry of `size` bytes, `age` minutes old.
    void put(const QString& name, qint64 size, int age)
    {
        const QString at = path(name);
        QDir().mkpath(QFileInfo(at).absolutePath());
        QFile file(at);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // The age becomes seconds before now: an age of 60 sets the modification time 3600 seconds
        // back. It is set through the open handle, which setFileTime needs.
        file.setFileTime(QDateTime::currentDateTime().addSecs(-60 * age), QFileDevice::FileModificationTime);
    }
    bool has(const QString& name) const { return QFileInfo::exists(path(name)); }
    // Each call makes a new service over the same folder. Without a second argument both
    // read-aloud callbacks are empty, as if nothing were being read aloud.
    std::unique_ptr<StreamCacheService> service(int megabytes, StreamCacheService::ReadAloud readAloud = {})
    {
        return std::make_unique<StreamCacheService>(cloud, dir.path(), megabytes, std::move(readAloud));
    }

    QTemporaryDir dir;
    std::shared_ptr<MemoryRangeCloud> cloud = std::make_shared<MemoryRangeCloud>(QByteArray(1 << 20, 'b'));
};

} // namespace

// Oldest first within the limit, but never what is being read, downloaded or read aloud.
TEST_F(StreamCacheServiceTest, EvictionKeepsTheOpenBookARunningDownloadAndTheBookReadAloud)
{
    // Five entries of 1 MiB and a few bytes stand against a limit of 4. Dropping the oldest leaves
    // 4 MiB plus the 10-byte revision file and the new blob, still too much, so a second entry
    // must go. The next three by age are protected, which makes the half download the second
    // victim; about 3 MiB then remain and the newest file is not reached.
    constexpr qint64 mib = 1 << 20;
    put(kOther + ".cbz", mib, 60);                     // oldest: goes
    put(kBook + "_reading/parsed.json", mib, 50);       // the open book's reading data: stays
    put(kThird + "_revision.json", 10, 45);             // its book file is still there: stays
    put(kThird + ".pdf", mib, 40);                      // read aloud: stays
    put(QStringLiteral("11111111111111111111111111111111_temp.epub"), mib, 30); // a half download: goes
    put(QStringLiteral("22222222222222222222222222222222.txt"), mib, 1);        // newest: stays

    // The first callback names the book being read aloud, which eviction asks about. The second
    // one, which stops the reading, is left empty because nothing is deleted by request here.
    const auto cache = service(4, {[] { return std::optional<QString>(kThird); }, {}});
    // The hold lasts as long as this pointer does, so it must be kept in a variable; dropping the
    // result would end the hold before the write.
    std::shared_ptr<void> open = cache->holdOpenBook(kBook);
    // A blob write of the open book runs the eviction.
    runTask(cache->writeBookDataBatch(kBook, oneBlob("k", "v")));

    EXPECT_FALSE(has(kOther + ".cbz"));
    EXPECT_FALSE(has(QStringLiteral("11111111111111111111111111111111_temp.epub")));
    EXPECT_TRUE(has(kBook + "_reading/parsed.json"));
    EXPECT_TRUE(has(kThird + "_revision.json"));
    EXPECT_TRUE(has(kThird + ".pdf"));
    EXPECT_TRUE(has(QStringLiteral("22222222222222222222222222222222.txt")));

    // Closed, the book's reading folder is old data like any other; over the limit it goes.
    open.reset();
    // About 3 MiB was left, so 2 MiB more passes the limit of 4 again. The write that follows is
    // for another book, so it neither holds nor refreshes the reading folder that has to go.
    put(QStringLiteral("33333333333333333333333333333333.cbz"), 2 * mib, 0);
    runTask(cache->writeBookDataBatch(kOther, oneBlob("k", "v")));
    EXPECT_FALSE(has(kBook + "_reading"));
}

// The fake cloud writes to the cache from inside its own download, which puts an eviction exactly
// between the two halves of the file without any timing.
TEST_F(StreamCacheServiceTest, ADownloadRunningIsKeptAndAFailedOneLeavesNoBookFile)
{
    // The file arrives while another book's blobs are written: the download is not evicted.
    struct SlowCloud : MemoryRangeCloud {
        using MemoryRangeCloud::MemoryRangeCloud;
        // Set after construction, because the service needs the cloud first. The pointer does not
        // own the service, which outlives both downloads since runTask waits for each.
        StreamCacheService* cache = nullptr;
        bool fail = false;
        QCoro::Task<> downloadFile(QString, QString localPath, CancelToken, Progress) override
        {
            QFile out(localPath);
            out.open(QIODevice::WriteOnly);
            out.write(file.left(file.size() / 2));
            // Closed so that the first half is really on disk, and not in a buffer, when the
            // eviction looks at the folder.
            out.close();
            QMap<QString, QByteArray> blobs;
            // These 2 MiB alone exceed the limit of 1, so the eviction has a reason to remove
            // whatever it may.
            blobs.insert(QLatin1String("k"), QByteArray(2 << 20, 'z'));
            co_await cache->writeBookDataBatch(kOther, blobs);
            EXPECT_TRUE(QFileInfo::exists(localPath));
            if (fail) {
                // Thrown with half the file written, so the checks after the second download show
                // that the partial file is removed too.
                throw CloudHttpError(CloudHttpError::Transport::ConnectionError, QStringLiteral("Connection closed"));
            }
            // Append keeps the first half: 150000 bytes and 150000 more give the 300000 checked
            // below. Opening with WriteOnly alone would truncate the file.
            out.open(QIODevice::Append);
            out.write(file.mid(file.size() / 2));
        }
    };
    auto slow = std::make_shared<SlowCloud>(QByteArray(300000, 'q'));
    StreamCacheService withSlow(slow, dir.path(), 1);
    slow->cache = &withSlow;
    // The extension is passed in upper case and the stored name has it in lower case, so a later
    // lookup with "cbz" finds the same file.
    const QString stored = runTask(withSlow.downloadAndCache(QStringLiteral("/b.cbz"), kBook, QStringLiteral("CBZ")));
    EXPECT_EQ(stored, path(kBook + ".cbz"));
    EXPECT_EQ(QFileInfo(stored).size(), 300000);
    EXPECT_FALSE(has(kBook + "_temp.cbz"));
    EXPECT_EQ(withSlow.getCachedFilePath(kBook, QStringLiteral("cbz")), stored);

    slow->fail = true;
    EXPECT_THROW(runTask(withSlow.downloadAndCache(QStringLiteral("/c.pdf"), kThird, QStringLiteral("pdf"))),
                 CloudHttpError);
    EXPECT_FALSE(has(kThird + ".pdf"));
    EXPECT_FALSE(has(kThird + "_temp.pdf"));
    EXPECT_FALSE(withSlow.getCachedFilePath(kThird, QStringLiteral("pdf")).has_value());
}

TEST_F(StreamCacheServiceTest, ANewRevisionClearsTheBookAndTheSameOneKeepsIt)
{
    const auto cache = service(64);
    // Records a revision before any file is planted, so the two later calls have something to
    // compare with: first an equal value, then a different one.
    runTask(cache->prepareBookRevision(kBook, QStringLiteral("100:1700000000")));
    put(kBook + ".cbz", 10, 0);
    put(kBook + "_images.json", 10, 0);
    put(kBook + "/page.png", 10, 0);
    put(kOther + ".cbz", 10, 0);
    runTask(cache->writeBookIndex(kBook, QStringLiteral("r"), QJsonObject{{"a", 1}}));

    runTask(cache->prepareBookRevision(kBook, QStringLiteral("100:1700000000")));
    EXPECT_TRUE(has(kBook + ".cbz"));
    EXPECT_TRUE(has(kBook + "_reading/parsed.json"));

    runTask(cache->prepareBookRevision(kBook, QStringLiteral("120:1700000500")));
    // One of each form a book's data takes: the book file, a file beside it, the page folder and
    // the reading folder. The other book's file is the control that only this id is cleared.
    for (const char* gone : {".cbz", "_images.json", "/page.png", "_reading"}) {
        EXPECT_FALSE(has(kBook + gone)) << gone;
    }
    EXPECT_TRUE(has(kOther + ".cbz"));
    QFile revision(path(kBook + "_revision.json"));
    ASSERT_TRUE(revision.open(QIODevice::ReadOnly));
    // The revision file holds the bare string, without quotes or braces, in spite of its .json
    // ending.
    EXPECT_EQ(revision.readAll(), QByteArray("120:1700000500"));
}

TEST_F(StreamCacheServiceTest, SavedIndexesAreVersionedAndABrokenOneIsDeleted)
{
    const auto cache = service(64);
    const QJsonObject data{{"images", QJsonArray{1, 2}}};
    runTask(cache->writeBookIndex(kBook, QStringLiteral("rev:archive"), data));
    QFile written(path(kBook + "_reading/parsed.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // Pins the order of the keys as well as their values. QJsonObject writes keys sorted, which
    // would put "data" first, so the outer object cannot be produced by simply serialising one.
    EXPECT_TRUE(written.readAll().startsWith(R"({"version":1,"revision":"rev:archive","data":{)"));
    EXPECT_EQ(runTask(cache->readBookIndex(kBook, QStringLiteral("rev:archive"))), data);
    // A revision that does not match is a miss and not damage: nothing is returned, but the file
    // stays.
    EXPECT_EQ(runTask(cache->readBookIndex(kBook, QStringLiteral("rev:mobi"))), std::nullopt);
    EXPECT_TRUE(has(kBook + "_reading/parsed.json"));

    struct Case {
        const char* name;
        QByteArray content;
        bool kept;
    };
    // In all four cases the read returns nothing; they differ in what happens to the file. Only
    // well-formed content of another version is kept, while content that cannot be used at all is
    // deleted.
    const QList<Case> cases{
        {"another version", R"({"version":2,"revision":"r","data":{}})", true},
        {"a JSON array", "[1,2,3]", false},
        {"torn JSON", R"({"version":1,"revision":"r","da)", false},
        {"data not an object", R"({"version":1,"revision":"r","data":[1]})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, because the case before may have deleted the file.
        put(kBook + "_reading/rar-headers.json", 0, 0);
        QFile file(path(kBook + "_reading/rar-headers.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        file.close();
        // The third argument picks the slot, which is also the file name; without it the index is
        // parsed.json.
        EXPECT_EQ(runTask(cache->readBookIndex(kBook, QStringLiteral("r"), QStringLiteral("rar-headers"))), std::nullopt);
        EXPECT_EQ(has(kBook + "_reading/rar-headers.json"), c.kept);
    }
}

TEST_F(StreamCacheServiceTest, BlobsAreStoredUnderHashedNamesAndALimitOfZeroWritesNothing)
{
    const auto cache = service(64);
    const QString key = QStringLiteral("pdf-v1:rev:0-65535");
    runTask(cache->writeBookDataBatch(kBook, oneBlob(key, "block")));
    EXPECT_EQ(runTask(cache->readBookData(kBook, key)), QByteArray("block"));
    // The key has 18 characters and the file name 68, so the key with its colons is not itself
    // used as a name.
    EXPECT_EQ(QDir(path(kBook + "_reading/data")).entryList(QDir::Files).value(0).size(), 64 + 4);

    // A second service over the same folder, now with limit zero. It stores nothing, yet it still
    // reads the block the first one left and does not clear it away.
    const auto off = service(0);
    runTask(off->writeBookDataBatch(kBook, oneBlob("other", "x")));
    runTask(off->writeBookIndex(kBook, QStringLiteral("r"), QJsonObject{}));
    EXPECT_EQ(runTask(off->readBookData(kBook, QStringLiteral("other"))), std::nullopt);
    EXPECT_EQ(runTask(off->readBookData(kBook, key)), QByteArray("block"));
    EXPECT_FALSE(has(kBook + "_reading/parsed.json"));
}

// No name in the cache comes from a server: ids, extensions and slots are checked.
TEST_F(StreamCacheServiceTest, NamesThatCouldLeaveTheFolderAreRefused)
{
    const auto cache = service(64);
    // A path that climbs out, an id with the right length but upper-case digits, and an empty one.
    // Writing and deleting throw, while a lookup just finds nothing.
    for (const QString& id : {QStringLiteral("../../etc/passwd"), QStringLiteral("0123456789ABCDEF0123456789ABCDEF"),
                              QStringLiteral("")}) {
        EXPECT_THROW(runTask(cache->writeBookDataBatch(id, oneBlob("k", "v"))), ArgumentError);
        EXPECT_THROW(runTask(cache->deleteCachedFile(id)), ArgumentError);
        EXPECT_FALSE(cache->getCachedFilePath(id, QStringLiteral("cbz")).has_value());
    }
    EXPECT_THROW(runTask(cache->downloadAndCache("/a", kBook, QStringLiteral("../x"))), ArgumentError);
    EXPECT_THROW(runTask(cache->writeBookIndex(kBook, "r", {}, QStringLiteral("../../x"))), ArgumentError);
    // The folder is still empty, so the checks come before any file or directory is made, also for
    // the calls whose id was good but whose extension or slot was not.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST_F(StreamCacheServiceTest, DeletingABookStopsItsReadingAloudAndRemovesOnlyItsEntries)
{
    int stops = 0;
    // The stop callback holds a reference to the counter, which is declared before the service and
    // so is destroyed after it.
    const auto cache = service(64, {[] { return std::optional<QString>(kBook); },
                                    [&stops]() -> QCoro::Task<> {
                                        ++stops;
                                        co_return;
                                    }});
    put(kBook + ".epub", 1, 0);
    put(kBook + "_reading/data/x.bin", 1, 0);
    put(kBook + "/p.png", 1, 0);
    put(kOther + ".epub", 1, 0);
    // Differs from the deleted id in the last digit only, so matching on a shortened prefix would
    // remove this file as well.
    put(kBook.left(31) + "0.epub", 1, 0);
    runTask(cache->deleteCachedFile(kBook));
    EXPECT_EQ(stops, 1);
    // QDir sorts by name unless told otherwise, which puts the id starting with 0 before the one
    // starting with f.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
              (QStringList{kBook.left(31) + "0.epub", kOther + ".epub"}));
    // The callback still names the first book, so deleting another one must not stop the reading:
    // the count stays at one.
    runTask(cache->deleteCachedFile(kOther));
    EXPECT_EQ(stops, 1);
}

TEST_F(StreamCacheServiceTest, TextBooksAreFoundInTheirLegacyOrPlainForm)
{
    const auto cache = service(64);
    put(kBook + ".txt", 1, 0);
    put(kBook + ".epub", 1, 0);
    EXPECT_EQ(cache->getCachedFilePath(kBook, "txt"), path(kBook + ".txt"));
    // The optional third argument chooses the form: true asks for the EPUB, false for the plain
    // text only. Left out, the plain file comes first and the EPUB is the fallback, as the last
    // two checks show.
    EXPECT_EQ(cache->getCachedFilePath(kBook, "txt", true), path(kBook + ".epub"));
    QFile::remove(path(kBook + ".txt"));
    EXPECT_EQ(cache->getCachedFilePath(kBook, "txt", false), std::nullopt);
    EXPECT_EQ(cache->getCachedFilePath(kBook, "txt"), path(kBook + ".epub"));
}

TEST_F(StreamCacheServiceTest, ACleanUpThatFailsIsLoggedInEnglishAndKeptForNextTime)
{
    put(kOther + "_reading/data/a.bin", 2 << 20, 60);
    // On POSIX systems removing a file needs write permission on its folder, so the file itself
    // can stay as it is.
    QFile::setPermissions(path(kOther + "_reading/data"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Tries the removal directly, since permissions do not bind every user. If it succeeds the
    // failure cannot be staged, and the test is skipped.
    if (QFile(path(kOther + "_reading/data/a.bin")).remove()) {
        GTEST_SKIP() << "running as a user whom permissions do not stop";
    }
    QStringList lines;
    setDiagnosticsSink([&lines](const QString& line) { lines.append(line); });
    const auto cache = service(1);
    // The eviction fails inside this call, yet the call must return normally: a failed clean-up
    // may not cost the caller the write.
    runTask(cache->writeBookDataBatch(kBook, oneBlob("k", "v")));
    // The sink refers to the local list, so it is taken away before any check can leave the test.
    setDiagnosticsSink(nullptr);
    // Write permission comes back before the assertions, so that the temporary folder can be
    // removed even when one of them ends the test early.
    QFile::setPermissions(path(kOther + "_reading/data"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_EQ(lines.size(), 1);
    // The line names the whole entry, here the reading folder, and not the file inside it that
    // would not go. The system's reason follows the last colon and is not compared.
    EXPECT_TRUE(lines[0].startsWith("Stream cache clean-up failed, kept for next time: " + path(kOther + "_reading") + ": "));
    EXPECT_TRUE(has(kOther + "_reading/data/a.bin"));
}
