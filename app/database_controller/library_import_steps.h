#pragma once

#include "app/database_controller/sql_executor.h"
#include "platform/tarvo_error.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Small steps the novel and comic imports of the library share.
namespace LibraryImportSteps {

// The text form of "FilePasswordCancelledException".
class FilePasswordCancelledException : public StateError {
public:
    FilePasswordCancelledException() : StateError(QStringLiteral("FilePasswordCancelledException")) {}
    QString toString() const override { return QStringLiteral("FilePasswordCancelledException"); }
};

// Today as "2026-12-5" (no padding), the form of the "joinTime" column.
QString joinDate();
// The extension with its dot as written ("" when none).
QString extensionOf(const QString& path);
// documents/image/<id>.jpg
QString coverPath(qint64 id);
// Writes the cover whole or not at all; FileSystemError when it cannot.
void writeCover(const QString& path, const QByteArray& jpeg);
// Removes the ".part" copies an import cut short (a crash, a full disk) left in the book
// folder; run at start-up, before any import.
void removeStrayImportCopies(const QString& bookFolder);

// Where an import stages its copy beside the final place, named after the import key:
// documents/book/<key>.<suffix>.part, a file or a comic's folder.
QString stagedCopyPath(const QString& importKey, const QString& suffix);
// Removes a staged copy, file or folder; nothing when there is none.
void removeStagedCopy(const QString& staged);
// Inserts the `Books` row and moves the staged copy to targetFor(id) in one transaction, so
// a row never exists without its file. A failure removes the copy (or the moved one) and
// rolls the row back. Callers pass named locals and await at once (g++ 12 destroys
// by-value temporaries of a co_await twice).
QCoro::Task<qint64> insertRowWithStagedCopy(const SqlValues& values, const QString& staged,
                                            const std::function<QString(qint64)>& targetFor);

} // namespace LibraryImportSteps
