#pragma once

#include "platform/tarvo_error.h"

#include <QByteArray>
#include <QString>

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

} // namespace LibraryImportSteps
