// The placeholder upsert of a scan over 50,000 remote files, on a library made by the
// migrations. Wall-clock time of the work, and how much the file grew.
// BM_ScanUpsert/0: the first scan (every row new); BM_ScanUpsert/1: a rescan of the same
// files (every row known: place, size, sighting and time refreshed).
// The peer: the sqlite3 shell writing the same rows with the same effect (an insert that
// refreshes a known key), one statement per row as a generated SQL file has them, in one
// transaction, on the same kind of library. Ours puts up to 500 rows into one statement.
// "vs_sqlite3" is ours over the shell (below 1 is faster).
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/stream_book.h"
#include "bench/peer_tools.h"
#include "bench/task_wait.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

constexpr int files = 50000;

QList<QVariantMap> scanRows(int scan)
{
    QList<QVariantMap> rows;
    rows.reserve(files);
    for (int i = 0; i < files; ++i) {
        StreamBook book;
        book.uniqueId = StreamBook::md5Hash(QStringLiteral("https://dav.example|/library/%1.cbz|reader").arg(i));
        book.mountId = 1;
        book.name = QStringLiteral("Volume %1").arg(i);
        book.remotePath = QStringLiteral("/library/series %1/%2.cbz").arg(i % 700).arg(i);
        book.type = QStringLiteral("cbz");
        book.fileSize = 1000000 + i + scan;
        book.modifiedAt = 1700000000000LL + i;
        book.joinTime = QStringLiteral("2026-3-5-7:4:9");
        book.lastSeenAt = QStringLiteral("scan%1").arg(scan);
        book.metadataStatus = QStringLiteral("pending");
        rows.append(book.toMap());
    }
    return rows;
}

QString sqlText(const QVariant& value)
{
    if (value.isNull()) {
        return QStringLiteral("NULL");
    }
    if (value.typeId() == QMetaType::QString) {
        return QLatin1Char('\'') + value.toString().replace(QLatin1Char('\''), QStringLiteral("''")) + QLatin1Char('\'');
    }
    return value.toString();
}

// The same statements as the upsert, written out for the shell.
QString shellScript(const QList<QVariantMap>& rows, int scan)
{
    const QString path = ramFolder() + QStringLiteral("/stream_upsert_bench_%1.sql").arg(scan);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QTextStream out(&file);
    out << "BEGIN;\n";
    for (const QVariantMap& row : rows) {
        QStringList columns;
        QStringList values;
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            columns << QLatin1Char('"') + it.key() + QLatin1Char('"');
            values << sqlText(it.value());
        }
        out << "INSERT INTO StreamBooks (" << columns.join(QLatin1Char(',')) << ") VALUES (" << values.join(QLatin1Char(','))
            << ") ON CONFLICT(unique_id) DO UPDATE SET mount_id = excluded.mount_id"
            << ", name = CASE WHEN metadata_status = 'ready' THEN name ELSE excluded.name END"
            << ", remote_path = excluded.remote_path"
            << ", type = CASE WHEN metadata_status = 'ready' THEN type ELSE excluded.type END"
            << ", fileSize = excluded.fileSize, last_seen_at = excluded.last_seen_at, modified_at = excluded.modified_at"
            << ", metadata_status = CASE WHEN metadata_status = 'failed' THEN 'pending' ELSE metadata_status END;\n";
    }
    out << "COMMIT;\n";
    return path;
}

qint64 fileBytes()
{
    const QString path = DatabaseController::databasePath();
    return QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
}

// A library with the schema and no stream rows, closed so the shell may use it too.
void freshLibrary()
{
    DatabaseController& controller = DatabaseController::instance();
    waitVoid(controller.closeDatabase());
    QFile::remove(DatabaseController::databasePath());
    wait(controller.database());
}

void BM_ScanUpsert(benchmark::State& state)
{
    const bool rescan = state.range(0) == 1;
    const QList<QVariantMap> first = scanRows(1);
    const QList<QVariantMap> second = scanRows(2);
    const QString firstScript = shellScript(first, 1);
    const QString secondScript = shellScript(second, 2);
    PeerTimes times;
    double ourGrowth = 0;
    double shellGrowth = 0;
    for (auto _ : state) {
        freshLibrary();
        if (rescan) {
            waitVoid(DatabaseControllerStreamLibraryOperations::upsertStreamBookPlaceholders(first));
        }
        const qint64 before = fileBytes();
        QElapsedTimer timer;
        timer.start();
        waitVoid(DatabaseControllerStreamLibraryOperations::upsertStreamBookPlaceholders(rescan ? second : first));
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.addOurs(seconds);
        ourGrowth = double(fileBytes() - before);

        // The shell on the same kind of library, in turn.
        freshLibrary();
        waitVoid(DatabaseController::instance().closeDatabase());
        const QString path = DatabaseController::databasePath();
        if (rescan) {
            timeTool(QStringLiteral("sqlite3"), {path, QStringLiteral(".read ") + firstScript});
        }
        const qint64 shellBefore = fileBytes();
        times.addPeer("sqlite3", timeTool(QStringLiteral("sqlite3"),
                                          {path, QStringLiteral(".read ") + (rescan ? secondScript : firstScript)}));
        shellGrowth = double(fileBytes() - shellBefore);
    }
    times.report(state);
    state.counters["growth_MiB"] = ourGrowth / (1024.0 * 1024.0);
    state.counters["sqlite3_growth_MiB"] = shellGrowth / (1024.0 * 1024.0);
    state.SetItemsProcessed(state.iterations() * files);
    QFile::remove(firstScript);
    QFile::remove(secondScript);
}
BENCHMARK(BM_ScanUpsert)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
