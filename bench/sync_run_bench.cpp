// A sync run of a 2,000-book library (a database of about 40 MB) against the test
// services' WebDAV and SMB servers: once with nothing changed (nothing is published; over
// WebDAV the server's revision and SQLite's counters of the library answer, so nothing is
// downloaded or copied here; SMB gives no revision, and its copy is downloaded and
// compared) and once with one bookmark changed (the snapshot is published). Beside it, `rclone copyto` of the same database file to the same
// server: the least any tool moves to publish the library.
//
//   export TARVO_SERVICE_STATE=/tmp/svc-bench; eval "$(scripts/test-services.sh start)"
//   build/test/bench/sync_run_bench; scripts/test-services.sh stop
//
// Counters: medians in ms, the ratio ours/peer, bytes uploaded and downloaded by the run.
// BM_SyncFiles (below) moves the book files of a library up and down; BM_MergeFromCloud
// merges a large library from the backend while progress saves wait on it.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/sync/sync_database_files.h"
#include "app/page_controller/sync/sync_database_merge.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "app/service/main_controller.h"
#include "bench/peer_tools.h"
#include "bench/rclone_webdav_server.h"
#include "platform/app_paths.h"
#include "platform/background_task.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTimer>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <memory>

namespace {

// The connector of a run, counting the bytes its transfers move.
class CountingCloud : public CloudInterface {
public:
    explicit CountingCloud(std::shared_ptr<CloudInterface> inner) : inner_(std::move(inner)) {}
    qint64 uploaded = 0;
    qint64 downloaded = 0;

    QCoro::Task<bool> connect(QString url, QString account, QString password, CancelToken token = {}) override
    {
        return inner_->connect(url, account, password);
    }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString folderPath, CancelToken token = {}) override { return inner_->listFiles(folderPath); }
    QCoro::Task<QStringList> getFileNameList(QString folderPath, CancelToken token = {}) override { return inner_->getFileNameList(folderPath); }
    QCoro::Task<CloudFileInfo> getFileInfo(QString path, CancelToken token = {}) override { return inner_->getFileInfo(path); }
    QCoro::Task<bool> checkFileExist(QString path, CancelToken token = {}) override { return inner_->checkFileExist(path); }
    QCoro::Task<> createFolder(QString folderPath, CancelToken token = {}) override { return inner_->createFolder(folderPath); }
    QCoro::Task<> uploadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress) override
    {
        uploaded += QFileInfo(localPath).size();
        return inner_->uploadFile(remotePath, localPath, token, onProgress);
    }
    QCoro::Task<> publishUploadedFile(QString temporaryPath, QString finalPath, QString localPath, CancelToken token) override
    {
        return inner_->publishUploadedFile(temporaryPath, finalPath, localPath, token);
    }
    QCoro::Task<> downloadFile(QString remotePath, QString localPath, CancelToken token, Progress onProgress) override
    {
        co_await inner_->downloadFile(remotePath, localPath, token, onProgress);
        downloaded += QFileInfo(localPath).size();
    }
    QCoro::Task<QByteArray> downloadFileToBytes(QString path, CancelToken token = {}) override { return inner_->downloadFileToBytes(path); }
    QCoro::Task<QByteArray> readFileRange(QString remotePath, qint64 start, qint64 end, CancelToken token = {}) override
    {
        return inner_->readFileRange(remotePath, start, end);
    }
    QCoro::Task<> deleteFile(QString path, CancelToken token = {}) override { return inner_->deleteFile(path); }
    QCoro::Task<> renameFile(QString oldPath, QString newPath, CancelToken token = {}) override { return inner_->renameFile(oldPath, newPath); }

private:
    std::shared_ptr<CloudInterface> inner_;
};

struct SyncBenchTarget {
    std::shared_ptr<CloudInterface> cloud;
    QStringList rcloneRemote; // rclone's remote for the same folder, and its flags
    std::string error;
};

