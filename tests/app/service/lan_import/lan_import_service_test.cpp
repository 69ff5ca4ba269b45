#include "app/errors/lan_import_exception.h"
#include "app/service/lan_import_service.h"
#include "platform/diagnostics.h"
#include "reader_core/src/txt/txt_encoding.h"
#include "tests/app/service/lan_import/lan_import_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <sys/types.h>

using lan_test::Curl;
using lan_test::HttpReply;
using lan_test::RawClient;
using lan_test::curl;

namespace {

// The library side: records what it was handed (and the bytes the file held then),
// answers as told, and can hold an import open.
struct FakeLibrary {
    struct Call {
        QString path;
        QString mode;
        QString name;
        QByteArray bytes;
    };
    QList<Call> calls;
    bool answer = true;
    std::unique_ptr<Completer<void>> hold;

    static QCoro::Task<bool> run(FakeLibrary* self, QString path, QString mode, QString name)
    {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        self->calls.append({path, mode, name, file.readAll()});
        if (self->hold) {
            const SharedFuture<void> held = self->hold->future();
            co_await held;
        }
        const bool answer = self->answer;
        co_return answer;
    }
    LanImportService::ImportCallback callback()
    {
        return [this](QString path, QString mode, QString name) { return run(this, path, mode, name); };
    }
};

QJsonObject jsonObject(const QByteArray& body)
{
    return QJsonDocument::fromJson(body).object();
}

QString enc(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

class LanImportServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp.isValid());
        options.addresses = []() { return QStringList{QStringLiteral("127.0.0.1")}; };
        book = temp.filePath(QStringLiteral("book.epub"));
        writeFile(book, QByteArray(300000, 'e'));
    }
    void TearDown() override
    {
        if (service) {
            runAwait(service->stop());
        }
    }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    void start()
    {
        service = std::make_unique<LanImportService>(library.callback(), LanImportLabels{{"title", "T"}},
                                                     temp.filePath(QStringLiteral("tmp")), options);
        QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
        runTask(service->start(0));
        ASSERT_EQ(service->urls().size(), 1);
    }
    QString url(const QString& route = {}) const { return service->urls().first() + route; }
    QString upload(const QString& name, const QString& mode = QStringLiteral("novel"),
                   const QString& id = QStringLiteral("u1")) const
    {
        return url(QStringLiteral("upload?name=") + enc(name) + QStringLiteral("&mode=") + mode +
                   QStringLiteral("&id=") + id);
    }
    // The request target of a route: path and query.
    QByteArray path(const QString& route) const
    {
        const QUrl target(url(route));
        return (target.path() + (target.hasQuery() ? u'?' + target.query(QUrl::FullyEncoded) : QString())).toLatin1();
    }
    QStringList uploadFolders() const
    {
        QStringList found;
        for (const QString& session : QDir(temp.filePath("tmp")).entryList({"tarvo_lan_*"}, QDir::Dirs)) {
            found += QDir(temp.filePath("tmp/" + session)).entryList({"upload_*"}, QDir::Dirs);
        }
        return found;
    }

    QTemporaryDir temp;
    QString book;
    FakeLibrary library;
    LanImportServiceOptions options;
    std::unique_ptr<LanImportService> service;
};

