/*
 * Runs SQLite on one worker thread and gives the owner awaitable results. Each request is a shared
 * SqliteJob: send posts it, runJob executes it on the worker, and receive completes its future
 * back on the owner's side. Ordinary requests go through sendInOrder, which parks them in waiting_
 * while a transaction holds the turn; the transaction's own statements use send directly and so
 * pass the queue. The connection handle lives only in sqliteWorker, and errors travel back inside
 * the job. After close has begun, new requests are refused, but those already queued still run
 * first.
 */
#include "app/database_controller/sqlite_database.h"

#include "app/database_controller/database_error.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/tarvo_error.h"
#include "platform/worker_thread.h"

#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <numeric>

#include <sqlite3.h>

namespace detail {

// One request to the worker thread. The worker fills `results` or `error`; the owner
// completes `done` once the job has come back.
struct SqliteJob {
    enum class Kind { open, statements, close };
    Kind kind = Kind::statements;
    // Read by the open job only.
    QString path;
    QList<SqlStatement> statements;
    // Wraps the statements in BEGIN … COMMIT, rolling back on the first failure.
    bool ownTransaction = false;
    // Ends with ROLLBACK when a transaction is still active (a failed COMMIT or body).
    bool rollbackIfActive = false;
    // For one `table` statement: takes each row as it is stepped, and the rows are not kept.
    std::function<void(const SqlTable&)> readRow;
    // One entry per statement, in the same order; after a failure it may hold just the statements
    // that succeeded, and receive then passes on the error instead.
    QList<SqlResult> results;
    std::exception_ptr error;
    Completer<QList<SqlResult>> done;
};

} // namespace detail

// Lets the job pointer travel inside the QVariant messages. Owner and worker share the same job,
// so nothing in it is copied on the way.
Q_DECLARE_METATYPE(std::shared_ptr<detail::SqliteJob>)

