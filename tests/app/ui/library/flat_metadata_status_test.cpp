// The line above a flat library's books on its metadata fill, on the library page with the
// real controller: a book whose metadata could not be read leaves "Metadata needs retry",
// the line opens the "Full Scan" sheet, and its Retry reads the book again.
#include "app/generated/l10n.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/service/main_controller.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/full_scan_monitor_page.h"
#include "app/user_widget/flat_metadata_status.h"
#include "platform/controller_registry.h"
#include "platform/locale_code.h"
#include "platform/preferences_store.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/qstring_print.h"
#include "tests/support/test_paths.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Reads wait while a test holds them.
class FlatStatusHeldCloud : public FakeStreamCloud {
public:
    // While empty, reads pass straight through. A test sets it from a Completer's future and so
    // decides when a waiting read goes on.
    std::optional<SharedFuture<void>> holdReads;
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token = {}) override
    {
        if (holdReads) {
            // The coroutine keeps its own copy of the future, because a test may reset holdReads
            // while this read is still suspended on it.
            const SharedFuture<void> hold = *holdReads;
            co_await hold;
        }
        co_return co_await FakeStreamCloud::readFileRange(path, start, end);
    }
};

QByteArray flatStatusFixture(const QString& name)
{
    // A fixture that can't be opened comes back as an empty array, so callers check for that
    // before using the bytes.
    QFile file(fixturePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FlatMetadataStatusTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The tests compare labels with literal English strings, so the English texts must be
        // loaded before any page is built.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        library();
        // The registry receives the unique_ptr; stream is a plain pointer for the tests to use and
        // must not be deleted here.
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        // The fixture and the mounts share this one fake, so contents, failures and holds changed
        // by a test take effect on a library that is already connected.
        fakeStreamMounts().anyMount = cloud;
        runAwait(fakeStreamMounts().initialDataReady());
    }

    StreamBookController* stream = nullptr;
    std::shared_ptr<FlatStatusHeldCloud> cloud = std::make_shared<FlatStatusHeldCloud>();
};

} // namespace

