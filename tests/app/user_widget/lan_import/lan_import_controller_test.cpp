#include "app/page_controller/lan_import_controller.h"
#include "app/user_widget/lan_import_sheet.h"
#include "tests/app/service/lan_import/lan_import_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

using lan_test::Curl;
using lan_test::RawClient;

namespace {

// Listening on port 0 lets the system choose a port. The probe closes when the function returns,
// which frees that port for the server under test.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
    return probe.serverPort();
}

// An import that does nothing with the file. With hold set it waits until the test completes it;
// with fail set it throws; otherwise it reports success.
struct HeldImport {
    std::unique_ptr<Completer<void>> hold;
    bool fail = false;
    // A static coroutine gets the object as a parameter, so its frame holds its own pointer and
    // strings and doesn't depend on the lambda that called it. The HeldImport must outlive each
    // run.
    static QCoro::Task<bool> run(HeldImport* self, QString, QString, QString)
    {
        if (self->hold) {
            const SharedFuture<void> held = self->hold->future();
            co_await held;
        }
        if (self->fail) {
            throw StateError(QStringLiteral("library gone"));
        }
        co_return true;
    }
    LanImportService::ImportCallback callback()
    {
        return [this](QString path, QString mode, QString name) { return run(this, path, mode, name); };
    }
};

class LanImportControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        options.addresses = []() { return QStringList{QStringLiteral("127.0.0.1")}; };
        book = temp.filePath(QStringLiteral("b.epub"));
        QFile file(book);
        file.open(QIODevice::WriteOnly);
        // A thousand equal bytes are no real book, which is enough because the callback never
        // opens the file.
        file.write(QByteArray(1000, 'b'));
    }
    // Needs a started controller, since first() must not be called on an empty list. The reported
    // address ends in a slash, so the request name is simply appended.
    QString upload(const LanImportController& controller, const QString& id) const
    {
        return controller.urls().first() + QStringLiteral("upload?name=b.epub&mode=novel&id=") + id;
    }
    QTemporaryDir temp;
    QString book;
    HeldImport import;
    LanImportServiceOptions options;
};

TEST_F(LanImportControllerTest, PortStaysWhateverTheStartAndRestartsWaitForUploads)
{
    LanImportController controller(import.callback(), lanImportLabels(), temp.path(), options);
    EXPECT_EQ(controller.port(), LanImportController::kDefaultPort);
    EXPECT_TRUE(controller.urls().isEmpty());

    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const quint16 busyPort = taken.serverPort();
    // The port is already in use, so the start fails. The controller still remembers it, and the
    // start without an argument further down picks it up again.
    runTask(controller.start(busyPort));
    EXPECT_EQ(controller.error(), "startFailed");
    EXPECT_EQ(controller.port(), busyPort);
    EXPECT_TRUE(controller.urls().isEmpty());
    // With the port released, the same number can be bound, which also clears the earlier error.
    taken.close();
    runTask(controller.start());
    EXPECT_EQ(controller.error(), std::nullopt);
    EXPECT_EQ(controller.port(), busyPort);
    ASSERT_EQ(controller.urls().size(), 1);
    const QString first = controller.urls().first();

    // While an upload is imported, neither the port editor nor Retry restarts anything.
    import.hold = std::make_unique<Completer<void>>();
    // Curl runs beside the test, because the reply can't come before the held import is completed
    // below.
    Curl running({"--data-binary", "@" + book, upload(controller, "one")});
    ASSERT_TRUE(processEventsUntil([&]() { return controller.busy(); }));
    // The asked port is free, so only the running import can be the reason that the address stays
    // the same.
    runTask(controller.start(freePort()));
    EXPECT_EQ(controller.urls(), QStringList{first});
    import.hold->complete();
    EXPECT_EQ(running.wait().status, 200);
    ASSERT_TRUE(processEventsUntil([&]() { return !controller.busy(); }));
    EXPECT_EQ(controller.transfers().size(), 1);

    // A restart is a new session: a new token and an empty list.
    const quint16 next = freePort();
    runTask(controller.start(next));
    ASSERT_EQ(controller.urls().size(), 1);
    EXPECT_NE(controller.urls().first(), first);
    EXPECT_EQ(QUrl(controller.urls().first()).port(), next);
    EXPECT_TRUE(controller.transfers().isEmpty());
    runAwait(controller.stop());
}

