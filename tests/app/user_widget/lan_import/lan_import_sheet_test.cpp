/*
 * Follows the LAN import sheet as a user meets it: opened from the library's menu, showing an
 * address and its QR code, taking a book over HTTP and closing again. A second test puts the
 * sheet's content on a plain window with its own controller, to reach several addresses, the port
 * dialog and the state without a network. The widgets are found by object name, and the tests wait
 * on the controller's state before they read them, since the server starts asynchronously.
 */
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/user_page/book_room_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/lan_import_sheet.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/qr_code_view.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/app/service/lan_import/lan_import_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/morphing_menu_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUrl>

using lan_test::RawClient;
using lan_test::curl;

namespace {

// Gathers the texts of all labels with this name at any depth below root. Callers compare the
// whole list, so a missing, extra or misplaced row fails as well.
QStringList texts(QWidget* root, const QString& name)
{
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>(name)) {
        out.append(label->text());
    }
    return out;
}

class LanImportSheetTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        LanImportServiceOptions options;
        options.addresses = []() { return QStringList{QStringLiteral("127.0.0.1")}; };
        // The sheet makes its own controller, so the options are set globally before it opens. The
        // single loopback address makes the number of addresses the same on every machine.
        setLanImportSheetServiceOptions(options, 0);
    }
    void TearDown() override
    {
        // Puts default options back, so the loopback address doesn't carry over into other tests.
        setLanImportSheetServiceOptions({});
        LibraryTest::TearDown();
    }
};

TEST_F(LanImportSheetTest, MoreMenuOpensTheSheetAndABookSentToItJoinsTheLibrary)
{
    library();
    BookRoomPage page(HomeLibrarySection::books);
    page.resize(1200, 800);
    page.show();
    QWidget* row = openMenuRow(page, QStringLiteral("libraryMore"), QStringLiteral("importFromLan"));
    ASSERT_NE(row, nullptr);
    tapMenuRow(row);
    LanImportConnectionContent* content = nullptr;
    // The search starts at the window because the sheet opens over the page, not inside it. It is
    // repeated on each turn, as the content, its controller and the server's address come one
    // after the other.
    ASSERT_TRUE(processEventsUntil([&]() {
        content = page.window()->findChild<LanImportConnectionContent*>();
        return content && content->controller() && content->controller()->urls().size() == 1;
    }));
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(&page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), "LAN book transfer");
    const QString url = content->controller()->urls().first();
    drainEvents();
    EXPECT_EQ(texts(content, "lanImportAddress"), QStringList{url});
    auto* code = content->findChild<QrCodeView*>(QStringLiteral("lanImportQr"));
    ASSERT_NE(code, nullptr);
    // The code holds the very address that the label shows, so scanning and typing lead to the
    // same place.
    EXPECT_EQ(code->text(), url);
    // 21 modules a side is the smallest QR code there is, so a lower count would mean that nothing
    // was encoded.
    EXPECT_GE(code->modules(), 21);
    EXPECT_EQ(content->findChild<QToolButton*>("lanImportPortButton")->text(),
              "✎ Server port: " + QString::number(QUrl(url).port()));
    EXPECT_TRUE(content->findChild<QLabel*>("lanImportWaiting")->isVisible());
    content->findChild<QToolButton*>("lanImportCopy")->click();
    EXPECT_EQ(QApplication::clipboard()->text(), url);

    // The sender's name becomes the title, though the file was stored as "upload.txt".
    const QString story = fixturePath(QStringLiteral("import/story.txt"));
    // The name is percent-encoded because of its space: "Night Train.txt" travels as
    // "Night%20Train.txt" and is shown decoded in the transfer list.
    const lan_test::HttpReply reply =
        curl({"--data-binary", "@" + story, url + "upload?name=" + QUrl::toPercentEncoding("Night Train.txt") +
                                                "&mode=novel&id=story"});
    EXPECT_EQ(reply.status, 200) << reply.raw.constData();
    ASSERT_TRUE(processEventsUntil([&]() { return names(library().bookList()).contains("Night Train"); }))
        << names(library().bookList()).join(", ").toStdString();
    drainEvents();
    EXPECT_EQ(texts(content, "lanImportTransferStatus"), QStringList{"Imported"});
    EXPECT_EQ(texts(content, "lanImportTransferName"), QStringList{"Night Train.txt"});
    // The waiting hint is hidden, not deleted, once there is a transfer to list.
    EXPECT_FALSE(content->findChild<QLabel*>("lanImportWaiting")->isVisible());
    keepScreenshot(*page.window(), QStringLiteral("lan_import_sheet_1200x800"));
    page.resize(1200, 720);
    drainEvents();
    keepScreenshot(*page.window(), QStringLiteral("lan_import_sheet_1200x720"));

    // Closing the sheet stops the server.
    const quint16 port = QUrl(url).port();
    // The port was read before this call, since the content and its address are gone afterwards.
    sheet->close();
    ASSERT_TRUE(processEventsUntil([&]() { return !page.window()->findChild<LanImportConnectionContent*>(); }));
    // A new client is made on each turn, because one attempt tells only whether the port was open
    // at that moment. The wait ends with the first refused connection.
    ASSERT_TRUE(processEventsUntil([&]() {
        RawClient probe(port);
        return !probe.connected();
    }));
}