TEST_F(LanImportServiceTest, UploadedBookGoesToTheLibraryUnderAFixedNameWithOrWithoutExpect)
{
    start();
    const QByteArray bytes = QByteArray(300000, 'e');
    struct Case {
        const char* expect;
        bool continued;
    };
    int n = 0;
    for (const Case& c : {Case{"Expect:", false}, Case{"Expect: 100-continue", true}}) {
        SCOPED_TRACE(c.expect);
        const QString id = QStringLiteral("id%1").arg(++n);
        const HttpReply reply = curl({"--data-binary", "@" + book, "-H", c.expect, upload("Mon livre.EPUB", "comic", id)});
        EXPECT_EQ(reply.status, 200) << reply.raw.left(400).constData();
        EXPECT_EQ(reply.sawContinue, c.continued);
        EXPECT_EQ(jsonObject(reply.body), QJsonObject({{"ok", true}, {"error", QJsonValue::Null}}));
        ASSERT_EQ(library.calls.size(), n);
        const FakeLibrary::Call& call = library.calls.last();
        EXPECT_EQ(QFileInfo(call.path).fileName(), "upload.epub");
        EXPECT_EQ(call.mode, "comic");
        EXPECT_EQ(call.name, "Mon livre.EPUB");
        EXPECT_EQ(call.bytes, bytes);
        // Nothing of it stays once imported.
        EXPECT_FALSE(QFile::exists(call.path));
        EXPECT_TRUE(uploadFolders().isEmpty());
    }
    const HttpReply status = curl({url("status")});
    ASSERT_EQ(status.status, 200);
    const QJsonArray list = QJsonDocument::fromJson(status.body).array();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].toObject(), QJsonObject({{"id", "id1"}, {"name", "Mon livre.EPUB"}, {"total", 300000},
                                               {"received", 300000}, {"phase", "complete"}, {"error", QJsonValue::Null}}));
    EXPECT_FALSE(service->uploading());
}

