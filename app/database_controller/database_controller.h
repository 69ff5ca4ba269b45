#pragma once

#include "app/database_controller/sqlite_database.h"
#include "platform/shared_future.h"

#include <functional>
#include <memory>

// The one connection to the library database "bookData.db". Opened on first use (with
// creation or upgrade on the way), shared by every caller, closed only by the sync while
// it replaces the file. Concurrent first callers share one pending open.
class DatabaseController {
public:
    static DatabaseController& instance();
    DatabaseController(const DatabaseController&) = delete;
    DatabaseController& operator=(const DatabaseController&) = delete;

    static QString databasePath();

    // The open connection; opens it when needed. Never yields an empty result.
    QCoro::Task<std::shared_ptr<SqliteDatabase>> database();
    QCoro::Task<void> closeDatabase();
    // Closes the connection and runs `replace` (which moves files into place) while no
    // request may open the library; requests made meanwhile wait, then open the new file.
    // A failing `replace` passes on, and the requests open whatever file is there.
    QCoro::Task<void> replaceDatabaseFile(std::function<void()> replace);
    // Requests now waiting for a replacement to end.
    int requestsAwaitingReplacement() const { return awaitingReplacement_; }
    // Test hook: awaited between the close and `replace`.
    void setReplacementHookForTesting(std::function<QCoro::Task<>()> hook) { replacementHook_ = std::move(hook); }
    // Runs the repair pass in one transaction; answers the number of repairs.
    QCoro::Task<int> repairDatabaseSchema();

    // Schema steps the sync runs on a downloaded copy.
    static QCoro::Task<void> ensureAppColorThemesForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureNativeTextRuleSettingsForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureBookWordCountColumnForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureThemeBackgroundImageColumnForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureThemePageTextureColumnForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureStreamSortSettingsForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureBookTextRulesColumnsForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureSubSeriesSchemaForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureReadingListSchemaForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureSubSeriesOrderColumnForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureThemeBackgroundImageTransparencyColumnForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureMetadataSeriesIndexColumnsForDatabase(SqlExecutor& db);
    static QCoro::Task<void> ensureDefaultReaderThemesForDatabase(SqlExecutor& db);

private:
    DatabaseController() = default;

    static QCoro::Task<std::shared_ptr<SqliteDatabase>> initDatabase();
    QCoro::Task<void> closeNow(quint64 generation);

    std::shared_ptr<SqliteDatabase> open_;
    SharedFuture<std::shared_ptr<SqliteDatabase>> pendingOpen_;
    quint64 openGeneration_ = 0;
    SharedFuture<void> pendingClose_;
    quint64 closeGeneration_ = 0;
    SharedFuture<void> pendingReplacement_;
    int awaitingReplacement_ = 0;
    std::function<QCoro::Task<>()> replacementHook_;
};
