// The upload page in a real browser engine (QtWebEngine, offscreen), talking over loopback
// to the server of the sheet's controller, with the real library behind it. The sheet's
// frame itself stays out: its application-wide key filter calls into every object the
// engine makes, and the sanitizers cannot tell the engine's RTTI-less objects from broken
// ones. Closing the sheet is its controller's stop, which the sheet tests follow through.
#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/user_widget/lan_import_sheet.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

namespace {

// Answers the file chooser with the test's books and keeps the console.
class ScriptedPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;
    // Must be filled before the drop zone is clicked, because the chooser answers with whatever is
    // here at that moment.
    QStringList files;
    QStringList console;

protected:
    // Returns at once, so no native dialog opens and the page receives the files as if a person
    // had picked them.
    QStringList chooseFiles(FileSelectionMode, const QStringList&, const QStringList&) override { return files; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int, const QString&) override
    {
        console.append(message);
    }
};

// Turns the engine's asynchronous script call into a plain one by running the event loop until the
// value arrives. The result is shared with the callback, so a late answer after the wait has given
// up still writes to live memory. In that case the caller gets an invalid QVariant, which reads as
// an empty string, 0 or false.
QVariant evaluate(QWebEnginePage& page, const QString& script)
{
    auto result = std::make_shared<std::optional<QVariant>>();
    page.runJavaScript(script, [result](const QVariant& value) { *result = value; });
    processEventsUntil([result]() { return result->has_value(); });
    return result->value_or(QVariant());
}

// "class|status" of every transfer row, newest first.
QStringList transferRows(QWebEnginePage& page)
{
    return evaluate(page, QStringLiteral("Array.from(document.querySelectorAll('#list .transfer'))"
                                         ".map(li => li.className + '|' + li.querySelector('.status').textContent)"))
        .toStringList();
}

class LanImportBrowserTest : public LibraryTest {
protected:
    // Runs once before the first test, because the variable has to be in place before the engine
    // starts.
    static void SetUpTestSuite()
    {
        // The engine's sandbox cannot run as root in a container.
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        options.addresses = []() { return QStringList{QStringLiteral("127.0.0.1")}; };
        window.resize(1200, 800);
        window.show();
        library();
    }
    // The server is stopped and awaited before the library fixture goes away, since its imports
    // write to that library.
    void TearDown() override
    {
        if (controller) {
            runAwait(controller->stop());
            controller.reset();
        }
        LibraryTest::TearDown();
    }

    // Static with the fixture passed in, so the coroutine's frame keeps its own pointer and
    // strings once the calling lambda has returned.
    static QCoro::Task<bool> importHeld(LanImportBrowserTest* self, QString path, QString mode, QString name)
    {
        // Counted before any waiting, so a test can tell that an import has begun while it is
        // still held.
        ++self->imports;
        // A held import ends with false and never reaches the library. Without a hold the file
        // goes through the library's real import.
        if (self->hold) {
            const SharedFuture<void> held = self->hold->future();
            co_await held;
            co_return false;
        }
        const bool added = co_await self->library().importFromLanFile(path, mode, name);
        co_return added;
    }
    // Controller and content are kept in members, so the server goes on running after this
    // returns. An empty string means that no address appeared in time, and the tests assert on it.
    QString openServer()
    {
        controller = std::make_unique<LanImportController>(
            [this](QString path, QString mode, QString name) { return importHeld(this, path, mode, name); },
            lanImportLabels(), QDir::tempPath(), options, 0);
        content = std::make_unique<LanImportConnectionContent>(controller.get(), &window);
        content->show();
        processEventsUntil([&]() { return !controller->urls().isEmpty(); });
        return controller->urls().isEmpty() ? QString() : controller->urls().first();
    }
    // Loads the page, picks the books through the drop zone as a person clicks it, and
    // starts the run.
    void startRun(QWebEngineView& view, ScriptedPage& page, const QString& url)
    {
        page.files = {fixturePath(QStringLiteral("import/book.epub")), fixturePath(QStringLiteral("import/story.txt"))};
        view.setPage(&page);
        view.resize(1200, 800);
        view.show();
        bool loaded = false;
        QObject::connect(&page, &QWebEnginePage::loadFinished, [&loaded](bool ok) { loaded = ok; });
        page.load(QUrl(url));
        // The flag takes the load's result, so a page that finished with an error doesn't pass
        // this wait.
        ASSERT_TRUE(processEventsUntil([&]() { return loaded; }));
        EXPECT_EQ(page.title(), "LAN book transfer · Tarvo");
        // The rectangle crosses over as JSON text, which is then parsed into an object. The click
        // goes to its centre: x 100 and width 400 would give 300.
        const QJsonObject box = QJsonDocument::fromJson(
            evaluate(page, "JSON.stringify(document.getElementById('drop').getBoundingClientRect())").toString().toUtf8())
                                    .object();
        const QPoint centre(int(box["x"].toDouble() + box["width"].toDouble() / 2),
                            int(box["y"].toDouble() + box["height"].toDouble() / 2));
        // The view hands its input to an inner widget that the engine supplies, so the click needs
        // that widget and waits for it.
        ASSERT_TRUE(processEventsUntil([&]() { return view.focusProxy() != nullptr; }));
        // A real mouse event is needed here, because browsers open a file chooser only on a user's
        // action. The start button below opens none, so a scripted click is enough for it.
        QTest::mouseClick(view.focusProxy(), Qt::LeftButton, {}, centre);
        // Both chosen books must be listed before the run is started, or it could begin without
        // them.
        ASSERT_TRUE(processEventsUntil([&]() {
            return evaluate(page, "document.querySelectorAll('#files li').length").toInt() == 2;
        }));
        evaluate(page, "document.getElementById('start').click()");
    }

