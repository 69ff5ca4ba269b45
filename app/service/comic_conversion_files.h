#pragma once

#include "app/service/archive/zip_extraction_report.h"
#include "platform/tarvo_error.h"

#include <QString>
#include <QStringList>

#include <functional>

// File work every comic converter shares. All of it runs on the caller's thread.
namespace ComicConversionFiles {

// An archive a comic import refuses whole, nested ones included: an entry past a bound, or
// more bytes than its budget.
class RefusedArchive : public FormatError {
public:
    using FormatError::FormatError;
};

using Progress = std::function<void(qint64 done, qint64 total)>;

// "00001.jpg" for page 1 and ".jpg": five digits (more when needed), then the extension.
QString pageFileName(qsizetype number, const QString& extension);
// The extension with its dot and letter case ("" when the name has none).
QString extensionOf(const QString& path);
// The file name without its last extension.
QString nameWithoutExtension(const QString& path);
// True when the normalised path lies strictly inside root, and, when it exists, its
// canonical form lies inside root's canonical form too (no way out through a link).
bool isInsideFolder(const QString& path, const QString& root);
// Every regular file below folder in listing order; links are neither listed nor followed.
QStringList listFilesRecursively(const QString& folder);
// Deletes the folder with everything in it; a missing folder is no error.
void removeFolder(const QString& folder);
// A new, empty folder inside the documents folder whose name starts with prefix, so that
// the library's final rename never crosses file systems. FileSystemError when none can be made.
QString makeUniqueWorkFolder(const QString& prefix);
// Copies page n of the list (from 1) to target/pageFileName(n, its extension). A page that
// no longer exists is skipped but keeps its number. Nothing is created for an empty list.
// Answers the copies made. FileSystemError when a copy fails.
QStringList copyPagesNumbered(const QStringList& pages, const QString& target);

// Deletes the conversions' working folders ("temp_" in the documents folder) that an
// import ended by a crash or a kill left behind; only for start-up, before any import.
void removeStaleWorkFolders();

// One budget for a comic import and everything nested in it: 32 times the file, at least
// 1 GiB and at most 64 GiB. Pictures compress little, so only a bomb comes near it.
qint64 extractionBudget(qint64 fileBytes);
// Takes what an extraction wrote from the budget. RefusedArchive naming the first entry a
// bound refused (too large, compressed too far, no room): an archive holding one is no
// comic to keep half of.
void spendExtraction(const ZipExtractionReport& report, qint64& budget);
// Takes the bytes of the files below folder from the budget; RefusedArchive once spent.
void spendFolder(const QString& folder, qint64& budget);

} // namespace ComicConversionFiles
