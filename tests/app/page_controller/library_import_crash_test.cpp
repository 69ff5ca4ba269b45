// Imports cut short for real: a child process killed with SIGKILL in the middle of a run,
// and a run onto a full filesystem (a small tmpfs mounted as the child's TARVO_HOME).
#include "app/database_controller/database_controller.h"
#include "app/model/import_error_log.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/database_controller/library_import_steps.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/import_log_service.h"
#include "app/service/shared_files_inbox.h"
#include "platform/app_paths.h"
#include "platform/diagnostics.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/child_test_environment.h"
#include "tests/support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStorageInfo>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <signal.h>

namespace {

const char* const kRole = "TARVO_IMPORT_CRASH_CHILD";

QString fixture(const QString& name)
{
    return fixturePath(u"import/"_qs + name);
}

// What a home holds after a start-up: every listed book whole, no copy left half-made.
struct HomeState {
    QStringList problems;
    int books = 0;
};

HomeState inspectAfterRestart(const QString& home, const QMap<QString, qint64>& sizeByType)
{
    HomeState state;
    const QString parentHome = qEnvironmentVariable("TARVO_HOME");
    const QString database = home + u'/' + QDir(parentHome).relativeFilePath(DatabaseController::databasePath());
    const QString books = home + u'/' + QDir(parentHome).relativeFilePath(AppPaths::documentsDir()) + u"/book"_qs;
    LibraryImportSteps::removeStrayImportCopies(books);
    if (!QDir(books).entryList({u"*.part"_qs}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty()) {
        state.problems << u"a .part copy outlived the start-up"_qs;
    }
    // Opened as the next start opens it: SQLite rolls back what was never committed.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.problems << u"the database does not open: "_qs + QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_close(db);
        return state;
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT book_id, type FROM Books", -1, &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
        ++state.books;
        const QString id = QString::number(sqlite3_column_int64(statement, 0));
        const QString type = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        if (type == u"Comic"_qs) {
            // A comic is its folder of pages with their order file.
            if (!QFileInfo(books + u'/' + id + u'/' + QString::fromLatin1(ComicFileSorter::indexFileName)).isFile()) {
                state.problems << QStringLiteral("comic %1 has no whole folder").arg(id);
            }
            continue;
        }
        const QFileInfo file(books + u'/' + id + u'.' + type);
        if (!file.isFile() || file.size() != sizeByType.value(type, -1)) {
            state.problems << QStringLiteral("book %1 (%2) has no whole file").arg(id, type);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return state;
}

class ImportCrashTest : public LibraryTest {
protected:
    bool isChild() const { return !qEnvironmentVariableIsEmpty(kRole); }

    // Runs this test binary on `test` in a child whose home is `home`, behind `wrapper`
    // (a program and its arguments) when one is given.
    QProcess* startChild(const QString& test, const QString& home, QStringList wrapper = {})
    {
        auto* child = new QProcess;
        QProcessEnvironment environment = childTestEnvironment();
        environment.insert(QString::fromLatin1(kRole), u"1"_qs);
        environment.insert(u"TARVO_KEEP_HOME"_qs, u"1"_qs);
        environment.insert(u"TARVO_HOME"_qs, home);
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::MergedChannels);
        QStringList command = wrapper;
        command << QCoreApplication::applicationFilePath() << u"--gtest_filter=ImportCrashTest."_qs + test;
        const QString program = command.takeFirst();
        child->start(program, command);
        return child;
    }
};

} // namespace

TEST_F(ImportCrashTest, AnImportKilledAtAnyStepLeavesWholeBooksOrNothing)
{
    const QStringList files = {fixture(u"book.epub"_qs), fixture(u"story.txt"_qs), fixture(u"page.pdf"_qs),
                               fixture(u"book.mobi"_qs), fixture(u"notes.md"_qs)};
    if (isChild()) {
        // Imports the same books again and again until it is killed.
        const QStringList comics = {fixturePath(u"comic_import/pages.cbz"_qs)};
        for (int round = 0; round < 2000; ++round) {
            runTask(library().importNovelFiles(files, std::nullopt));
            runTask(library().importComicFiles(comics, std::nullopt));
        }
        return;
    }
    QMap<QString, qint64> sizes;
    for (const QString& file : files) {
        sizes.insert(QFileInfo(file).suffix(), QFileInfo(file).size());
    }
    // The kill lands later in each round; whenever it lands, nothing may be broken.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir home;
        std::unique_ptr<QProcess> child(startChild(u"AnImportKilledAtAnyStepLeavesWholeBooksOrNothing"_qs, home.path()));
        ASSERT_TRUE(child->waitForStarted(60000));
        const QString books = home.path() + u'/' +
                              QDir(qEnvironmentVariable("TARVO_HOME")).relativeFilePath(AppPaths::documentsDir()) + u"/book"_qs;
        // Waits for the run to have placed some files (a deadline only against a hang).
        const int wanted = 1 + round * 7;
        QElapsedTimer waited;
        waited.start();
        while (QDir(books).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size() < wanted &&
               child->state() == QProcess::Running && waited.elapsed() < 120000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        }
        ASSERT_EQ(child->state(), QProcess::Running) << child->readAll().toStdString();
        ::kill(pid_t(child->processId()), SIGKILL);
        ASSERT_TRUE(child->waitForFinished(60000));
        EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
        const HomeState state = inspectAfterRestart(home.path(), sizes);
        EXPECT_TRUE(state.problems.isEmpty()) << state.problems.join(u'\n').toStdString();
    }
}

