/*
 * Guards one shared connection with three pending futures, for opening, closing and replacing the
 * file. A request first waits out a running replacement and a running close, then takes the held
 * connection or joins the pending open. Other coroutines can run at each wait, so generation
 * counters tell a resumed one whether the open or close it knew is still the current one. The
 * members are changed without locks, so these coroutines have to share one thread.
 */
#include "app/database_controller/database_controller.h"

#include "app/database_controller/database_controller_migrations.h"
#include "app/database_controller/database_factory.h"
#include "app/database_controller/database_table_schema.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/app_paths.h"

#include <QDir>

using detail::DatabaseControllerMigrations;

namespace {

QCoro::Task<void> openLibrary(SqlExecutor& db)
{
    // SQLite keeps this setting per connection, not in the file, so it has to be set at each open.
    co_await db.execute(QStringLiteral("PRAGMA foreign_keys = ON;"));
    // Comic imports once kept the archive's password in the book's row, in the clear and
    // synced with the library. Comics are stored unpacked and never need it again.
    // Only in a library of this version: a newer one is opened untouched.
    const SqlRows version = co_await db.rawQuery(QStringLiteral("PRAGMA user_version"));
    // An unreadable version counts as a different one, and the library is left as it is.
    if (version.isEmpty() ||
        version.front().value(QStringLiteral("user_version")).toLongLong() != DatabaseControllerMigrations::currentVersion) {
        co_return;
    }
    // Once the rows are emptied the filter matches none, so later opens write nothing here.
    co_await db.execute(QStringLiteral("UPDATE Books SET filePassword = '' WHERE type = 'Comic' AND filePassword <> ''"));
    // The statistics sum the log by day and book from this index alone; a library made
    // before it gets it on its first open.
    co_await db.execute(databaseIndexDefinition(QStringLiteral("idx_reading_log_day")).replace(
        QStringLiteral("CREATE INDEX "), QStringLiteral("CREATE INDEX IF NOT EXISTS ")));
}

// Lets a waiter learn only that the work has ended; its failure belongs to the caller who started
// it.
QCoro::Task<void> awaitIgnoringError(SharedFuture<void> future)
{
    try {
        co_await future;
    } catch (...) {
    }
}

} // namespace

DatabaseController& DatabaseController::instance()
{
    static DatabaseController controller;
    return controller;
}