TEST_F(LanImportServiceTest, RequestsAreRefusedByTheirChecksBeforeAnyBodyByte)
{
    options.freeSpace = []() { return qint64(3) << 30; };
    start();
    const QString token = QUrl(url()).path().mid(1, 24);
    const QString base = QStringLiteral("http://127.0.0.1:") + QString::number(service->port());
    const QString data = "@" + book;
    struct Case {
        const char* what;
        QStringList arguments;
        int status;
        const char* code;
    };
    const QList<Case> cases{
        {"wrong token", {base + "/0123456789abcdef01234567/"}, 404, "stopped"},
        {"token without its slash", {base + "/" + token}, 404, "stopped"},
        {"unknown route", {url("elsewhere")}, 404, "invalid"},
        {"upload by GET", {upload("a.epub")}, 404, "invalid"},
        {"241 characters", {"--data-binary", data, upload(QString(236, 'n') + ".epub")}, 400, "invalid"},
        {"dot dot", {"--data-binary", data, upload("..")}, 400, "invalid"},
        {"slash", {"--data-binary", data, upload("a/b.epub")}, 400, "invalid"},
        {"backslash", {"--data-binary", data, upload("a\\b.epub")}, 400, "invalid"},
        {"tab", {"--data-binary", data, upload("a\tb.epub")}, 400, "invalid"},
        {"trailing dot", {"--data-binary", data, upload("book.epub.")}, 400, "invalid"},
        {"trailing blank", {"--data-binary", data, upload("book.epub ")}, 400, "invalid"},
        {"decomposed accent", {"--data-binary", data, upload(QString::fromUtf8("cafe\xcc\x81.epub"))}, 400, "invalid"},
        {"empty name", {"--data-binary", data, upload("")}, 400, "invalid"},
        {"bad id", {"--data-binary", data, upload("a.epub", "novel", "a%20b")}, 400, "invalid"},
        {"bad mode", {"--data-binary", data, upload("a.epub", "audio")}, 400, "invalid"},
        {"no Content-Length", {"-X", "POST", upload("a.epub")}, 400, "invalid"},
        {"zero Content-Length", {"--data-binary", "", upload("a.epub")}, 400, "invalid"},
        {"chunked body", {"-H", "Transfer-Encoding: chunked", "--data-binary", data, upload("a.epub")}, 400, "invalid"},
        {"azw in comic mode", {"--data-binary", data, upload("a.azw", "comic")}, 415, "unsupported"},
        {"no extension", {"--data-binary", data, upload("epub-but-no-dot-txt")}, 415, "unsupported"},
        {"over 4 GiB", {"-H", "Content-Length: 4294967297", "--data-binary", data, upload("a.epub")}, 413, "tooLarge"},
        // Three gigabytes free, one kept free: two and a half do not fit.
        {"beyond the free space", {"-H", "Content-Length: 2684354560", "--data-binary", data, upload("a.epub")}, 413,
         "tooLarge"},
        {"oversize head", {"-H", "X-Fill: " + QString(17000, 'x'), url()}, 431, "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // curl sends the body without waiting: it must be refused without being read.
        QStringList arguments = c.arguments;
        arguments.prepend("Expect: 100-continue");
        arguments.prepend("-H");
        const HttpReply reply = curl(arguments);
        EXPECT_EQ(reply.status, c.status) << reply.raw.left(300).constData();
        EXPECT_FALSE(reply.sawContinue);
        EXPECT_EQ(jsonObject(reply.body), QJsonObject({{"error", c.code}}));
        EXPECT_EQ(reply.header("Cache-Control"), "no-store");
        EXPECT_EQ(reply.header("X-Content-Type-Options"), "nosniff");
        EXPECT_TRUE(reply.header("Content-Security-Policy").startsWith("default-src 'none'; script-src 'unsafe-inline'"));
    }
    EXPECT_TRUE(library.calls.isEmpty());
    EXPECT_TRUE(service->transfers().isEmpty());
    EXPECT_TRUE(uploadFolders().isEmpty());

    // The edges that pass: 240 characters, an upper-case extension in comic mode.
    int n = 0;
    for (const QString& name : {QString(235, 'n') + ".epub", QStringLiteral("SCAN.PDF")}) {
        const HttpReply reply = curl({"--data-binary", data, upload(name, "comic", QString::number(++n))});
        EXPECT_EQ(reply.status, 200) << name.size();
    }
    // An id once used is refused, even after its upload failed.
    library.answer = false;
    EXPECT_EQ(curl({"--data-binary", data, upload("b.epub", "novel", "failed")}).status, 422);
    for (const QString& id : {QStringLiteral("1"), QStringLiteral("failed")}) {
        const HttpReply reply = curl({"--data-binary", data, upload("c.epub", "novel", id)});
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(jsonObject(reply.body), QJsonObject({{"error", "invalid"}}));
    }
}

TEST_F(LanImportServiceTest, PageAndStatusAreServedUnderTheToken)
{
    start();
    EXPECT_TRUE(QRegularExpression("^http://127\\.0\\.0\\.1:\\d+/[0-9a-f]{24}/$").match(url()).hasMatch()) << url().toStdString();
    const HttpReply page = curl({url()});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, buildLanImportWebPage(LanImportLabels{{"title", "T"}}).toUtf8());
    const HttpReply status = curl({url("status?x=1")});
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(status.body, "[]");
    EXPECT_EQ(status.header("Content-Type"), "application/json; charset=utf-8");
}

TEST_F(LanImportServiceTest, BindsOnlyTheAddressesItShows)
{
    start();
    // Every 127/8 address reaches this machine: one the service did not bind must refuse.
    RawClient other(service->port(), QStringLiteral("127.0.0.2"));
    EXPECT_FALSE(other.connected());
    RawClient shown(service->port());
    EXPECT_TRUE(shown.connected());
    for (const QString& address : LanImportService::localAddresses()) {
        EXPECT_FALSE(address.startsWith("127.") || address.startsWith("169.254.")) << address.toStdString();
    }
}