namespace {

using detail::SqliteJob;

// With a connection, both text and code are read from it, so this has to run before another SQLite
// call on that connection replaces them. The code argument matters only without a connection.
[[noreturn]] void fail(sqlite3* db, int code)
{
    const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
    throw DatabaseError(message, db ? sqlite3_extended_errcode(db) : code);
}

// SQLite numbers parameters from 1. Only an invalid or null QVariant becomes NULL: in Qt 6 a
// QVariant holding an empty QString is not null, so it is bound as empty text.
void bindValue(sqlite3* db, sqlite3_stmt* statement, int index, const QVariant& value)
{
    int code = SQLITE_OK;
    if (!value.isValid() || value.isNull()) {
        code = sqlite3_bind_null(statement, index);
    } else {
        switch (value.typeId()) {
        case QMetaType::Bool:
            code = sqlite3_bind_int64(statement, index, value.toBool() ? 1 : 0);
            break;
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::Short:
            code = sqlite3_bind_int64(statement, index, value.toLongLong());
            break;
        case QMetaType::ULongLong:
        case QMetaType::ULong:
            // SQLite integers are signed 64-bit, so a value above 9223372036854775807 is stored as
            // a negative number: 18446744073709551615 becomes -1 and is read back as -1.
            code = sqlite3_bind_int64(statement, index, static_cast<sqlite3_int64>(value.toULongLong()));
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            code = sqlite3_bind_double(statement, index, value.toDouble());
            break;
        case QMetaType::QByteArray: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because the local
            // buffer is gone before the statement is stepped.
            code = sqlite3_bind_blob64(statement, index, bytes.constData(), static_cast<sqlite3_uint64>(bytes.size()),
                                       SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            code = sqlite3_bind_text64(statement, index, text.constData(), static_cast<sqlite3_uint64>(text.size()),
                                       SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        }
    }
    if (code != SQLITE_OK) {
        fail(db, code);
    }
}

// The text or blob pointer is fetched before its size, so that the size describes that form of the
// value. Passing the size explicitly also keeps zero bytes inside a text. NULL falls to the
// default case and gives a null QVariant.
QVariant columnValue(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qlonglong>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        return QVariant(QString::fromUtf8(text, sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        return QVariant(QByteArray(data, sqlite3_column_bytes(statement, column)));
    }
    default:
        return QVariant();
    }
}

// Short texts that repeat down the rows of a table ("null", "000000", a type, a status,
// a date) are made once and shared by every row that has them: a listing of thousands of
// rows holds one copy of each instead of one a row, and skips most of its allocations.
class RepeatedSqlTexts {
public:
    QVariant value(sqlite3_stmt* statement, int column)
    {
        if (sqlite3_column_type(statement, column) != SQLITE_TEXT) {
            return columnValue(statement, column);
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        // The limit counts UTF-8 bytes, not characters. Longer texts are unlikely to repeat and
        // would only fill the table.
        if (size > kLongest) {
            return QVariant(QString::fromUtf8(text, size));
        }
        // The lookup key borrows SQLite's buffer, so a hit allocates no key.
        const auto found = known_.constFind(QByteArray::fromRawData(text, size));
        if (found != known_.cend()) {
            return QVariant(*found);
        }
        QString made = QString::fromUtf8(text, size);
        // The stored key is a real copy, because SQLite's buffer does not outlive the next step.
        // Once the table is full, new texts are still returned but no longer remembered.
        if (known_.size() < kMostKept) {
            known_.insert(QByteArray(text, size), made);
        }
        return QVariant(std::move(made));
    }

private:
    static constexpr int kLongest = 24;
    static constexpr qsizetype kMostKept = 4096;
    QHash<QByteArray, QString> known_;
};

// Sole owner of a prepared statement. Copying is disabled because two owners would finalise the
// same handle twice; finalising a null handle does nothing, so an empty owner is fine.
struct StatementHandle {
    sqlite3_stmt* handle = nullptr;
    StatementHandle() = default;
    StatementHandle(const StatementHandle&) = delete;
    StatementHandle& operator=(const StatementHandle&) = delete;
    ~StatementHandle() { sqlite3_finalize(handle); }
    void replace(sqlite3_stmt* other)
    {
        sqlite3_finalize(handle);
        handle = other;
    }
};

// The last single statement a job prepared, kept for the job's next statement of the
// same text: a batch of thousands of inserts into one table prepares once, and each row
// only binds and steps. Finalised when the job ends.
struct KeptStatement {
    // Compared with the next statement's full text; it counts only while prepared holds a handle.
    QString sql;
    StatementHandle prepared;
};

// Binds and steps one prepared statement, adding what it gives to `result`.
void stepStatement(sqlite3* db, sqlite3_stmt* handle, const SqlStatement& statement, const QVariantList& arguments,
                   const std::function<void(const SqlTable&)>& readRow, RepeatedSqlTexts& repeated, SqlResult& result)
{
    // SQLite would treat an unbound parameter as NULL without complaint, so a wrong number of
    // arguments is stopped before anything is bound.
    const int expected = sqlite3_bind_parameter_count(handle);
    if (expected != arguments.size()) {
        throw ArgumentError(QStringLiteral("Statement expects %1 arguments, got %2").arg(expected).arg(arguments.size()));
    }
    for (int i = 0; i < arguments.size(); ++i) {
        bindValue(db, handle, i + 1, arguments[i]);
    }
    const int columnCount = sqlite3_column_count(handle);
    QStringList names;
    for (int c = 0; c < columnCount; ++c) {
        names.append(QString::fromUtf8(sqlite3_column_name(handle, c)));
    }
    if (statement.kind == SqlStatement::Kind::table && columnCount > 0) {
        // One text may hold several statements whose rows all go into one table, so the first
        // fixes the columns and the others must match them in name and order.
        if (result.table.columns.isEmpty()) {
            result.table.setColumns(names);
        } else if (result.table.columns != names) {
            throw ArgumentError(QStringLiteral("The statements of a table query give different columns"));
        }
    }
    // Rows are filled in key order, so every insert lands at the end of the map.
    QList<int> byName(columnCount);
    // Columns id, name, age give the order 2, 0, 1. The sort is stable, so columns with the same
    // name keep their left-to-right order and the last one wins.
    std::iota(byName.begin(), byName.end(), 0);
    std::stable_sort(byName.begin(), byName.end(), [&names](int a, int b) { return names[a] < names[b]; });
    for (;;) {
        const int code = sqlite3_step(handle);
        if (code == SQLITE_DONE) {
            break;
        }
        if (code != SQLITE_ROW) {
            fail(db, code);
        }
        // The same one-row table is refilled for each row, so the reader must copy whatever it
        // wants to keep beyond its call.
        if (statement.kind == SqlStatement::Kind::table && readRow) {
            result.table.values.resize(columnCount);
            QVariant* values = result.table.values.data();
            for (int c = 0; c < columnCount; ++c) {
                values[c] = repeated.value(handle, c);
            }
            readRow(result.table);
        } else if (statement.kind == SqlStatement::Kind::table) {
            // Values are stored flat, row after row: with 3 columns, the second row occupies
            // indexes 3 to 5.
            for (int c = 0; c < columnCount; ++c) {
                result.table.values.append(repeated.value(handle, c));
            }
        } else if (statement.kind == SqlStatement::Kind::query) {
            SqlRow row;
            for (int c : byName) {
                // A repeated name keeps the last column's value, as a plain insert would.
                row.insert(row.cend(), names[c], columnValue(handle, c));
            }
            // Statements of the execute, insert and update kinds are also stepped to the end, but
            // any rows they produce are dropped.
            result.rows.append(std::move(row));
        }
    }
}

// Runs one statement text, which may hold several statements when it binds nothing.
// With `readRow`, the rows of a table statement go to it one by one instead. A text of
// one statement is kept in `kept` for the next statement of the job.
SqlResult runStatement(sqlite3* db, const SqlStatement& statement, const std::function<void(const SqlTable&)>& readRow,
                       KeptStatement& kept)
{
    SqlResult result;
    RepeatedSqlTexts repeated;
    if (kept.prepared.handle && kept.sql == statement.sql) {
        // A statement that has been stepped must be reset before it accepts new bindings; clearing
        // also removes the previous row's values.
        sqlite3_reset(kept.prepared.handle);
        sqlite3_clear_bindings(kept.prepared.handle);
        try {
            stepStatement(db, kept.prepared.handle, statement, statement.arguments, readRow, repeated, result);
        } catch (...) {
            // After an error the handle is dropped, so the next use of this text prepares it
            // afresh.
            kept.prepared.replace(nullptr);
            throw;
        }
    } else {
        const QByteArray sql = statement.sql.toUtf8();
        const char* cursor = sql.constData();
        const char* end = cursor + sql.size();
        bool first = true;
        while (cursor < end) {
            StatementHandle prepared;
            const char* tail = nullptr;
            const int prepareCode = sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &prepared.handle, &tail);
            if (prepareCode != SQLITE_OK) {
                fail(db, prepareCode);
            }
            // True when the first statement reaches the end of the text. For "DELETE FROM a;
            // DELETE FROM b" the tail stops before the second DELETE, so neither is kept: reusing
            // one handle would run only part of the text.
            const bool whole = first && tail == end;
            cursor = tail;
            if (!prepared.handle) {
                continue; // only white space or a comment was left
            }
            // Only the first statement receives the arguments. Later ones get an empty list, so a
            // parameter in one of them ends in the argument count error.
            const QVariantList& arguments = first ? statement.arguments : QVariantList{};
            first = false;
            stepStatement(db, prepared.handle, statement, arguments, readRow, repeated, result);
            if (whole) {
                // Ownership moves to kept; clearing the local handle stops its destructor from
                // finalising the statement that was just kept.
                kept.prepared.replace(std::exchange(prepared.handle, nullptr));
                kept.sql = statement.sql;
            }
        }
    }
    // The rows have already gone to the reader, and the table still holds the last of them, so it
    // is emptied before the result is returned.
    if (readRow) {
        result.table = SqlTable();
    }
    // SQLite keeps the count of the latest completed write, so reading it after another kind of
    // statement could report an older one. For a text with several writes it covers the last.
    if (statement.kind == SqlStatement::Kind::insert || statement.kind == SqlStatement::Kind::update) {
        result.changes = sqlite3_changes(db);
        if (statement.kind == SqlStatement::Kind::insert) {
            // The last row id also survives from earlier inserts. When INSERT OR IGNORE skips a
            // duplicate, changes is 0 and the stale id is replaced by 0.
            result.insertId = result.changes > 0 ? sqlite3_last_insert_rowid(db) : 0;
        }
    }
    return result;
}

void execPlain(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
        // The text is copied into a QString before SQLite's buffer is freed.
        const QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(code));
        sqlite3_free(message);
        throw DatabaseError(text, code);
    }
}

// Runs on the worker. The handle is passed by reference because open sets it and close clears it;
// a failed job leaves by exception, which sqliteWorker stores in the job.
void runJob(sqlite3*& db, SqliteJob& job)
{
    switch (job.kind) {
    case SqliteJob::Kind::open: {
        const QByteArray path = job.path.toUtf8();
        // NOMUTEX leaves out SQLite's own locking of the connection, which holds only as long as
        // this one worker thread uses the handle.
        const int code = sqlite3_open_v2(path.constData(), &db,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        if (code != SQLITE_OK) {
            // A failed open can still leave a handle. It carries the message, so the text is read
            // first and the handle closed afterwards.
            const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(code));
            sqlite3_close_v2(db);
            db = nullptr;
            throw DatabaseError(message + QStringLiteral(": ") + job.path, code);
        }
        sqlite3_extended_result_codes(db, 1);
        // Waits up to 5000 ms for a lock held by another connection before reporting the database
        // as busy.
        sqlite3_busy_timeout(db, 5000);
        return;
    }
    case SqliteJob::Kind::close:
        sqlite3_close_v2(db);
        db = nullptr;
        return;
    case SqliteJob::Kind::statements:
        break;
    }
    // Reached when open failed or a close has already run.
    if (!db) {
        throw StateError(QStringLiteral("Database is closed"));
    }
    if (job.rollbackIfActive) {
        // Autocommit is off exactly while a transaction is open. ROLLBACK without one is an error,
        // so a transaction that never began or that SQLite has already undone is left alone.
        if (!sqlite3_get_autocommit(db)) {
            execPlain(db, "ROLLBACK");
        }
        return;
    }
    if (job.ownTransaction) {
        // IMMEDIATE takes the write lock now, so waiting for another writer happens before any
        // statement has run. It stands outside the try because a failed BEGIN leaves nothing to
        // roll back.
        execPlain(db, "BEGIN IMMEDIATE");
    }
    try {
        // Declared inside the try so that a failure finalises the kept statement before the
        // handler sends ROLLBACK.
        KeptStatement kept;
        for (const SqlStatement& statement : job.statements) {
            job.results.append(runStatement(db, statement, job.readRow, kept));
        }
        if (job.ownTransaction) {
            execPlain(db, "COMMIT");
        }
    } catch (...) {
        // Some errors, and OR ROLLBACK, make SQLite end the transaction itself, hence the check.
        // The outcome of this ROLLBACK is ignored so that the caller sees the first error.
        if (job.ownTransaction && !sqlite3_get_autocommit(db)) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        throw;
    }
}

// The worker's loop: one connection handle, the jobs in the order they arrive.
void sqliteWorker(WorkerPort& port, WorkerMessage)
{
    sqlite3* db = nullptr;
    while (auto message = port.receive()) {
        auto job = message->value<std::shared_ptr<SqliteJob>>();
        try {
            runJob(db, *job);
        } catch (...) {
            // The error goes back with the job and the loop continues, so one failed request does
            // not stop the worker.
            job->error = std::current_exception();
        }
        // Read before the send, because from then on the job belongs to the owner again.
        const bool last = job->kind == SqliteJob::Kind::close;
        port.send(std::move(*message));
        if (last) {
            break;
        }
    }
    // Covers a loop that ended without a close job, when receive has no more messages to give.
    if (db) {
        sqlite3_close_v2(db);
    }
}

std::shared_ptr<SqliteJob> statementsJob(QList<SqlStatement> statements, bool ownTransaction = false)
{
    auto job = std::make_shared<SqliteJob>();
    job->statements = std::move(statements);
    job->ownTransaction = ownTransaction;
    return job;
}

std::shared_ptr<SqliteJob> plainJob(const char* sql)
{
    return statementsJob({SqlStatement{SqlStatement::Kind::execute, QString::fromLatin1(sql), {}}});
}

// DEFERRED takes no lock until the first statement needs one, IMMEDIATE takes the write lock at
// once, and EXCLUSIVE is the strictest. The last return covers a value outside the enum.
QString beginStatement(TransactionMode mode)
{
    switch (mode) {
    case TransactionMode::deferred:
        return QStringLiteral("BEGIN DEFERRED");
    case TransactionMode::immediate:
        return QStringLiteral("BEGIN IMMEDIATE");
    case TransactionMode::exclusive:
        return QStringLiteral("BEGIN EXCLUSIVE");
    }
    return QStringLiteral("BEGIN");
}

} // namespace

