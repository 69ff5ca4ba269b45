/*
 * Puts every connector of one table through the same calls on paths that do not exist. A row's
 * open function fills a Peer with a connected connector, an existing folder or paths known to be
 * missing, and whatever servers must stay alive, or with a reason to skip. The parameterised test
 * then works out the missing paths, runs the calls and compares the error kinds. Setup therefore
 * differs by row while the expectations are written once, and a new connector needs just a new
 * row.
 */
#include "app/service/cloud/baidu_netdisk_service.h"
#include "app/service/cloud/cloudreve_service.h"
#include "app/service/cloud/dropbox_service.h"
#include "app/service/cloud/ftp_service.h"
#include "app/service/cloud/kavita_service.h"
#include "app/service/cloud/komga_service.h"
#include "app/service/cloud/local_folder_service.h"
#include "app/service/cloud/one_drive_service.h"
#include "app/service/cloud/opds_service.h"
#include "app/service/cloud/smb_service.h"
#include "app/service/cloud/webdav_service.h"
#include "tests/app/service/cloud/book_server_standins_test_support.h"
#include "tests/app/service/cloud/cloud_standin_test_support.h"
#include "tests/app/service/cloud/cloud_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A file that is not there is the one "not found" from every connector and every call
// that reads it, on the real servers of scripts/services/ and on the stand-ins of the
// others: callers test the kind, so a connector that says it otherwise (a bare status,
// its own error class, an empty answer) breaks them all.
namespace {

using standin::Reply;
using standin::Request;

// What a case holds while it runs: its server's lease or stand-in, and a folder of its own.
struct Peer {
    // Text here turns the case into a skip; the test looks at it before anything else, since the
    // connector may then be null.
    QString skip; // why the case cannot run here
    std::shared_ptr<CloudInterface> connector;
    // Seen from the connector, so relative to the root it was connected with.
    QString folder;                                   // an existing folder, or the catalogue's root
    // Left empty by the folder stores; the test then takes a name inside folder. Catalogue rows
    // have to set both this and missingFolder.
    QString missingFile;                              // a file path nothing answers
    QString missingFolder;                            // a folder path nothing answers
    bool isCatalogue = false;                         // its paths name books, not files in folders
    std::optional<CloudStandinsLease> standinsLease;  // the HTTPS stand-ins, held for the case
    std::unique_ptr<ScriptedHttpServer> catalogue;    // a catalogue server's stand-in
    std::unique_ptr<StandinDriveAccount> driveAccount;
    // Serves each row as the place for the attempted download, and the local folder row as its
    // root as well.
    QTemporaryDir disk;
};

// A connector of a folder server of scripts/services/, logged in, with a fresh folder.
template <typename Connector>
void connectFileStore(Peer& peer, const TestFileServer& server)
{
    // The new folder and any reason to skip come back through the last two arguments.
    peer.connector = connectTestServer<Connector>(server, "missing-", peer.folder, peer.skip);
}

// The HTTPS stand-ins (scripts/services/cloud-standins.sh): OneDrive, Dropbox, Baidu
// Netdisk and Cloudreve answer as their documented APIs do.
bool holdStandins(Peer& peer)
{
    if (!CloudStandins::available()) {
        peer.skip = QStringLiteral("the cloud stand-ins are not running (scripts/services/cloud-standins.sh)");
        return false;
    }
    // The lease is kept in the Peer rather than in a local variable, so it lasts beyond the row's
    // open function until the test body ends.
    peer.standinsLease.emplace();
    return true;
}

// A catalogue server answering the routes its connector signs in with, and 404 to the rest
// (Komga's /api/v1/books/ID, Kavita's /api/Series/chapter, an OPDS acquisition link).
void serveCatalogue(Peer& peer, std::function<std::optional<Reply>(const Request&)> routes)
{
    // A route returning nullopt means "not mine" and becomes the 404, so rows list just the
    // answers that differ. The handler outlives this call and so keeps its own copy of routes.
    peer.catalogue = std::make_unique<ScriptedHttpServer>();
    peer.catalogue->setHandler([routes](const Request& request) { return routes(request).value_or(standin::status(404)); });
}

struct Connector {
    const char* name;
    // Rows use ASSERT_TRUE in here, which leaves only the function it stands in, not the test. As
    // connector is set after those checks, a failed sign-in leaves it null, and the test stops at
    // its own check for that.
    std::function<void(Peer&)> open;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it,
// failures would show the struct as raw bytes.
void PrintTo(const Connector& connector, std::ostream* out)
{
    *out << connector.name;
}

// The functions run when their case does, so building this table contacts no server.
const Connector connectors[] = {
    {"local folder",
     [](Peer& peer) {
         auto local = std::make_shared<LocalFolderService>();
         // The folder has to exist so that, for calls on a file inside it, the file is the one
         // thing missing.
         ASSERT_TRUE(QDir(peer.disk.path()).mkpath(QStringLiteral("books")));
         ASSERT_TRUE(runTask(local->connect(peer.disk.path(), {}, {})));
         peer.connector = local;
         peer.folder = QStringLiteral("/books");
     }},
    {"rclone WebDAV",
     [](Peer& peer) {
         connectFileStore<WebdavService>(peer, rcloneWebdavServer);
     }},
    {"Apache mod_dav",
     [](Peer& peer) {
         connectFileStore<WebdavService>(peer, apacheDavServer);
     }},
    {"Samba",
     [](Peer& peer) {
         connectFileStore<SmbService>(peer, sambaServer);
     }},
    {"pyftpdlib",
     [](Peer& peer) {
         connectFileStore<FtpService>(peer, pyftpdlibServer);
     }},
    {"vsftpd",
     [](Peer& peer) { connectFileStore<FtpService>(peer, vsftpdServer); }},
    {"OneDrive stand-in",
     [](Peer& peer) {
         if (!holdStandins(peer)) {
             return;
         }
         CloudStandins::putFolder(QStringLiteral("graph"), QStringLiteral("/library/books"));
         peer.driveAccount = std::make_unique<StandinDriveAccount>(QStringLiteral("onedrive"));
         peer.connector = std::make_shared<OneDriveService>(QStringLiteral("/library"), peer.driveAccount->session,
                                                            CloudStandins::endpoints(), CloudStandins::trusting());
         peer.folder = QStringLiteral("/books");
     }},
    {"Dropbox stand-in",
     [](Peer& peer) {
         if (!holdStandins(peer)) {
             return;
         }
         CloudStandins::putFolder(QStringLiteral("dropbox"), QStringLiteral("/books"));
         peer.driveAccount = std::make_unique<StandinDriveAccount>(QStringLiteral("dropbox"));
         peer.connector = std::make_shared<DropboxService>(QStringLiteral("/"), peer.driveAccount->session,
                                                           CloudStandins::endpoints(), CloudStandins::trusting());
         peer.folder = QStringLiteral("/books");
     }},
    {"Baidu Netdisk stand-in",
     [](Peer& peer) {
         if (!holdStandins(peer)) {
             return;
         }
         // A file next to the missing one gives /books some content, so a "not found" there
         // concerns the name asked for and not an empty account.
         CloudStandins::put(QStringLiteral("baidu"), QStringLiteral("/books/there.cbz"), "comic");
         BaiduNetdiskService::Options options;
         options.endpoints = CloudStandins::baiduEndpoints();
         options.http = CloudStandins::trusting();
         auto baidu = std::make_shared<BaiduNetdiskService>(options);
         const BaiduOAuthResult tokens = BaiduOAuthResult::fromJson(
             CloudStandins::control(QStringLiteral("/__account"), {{QStringLiteral("provider"), QStringLiteral("baidu_netdisk")}}));
         // The connector wants a callback that takes renewed tokens. This one drops them, since
         // nothing in the case outlives the connection.
         const auto keep = [](BaiduOAuthResult) -> QCoro::Task<> { co_return; };
         ASSERT_TRUE(runTask(baidu->connectWithCredentials(
             BaiduNetdiskCredentials::fromResult(tokens, CloudStandins::base(), QStringLiteral("install-1"), QStringLiteral("/")),
             keep)));
         peer.connector = baidu;
         peer.folder = QStringLiteral("/books");
     }},
    {"Cloudreve stand-in",
     [](Peer& peer) {
         if (!holdStandins(peer)) {
             return;
         }
         // As with Baidu, /books gets one real file, so the missing name is looked for in a folder
         // that has content.
         CloudStandins::put(QStringLiteral("cloudreve"), QStringLiteral("/books/there.cbz"), "comic");
         CloudreveService::Options options;
         options.http = CloudStandins::trusting();
         auto cloudreve = std::make_shared<CloudreveService>(options);
         ASSERT_TRUE(runTask(cloudreve->connect(CloudStandins::cloudreveSite(), QStringLiteral("reader@example.com"),
                                                QStringLiteral("secret pass"))))
             << cloudreve->lastConnectError().toStdString();
         peer.connector = cloudreve;
         peer.folder = QStringLiteral("/books");
     }},
    {"Komga stand-in",
     [](Peer& peer) {
         // GET /api/v1/libraries signs in; a book id the server does not know answers 404.
         serveCatalogue(peer, [](const Request& request) -> std::optional<Reply> {
             if (standin::pathOf(request) == QLatin1String("/api/v1/libraries")) {
                 return standin::json(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}});
             }
             return std::nullopt;
         });
         auto komga = std::make_shared<KomgaService>();
         ASSERT_TRUE(runTask(komga->connect(peer.catalogue->baseAddress(), QStringLiteral("ann"), QStringLiteral("pw"))));
         peer.connector = komga;
         // Catalogue paths lead to entries by id, so "/none.cbz" added to a folder would not do;
         // "gone" stands where the id belongs.
         peer.missingFile = QStringLiteral("/books/gone/file.cbz");
         peer.missingFolder = QStringLiteral("/series/gone");
         peer.isCatalogue = true;
     }},
    {"Kavita stand-in",
     [](Peer& peer) {
         // An API key's connect trades it at PluginController's authenticate route and lists
         // the libraries; for a chapter that is gone SeriesController.GetChapter and
         // ReaderController.GetChapterInfo answer 204, DownloadController.DownloadChapter 400
         // "Chapter does not exist".
         serveCatalogue(peer, [](const Request& request) -> std::optional<Reply> {
             const QString path = standin::pathOf(request);
             if (path == QLatin1String("/api/Plugin/authenticate")) {
                 return standin::json(QJsonObject{{"token", "jwt"}, {"apiKey", "the-key"}});
             }
             if (path == QLatin1String("/api/Library/libraries")) {
                 return standin::json(QJsonArray{QJsonObject{{"id", 1}, {"name", "Manga"}, {"type", 0}}});
             }
             // A 204 is a success with nothing in it, and the download route below says 400.
             // Neither is a 404, so this row fails for a connector that goes by the status code
             // alone.
             if (path == QLatin1String("/api/Series/chapter") || path == QLatin1String("/api/Reader/chapter-info")) {
                 return standin::status(204);
             }
             if (path == QLatin1String("/api/Download/chapter")) {
                 return Reply{400, {}, "Chapter does not exist", -1};
             }
             return std::nullopt;
         });
         auto kavita = std::make_shared<KavitaService>();
         // The key goes in the password's place with no user name.
         ASSERT_TRUE(runTask(kavita->connect(peer.catalogue->baseAddress(), QString(), QStringLiteral("the-key"))));
         peer.connector = kavita;
         peer.missingFile = QStringLiteral("/books/99/file.cbz");
         peer.missingFolder = QStringLiteral("/series/99");
         peer.isCatalogue = true;
     }},
    {"OPDS stand-in",
     [](Peer& peer) {
         serveCatalogue(peer, [](const Request& request) -> std::optional<Reply> {
             // A feed with a title and no entries is enough to connect; every other address gets
             // the 404.
             if (standin::pathOf(request) == QLatin1String("/opds")) {
                 return Reply{200,
                              {{"Content-Type", "application/atom+xml;profile=opds-catalog"}},
                              "<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>C</title></feed>",
                              -1};
             }
             return std::nullopt;
         });
         auto opds = std::make_shared<OpdsService>();
         ASSERT_TRUE(runTask(opds->connect(peer.catalogue->baseAddress() + QStringLiteral("/opds"), {}, {})));
         peer.connector = opds;
         // OPDS paths are whole addresses, as a feed's links may point anywhere, so both start
         // with the server's own base address.
         peer.missingFile = peer.catalogue->baseAddress() + QStringLiteral("/get/gone.epub");
         peer.missingFolder = peer.catalogue->baseAddress() + QStringLiteral("/opds/gone");
         peer.isCatalogue = true;
     }},
};