// The fill runs twice. The first pass tries all three books and fails on the comic; the second,
// started by Retry, covers that one book, which is why the counts go from 3/3 to 0/1.
TEST_F(FlatMetadataStatusTest, ABookThatFailedShowsNeedsRetryAndTheSheetsRetryReadsItAgain)
{
    // A flat library importing tags, scanned before: two text books and a RAR comic whose
    // reads break off.
    CloudMount flat{QStringLiteral("1"), QStringLiteral("Shelf"), QStringLiteral("webdav")};
    flat.url = QStringLiteral("https://dav.example/");
    flat.account = QStringLiteral("ann");
    flat.flatMode = true;
    flat.scanMetadataEnabled = false;
    flat.importOptions = MountImportOptions(true, false, false, false);
    const QByteArray rar = flatStatusFixture(QStringLiteral("rar/folders.rar"));
    ASSERT_FALSE(rar.isEmpty());
    QList<CloudFileInfo> listing;
    for (const auto& [path, bytes] : {std::pair{QStringLiteral("/a.txt"), QByteArray("Alpha")},
                                      std::pair{QStringLiteral("/b.txt"), QByteArray("Bravo")},
                                      std::pair{QStringLiteral("/c.cbr"), rar}}) {
        // The name is the path without its leading slash: "/a.txt" gives "a.txt".
        const CloudFileInfo entry{path.mid(1), path, false, bytes.size(), QDateTime::fromSecsSinceEpoch(1700000000)};
        listing.append(entry);
        cloud->contents.insert(path, bytes);
        // The id is built from the identity URL, the path and the identity account. The status
        // lookup below must use the same three parts, or it finds no row.
        StreamBook book = StreamBookController::createPlaceholderStreamBook(
            entry, StreamBook::generateUniqueId(flat.identityUrl(), path, flat.identityAccount()));
        book.mountId = 1;
        // Rows start as "pending", so the "ready" and "failed" read back later show that the fill
        // has handled them.
        book.metadataStatus = QStringLiteral("pending");
        runTask(DatabaseControllerStreamLibraryOperations::upsertStreamBookPlaceholders({book.toMap()}));
    }
    cloud->putFolder(QStringLiteral("/"), listing);
    cloud->failReads.insert(QStringLiteral("/c.cbr"));
    const QString identity = StreamFlatLibrary::scanIdentity(flat);
    // Both settings are written before the connect below and keyed by this library's scan
    // identity, so the library counts as already set up, with its last automatic scan stamped as
    // now.
    runTask(MainController::cachedPrefs().setString(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true")));
    runTask(MainController::cachedPrefs().setString(QStringLiteral("flatLastAutoScan_") + identity,
                                                    QString::number(QDateTime::currentMSecsSinceEpoch())));
    // Queries the row again on each call. A missing row gives an empty string, which fails a
    // comparison with "ready" or "failed" instead of reading past the end.
    const auto status = [&](const QString& path) {
        const SqlRows rows = runTask(DatabaseControllerStreamLibraryOperations::queryStreamBookByUniqueId(
            StreamBook::generateUniqueId(flat.identityUrl(), path, flat.identityAccount())));
        return rows.isEmpty() ? QString() : rows.front().value(QStringLiteral("metadata_status")).toString();
    };

    auto page = std::make_unique<BookRoomPage>(std::nullopt, BookRoomPage::Parts{.stream = stream});
    page->resize(1000, 700);
    page->show();
    ASSERT_TRUE(runTask(stream->connectToMount(flat)));
    fakeStreamMounts().selectStreamMount(flat);
    // A failed book counts as processed too: two texts read plus one comic failed make 3. Waiting
    // for the scan flag as well keeps the checks below from running in the middle of a pass.
    ASSERT_TRUE(processEventsUntil([&]() {
        return stream->flat().fill().hasSession() && !stream->scan().isAutoScanning() && stream->flat().fill().processed() == 3;
    }));
    auto* line = page->findChild<FlatMetadataStatus*>(QStringLiteral("flatMetadataStatus"));
    ASSERT_NE(line, nullptr);
    // The label is awaited separately, since it may follow the fill's state a little later. Its
    // 3/3 counts books tried, not books read.
    ASSERT_TRUE(processEventsUntil([&]() { return line->labelText() == QLatin1String("Metadata needs retry 3/3"); }))
        << line->labelText().toStdString();
    EXPECT_TRUE(line->isVisibleTo(page.get()));
    EXPECT_EQ(line->toolTip(), "Connection closed") << "the failure in words";
    EXPECT_EQ(status("/a.txt"), "ready");
    EXPECT_EQ(status("/c.cbr"), "failed");

    // The line opens the sheet, which counts the failure and offers the retry.
    QTest::mouseClick(line, Qt::LeftButton);
    // Stays null until the sheet turns up under some top-level window, so the wait tests the
    // pointer before asking whether it is visible.
    FullScanMonitorPage* monitor = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* found = top->findChild<FullScanMonitorPage*>()) {
                monitor = found;
            }
        }
        return monitor && monitor->isVisible();
    }));
    // Gives false for a widget that is hidden and for one that doesn't exist. It reads monitor by
    // reference, so it can be called once the wait above has found the sheet.
    const auto shown = [&](const char* name) {
        auto* widget = monitor->findChild<QWidget*>(QLatin1String(name));
        return widget && widget->isVisibleTo(monitor);
    };
    EXPECT_EQ(monitor->findChild<QLabel*>(QStringLiteral("fullScanFailures"))->text(), "Failed books: 1");
    ASSERT_TRUE(shown("fullScanRetryBackfill"));

    // Retry, the server answering again: while the book is read the line says the fill
    // runs, with its counts.
    cloud->failReads.clear();
    Completer<void> release;
    // The hold must be in place before the click; otherwise the read could finish before the line
    // was seen at 0/1.
    cloud->holdReads = release.future();
    QTest::mouseClick(monitor->findChild<QPushButton*>(QStringLiteral("fullScanRetryBackfill")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&]() {
        return stream->scan().isAutoScanning() && line->labelText() == QLatin1String("Completing tags and series 0/1");
    })) << line->labelText().toStdString();
    EXPECT_FALSE(shown("fullScanRetryBackfill")) << "no retry while the fill runs";
    // Cleared before the release so that later reads don't wait. The read already waiting holds
    // its own copy of the future and wakes with complete().
    cloud->holdReads.reset();
    release.complete();
    // The end of scanning proves little by itself, since the first pass also ended with a book
    // failed; the fill must also report that nothing is left.
    ASSERT_TRUE(processEventsUntil([&]() { return !stream->scan().isAutoScanning() && !stream->flat().fill().isIncomplete(); }));
    ASSERT_TRUE(processEventsUntil([&]() { return line->labelText().isEmpty(); })) << line->labelText().toStdString();
    EXPECT_FALSE(line->isVisibleTo(page.get())) << "nothing to say once every book is read";
    EXPECT_EQ(status("/c.cbr"), "ready");
    EXPECT_FALSE(shown("fullScanFailures"));
    EXPECT_FALSE(shown("fullScanRetryBackfill"));
    // Closes the window holding the sheet. topLevelWidgets returns its list by value, so closing a
    // window doesn't change the list being walked.
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (top->findChild<FullScanMonitorPage*>()) {
            top->close();
        }
    }
    // Lets events queued by the closing run while the page and the controllers still exist.
    QApplication::processEvents();
}
