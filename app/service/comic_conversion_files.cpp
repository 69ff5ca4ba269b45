/*
 * Names, lists, copies and deletes the files a comic conversion works on, and keeps count of how
 * much an archive may unpack. The budget made by `extractionBudget` belongs to the caller and is
 * passed by reference, so that nested archives draw on the same number. Broken limits and failed
 * file work leave as exceptions, while missing pages and folders are passed over.
 */
#include "app/service/comic_conversion_files.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>

namespace ComicConversionFiles {

QString pageFileName(qsizetype number, const QString& extension)
{
    return QStringLiteral("%1").arg(number, 5, 10, QLatin1Char('0')) + extension;
}

QString extensionOf(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot counts as well: ".cover" is all extension, and `nameWithoutExtension` then
    // answers an empty name.
    return dot < 0 ? QString() : name.mid(dot);
}

QString nameWithoutExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

bool isInsideFolder(const QString& path, const QString& root)
{
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    // A relative path is taken from root, not from the working directory, and ".." parts are
    // folded away before the comparison.
    const QString cleanPath = QDir::cleanPath(QDir(cleanRoot).absoluteFilePath(path));
    // The added slash keeps "/a/bookish" from passing as inside "/a/book", and it leaves out root
    // itself.
    if (!cleanPath.startsWith(cleanRoot + u'/')) {
        return false;
    }
    const QFileInfo info(cleanPath);
    // A path that names nothing yet is judged by its text alone. A dangling link goes on to the
    // canonical check, where its empty canonical path makes the answer false.
    if (!info.exists() && !info.isSymLink()) {
        return true;
    }
    const QString canonicalRoot = QFileInfo(cleanRoot).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    return !canonical.isEmpty() && !canonicalRoot.isEmpty() && canonical.startsWith(canonicalRoot + u'/');
}

QStringList listFilesRecursively(const QString& folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files.append(it.next());
    }
    return files;
}

void removeStaleWorkFolders()
{
    QDir documents(AppPaths::documentsDir());
    for (const QString& name : documents.entryList({QStringLiteral("temp_*")}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        removeFolder(documents.filePath(name));
    }
}

qint64 extractionBudget(qint64 fileBytes)
{
    constexpr qint64 floor = qint64(1) << 30;
    constexpr qint64 ceiling = qint64(64) << 30;
    // Large sizes are settled before the multiplication, which therefore cannot overflow. A 10 MiB
    // file would get 320 MiB and is raised to 1 GiB; 100 MiB gives 3,200 MiB; anything over 2 GiB
    // gets the ceiling.
    if (fileBytes <= 0 || fileBytes > ceiling / 32) {
        return fileBytes <= 0 ? floor : ceiling;
    }
    return std::clamp(fileBytes * 32, floor, ceiling);
}

void spendExtraction(const ZipExtractionReport& report, qint64& budget)
{
    // Refused entries are looked for before the budget is touched, so a throw here leaves it
    // unchanged. Entries skipped for other reasons are let through.
    for (const ZipExtractionReport::Skipped& skipped : report.skipped) {
        if (skipped.refused) {
            throw RefusedArchive(QStringLiteral("The archive holds an entry no comic page needs: %1 (%2)")
                                  .arg(skipped.name, skipped.reason));
        }
    }
    budget -= report.bytesWritten;
}

void spendFolder(const QString& folder, qint64& budget)
{
    for (const QString& file : listFilesRecursively(folder)) {
        budget -= QFileInfo(file).size();
    }
    if (budget < 0) {
        throw RefusedArchive(QStringLiteral("The archive expands beyond what a comic of its size can hold"));
    }
}

void removeFolder(const QString& folder)
{
    // QDir takes an empty path for the current directory, which must not be deleted.
    if (folder.isEmpty()) {
        return;
    }
    QDir dir(folder);
    if (dir.exists()) {
        dir.removeRecursively();
    }
}

QString makeUniqueWorkFolder(const QString& prefix)
{
    QTemporaryDir dir(AppPaths::documentsDir() + u'/' + prefix + QStringLiteral("XXXXXX"));
    if (!dir.isValid()) {
        throw FileSystemError(QStringLiteral("Cannot create a working folder"), AppPaths::documentsDir(),
                              dir.errorString());
    }
    // Otherwise the destructor would delete the folder on return; from here on the caller has to
    // remove it.
    dir.setAutoRemove(false);
    return dir.path();
}

QStringList copyPagesNumbered(const QStringList& pages, const QString& target)
{
    QStringList copies;
    if (pages.isEmpty()) {
        return copies;
    }
    if (!QDir().mkpath(target)) {
        throw FileSystemError(QStringLiteral("Cannot create the page folder"), target);
    }
    for (qsizetype i = 0; i < pages.size(); ++i) {
        const QString& page = pages[i];
        if (!QFileInfo(page).isFile()) {
            continue;
        }
        const QString copy = target + u'/' + pageFileName(i + 1, extensionOf(page));
        // QFile::copy does not overwrite, so a copy left from an earlier run has to go first.
        QFile::remove(copy);
        if (!QFile::copy(page, copy)) {
            throw FileSystemError(QStringLiteral("Cannot copy a page"), copy);
        }
        copies.append(copy);
    }
    return copies;
}

} // namespace ComicConversionFiles