SqliteDatabase::SqliteDatabase(QString path) : path_(std::move(path)) {}

SqliteDatabase::~SqliteDatabase() = default;

QCoro::Task<std::shared_ptr<SqliteDatabase>> SqliteDatabase::open(QString path)
{
    std::shared_ptr<SqliteDatabase> database(new SqliteDatabase(QFileInfo(path).absoluteFilePath()));
    database->worker_ = WorkerThread::start(sqliteWorker, QStringLiteral("sqlite"));
    // The handlers hold a plain pointer: the database owns the worker, so a shared pointer stored
    // in the worker's connections would keep the database alive through its own member.
    SqliteDatabase* raw = database.get();
    QObject::connect(database->worker_.get(), &WorkerThread::messageReceived, database->worker_.get(),
                     [raw](const QVariant& message) { raw->receive(message); });
    QObject::connect(database->worker_.get(), &WorkerThread::failed, database->worker_.get(),
                     [raw](const QString& text) { raw->failInFlight(text); });
    QObject::connect(database->worker_.get(), &WorkerThread::finished, database->worker_.get(),
                     [raw]() { raw->failInFlight(QStringLiteral("Database worker ended")); });
    auto job = std::make_shared<detail::SqliteJob>();
    job->kind = detail::SqliteJob::Kind::open;
    job->path = database->path_;
    // Sent without the queue, since nobody else has the database yet. If opening fails, the await
    // throws and the caller never receives a database.
    co_await database->send(job);
    co_return database;
}