TEST_F(ImportCrashTest, OnAFullDiskEveryHandedOverFileIsImportedOrFailsWithItsReason)
{
    if (isChild()) {
        // The child runs with a 1 MiB tmpfs as its home; the books come from elsewhere.
        const QStorageInfo disk(qEnvironmentVariable("TARVO_HOME"));
        ASSERT_EQ(disk.fileSystemType(), QByteArray("tmpfs"));
        ASSERT_LT(disk.bytesTotal(), 4 * 1024 * 1024);
        QTemporaryDir originals;
        QStringList handed;
        const QByteArray chapter = QByteArray("Chapter one\nA line of the story that fills the page.\n").repeated(1500);
        for (int i = 0; i < 40; ++i) {
            const QString path = originals.filePath(QStringLiteral("book %1.txt").arg(i, 2, 10, QLatin1Char('0')));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(chapter);
            handed << path;
        }
        QStringList toasts;
        setDiagnosticsSink([&toasts](const QString& line) {
            if (line.startsWith(u"[toast]"_qs)) {
                toasts << line;
            }
        });
        // The library exists before the files arrive, as in the app: the disk fills during the import.
        library();
        const QStringList received = runTask(SharedFilesInbox::receive(handed));
        EXPECT_EQ(received.size(), handed.size()) << "no file handed over is dropped";
        const auto inbox = [](const QString& path) { return SharedFilesInbox::contains(path); };
        const BookRoomPageController::ImportResult result =
            runTask(library().importExternalAsNovel(received, inbox, false));
        setDiagnosticsSink(nullptr);
        ASSERT_EQ(result.size(), 3);
        EXPECT_EQ(result[0], handed.size());
        EXPECT_EQ(result[1] + result[2], handed.size());
        EXPECT_GT(result[1], 0) << "the disk filled up";
        EXPECT_GT(result[2], 0);
        // Each failure is in the log, or was said in a toast when the log could not keep it.
        QList<ImportErrorLog> logged;
        try {
            logged = runTask(ImportLogService::instance().getLogs());
        } catch (const std::exception&) {
        }
        EXPECT_GE(logged.size() + toasts.size(), result[1]) << toasts.join(u'\n').toStdString();
        const HomeState state = inspectAfterRestart(qEnvironmentVariable("TARVO_HOME"), {{u"txt"_qs, chapter.size()}});
        EXPECT_TRUE(state.problems.isEmpty()) << state.problems.join(u'\n').toStdString();
        EXPECT_EQ(state.books, result[2]);
        return;
    }
    QTemporaryDir home;
    // A mount namespace of the child's own: the tmpfs goes with it, whoever runs the test.
    std::unique_ptr<QProcess> child(startChild(
        u"OnAFullDiskEveryHandedOverFileIsImportedOrFailsWithItsReason"_qs, home.path(),
        {u"unshare"_qs, u"-rm"_qs, u"sh"_qs, u"-c"_qs, u"mount -t tmpfs -o size=1m tmpfs \"$TARVO_HOME\" && exec \"$@\""_qs, u"sh"_qs}));
    if (!child->waitForStarted(60000)) {
        GTEST_SKIP() << "unshare is not available to mount a small filesystem";
    }
    ASSERT_TRUE(child->waitForFinished(300000));
    const QString output = QString::fromUtf8(child->readAll());
    if (output.contains(u"unshare:"_qs) || output.contains(u"mount:"_qs)) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here: " << output.left(300).toStdString();
    }
    EXPECT_EQ(child->exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(u"[  PASSED  ] 1 test"_qs)) << output.toStdString();
}