TEST_F(LanImportControllerTest, ErrorsCarryTheirCodes)
{
    {
        LanImportServiceOptions none = options;
        none.addresses = []() { return QStringList(); };
        LanImportController controller(import.callback(), lanImportLabels(), temp.path(), none);
        // Port 0 leaves the choice to the system, so the tests don't compete for a fixed port.
        runTask(controller.start(0));
        EXPECT_EQ(controller.error(), "noNetwork");
        runAwait(controller.stop());
    }
    // An import that throws is a failure of the request: "importFailed", and it goes on serving.
    import.fail = true;
    LanImportController controller(import.callback(), lanImportLabels(), temp.path(), options);
    runTask(controller.start(0));
    EXPECT_EQ(lan_test::curl({"--data-binary", "@" + book, upload(controller, "x")}).status, 422);
    EXPECT_EQ(controller.error(), "importFailed");
    // The error remains set on the controller while the same server still answers a plain request.
    EXPECT_EQ(lan_test::curl({controller.urls().first() + "status"}).status, 200);
    runAwait(controller.stop());
}

TEST_F(LanImportControllerTest, ClosingDuringARestartLeavesNoServer)
{
    LanImportController controller(import.callback(), lanImportLabels(), temp.path(), options);
    runTask(controller.start(0));
    const quint16 old = QUrl(controller.urls().first()).port();
    const quint16 next = freePort();
    // The task is kept and not awaited at once, so the stop on the next line is asked for before
    // the test waits for the restart. Both are then run to their end.
    QCoro::Task<> restart = controller.start(next);
    const SharedFuture<void> stopped = controller.stop();
    runTask(std::move(restart));
    runAwait(stopped);
    EXPECT_TRUE(controller.isClosed());
    EXPECT_TRUE(controller.urls().isEmpty());
    // The old port shows that the first server is gone, the new one that the interrupted restart
    // didn't leave a second server behind.
    for (quint16 port : {old, next}) {
        RawClient client(port);
        EXPECT_FALSE(client.connected()) << port;
    }
    // Closed for good.
    runTask(controller.start());
    EXPECT_TRUE(controller.urls().isEmpty());
}

TEST(LanImportSheetTextsTest, PortsSizesAndStatusLines)
{
    // The first two lie one outside the accepted range of 1024 to 65535; the others are empty,
    // partly numeric and negative.
    for (const char* text : {"1023", "65536", "", "80a", "-1"}) {
        EXPECT_EQ(LanImportConnectionContent::parsePort(text), std::nullopt) << text;
    }
    EXPECT_EQ(LanImportConnectionContent::parsePort("1024"), 1024);
    EXPECT_EQ(LanImportConnectionContent::parsePort("65535"), 65535);
    // The unit is chosen before rounding: 1048575 bytes are still below a megabyte, and 1023.999
    // KB rounds to 1024.0. One byte more switches to MB.
    EXPECT_EQ(LanImportConnectionContent::sizeText(1048575), "1024.0 KB");
    EXPECT_EQ(LanImportConnectionContent::sizeText(1048576), "1.0 MB");

    const LanImportLabels labels = lanImportLabels();
    struct Case {
        LanTransfer transfer;
        const char* text;
    };
    // Percentages are rounded: 5 of 1000 bytes is 0.5%, shown as 1%, while the same 5 bytes round
    // to 0.0 KB. A size of 0 gives 0% and no division by zero. A failure code without a text of
    // its own falls back to the general import message.
    const QList<Case> cases{
        {{"a", "a", 2048, 1024, LanTransferPhase::receiving, {}}, "Receiving 50% · 1.0 KB / 2.0 KB"},
        {{"a", "a", 1000, 5, LanTransferPhase::receiving, {}}, "Receiving 1% · 0.0 KB / 1.0 KB"},
        {{"a", "a", 0, 0, LanTransferPhase::receiving, {}}, "Receiving 0% · 0.0 KB / 0.0 KB"},
        {{"a", "a", 1, 1, LanTransferPhase::importing, {}}, "Importing"},
        {{"a", "a", 1, 1, LanTransferPhase::complete, {}}, "Imported"},
        {{"a", "a", 1, 0, LanTransferPhase::failed, QString("stopped")},
         "Failure: Connection closed. Reopen LAN import in the app and use the new address."},
        {{"a", "a", 1, 0, LanTransferPhase::failed, QString("unknownCode")},
         "Failure: Import failed. Check the book file and the app’s import log."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LanImportConnectionContent::statusText(c.transfer, labels), QString::fromUtf8(c.text));
    }
}

} // namespace