TEST_F(LanImportServiceTest, BodyCutShortIsInterruptedAndLeavesNothing)
{
    // A clock that moves 150 ms a reading, so every chunk is published.
    auto now = std::make_shared<qint64>(0);
    options.clock = [now]() { return *now += 150; };
    start();
    writeFile(book, QByteArray(200000, 'x'));
    Curl slow({"--limit-rate", "20K", "-H", "Expect:", "--data-binary", "@" + book, upload("slow.epub")});
    ASSERT_TRUE(processEventsUntil([this]() {
        return !service->transfers().isEmpty() && service->transfers().first().received > 0;
    }));
    EXPECT_TRUE(service->uploading());
    ::kill(pid_t(slow.process().processId()), SIGKILL);
    ASSERT_TRUE(processEventsUntil([this]() { return service->transfers().first().phase == LanTransferPhase::failed; }));
    EXPECT_EQ(service->transfers().first().error, "interrupted");
    EXPECT_LT(service->transfers().first().received, 200000);
    EXPECT_FALSE(service->uploading());
    EXPECT_TRUE(library.calls.isEmpty());
    EXPECT_TRUE(uploadFolders().isEmpty());
}

TEST_F(LanImportServiceTest, SecondUploadIsBusyWhileTheFirstImports)
{
    start();
    library.hold = std::make_unique<Completer<void>>();
    Curl first({"-H", "Expect:", "--data-binary", "@" + book, upload("one.epub", "novel", "one")});
    ASSERT_TRUE(processEventsUntil([this]() { return !library.calls.isEmpty(); }));
    EXPECT_EQ(service->transfers().first().phase, LanTransferPhase::importing);
    const HttpReply second = curl({"--data-binary", "@" + book, upload("two.epub", "novel", "two")});
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(jsonObject(second.body), QJsonObject({{"error", "busy"}}));
    // The page and the status still answer meanwhile.
    EXPECT_EQ(curl({url("status")}).status, 200);
    library.hold->complete();
    const HttpReply done = first.wait();
    EXPECT_EQ(done.status, 200);
    EXPECT_EQ(service->transfers().size(), 1);
}

TEST_F(LanImportServiceTest, FailedImportAndStalledBodyAnswer422)
{
    options.idleTimeout = std::chrono::milliseconds(200);
    start();
    library.answer = false;
    const HttpReply refused = curl({"--data-binary", "@" + book, upload("bad.epub", "novel", "bad")});
    EXPECT_EQ(refused.status, 422);
    EXPECT_EQ(jsonObject(refused.body), QJsonObject({{"ok", false}, {"error", "importFailed"}}));

    // Half a body, then nothing: the upload ends by the idle limit.
    RawClient stalled(service->port());
    stalled.send("POST " + path("upload?name=s.txt&mode=novel&id=stall") +
                 " HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhalf");
    const HttpReply reply = stalled.waitForClose();
    EXPECT_EQ(reply.status, 422);
    EXPECT_EQ(jsonObject(reply.body), QJsonObject({{"ok", false}, {"error", "interrupted"}}));
    EXPECT_EQ(service->transfers().last().received, 4);
    EXPECT_EQ(service->transfers().last().error, "interrupted");
    EXPECT_TRUE(uploadFolders().isEmpty());
}