class CloudMissingFile : public ::testing::TestWithParam<Connector> {};

TEST_P(CloudMissingFile, EveryCallThatReadsAMissingPathSaysNotFound)
{
    Peer peer;
    GetParam().open(peer);
    if (!peer.skip.isEmpty()) {
        GTEST_SKIP() << peer.skip.toStdString();
    }
    ASSERT_TRUE(peer.connector);
    CloudInterface& connector = *peer.connector;
    // For a folder store with "/books" this gives "/books/none.cbz", and "/books/none" for the
    // folder.
    const QString missingFile = peer.missingFile.isEmpty() ? peer.folder + QStringLiteral("/none.cbz") : peer.missingFile;
    const QString missingFolder = peer.missingFolder.isEmpty() ? peer.folder + QStringLiteral("/none") : peer.missingFolder;
    // The download folder is not created here, so the target cannot exist before the call.
    const QString target = peer.disk.filePath(QStringLiteral("download/none.cbz"));

    // Each call is wrapped to give its error's kind instead of throwing, so one failing call does
    // not hide the results of those after it.
    const struct {
        const char* call;
        std::function<std::optional<CloudErrorKind>()> run;
    } calls[] = {
        {"getFileInfo", [&] { return failureKindOf(connector.getFileInfo(missingFile)); }},
        {"getFileInfo under a missing folder",
         [&] { return failureKindOf(connector.getFileInfo(missingFolder + QStringLiteral("/x.cbz"))); }},
        {"downloadFile", [&] { return failureKindOf(connector.downloadFile(missingFile, target, CancelToken())); }},
        {"downloadFileToBytes", [&] { return failureKindOf(connector.downloadFileToBytes(missingFile)); }},
        {"readFileRange", [&] { return failureKindOf(connector.readFileRange(missingFile, 0, 9, CancelToken())); }},
        {"listFiles", [&] { return failureKindOf(connector.listFiles(missingFolder)); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.call);
        // Catalogue paths have no files inside folders, so that row does not apply to them. It is
        // recognised by the word "under" in its label, which makes the label part of the logic:
        // renaming it would bring the row back for catalogues.
        if (peer.isCatalogue && QLatin1String(c.call).contains(QLatin1String("under"))) {
            continue;
        }
        // An empty optional never equals a kind, so a run that gives no kind fails here just as a
        // wrong one does.
        EXPECT_EQ(c.run(), CloudErrorKind::notFound);
    }
    // The question "is it there" is answered, not raised; a failed download leaves nothing.
    EXPECT_FALSE(runTask(connector.checkFileExist(missingFile)));
    EXPECT_FALSE(QFileInfo::exists(target));
}

INSTANTIATE_TEST_SUITE_P(EveryConnector, CloudMissingFile, ::testing::ValuesIn(connectors),
                         [](const ::testing::TestParamInfo<Connector>& info) {
                             // GoogleTest takes only letters, digits and underscores in these
                             // names and needs them unique. "Apache mod_dav" becomes
                             // "Apachemoddav", so two rows whose names differ just in spaces or
                             // punctuation would collide.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c) {
                                 // The cast matters because isalnum is undefined for negative
                                 // values, which a plain char may hold.
                                 if (std::isalnum(static_cast<unsigned char>(*c))) {
                                     name += *c;
                                 }
                             }
                             return name;
                         });

} // namespace