QString DatabaseController::databasePath()
{
    return QDir(AppPaths::documentsDir()).filePath(QStringLiteral("bookData.db"));
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> DatabaseController::initDatabase()
{
    DatabaseOpenOptions options;
    options.version = DatabaseControllerMigrations::currentVersion;
    options.onCreate = &DatabaseControllerMigrations::createSchema;
    options.onUpgrade = &DatabaseControllerMigrations::upgradeSchema;
    options.onOpen = &openLibrary;
    co_return co_await appDatabaseFactory().openDatabase(databasePath(), std::move(options));
}

QCoro::Task<std::shared_ptr<SqliteDatabase>> DatabaseController::database()
{
    // Each pass checks everything again from the top, because any wait below may let a close or a
    // replacement begin.
    for (;;) {
        // A connection opened while the file is being replaced would write to the file on
        // its way out.
        while (pendingReplacement_.isValid() && !pendingReplacement_.isDone()) {
            // The wait swallows errors, so the decrement is reached after a failed replacement
            // too.
            ++awaitingReplacement_;
            co_await awaitIgnoringError(pendingReplacement_);
            --awaitingReplacement_;
        }
        while (pendingClose_.isValid() && !pendingClose_.isDone()) {
            co_await awaitIgnoringError(pendingClose_);
        }
        // A replacement may have begun while this request waited for the close.
        if (pendingReplacement_.isValid() && !pendingReplacement_.isDone()) {
            continue;
        }
        if (open_ && open_->isOpen()) {
            std::shared_ptr<SqliteDatabase> held = open_;
            co_return held;
        }
        // A connection that was closed elsewhere is dropped here, so that a new open can start.
        open_.reset();
        if (!pendingOpen_.isValid()) {
            pendingOpen_ = share(initDatabase());
            ++openGeneration_;
        }
        // A copy, because another waiter may clear or replace pendingOpen_ before this one
        // resumes.
        const SharedFuture<std::shared_ptr<SqliteDatabase>> opening = pendingOpen_;
        const quint64 generation = openGeneration_;
        const quint64 closesBefore = closeGeneration_;
        std::shared_ptr<SqliteDatabase> db;
        try {
            db = co_await opening;
        } catch (...) {
            // Two callers may wait on open 1. When it fails, the first clears it and a retry
            // starts open 2; the second then sees 2 instead of 1 and leaves the new open alone.
            if (openGeneration_ == generation) {
                pendingOpen_ = {};
            }
            throw;
        }
        if (openGeneration_ == generation) {
            pendingOpen_ = {};
        }
        // An unchanged close generation means that no close began during the open, so the
        // connection may be kept for others.
        if (closeGeneration_ == closesBefore && db->isOpen()) {
            open_ = db;
            co_return db;
        }
        // A close began meanwhile and takes this connection; open a fresh one after it.
    }
}

QCoro::Task<void> DatabaseController::closeDatabase()
{
    // Starts a close only when none is running; later callers join the running one and get its
    // result.
    if (!pendingClose_.isValid() || pendingClose_.isDone()) {
        const quint64 generation = ++closeGeneration_;
        auto closing = share(closeNow(generation));
        // closeNow can finish before share returns, and has then already cleared pendingClose_.
        // Storing the finished future would put it back.
        pendingClose_ = closing.isDone() ? SharedFuture<void>() : closing;
        co_await closing;
        co_return;
    }
    // Waits on a copy, since closeNow empties the member as its last step.
    co_await SharedFuture<void>(pendingClose_);
}

QCoro::Task<void> DatabaseController::replaceDatabaseFile(std::function<void()> replace)
{
    // A loop, because several waiters may wake together and the first of them starts the next
    // replacement.
    while (pendingReplacement_.isValid() && !pendingReplacement_.isDone()) {
        co_await awaitIgnoringError(pendingReplacement_);
    }
    Completer<void> replaced;
    // Set before the first wait below, so a second replacement or a new request already sees this
    // one.
    pendingReplacement_ = replaced.future();
    std::exception_ptr failure;
    try {
        co_await closeDatabase();
        if (replacementHook_) {
            // The local copy keeps the function and its captures alive during the wait, even if
            // the member is set anew.
            const std::function<QCoro::Task<>()> hook = replacementHook_;
            co_await hook();
        }
        replace();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the waiters are released, so that they find no replacement pending, and both
    // steps come before the rethrow so that a failure releases them too.
    pendingReplacement_ = {};
    replaced.complete();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> DatabaseController::closeNow(quint64 generation)
{
    std::exception_ptr failure;
    try {
        std::shared_ptr<SqliteDatabase> target;
        // An open still under way is awaited first; otherwise its connection would appear after
        // the close and stay open.
        if (pendingOpen_.isValid()) {
            target = co_await SharedFuture<std::shared_ptr<SqliteDatabase>>(pendingOpen_);
        }
        if (open_) {
            target = open_;
            // Emptied before the wait, so nobody is handed a connection that is being closed.
            open_.reset();
        }
        if (target) {
            co_await target->close();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (closeGeneration_ == generation) {
        pendingClose_ = {};
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<int> DatabaseController::repairDatabaseSchema()
{
    auto db = co_await database();
    co_return co_await db->transaction<int>(
        [](SqliteTransaction& transaction) { return DatabaseControllerMigrations::repairCurrentDatabaseStructure(transaction); });
}

// Each use defines one public method that passes its executor on to the migration step of the
// second name.
#define TARVO_FORWARD_STEP(name, step)                                                                                 \
    QCoro::Task<void> DatabaseController::name(SqlExecutor& db) { co_await DatabaseControllerMigrations::step(db); }

TARVO_FORWARD_STEP(ensureAppColorThemesForDatabase, ensureAppColorThemes)
TARVO_FORWARD_STEP(ensureNativeTextRuleSettingsForDatabase, ensureNativeTextRuleSettings)
TARVO_FORWARD_STEP(ensureBookWordCountColumnForDatabase, ensureBookWordCountColumn)
TARVO_FORWARD_STEP(ensureThemeBackgroundImageColumnForDatabase, ensureThemeBackgroundImageColumn)
TARVO_FORWARD_STEP(ensureThemePageTextureColumnForDatabase, ensureThemePageTextureColumn)
TARVO_FORWARD_STEP(ensureStreamSortSettingsForDatabase, ensureStreamSortSettings)
TARVO_FORWARD_STEP(ensureBookTextRulesColumnsForDatabase, ensureBookTextRulesColumns)
TARVO_FORWARD_STEP(ensureSubSeriesSchemaForDatabase, ensureSubSeriesSchema)
TARVO_FORWARD_STEP(ensureReadingListSchemaForDatabase, ensureReadingListSchema)
TARVO_FORWARD_STEP(ensureSubSeriesOrderColumnForDatabase, ensureSubSeriesOrderColumn)
TARVO_FORWARD_STEP(ensureThemeBackgroundImageTransparencyColumnForDatabase, ensureThemeBackgroundImageTransparencyColumn)
TARVO_FORWARD_STEP(ensureMetadataSeriesIndexColumnsForDatabase, ensureMetadataSeriesIndexColumns)
TARVO_FORWARD_STEP(ensureDefaultReaderThemesForDatabase, ensureDefaultReaderThemes)

#undef TARVO_FORWARD_STEP