TEST_F(LanImportServiceTest, ABodyBelowTheMinimumRateLosesTheSlotAndTheNextUploadGetsIt)
{
    // The clock is the test's: the rate is judged on it, never on the real one.
    auto now = std::make_shared<qint64>(0);
    options.clock = [now]() { return *now; };
    start();
    struct Case {
        const char* what;
        int bytesPerSecond;
        bool cut;
    };
    int n = 0;
    for (const Case& c : {Case{"one byte a second", 1, true}, Case{"20 KiB a second", 20 * 1024, false}}) {
        SCOPED_TRACE(c.what);
        const QString id = QStringLiteral("r%1").arg(++n);
        constexpr int seconds = 40;
        const qint64 total = qint64(c.bytesPerSecond) * seconds;
        RawClient client(service->port());
        client.send("POST " + path("upload?name=r.epub&mode=novel&id=" + id) + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    QByteArray::number(total) + "\r\n\r\n");
        ASSERT_TRUE(processEventsUntil([this]() { return service->uploading(); }));
        int sent = 0;
        for (; sent < seconds && service->uploading(); ++sent) {
            *now += 1000;
            const qint64 before = service->transfers().last().received;
            client.send(QByteArray(c.bytesPerSecond, 'b'));
            // Each second's first reading is published (the clock moved); the rest of
            // its bytes, when they came apart, are taken before the next second.
            ASSERT_TRUE(processEventsUntil(
                [&]() { return !service->uploading() || service->transfers().last().received > before; }));
            drainEvents();
        }
        const HttpReply reply = client.waitForClose();
        const LanTransfer transfer = service->transfers().last();
        if (c.cut) {
            EXPECT_EQ(reply.status, 422);
            EXPECT_EQ(jsonObject(reply.body), QJsonObject({{"ok", false}, {"error", "tooSlow"}}));
            EXPECT_EQ(transfer.error, "tooSlow");
            // Cut at the end of the first 30 s window, after 30 of its 40 bytes.
            EXPECT_EQ(sent, 30);
            EXPECT_EQ(transfer.received, 30);
        } else {
            EXPECT_EQ(reply.status, 200) << reply.raw.left(300).constData();
            EXPECT_EQ(transfer.received, total);
        }
        EXPECT_FALSE(service->uploading());
        EXPECT_TRUE(uploadFolders().isEmpty());
    }
    EXPECT_EQ(library.calls.size(), 1);
}

TEST_F(LanImportServiceTest, IdleConnectionsNeverLockOutARequest)
{
    // Only pushing out an idle connection can make room: none times out during the test.
    options.headTimeout = std::chrono::minutes(10);
    start();
    struct Case {
        const char* what;
        const char* flooder;
    };
    int n = 0;
    for (const Case& c : {Case{"another address", "127.0.0.2"}, Case{"the requests' own address", "127.0.0.1"}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::unique_ptr<RawClient>> idle;
        int most = 0;
        for (int i = 0; i < 200; ++i) {
            idle.push_back(std::make_unique<RawClient>(service->port(), QStringLiteral("127.0.0.1"), c.flooder));
            ASSERT_TRUE(idle.back()->connected());
            drainEvents();
            most = std::max(most, service->openConnections());
        }
        EXPECT_LE(most, LanImportService::kMaxConnectionsPerClient);
        const int closed = int(std::count_if(idle.begin(), idle.end(), [](const auto& client) { return !client->connected(); }));
        EXPECT_GE(closed, 200 - LanImportService::kMaxConnectionsPerClient);

        // The page, the status and an upload are answered with the idle ones still open.
        EXPECT_EQ(curl({url()}).status, 200);
        EXPECT_EQ(curl({url("status")}).status, 200);
        const HttpReply upload = curl({"--data-binary", "@" + book, this->upload("f.epub", "novel", QString::number(++n))});
        EXPECT_EQ(upload.status, 200) << upload.raw.left(300).constData();
        EXPECT_LE(service->openConnections(), LanImportService::kMaxConnections);
    }
    EXPECT_EQ(library.calls.size(), 2);

    // A request whose head is on its way outlasts silent connections opened after it.
    drainEvents();
    RawClient partial(service->port());
    partial.send("GET " + path("status") + " HTTP/1.1\r\nHost: x\r\n");
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 20; ++i) {
        silent.push_back(std::make_unique<RawClient>(service->port()));
        drainEvents();
    }
    partial.send("\r\n");
    EXPECT_EQ(partial.waitForClose().status, 200);
}