TEST_F(LanImportSheetTest, AddressesCodeErrorsAndThePortDialog)
{
    QWidget window;
    window.resize(1200, 800);
    window.show();
    LanImportServiceOptions two;
    two.addresses = []() { return QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")}; };
    auto accept = [](QString, QString, QString) -> QCoro::Task<bool> { co_return true; };
    // The controller lives on the stack and the content only points to it, so the content must be
    // destroyed first.
    LanImportController controller(accept, lanImportLabels(), QDir::tempPath(), two, 0);
    auto* content = new LanImportConnectionContent(&controller, &window);
    content->resize(900, 700);
    content->show();
    // The test never calls start itself; the server comes up for the content that was just made
    // and shown.
    ASSERT_TRUE(processEventsUntil([&]() { return controller.urls().size() == 2; }));
    drainEvents();
    EXPECT_EQ(texts(content, "lanImportAddress"), controller.urls());
    EXPECT_EQ(content->findChild<QrCodeView*>("lanImportQr")->text(), controller.urls().first());
    EXPECT_FALSE(content->findChild<QWidget*>("lanImportRetry")->isVisible());

    // The port dialog keeps a port out of range, and restarts on one in range.
    content->editPort();
    DesktopDialog* dialog = nullptr;
    // The assignment inside the condition keeps the dialog that was found, so it needn't be looked
    // up again after the wait.
    ASSERT_TRUE(processEventsUntil([&]() { return (dialog = DesktopDialog::topmostOver(content)) != nullptr; }));
    auto* field = dialog->findChild<OutlinedTextField*>("lanImportPortField");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->lineEdit()->text(), QString::number(controller.port()));
    // One below the lowest accepted port. The error appears in the field and the dialog stays open
    // for another try.
    field->lineEdit()->setText("1023");
    dialog->findChild<QPushButton*>("lanImportPortSave")->click();
    EXPECT_EQ(field->errorText(), "Enter a port between 1024 and 65535");
    EXPECT_FALSE(dialog->isClosed());
    // A port free on both addresses the server listens on: other tests of the machine
    // hold ports on 127.0.0.2 too.
    quint16 port = 0;
    for (int attempt = 0; attempt < 100 && port == 0; ++attempt) {
        QTcpServer first;
        QTcpServer second;
        // The system chooses a port for the first address, and the second address must then accept
        // the same number. If it doesn't, both sockets close at the end of the turn and a new port
        // is tried, up to 100 times.
        if (first.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0) &&
            second.listen(QHostAddress(QStringLiteral("127.0.0.2")), first.serverPort())) {
            port = first.serverPort();
        }
    }
    ASSERT_NE(port, 0);
    field->lineEdit()->setText(QString::number(port));
    dialog->findChild<QPushButton*>("lanImportPortSave")->click();
    // The port number alone proves nothing, as the controller takes it over even when a start
    // fails. Both addresses must be back as well.
    ASSERT_TRUE(processEventsUntil([&]() {
        return controller.port() == port && !controller.busy() && controller.urls().size() == 2;
    }));
    EXPECT_EQ(QUrl(controller.urls().first()).port(), port);
    runAwait(controller.stop());
    // The window would delete its child only after the controller is gone, because locals are
    // destroyed in reverse order. Deleting it here keeps its pointer valid to the end.
    delete content;

    // No address: the explanation and Retry, no code and no scan hint.
    LanImportServiceOptions none;
    none.addresses = []() { return QStringList(); };
    LanImportController lonely(accept, lanImportLabels(), QDir::tempPath(), none, 0);
    // Declared after its controller, so it is destroyed before it and also before the parent
    // window.
    LanImportConnectionContent empty(&lonely, &window);
    empty.show();
    ASSERT_TRUE(processEventsUntil([&]() { return lonely.error().has_value() && !lonely.starting(); }));
    drainEvents();
    EXPECT_EQ(empty.findChild<QLabel*>("lanImportError")->text(),
              "No local network address found. Connect to Wi-Fi or Ethernet and retry.");
    EXPECT_TRUE(empty.findChild<QWidget*>("lanImportRetry")->isVisible());
    // The code widget doesn't exist at all without an address, while the scan hint exists and is
    // merely hidden.
    EXPECT_EQ(empty.findChild<QrCodeView*>(), nullptr);
    EXPECT_FALSE(empty.findChild<QLabel*>("lanImportScanHint")->isVisible());
    runAwait(lonely.stop());
}

} // namespace