QString rcloneObscure(const QString& password)
{
    QProcess process;
    process.start(QStringLiteral("rclone"), {QStringLiteral("obscure"), password});
    process.waitForFinished(-1);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

SyncBenchTarget connectSyncTarget(const char* kind, const QString& folder)
{
    SyncBenchTarget target;
    const bool smb = QLatin1String(kind) == QLatin1String("smb");
    const QString url = qEnvironmentVariable(smb ? "TARVO_TEST_SMB" : "TARVO_TEST_WEBDAV");
    const QString user = qEnvironmentVariable(smb ? "TARVO_TEST_SMB_USER" : "TARVO_TEST_WEBDAV_USER");
    const QString password = qEnvironmentVariable(smb ? "TARVO_TEST_SMB_PASSWORD" : "TARVO_TEST_WEBDAV_PASSWORD");
    if (url.isEmpty()) {
        target.error = std::string(kind) + " service not running (scripts/test-services.sh start)";
        return target;
    }
    std::shared_ptr<CloudInterface> root = smb ? std::shared_ptr<CloudInterface>(std::make_shared<SmbService>())
                                               : std::shared_ptr<CloudInterface>(std::make_shared<WebdavService>());
    if (!runTask(root->connect(url, user, password))) {
        target.error = "connect failed";
        return target;
    }
    runTask(root->createFolder(QLatin1Char('/') + folder));
    const QString base = url.endsWith(QLatin1Char('/')) ? url : url + QLatin1Char('/');
    std::shared_ptr<CloudInterface> cloud = smb ? std::shared_ptr<CloudInterface>(std::make_shared<SmbService>())
                                                : std::shared_ptr<CloudInterface>(std::make_shared<WebdavService>());
    if (!runTask(cloud->connect(base + folder, user, password))) {
        target.error = "connect to the bench folder failed";
        return target;
    }
    target.cloud = cloud;
    const QUrl parsed(base + folder);
    if (smb) {
        target.rcloneRemote = {QStringLiteral(":smb:") + parsed.path().mid(1) + QStringLiteral("rclone/book.db"),
                               QStringLiteral("--smb-host=") + parsed.host(),
                               QStringLiteral("--smb-port=%1").arg(parsed.port(445)), QStringLiteral("--smb-user=") + user,
                               QStringLiteral("--smb-pass=") + rcloneObscure(password)};
    } else {
        target.rcloneRemote = {QStringLiteral(":webdav:rclone/book.db"), QStringLiteral("--webdav-url=") + base + folder,
                               QStringLiteral("--webdav-user=") + user,
                               QStringLiteral("--webdav-pass=") + rcloneObscure(password)};
    }
    return target;
}

// 2,000 books with about 20 KB of description each and a 1 KiB file, and one bookmark.
void fillSyncBenchLibrary()
{
    runTask(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
    runTask(db->execute(QStringLiteral(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO Books(name, author, joinTime, describe, themeColor, type, md5, syncStatus) "
        "SELECT 'Book ' || i, 'Author ' || (i % 97), '2024-01-01', hex(randomblob(10000)), '0xFF888888', 'epub', "
        "lower(hex(randomblob(16))), 'both' FROM n")));
    runTask(db->execute(QStringLiteral("INSERT INTO Bookmarks(bookmark_cfi, book_id, percent, title) VALUES('cfi', 1, 0.5, 'mark')")));
    // Each book has its file, as on a device: the first run sends them (before the timed
    // runs), so the runs measured have nothing left to send.
    const QString books = AppPaths::documentsDir() + QStringLiteral("/book");
    QDir(books).removeRecursively();
    QDir().mkpath(books);
    for (int id = 1; id <= 2000; ++id) {
        QFile file(books + QStringLiteral("/%1.epub").arg(id));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(1024, 'b'));
    }
}

void BM_SyncRun(benchmark::State& state, const char* kind, bool changeBookmark)
{
    const QString folder = QStringLiteral("sync-bench-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
    SyncBenchTarget target = connectSyncTarget(kind, folder);
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    QTemporaryDir prefs;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(QStringLiteral("preferences.ini")))));
    fillSyncBenchLibrary();
    auto counting = std::make_shared<CountingCloud>(target.cloud);
    SyncServiceController sync;
    sync.setBackendForTesting(counting, QString::fromLatin1(kind));
    runTask(sync.startSync()); // the first upload
    PeerTimes times;
    qint64 up = 0;
    qint64 down = 0;
    int turn = 0;
    for (auto _ : state) {
        if (changeBookmark) {
            state.PauseTiming();
            const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
            runTask(db->execute(QStringLiteral("UPDATE Bookmarks SET percent = ? WHERE book_id = 1"), sqlArgs(0.01 * ++turn)));
            state.ResumeTiming();
        }
        counting->uploaded = 0;
        counting->downloaded = 0;
        QElapsedTimer timer;
        timer.start();
        runTask(sync.startSync());
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        up = counting->uploaded;
        down = counting->downloaded;
        times.addPeer("rclone_copyto",
                      timeTool(QStringLiteral("rclone"), QStringList{QStringLiteral("copyto"), DatabaseController::databasePath()}
                                                             + target.rcloneRemote));
    }
    state.counters["database_bytes"] = double(QFileInfo(DatabaseController::databasePath()).size());
    state.counters["uploaded_bytes"] = double(up);
    state.counters["downloaded_bytes"] = double(down);
    times.report(state, "rclone moves the file once and checks nothing");
    runTask(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK_CAPTURE(BM_SyncRun, webdav_unchanged, "webdav", false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_SyncRun, webdav_one_bookmark, "webdav", true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_SyncRun, smb_unchanged, "smb", false)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK_CAPTURE(BM_SyncRun, smb_one_bookmark, "smb", true)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

namespace {

// The file side of sync: 200 books of this device (20 of them comic folders of 30 pages)
// go up with the first run and come down again with "Download All", with 1 and 5 workers.
// Beside it, `rclone copy` of the same book folder up and down with as many transfers.
// TARVO_SYNC_FILES_BENCH_MB sets the library's size (default 1500).
// A row SyncFileNames::readableBooks refuses (a theme colour that is not one) is left out
// of the file sync: every row here must be one a device writes.
void fillSyncFilesLibrary(qint64 totalBytes, int count = 200, int comicEvery = 10)
{
    runTask(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    const QString books = AppPaths::documentsDir() + QStringLiteral("/book");
    QDir(books).removeRecursively();
    QDir().mkpath(books);
    const qint64 perBook = totalBytes / count;
    const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
    QRandomGenerator random(7);
    for (int i = 0; i < count; ++i) {
        const bool comic = comicEvery > 0 && i % comicEvery == 0;
        QByteArray md5 = QCryptographicHash::hash(QByteArray::number(i), QCryptographicHash::Md5).toHex();
        const QString type = comic ? QStringLiteral("Comic") : QStringLiteral("epub");
        runTask(db->execute(QStringLiteral("INSERT INTO Books(name, author, joinTime, describe, themeColor, type, md5, syncStatus) "
                                           "VALUES(?, 'A', '2024-01-01', '', '0xFF888888', ?, ?, 'local')"),
                            sqlArgs(QStringLiteral("Book %1").arg(i), type, QString::fromLatin1(md5))));
        const qint64 id = i + 1;
        QByteArray bytes(perBook / (comic ? 30 : 1), '\0');
        const auto fill = [&random](QByteArray& b) {
            random.fillRange(reinterpret_cast<quint32*>(b.data()), b.size() / 4);
        };
        if (comic) {
            const QString folder = books + QStringLiteral("/%1").arg(id);
            QDir().mkpath(folder);
            for (int page = 0; page < 30; ++page) {
                fill(bytes);
                QFile file(folder + QStringLiteral("/%1.jpg").arg(page, 3, 10, QLatin1Char('0')));
                file.open(QIODevice::WriteOnly);
                file.write(bytes);
            }
        } else {
            fill(bytes);
            QFile file(books + QStringLiteral("/%1.epub").arg(id));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
    }
}

void BM_SyncFiles(benchmark::State& state, int workers)
{
    const QString folder = QStringLiteral("sync-files-bench-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
    SyncBenchTarget target = connectSyncTarget("webdav", folder);
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    QTemporaryDir prefs;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(QStringLiteral("preferences.ini")))));
    const qint64 megabytes = qEnvironmentVariableIntValue("TARVO_SYNC_FILES_BENCH_MB") > 0
                                 ? qEnvironmentVariableIntValue("TARVO_SYNC_FILES_BENCH_MB")
                                 : 1500;
    fillSyncFilesLibrary(megabytes << 20);
    const QString books = AppPaths::documentsDir() + QStringLiteral("/book");
    // rclone's remote: the same server, a folder of its own.
    QStringList remote = target.rcloneRemote;
    remote[0] = QStringLiteral(":webdav:rclone-books");
    const QStringList flags = remote.mid(1) + QStringList{QStringLiteral("--transfers"), QString::number(workers)};
    const QString peerDown = QDir::tempPath() + QStringLiteral("/sync-files-bench-peer-") + QUuid::createUuid().toString(QUuid::Id128);
    auto counting = std::make_shared<CountingCloud>(target.cloud);
    PeerTimes up;
    PeerTimes down;
    qint64 uploaded = 0;
    for (auto _ : state) {
        SyncServiceController sync;
        sync.setBackendForTesting(counting, QStringLiteral("webdav"));
        sync.setTransferWorkersForTesting(workers);
        counting->uploaded = 0;
        QElapsedTimer timer;
        timer.start();
        runTask(sync.startSync()); // every book is "local": all go up
        up.addOurs(timer.nsecsElapsed() / 1e9);
        uploaded = counting->uploaded;
        up.addPeer("rclone_copy_up", timeTool(QStringLiteral("rclone"), QStringList{QStringLiteral("copy"), books, remote[0]} + flags));
        state.PauseTiming();
        const LocalFileDeletion freed = runTask(sync.deleteAllLocalFiles());
        state.ResumeTiming();
        timer.restart();
        runTask(sync.downloadAllRemoteBooks());
        down.addOurs(timer.nsecsElapsed() / 1e9);
        down.addPeer("rclone_copy_down",
                     timeTool(QStringLiteral("rclone"), QStringList{QStringLiteral("copy"), remote[0], peerDown} + flags));
        QDir(peerDown).removeRecursively();
        state.counters["freed_books"] = freed.deleted;
        // The next round sends them all again.
        const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral("UPDATE Books SET syncStatus = 'local'")));
        runTask(target.cloud->deleteFile(SyncServiceController::syncRootPath + SyncServiceController::databaseFileName));
    }
    state.counters["library_bytes"] = double(megabytes << 20);
    state.counters["uploaded_bytes"] = double(uploaded);
    state.counters["downloaded_bytes"] = double(counting->downloaded);
    up.report(state, "ours: staged uploads and covers, then the database; rclone: the book folder once");
    state.counters["up_ms"] = state.counters["ours_ms"];
    down.report(state);
    state.counters["down_ms"] = state.counters["ours_ms"];
    runTask(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK_CAPTURE(BM_SyncFiles, webdav_1_worker, 1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_SyncFiles, webdav_5_workers, 5)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The first file sync of a library of small books (4 KiB each), by the number of books:
// what each book costs must not grow with the number already on the server. Ours runs one
// transfer at a time (the default); beside it, `rclone copy` of the same book folder to a
// folder of its own on the same server with one transfer (like ours) and with its default
// of four, and on Apache (digest login, which rclone cannot do) curl sending each file in
// one PUT over one connection: the least any client asks.
//
// The servers: "rclone" is an `rclone serve webdav` of its own with rclone's defaults, as a
// user runs it; "rclone_rereading" is the test services' one, started with
// --dir-cache-time 0s so that the tests can write into its folder, which reads the whole
// folder again for every request: there each request, a PUT or a MOVE or a look at one
// file, costs in proportion to the folder, for rclone's own copy as for ours; "apache" is
// the test services' mod_dav.
//
// Counters: per_book_ms (wall), our_cpu_ms_per_book (this process's CPU: what we spend
// a book, whatever the server does), the peers' per_book figures, bytes moved.
// TARVO_FIRST_SYNC_BENCH_BOOKS adds a size to the two below (10000 is the large case).
//
// Figures (release tree, 127.0.0.1, on a machine other builds kept at a load of 20-40;
// per book, ours beside the peer's per file):
//   rclone            200: 16.7 ms (rclone copy 34.1 with 1 transfer, 33.5 with 4)
//                   1,000: 19.2 ms (33.4, 33.7)
//                  10,000: 12.0 ms (34.0, 33.9): 0.35x rclone copy
//   apache            200: 29.8 ms, 10,000: 13.1 ms, in one run (curl 2.0 and 1.2 ms a PUT)
//   rclone_rereading  200: 30.5 ms (34.3, 33.9); 1,000: 59.5 ms (51.8, 41.7)
// Our CPU stays 3.1-4.8 ms a book at every size and on every server: what grows on the
// rereading server is the server's answer to each request. curl's one request at a time
// to folders of 200, 1,000 and 5,000 files there took 23/44/131 ms a PUT, 26/40/132 ms a
// MOVE, 33/60/184 ms a Depth 0 PROPFIND; on an rclone with its defaults 18-27 ms each at
// every size (a curl process's start included in all of them).
struct FirstSyncServer {
    SyncBenchTarget target;
    std::unique_ptr<RcloneWebdavServer> own; // when the row starts a server of its own
    std::unique_ptr<QTemporaryDir> ownRoot;
    bool digest = false;
    QString url; // the folder's address, for curl
    QString user;
    QString password;
};

std::unique_ptr<FirstSyncServer> startFirstSyncServer(const char* kind, const QString& folder)
{
    auto server = std::make_unique<FirstSyncServer>();
    QString base;
    const QLatin1String name(kind);
    if (name == QLatin1String("rclone")) {
        server->ownRoot = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/first-sync-bench-XXXXXX"));
        server->own = std::make_unique<RcloneWebdavServer>();
        server->user = QStringLiteral("bench");
        server->password = QStringLiteral("bench-secret");
        server->own->start(server->ownRoot->path(), server->user, server->password);
        if (!server->own->error.empty()) {
            server->target.error = server->own->error;
            return server;
        }
        base = server->own->base;
    } else {
        const bool apache = name == QLatin1String("apache");
        const char* prefix = apache ? "TARVO_TEST_APACHE_DAV" : "TARVO_TEST_WEBDAV";
        base = qEnvironmentVariable(prefix);
        server->user = qEnvironmentVariable((std::string(prefix) + "_USER").c_str());
        server->password = qEnvironmentVariable((std::string(prefix) + "_PASSWORD").c_str());
        server->digest = apache;
        if (base.isEmpty()) {
            server->target.error = std::string(prefix) + " not running (scripts/test-services.sh start)";
            return server;
        }
    }
    if (!base.endsWith(QLatin1Char('/'))) {
        base += QLatin1Char('/');
    }
    WebdavService root;
    if (!runTask(root.connect(base, server->user, server->password))) {
        server->target.error = "connect failed";
        return server;
    }
    runTask(root.createFolder(QLatin1Char('/') + folder));
    auto cloud = std::make_shared<WebdavService>();
    if (!runTask(cloud->connect(base + folder, server->user, server->password))) {
        server->target.error = "connect to the bench folder failed";
        return server;
    }
    server->target.cloud = cloud;
    server->url = base + folder;
    server->target.rcloneRemote = {QStringLiteral(":webdav:"), QStringLiteral("--webdav-url=") + base + folder,
                                   QStringLiteral("--webdav-user=") + server->user,
                                   QStringLiteral("--webdav-pass=") + rcloneObscure(server->password)};
    return server;
}

// curl sending every file of `folder` to `url` + `remoteFolder`, one PUT each over one
// connection (a config file: the names do not fit one argument).
std::optional<double> curlUploadAll(const FirstSyncServer& server, const QString& folder, const QString& remoteFolder,
                                    const QString& scratch)
{
    const QString config = scratch + QStringLiteral("/curl-upload.conf");
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        return std::nullopt;
    }
    const auto quoted = [](const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); };
    file.write((QStringLiteral("silent\nfail\nuser = ") + quoted(server.user + QLatin1Char(':') + server.password)
                + (server.digest ? QStringLiteral("\ndigest\n") : QStringLiteral("\n")))
                   .toUtf8());
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        file.write((QStringLiteral("url = ") + quoted(server.url + remoteFolder + QLatin1Char('/') + name) + QStringLiteral("\nupload-file = ")
                    + quoted(folder + QLatin1Char('/') + name) + QStringLiteral("\noutput = /dev/null\n"))
                       .toUtf8());
    }
    file.close();
    // curl does not make the folder: MKCOL first.
    QProcess::execute(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                               server.digest ? QStringLiteral("--digest") : QStringLiteral("--basic"), QStringLiteral("-u"),
                                               server.user + QLatin1Char(':') + server.password, QStringLiteral("-X"),
                                               QStringLiteral("MKCOL"), server.url + remoteFolder + QLatin1Char('/')});
    return timeTool(QStringLiteral("curl"), {QStringLiteral("-K"), config});
}