TEST_F(LanImportServiceTest, ATxtThatIsNoTextIsRefusedAsItsFirstBytesArrive)
{
    start();
    // Two gigabytes of NUL bytes, sparse: nothing of it is on the disk.
    const QString zeros = temp.filePath(QStringLiteral("zeros.txt"));
    {
        QFile file(zeros);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64(2) << 30));
    }
    QByteArray binary(100000, Qt::Uninitialized);
    for (qsizetype i = 0; i < binary.size(); ++i) {
        binary[i] = char((i * 7919 + i / 251) & 0xFF);
    }
    const QString noise = temp.filePath(QStringLiteral("noise.txt"));
    writeFile(noise, binary);
    const QString shortZeros = temp.filePath(QStringLiteral("short.txt"));
    writeFile(shortZeros, QByteArray("Title\n") + QByteArray(300, '\0'));
    const QString utf16 = temp.filePath(QStringLiteral("utf16.txt"));
    const QString text = QStringLiteral("Chapter 1\nIt was a bright cold day in April.\n").repeated(2000);
    writeFile(utf16, QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2));
    struct Case {
        const char* what;
        QString file;
        const char* error; // none: imported
    };
    int n = 0;
    for (const Case& c : {Case{"two gigabytes of NUL", zeros, "notText"}, Case{"random bytes", noise, "notText"},
                          Case{"a short file of NUL", shortZeros, "notText"}, Case{"UTF-16 without a mark", utf16, nullptr}}) {
        SCOPED_TRACE(c.what);
        const int calls = int(library.calls.size());
        // Streamed (-T), as a browser sends a file; the size curl sent is counted.
        const HttpReply reply = curl({"-T", c.file, "-X", "POST", "-H", "Expect:", "-w", "\n%{size_upload}",
                                      upload(QStringLiteral("book.txt"), "novel", QString::number(++n))});
        const LanTransfer transfer = service->transfers().last();
        if (c.error) {
            EXPECT_EQ(reply.status, 422) << reply.raw.left(300).constData();
            EXPECT_EQ(jsonObject(reply.body.split('\n').first()), QJsonObject({{"ok", false}, {"error", c.error}}));
            EXPECT_EQ(transfer.error, c.error);
            // Decided on the first 64 KiB, before they were all written.
            EXPECT_LT(transfer.received, TxtEncodingInfo::kSampleBytes);
            EXPECT_EQ(library.calls.size(), calls);
            const qint64 uploaded = reply.body.split('\n').last().toLongLong();
            EXPECT_LT(uploaded, qint64(64) << 20);
        } else {
            EXPECT_EQ(reply.status, 200) << reply.raw.left(300).constData();
            EXPECT_EQ(library.calls.size(), calls + 1);
        }
        EXPECT_TRUE(uploadFolders().isEmpty());
        EXPECT_FALSE(service->uploading());
    }
}

TEST_F(LanImportServiceTest, HeadThatNeverEndsGets408)
{
    options.headTimeout = std::chrono::milliseconds(200);
    start();
    RawClient client(service->port());
    client.send("GET " + path("") + " HTTP/1.1\r\nHost: x\r\n");
    const HttpReply reply = client.waitForClose();
    EXPECT_EQ(reply.status, 408);
    EXPECT_EQ(jsonObject(reply.body), QJsonObject({{"error", "interrupted"}}));
}