// Posts at once, whatever is waiting, so it is for the holder of the turn or for callers that have
// checked the queue. A stopped worker is reported through the future rather than by a throw here.
SharedFuture<QList<SqlResult>> SqliteDatabase::send(std::shared_ptr<detail::SqliteJob> job)
{
    auto future = job->done.future();
    if (!worker_ || !worker_->isRunning()) {
        job->done.completeError(StateError(QStringLiteral("Database is closed")));
        return future;
    }
    // Recorded in posting order, which is also the order in which the worker answers.
    inFlight_.push_back(job);
    worker_->post(QVariant::fromValue(job));
    return future;
}

SharedFuture<QList<SqlResult>> SqliteDatabase::sendInOrder(std::shared_ptr<detail::SqliteJob> job)
{
    // An empty queue is required too: while releaseTransactionTurn is still draining, a new job
    // must not overtake those that were waiting.
    if (!transactionRunning_ && waiting_.empty()) {
        return send(std::move(job));
    }
    auto future = job->done.future();
    waiting_.push_back([this, job]() { send(job); });
    return future;
}

void SqliteDatabase::receive(const QVariant& message)
{
    auto job = message.value<std::shared_ptr<detail::SqliteJob>>();
    // The worker handles one job at a time, so the job that returns is the oldest one in flight.
    if (!inFlight_.empty() && inFlight_.front() == job) {
        inFlight_.pop_front();
    }
    if (job->error) {
        job->done.completeError(job->error);
    } else {
        job->done.complete(std::move(job->results));
    }
}

