// A fresh start of the application as main.cpp makes it, ended as soon as the start-up
// guard completes: the first frame after the splash, with the library listed. It prints
// one line, "cpu_ms=<all threads, user and system> rss_mb=<resident now>
// peak_mb=<high-water mark> books=<loose books the library listed>", and exits without
// tearing down. cold_start_bench runs it as a new process for every sample.
// "--make-library <books>" instead writes a library of that many books into TARVO_HOME
// (rows as imports write them, a tenth of them opened once, so the recent list and its
// sorting have work) and marks the release notes seen, so no dialog stands in the way.
#include "app/database_controller/database_controller.h"
#include "app/filtering_input_binding.h"
#include "app/service/launch_files.h"
#include "app/my_app.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/service/app_package_info.h"
#include "app/service/shared_files_channel.h"
#include "app/service/update_info_service.h"
#include "app/startup_error_zone.h"
#include "app/service/startup_guard.h"
#include "app/startup_host.h"
#include "app/startup_preparation.h"
#include "app/tarvo_application.h"
#include "bench/resident_memory.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Blocks the caller until the coroutine ends, spinning a Qt event loop meanwhile, so plain
// functions such as makeLibrary can run the asynchronous database and preferences calls in
// sequence. A QCoreApplication has to exist first; main creates one before either path gets here.
void settleProbeTask(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// The connection itself is dropped: the call matters for its side effect, a database file that
// already has the Books table the raw INSERT in makeLibrary relies on.
QCoro::Task<> openProbeDatabase()
{
    co_await DatabaseController::instance().database();
}

// Stores the running version's name as the last one seen. The name comes from AppPackageInfo, so a
// library made by one build counts as seen for that version only.
QCoro::Task<> markProbeNotesSeen()
{
    auto prefs = co_await PreferencesStore::open(AppPaths::preferencesFile());
    co_await prefs->setString(UpdateInfoService::lastVersionKey, AppPackageInfo::versionName());
}

int makeLibrary(int books)
{
    settleProbeTask(openProbeDatabase());
    // The controller lets go of the file before the plain sqlite3 connection below opens it, so
    // the two never hold it together.
    settleProbeTask(DatabaseController::instance().closeDatabase());
    sqlite3* db = nullptr;
    if (sqlite3_open(DatabaseController::databasePath().toUtf8().constData(), &db) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(DatabaseController::databasePath()));
        return 1;
    }
    // One transaction around all rows; otherwise SQLite would commit after each insert, which
    // makes large libraries very slow to write.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO Books (name, author, describe, joinTime, type, lastTime, themeColor, md5, "
                       "readPercent, lastRead) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    // Picked by b % 6, so book 1 is txt and book 6 is epub. Opened books are multiples of ten and
    // thus land only on mobi, pdf and epub (10, 20 and 30 give indexes 4, 2 and 0).
    static const char* const types[] = {"epub", "txt", "pdf", "Comic", "mobi", "azw3"};
    const QByteArray describe =
        "A long description as publishers write them, two or three sentences about the book, its author "
        "and why one would read it, with a line or two more that a details page shows in full.";
    for (int b = 1; b <= books; ++b) {
        const QByteArray name = "The Collected Book of Number " + QByteArray::number(b);
        const QByteArray author = "Author " + QByteArray::number(b % 499);
        // Month and day carry no leading zero, and the day stops at 28 so that it exists in every
        // month: book 13 gives 2024-2-14.
        const QByteArray joined = "2024-" + QByteArray::number(1 + b % 12) + "-" + QByteArray::number(1 + b % 28);
        const bool opened = b % 10 == 0;
        // Book 10 gives 2025-11-11-10:10:7; an unopened book gets the text 000000 instead of a
        // time.
        const QByteArray last = opened ? "2025-" + QByteArray::number(1 + b % 12) + "-" + QByteArray::number(1 + b % 28)
                                             + "-" + QByteArray::number(b % 24) + ":" + QByteArray::number(b % 60) + ":7"
                                       : QByteArray("000000");
        // Not a digest of anything, just a distinct 32-digit hex value per book: the product fits
        // in 64 bits for any int b, and book 1 gives 9e3779b1 after 24 zeros.
        const QByteArray md5 = QByteArray::number(qint64(b) * 2654435761LL, 16).rightJustified(32, '0');
        // SQLITE_TRANSIENT makes SQLite copy the bytes, since this buffer dies with the loop pass.
        // The description and the literals outlive the statement, so they are bound as
        // SQLITE_STATIC without a copy.
        sqlite3_bind_text(insert, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, author.constData(), int(author.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, describe.constData(), int(describe.size()), SQLITE_STATIC);
        sqlite3_bind_text(insert, 4, joined.constData(), int(joined.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, types[b % 6], -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 6, last.constData(), int(last.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, "0xFF336699", -1, SQLITE_STATIC);
        sqlite3_bind_text(insert, 8, md5.constData(), int(md5.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 9, opened ? b % 100 : 0);
        // An unopened book stores the four-letter text null here, not an SQL NULL.
        sqlite3_bind_text(insert, 10, opened ? "epubcfi(/6/4!/4/2/1:0)" : "null", -1, SQLITE_STATIC);
        sqlite3_step(insert);
        // Readies the statement for the next row. Reset keeps the old bindings, so every pass must
        // bind all ten parameters again.
        sqlite3_reset(insert);
    }
    // Must come before sqlite3_close, which refuses to close a connection that still has an
    // unfinalized statement.
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    settleProbeTask(markProbeNotesSeen());
    return 0;
}

// Adds user and system time in milliseconds: 1 s and 250000 us make 1250.
double processCpuMsOfProbe()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

[[noreturn]] void reportAndEnd(const StartupGuard& guard)
{
    // Stays -1 when no library controller is registered, which keeps that case apart from an empty
    // library, reported as 0.
    qint64 books = -1;
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        books = library->bookList().size();
    }
    std::printf("cpu_ms=%.1f rss_mb=%.1f peak_mb=%.1f books=%lld%s\n", processCpuMsOfProbe(), residentMegabytes(),
                peakResidentMegabytes(), static_cast<long long>(books), guard.isFailed() ? " failed=1" : "");
    // _Exit does not flush stdio, so without this the line would be lost whenever stdout is a
    // pipe.
    std::fflush(stdout);
    // Skips destructors and atexit handlers. The exit code is 2 for a failed start and 0 for a
    // completed one; 1 is used elsewhere for a probe that could not run.
    std::_Exit(guard.isFailed() ? 2 : 0);
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 3 && QByteArray(argv[1]) == "--make-library") {
        QCoreApplication application(argc, argv);
        return makeLibrary(QByteArray(argv[2]).toInt());
    }
    // The same order as main.cpp.
    StartupGuard guard;
    TarvoApplication application(argc, argv);
    TarvoApplication::setOrganizationName(QStringLiteral("Tarvo"));
    TarvoApplication::setApplicationName(QStringLiteral("Tarvo Reader"));
    StartupErrorZone::install(application, guard);
    LaunchFiles::collect(TarvoApplication::arguments());
    SharedFilesChannel sharedFiles;
    // When another instance takes the files there is no start of our own to measure, so the probe
    // ends without printing a sample.
    if (sharedFiles.start(LaunchFiles::pending()) == SharedFilesChannel::Claim::handedOver) {
        std::fprintf(stderr, "another instance runs in this TARVO_HOME\n");
        return 1;
    }
    FilteringInputBinding inputBinding;
    inputBinding.install();
    // The guard says nothing when it completes; a look every millisecond costs a few
    // microseconds each.
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    // A failed start ends the probe too, otherwise it would wait forever for a completion that
    // never comes.
    QObject::connect(&watch, &QTimer::timeout, &guard, [&guard]() {
        if (guard.isCompleted() || guard.isFailed()) {
            reportAndEnd(guard);
        }
    });
    // Started before the widgets are built, but it can fire only once an event loop runs.
    watch.start(1);
    QWidget window;
    window.resize(1200, 800);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // Both callbacks hold references to locals of main, which stay alive because exec below blocks
    // until the process ends or the loop quits.
    auto* host = new StartupHost(
        guard, [&guard, &window]() { return prepareApp(&guard, &window); },
        [&guard](QWidget* parent) -> QWidget* { return new MyApp(guard, parent); }, &window);
    layout->addWidget(host);
    return TarvoApplication::exec();
}
