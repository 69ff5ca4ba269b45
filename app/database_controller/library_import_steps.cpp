/*
 * Holds the file and database steps that bring a book into the library: building paths, writing
 * covers, clearing leftovers and storing the book itself. A copy first waits under a .part name.
 * insertRowWithStagedCopy then inserts the Books row in a transaction, derives the final path from
 * the new row id and moves the copy there before the transaction body returns. If a step throws,
 * the copy is deleted from wherever it had got to and the exception goes on to the caller.
 */
#include "app/database_controller/library_import_steps.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/sqlite_transaction.h"
#include "platform/app_paths.h"
#include "platform/file_system_error.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <exception>

namespace LibraryImportSteps {

QString joinDate()
{
    // Month and day are not zero-padded: 7 March 2024 gives "2024-3-7", so these strings do not
    // sort by date.
    const QDate today = QDate::currentDate();
    return QStringLiteral("%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day());
}

QString extensionOf(const QString& path)
{
    // Cutting down to the file name first keeps a dot in a folder name from counting. The result
    // includes the dot: "a.tar.gz" gives ".gz", and a name without a dot gives an empty string.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

QString coverPath(qint64 id)
{
    return AppPaths::documentsDir() + QStringLiteral("/image/") + QString::number(id) + QStringLiteral(".jpg");
}

void writeCover(const QString& path, const QByteArray& jpeg)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Written beside and moved into place: a full disk never leaves half a cover.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size() || !file.commit()) {
        file.cancelWriting();
        throw FileSystemError(QStringLiteral("Cannot write the cover"), path);
    }
}

void removeStrayImportCopies(const QString& bookFolder)
{
    const QStringList stray = QDir(bookFolder).entryList({QStringLiteral("*.part")},
                                                         QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& name : stray) {
        const QString path = bookFolder + u'/' + name;
        if (QFileInfo(path).isDir()) {
            QDir(path).removeRecursively();
        } else {
            QFile::remove(path);
        }
    }
}

QString stagedCopyPath(const QString& importKey, const QString& suffix)
{
    // The suffix comes without its dot, unlike what extensionOf returns: key "k1" and "epub" end
    // in "/book/k1.epub.part". The .part ending is what removeStrayImportCopies matches.
    return AppPaths::documentsDir() + QStringLiteral("/book/") + importKey + u'.' + suffix + QStringLiteral(".part");
}

void removeStagedCopy(const QString& staged)
{
    const QFileInfo info(staged);
    // isDir() follows links, so the link test keeps a link to a folder out of the recursive
    // delete; only the link itself is removed below.
    if (info.isDir() && !info.isSymLink()) {
        QDir(staged).removeRecursively();
    } else if (info.exists() || info.isSymLink()) {
        // exists() is false for a link whose target is gone, hence the separate link test that
        // still gets it deleted.
        QFile::remove(staged);
    }
}

namespace {

const QString kBooks = QStringLiteral("Books");

struct StagedInsert {
    SqlValues values;
    QString staged;
    std::function<QString(qint64)> targetFor;
    QString moved; // the final place once the copy went there
};

void moveIntoPlace(const QString& staged, const QString& target)
{
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (QFileInfo(staged).isDir()) {
        // No row names this id any more: a folder there is left over from a deleted book.
        if (QFileInfo(target).isDir()) {
            QDir(target).removeRecursively();
        }
        if (!QDir().rename(staged, target)) {
            throw FileSystemError(QStringLiteral("Cannot move the comic into the library"), target);
        }
        return;
    }
    // A file left under this id by an import that never committed is no book's.
    QFile::remove(target);
    if (!QFile::rename(staged, target)) {
        throw FileSystemError(QStringLiteral("Cannot move the book file into place"), target);
    }
}

QCoro::Task<qint64> insertStagedRow(SqliteTransaction& txn, StagedInsert* insert)
{
    const qint64 id = co_await txn.insert(kBooks, insert->values);
    if (id <= 0) {
        throw StateError(QStringLiteral("No row id for the new book"));
    }
    const QString target = insert->targetFor(id);
    moveIntoPlace(insert->staged, target);
    // Set only after the move succeeded, so the cleanup in insertRowWithStagedCopy never deletes a
    // target this import did not fill.
    insert->moved = target;
    co_return id;
}

} // namespace

QCoro::Task<qint64> insertRowWithStagedCopy(const SqlValues& values, const QString& staged,
                                            const std::function<QString(qint64)>& targetFor)
{
    // Lives in this coroutine's frame, so the pointer stays valid while the transaction is awaited
    // and moved can still be read after a failure.
    StagedInsert insert{values, staged, targetFor, QString()};
    // The body captures one pointer: g++ 12 may destroy a temporary of a co_await twice,
    // harmless only for a function object without heap state.
    StagedInsert* state = &insert;
    std::exception_ptr failure;
    qint64 id = 0;
    try {
        std::shared_ptr<SqliteDatabase> db = co_await DatabaseController::instance().database();
        if (!db) {
            throw StateError(QStringLiteral("Database is unavailable"));
        }
        id = co_await db->transaction<qint64>([state](SqliteTransaction& txn) { return insertStagedRow(txn, state); });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        removeStagedCopy(staged);
        // The transaction can still fail after the move; the copy then sits at its final place and
        // the staged path no longer exists.
        if (!insert.moved.isEmpty()) {
            removeStagedCopy(insert.moved);
        }
        std::rethrow_exception(failure);
    }
    co_return id;
}

} // namespace LibraryImportSteps