    // Declared before the content that has it as parent. Members are destroyed in reverse order,
    // so the content goes first and the window doesn't delete it a second time.
    QWidget window;
    LanImportServiceOptions options;
    std::unique_ptr<LanImportController> controller;
    std::unique_ptr<LanImportConnectionContent> content;
    int imports = 0;
    // Empty means that imports run normally. A test that wants to hold one sets this before the
    // server can receive an upload.
    std::unique_ptr<Completer<void>> hold;
};

TEST_F(LanImportBrowserTest, TwoBooksDroppedOnThePageAreUploadedOneByOneAndImported)
{
    const QString url = openServer();
    ASSERT_FALSE(url.isEmpty());
    QWebEngineView view;
    // The page has the view as parent and is declared after it, so it is destroyed first and has
    // left the view's children by then.
    ScriptedPage page(&view);
    startRun(view, page, url);
    // The summary counts finished books against chosen ones, so this text appears only once both
    // imports have succeeded.
    ASSERT_TRUE(processEventsUntil([&]() {
        return evaluate(page, "document.getElementById('summary').textContent").toString() == "Imported: 2 / 2";
    })) << transferRows(page).join("\n").toStdString();
    EXPECT_EQ(transferRows(page), QStringList({"transfer complete|Imported", "transfer complete|Imported"}));
    QStringList types;
    for (const Book& book : library().bookList()) {
        types.append(book.type);
    }
    // Sorted so that the check doesn't depend on the order in which the library lists the books.
    types.sort();
    EXPECT_EQ(types, QStringList({"epub", "txt"}));
    EXPECT_TRUE(names(library().bookList()).contains("story")) << names(library().bookList()).join(", ").toStdString();
    // A blocked script or style may leave the page looking right, but the browser reports it on
    // the console, so the kept lines are searched for it.
    for (const QString& line : page.console) {
        EXPECT_FALSE(line.contains("Content Security Policy") || line.contains("Refused to")) << line.toStdString();
    }
    // The colours follow the scheme the engine prefers.
    const bool dark = evaluate(page, "matchMedia('(prefers-color-scheme: dark)').matches").toBool();
    EXPECT_EQ(evaluate(page, "getComputedStyle(document.body).backgroundColor").toString(),
              dark ? "rgb(18, 22, 28)" : "rgb(244, 246, 249)");
    // The check applies only where the engine reports that preference; elsewhere the transition
    // may have any length.
    if (evaluate(page, "matchMedia('(prefers-reduced-motion: reduce)').matches").toBool()) {
        EXPECT_EQ(evaluate(page, "getComputedStyle(document.getElementById('drop')).transitionDuration").toString(), "0s");
    }
    const QString folder = qEnvironmentVariable("TARVO_SCREENSHOT_DIR");
    // Pictures are written only when the variable names a folder; a normal run skips the wait and
    // the files.
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        QTest::qWait(300);
        view.grab().save(folder + (dark ? "/lan_import_page_dark.png" : "/lan_import_page_light.png"));
    }
}

TEST_F(LanImportBrowserTest, ClosingTheSheetTurnsTheRunningUploadIntoStopped)
{
    // Set before the server opens, so the first upload is sure to be held.
    hold = std::make_unique<Completer<void>>();
    const QString url = openServer();
    ASSERT_FALSE(url.isEmpty());
    QWebEngineView view;
    ScriptedPage page(&view);
    startRun(view, page, url);
    // From here on the first book is inside its import and the second hasn't reached one.
    ASSERT_TRUE(processEventsUntil([this]() { return imports == 1; }))
        << transferRows(page).join("\n").toStdString() << page.console.join("\n").toStdString();
    // What closing the sheet does.
    const SharedFuture<void> stopping = controller->stop();
    // Released only after the stop was asked for, so the stop meets a running import. It is
    // awaited after the release, when the import can end.
    hold->complete();
    runAwait(stopping);
    ASSERT_TRUE(processEventsUntil([&]() {
        return evaluate(page, "document.getElementById('summary').textContent").toString() == "Imported: 0 / 2";
    })) << transferRows(page).join("\n").toStdString();
    const QString stopped = "transfer failed|Failure: Connection closed. Reopen LAN import in the app and use the new address.";
    // Both rows carry the same text: the book that was being imported and the one whose import
    // never began.
    EXPECT_EQ(transferRows(page), QStringList({stopped, stopped}));
    // Still one, so the second book didn't reach the import callback after the stop.
    EXPECT_EQ(imports, 1);
    EXPECT_TRUE(library().bookList().isEmpty());
}

} // namespace