void BM_FirstFileSync(benchmark::State& state, const char* kind)
{
    const int count = int(state.range(0));
    const QString folder = QStringLiteral("first-sync-bench-") + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('/');
    const std::unique_ptr<FirstSyncServer> server = startFirstSyncServer(kind, folder);
    const SyncBenchTarget& target = server->target;
    if (!target.error.empty()) {
        state.SkipWithError(target.error.c_str());
        return;
    }
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    QTemporaryDir prefs;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(prefs.filePath(QStringLiteral("preferences.ini")))));
    fillSyncFilesLibrary(qint64(count) * 4096, count, 0);
    const QString books = AppPaths::documentsDir() + QStringLiteral("/book");
    const QStringList flags = target.rcloneRemote.mid(1);
    auto counting = std::make_shared<CountingCloud>(target.cloud);
    PeerTimes times;
    double cpuPerBook = 0;
    for (auto _ : state) {
        SyncServiceController sync;
        sync.setBackendForTesting(counting, QStringLiteral("webdav"));
        counting->uploaded = 0;
        counting->downloaded = 0;
        const double cpuBefore = processCpuSeconds();
        QElapsedTimer timer;
        timer.start();
        runTask(sync.startSync()); // every book is "local": all go up
        const double seconds = timer.nsecsElapsed() / 1e9;
        cpuPerBook = (processCpuSeconds() - cpuBefore) * 1000.0 / count;
        times.addOurs(seconds);
        state.counters["per_book_ms"] = seconds * 1000.0 / count;
        const SqlRows left = runTask(runTask(DatabaseController::instance().database())
                                         ->rawQuery(QStringLiteral("SELECT count(*) AS n FROM Books WHERE syncStatus <> 'both'")));
        state.counters["books_not_sent"] = double(left.front().value(QStringLiteral("n")).toLongLong());
        if (server->digest) {
            times.addPeer("curl_put", curlUploadAll(*server, books, QStringLiteral("curl-books"), prefs.path()));
        } else {
            const QString remote = target.rcloneRemote[0];
            times.addPeer("rclone_copy_1", timeTool(QStringLiteral("rclone"), QStringList{QStringLiteral("copy"), books,
                                                                                          remote + QStringLiteral("rclone-books-1")}
                                                                                  + flags
                                                                                  + QStringList{QStringLiteral("--transfers"),
                                                                                                QStringLiteral("1")}));
            times.addPeer("rclone_copy_4", timeTool(QStringLiteral("rclone"), QStringList{QStringLiteral("copy"), books,
                                                                                          remote + QStringLiteral("rclone-books-4")}
                                                                                  + flags));
        }
    }
    state.counters["books"] = count;
    state.counters["our_cpu_ms_per_book"] = cpuPerBook;
    state.counters["library_bytes"] = double(count) * 4096;
    state.counters["uploaded_bytes"] = double(counting->uploaded);
    state.counters["downloaded_bytes"] = double(counting->downloaded);
    times.report(state, "ours: staged uploads with covers, then the database; peers: the book folder once");
    for (const char* peer : {"rclone_copy_1", "rclone_copy_4", "curl_put"}) {
        const std::string key = std::string(peer) + "_ms";
        if (state.counters.find(key) != state.counters.end()) {
            state.counters[std::string(peer) + "_per_book_ms"] = state.counters[key] / count;
        }
    }
    runTask(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}
void firstFileSyncSizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(200)->Arg(1000);
    if (const int extra = qEnvironmentVariableIntValue("TARVO_FIRST_SYNC_BENCH_BOOKS"); extra > 0) {
        bench->Arg(extra);
    }
}
BENCHMARK_CAPTURE(BM_FirstFileSync, rclone, "rclone")->Apply(firstFileSyncSizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstFileSync, apache, "apache")->Apply(firstFileSyncSizes)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK_CAPTURE(BM_FirstFileSync, rclone_rereading, "rclone_rereading")
    ->Apply(firstFileSyncSizes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

namespace {

// A merge from the backend of a large library: 10,000 books, 25,000 bookmarks and 25,000
// notes, and 20,000 stream books of a WebDAV mount, over this device's copy of the same
// library (its bookmarks moved) with a local folder of 120 stream books of its own.
// Meanwhile a reading-progress save is sent every 5 ms, as a reader would, and the
// longest wait of one is taken: outside requests wait for the merge's transaction, so
// that wait is how long the transaction held the library. Beside it, the sqlite3 shell
// does the same clear-and-copy of the four tables (ATTACH, DELETE, INSERT ... SELECT, the
// stream books moved past the local folder's) in one transaction.
void fillMergeBenchLibrary()
{
    runTask(DatabaseController::instance().closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
    const QString rows = QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) ");
    runTask(db->execute(rows.arg(10000) + QStringLiteral(
        "INSERT INTO Books(name, author, joinTime, describe, themeColor, type, md5, syncStatus) "
        "SELECT 'Book ' || i, 'Author ' || (i % 97), '2024-01-01', hex(randomblob(200)), '0xFF888888', 'epub', "
        "lower(hex(randomblob(16))), 'both' FROM n")));
    runTask(db->execute(rows.arg(25000) + QStringLiteral(
        "INSERT INTO Bookmarks(bookmark_cfi, book_id, percent, title) SELECT 'cfi' || i, 1 + i % 10000, 0.5, 'mark ' || i FROM n")));
    runTask(db->execute(rows.arg(25000) + QStringLiteral(
        "INSERT INTO Annotations(book_id, cfi, type, color, note) "
        "SELECT 1 + i % 10000, 'cfi' || i, 'highlight', '#ffcc00', 'note ' || hex(randomblob(40)) FROM n")));
    runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts(mount_id, alias, type, stable_id) VALUES(1, 'Home', 'webdav', 'bench-home')")));
    runTask(db->execute(QStringLiteral(
        "INSERT INTO CloudMountLibraries(library_id, mount_id, alias, path, stable_id) VALUES(1, 1, 'Home', '/', 'bench-home-root')")));
    runTask(db->execute(rows.arg(20000) + QStringLiteral(
        "INSERT INTO StreamBooks(unique_id, mount_id, name, remote_path, joinTime) "
        "SELECT 'home-' || i, 1, 'Stream ' || i, '/books/' || i || '.epub', '2026-1-1-0:0:0' FROM n")));
}

QString mergeBenchPeerSql(const QString& cloudPath, qint64 streamOffset, qint64 localFolderLibrary)
{
    QString sql = QStringLiteral("PRAGMA foreign_keys = OFF; ATTACH '") + cloudPath + QStringLiteral("' AS c; BEGIN; ");
    for (const char* table : {"Books", "Bookmarks", "Annotations"}) {
        const QString name = QString::fromLatin1(table);
        sql += QStringLiteral("DELETE FROM %1; INSERT INTO %1 SELECT * FROM c.%1; ").arg(name);
    }
    const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
    QStringList columns;
    QStringList values;
    for (const SqlRow& row : runTask(db->rawQuery(QStringLiteral("PRAGMA table_info(StreamBooks)")))) {
        const QString column = row.value(QStringLiteral("name")).toString();
        columns.append(column);
        values.append(column == QLatin1String("stream_book_id") ? column + QStringLiteral(" + ") + QString::number(streamOffset)
                                                                : column);
    }
    sql += QStringLiteral("DELETE FROM StreamBooks WHERE mount_id <> %1; INSERT INTO StreamBooks(%2) SELECT %3 FROM c.StreamBooks; COMMIT;")
               .arg(localFolderLibrary)
               .arg(columns.join(u','), values.join(u','));
    return sql;
}

void BM_MergeFromCloud(benchmark::State& state)
{
    if (!hasTool(QStringLiteral("sqlite3"))) {
        state.SkipWithError("sqlite3 is not installed");
        return;
    }
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    QTemporaryDir scratch;
    MainController::setCachedPrefs(runTask(PreferencesStore::open(scratch.filePath(QStringLiteral("preferences.ini")))));
    fillMergeBenchLibrary();
    const QString cloudPath = scratch.filePath(QStringLiteral("cloudDb.db"));
    runTask(SyncDatabaseFiles::writeSnapshot(cloudPath));
    // This device: the bookmarks moved on, and a local folder with stream books below the
    // server's ids.
    {
        const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
        runTask(db->execute(QStringLiteral("UPDATE Bookmarks SET percent = 0.25")));
        runTask(db->execute(QStringLiteral("DELETE FROM StreamBooks")));
        runTask(db->execute(QStringLiteral("INSERT INTO CloudMounts(mount_id, alias, type) VALUES(2, 'Mine', 'local_folder')")));
        runTask(db->execute(QStringLiteral("INSERT INTO CloudMountLibraries(library_id, mount_id, alias, path) VALUES(2, 2, 'Mine', '/')")));
        runTask(db->execute(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
            "INSERT INTO StreamBooks(unique_id, mount_id, name, remote_path, joinTime) "
            "SELECT 'mine-' || i, 2, 'Mine ' || i, '/' || i || '.epub', '2026-1-1-0:0:0' FROM n")));
    }
    // The offset the synced stream books move by: past every id this device has used.
    const qint64 streamOffset = [] {
        const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
        const SqlRows rows = runTask(db->rawQuery(QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = 'StreamBooks'")));
        return rows.isEmpty() ? qint64(0) : rows.front().value(QStringLiteral("seq")).toLongLong();
    }();
    runTask(DatabaseController::instance().closeDatabase());
    const QString devicePath = scratch.filePath(QStringLiteral("device.db"));
    QFile::copy(DatabaseController::databasePath(), devicePath);
    const auto restoreDevice = [&devicePath]() {
        runTask(DatabaseController::instance().closeDatabase());
        QFile::remove(DatabaseController::databasePath());
        QFile::copy(devicePath, DatabaseController::databasePath());
    };

    PeerTimes times;
    qint64 longestWaitNs = 0;
    qint64 untilCommitNs = 0; // the start of the merge to its commit: the transaction and what comes before it
    qint64 saves = 0;
    for (auto _ : state) {
        state.PauseTiming();
        restoreDevice();
        SyncServiceController sync;
        // Nothing is downloaded: the books, covers and fonts are the same on both sides.
        sync.setBackendForTesting(std::make_shared<WebdavService>(), QStringLiteral("webdav"));
        const std::shared_ptr<SqliteDatabase> db = runTask(DatabaseController::instance().database());
        state.ResumeTiming();
        bool inFlight = false;
        bool done = false;
        qint64 longest = 0;
        QTimer probe;
        probe.setInterval(5);
        QObject::connect(&probe, &QTimer::timeout, [&]() {
            if (inFlight || done) {
                return;
            }
            inFlight = true;
            ++saves;
            launchDetached([](bool* flag, qint64* most, qint64 turn) -> QCoro::Task<> {
                QElapsedTimer wait;
                wait.start();
                const QVariantMap progress{{QStringLiteral("readPercent"), turn % 100}};
                co_await DatabaseControllerLocalLibraryOperations::updateData(1, progress);
                *most = std::max(*most, wait.nsecsElapsed());
                *flag = false;
            }(&inFlight, &longest, saves),
                           QStringLiteral("progress save"));
        });
        probe.start();
        QElapsedTimer timer;
        qint64 committedAt = 0;
        sync.setStepHookForTesting([&timer, &committedAt](QString step) -> QCoro::Task<> {
            if (step == QLatin1String("merged")) {
                committedAt = timer.nsecsElapsed();
            }
            co_return;
        });
        timer.start();
        runTask(SyncDatabaseMerge(sync).mergeDatabaseFromCloud({}, {}, cloudPath, DatabaseController::databasePath()));
        times.addOurs(double(timer.nsecsElapsed()) / 1e9);
        untilCommitNs = std::max(untilCommitNs, committedAt);
        done = true;
        probe.stop();
        processEventsUntil([&inFlight] { return !inFlight; });
        longestWaitNs = std::max(longestWaitNs, longest);
        state.PauseTiming();
        for (const char* table : {"Books", "Bookmarks", "Annotations", "StreamBooks"}) {
            const SqlRows counted =
                runTask(db->rawQuery(QStringLiteral("SELECT count(*) AS n FROM ") + QString::fromLatin1(table)));
            state.counters[std::string("merged_") + table] = double(counted.front().value(QStringLiteral("n")).toLongLong());
        }
        restoreDevice();
        const QString peerPath = scratch.filePath(QStringLiteral("peer.db"));
        QFile::remove(peerPath);
        QFile::copy(devicePath, peerPath);
        const QString sql = mergeBenchPeerSql(cloudPath, streamOffset, 2);
        runTask(DatabaseController::instance().closeDatabase());
        QProcess shell;
        QElapsedTimer peerTimer;
        peerTimer.start();
        shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), peerPath, sql});
        shell.waitForFinished(-1);
        const double peerSeconds = double(peerTimer.nsecsElapsed()) / 1e9;
        state.ResumeTiming();
        if (shell.exitCode() != 0) {
            state.SkipWithError(shell.readAllStandardError().toStdString().c_str());
            break;
        }
        times.addPeer("sqlite3_clear_and_copy", peerSeconds);
    }
    state.counters["longest_save_wait_ms"] = double(longestWaitNs) / 1e6;
    state.counters["until_commit_ms"] = double(untilCommitNs) / 1e6;
    state.counters["progress_saves"] = double(saves);
    times.report(state, "ours: every table of the library, mounts mapped, in one transaction; sqlite3: four tables");
    runTask(DatabaseController::instance().closeDatabase());
    MainController::setCachedPrefs(nullptr);
}
BENCHMARK(BM_MergeFromCloud)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