void SqliteDatabase::failInFlight(const QString& reason)
{
    // The list is moved out first, so a job sent in reaction to one of these errors lands in a
    // fresh list and does not disturb the loop.
    auto pending = std::move(inFlight_);
    inFlight_.clear();
    for (auto& job : pending) {
        if (!job->done.isCompleted()) {
            job->done.completeError(StateError(reason));
        }
    }
}

// Must not be awaited on the database from inside a transaction body: the job would wait for the
// transaction to end while the body waits for the job. Use the transaction passed to the body.
QCoro::Task<QList<SqlResult>> SqliteDatabase::run(QList<SqlStatement> statements)
{
    if (closing_) {
        throw StateError(QStringLiteral("Database is closed"));
    }
    co_return co_await sendInOrder(statementsJob(std::move(statements)));
}

QCoro::Task<QList<SqlResult>> SqliteDatabase::commitBatch(SqlBatch batch)
{
    if (closing_) {
        throw StateError(QStringLiteral("Database is closed"));
    }
    // The whole batch is one job, so no other request gets between its BEGIN and COMMIT. Queueing
    // it keeps that BEGIN out of a running transaction, where SQLite would refuse it.
    co_return co_await sendInOrder(statementsJob(batch.statements(), true));
}

SharedFuture<void> SqliteDatabase::acquireTransactionTurn()
{
    if (!transactionRunning_ && waiting_.empty()) {
        transactionRunning_ = true;
        return SharedFuture<void>::ready();
    }
    Completer<void> turn;
    // The flag is set when the queue reaches this entry, not when the waiting coroutine resumes,
    // so the draining loop sees it and stops there.
    waiting_.push_back([this, turn]() mutable {
        transactionRunning_ = true;
        turn.complete();
    });
    return turn.future();
}