TEST_F(LanImportServiceTest, ProgressIsPublishedAtMostEveryHundredMilliseconds)
{
    struct Case {
        qint64 step; // the clock's move per reading
        bool progress;
    };
    for (const Case& c : {Case{0, false}, Case{150, true}}) {
        SCOPED_TRACE(c.step);
        auto now = std::make_shared<qint64>(0);
        options.clock = [now, step = c.step]() { return *now += step; };
        start();
        QList<LanTransfer> events;
        QObject::connect(service.get(), &LanImportService::changed,
                         [&events](const QList<LanTransfer>& list) { events.append(list.last()); });
        RawClient client(service->port());
        client.send("POST " + path("upload?name=p.txt&mode=novel&id=p") +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nab");
        ASSERT_TRUE(processEventsUntil([&]() { return !events.isEmpty(); }));
        client.send("cd");
        if (c.progress) {
            ASSERT_TRUE(processEventsUntil([&]() { return events.size() >= 2; }));
        } else {
            drainEvents();
        }
        client.send("ef");
        EXPECT_EQ(client.waitForClose().status, 200);
        QList<qint64> receiving;
        for (const LanTransfer& event : events) {
            if (event.phase == LanTransferPhase::receiving) {
                receiving.append(event.received);
            }
        }
        EXPECT_EQ(receiving.first(), 0);
        if (c.progress) {
            EXPECT_GT(receiving.size(), 1);
        } else {
            EXPECT_EQ(receiving, QList<qint64>({0}));
        }
        EXPECT_EQ(events.last().phase, LanTransferPhase::complete);
        runAwait(service->stop());
        service.reset();
    }
}

TEST_F(LanImportServiceTest, KeepsTheLastFiftyTransfers)
{
    start();
    for (int i = 0; i < 51; ++i) {
        RawClient client(service->port());
        client.send("POST " + path(QStringLiteral("upload?name=b.txt&mode=novel&id=n%1").arg(i)) +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nz");
        ASSERT_EQ(client.waitForClose().status, 200);
    }
    const QList<LanTransfer> list = service->transfers();
    ASSERT_EQ(list.size(), 50);
    EXPECT_EQ(list.first().id, "n1");
    EXPECT_EQ(list.last().id, "n50");
}

TEST_F(LanImportServiceTest, StopEndsARunningUploadStoppedAndRemovesEverything)
{
    start();
    QSignalSpy finished(service.get(), &LanImportService::finished);
    RawClient client(service->port());
    client.send("POST " + path("upload?name=s.epub&mode=novel&id=s") +
                " HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nsome");
    ASSERT_TRUE(processEventsUntil([this]() { return service->uploading(); }));
    const SharedFuture<void> first = service->stop();
    const SharedFuture<void> again = service->stop();
    runAwait(first);
    EXPECT_TRUE(again.isDone());
    EXPECT_EQ(finished.size(), 1);
    EXPECT_EQ(service->transfers().first().phase, LanTransferPhase::failed);
    EXPECT_EQ(service->transfers().first().error, "stopped");
    EXPECT_TRUE(service->urls().isEmpty());
    EXPECT_TRUE(QDir(temp.filePath("tmp")).entryList({"tarvo_lan_*"}, QDir::Dirs).isEmpty());
    // No answer after the stop, and nobody listens any more.
    EXPECT_EQ(client.waitForClose().status, 0);
    RawClient late(service->port());
    EXPECT_FALSE(late.connected());
    EXPECT_EQ(failureOf(service->start(0)), "Bad state: Session already started");
}

TEST_F(LanImportServiceTest, StartNeedsAnAddressAndRunsOnce)
{
    options.addresses = []() { return QStringList(); };
    service = std::make_unique<LanImportService>(library.callback(), LanImportLabels{}, temp.path(), options);
    try {
        runTask(service->start(0));
        ADD_FAILURE() << "started without an address";
    } catch (const LanImportException& error) {
        EXPECT_EQ(error.code(), "noNetwork");
    }
    EXPECT_EQ(failureOf(service->start(0)), "Bad state: Session already started");

    options.addresses = []() { return QStringList{QStringLiteral("127.0.0.1")}; };
    LanImportService holder(library.callback(), LanImportLabels{}, temp.path(), options);
    runTask(holder.start(0));
    LanImportService clash(library.callback(), LanImportLabels{}, temp.path(), options);
    EXPECT_NE(failureOf(clash.start(holder.port())), "(succeeded)");
    runAwait(holder.stop());
}

TEST_F(LanImportServiceTest, TokenNeverReachesTheLog)
{
    QStringList lines;
    setDiagnosticsSink([&lines](const QString& line) { lines.append(line); });
    start();
    const QString token = QUrl(url()).path().mid(1, 24);
    library.answer = false;
    curl({"--data-binary", "@" + book, upload("x.epub", "novel", "x")});
    curl({url("nothing")});
    runAwait(service->stop());
    setDiagnosticsSink(nullptr);
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains(token)) << line.toStdString();
    }
}

} // namespace