void SqliteDatabase::releaseTransactionTurn()
{
    transactionRunning_ = false;
    // With run A, run B, transaction C and run D waiting, this sends A and B, gives C the turn and
    // leaves D until C releases it. Each entry is taken off before it is called, as the call may
    // lead to changes in the queue.
    while (!waiting_.empty() && !transactionRunning_) {
        auto next = std::move(waiting_.front());
        waiting_.pop_front();
        next();
    }
}

QCoro::Task<void> SqliteDatabase::runTransaction(std::function<QCoro::Task<void>(SqliteTransaction&)> body,
                                                 TransactionMode mode)
{
    if (closing_) {
        throw StateError(QStringLiteral("Database is closed"));
    }
    // Keeps the database alive across the suspensions below, even if the caller lets go of it.
    auto self = shared_from_this();
    co_await acquireTransactionTurn();
    std::exception_ptr failure;
    SqliteTransaction transaction(self);
    try {
        auto begin = statementsJob(QList<SqlStatement>() << SqlStatement{SqlStatement::Kind::execute, beginStatement(mode), {}});
        co_await send(begin);
        co_await body(transaction);
        // Ended before COMMIT is sent, so that a late call through the transaction object is
        // turned away, as readRows does, instead of landing after the commit.
        transaction.end();
        co_await send(plainJob("COMMIT"));
    } catch (...) {
        // A handler cannot contain co_await, so the error is stored here and the rollback happens
        // below.
        failure = std::current_exception();
    }
    transaction.end();
    if (failure) {
        auto rollback = std::make_shared<detail::SqliteJob>();
        // A failed COMMIT can leave the transaction open, while a failed BEGIN leaves none; the
        // job checks which it is. An error of the rollback itself is swallowed in favour of the
        // original failure.
        rollback->rollbackIfActive = true;
        try {
            co_await send(rollback);
        } catch (...) {
        }
    }
    // Comes after the rollback, so waiting requests do not run inside a failed transaction, and
    // before the rethrow, so an error does not leave the queue blocked.
    releaseTransactionTurn();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> SqliteDatabase::close()
{
    if (closing_) {
        // A repeated call waits until the first close has finished, but is not told whether it
        // failed.
        if (closed_.isValid()) {
            co_await closed_;
        }
        co_return;
    }
    // Set before the close job is queued: later runs, batches and transactions are refused, while
    // those already waiting keep their place ahead of it.
    closing_ = true;
    auto self = shared_from_this();
    auto job = std::make_shared<detail::SqliteJob>();
    job->kind = detail::SqliteJob::Kind::close;
    Completer<void> closed;
    closed_ = closed.future();
    std::exception_ptr failure;
    try {
        co_await sendInOrder(job);
    } catch (...) {
        failure = std::current_exception();
    }
    // Completed on failure as well, otherwise a second caller would wait forever.
    closed.complete();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

SharedFuture<QList<SqlResult>> SqliteDatabase::sendFromTransaction(QList<SqlStatement> statements)
{
    // Skips the queue because the transaction holds the turn; in waiting_ the job would stay until
    // the transaction ended, which itself waits for the job.
    return send(statementsJob(std::move(statements)));
}

// A member of the transaction, defined beside the job it sends, which only this file knows.
QCoro::Task<void> SqliteTransaction::readRows(QString sql, QVariantList arguments,
                                              std::function<void(const SqlTable&)> read)
{
    if (ended_) {
        throw StateError(QStringLiteral("Transaction has already ended"));
    }
    auto job = statementsJob(QList<SqlStatement>() << SqlStatement{SqlStatement::Kind::table, std::move(sql),
                                                                    std::move(arguments)});
    // The reader is called on the worker thread during the await, so what it touches must not be
    // used elsewhere meanwhile. An exception it throws stops the query and comes out of the await
    // below.
    job->readRow = std::move(read);
    co_await database_->send(std::move(job));
}
