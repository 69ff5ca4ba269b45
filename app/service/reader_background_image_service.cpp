/*
 * Copies a picked picture under a fresh name and later turns the stored path back into a file on
 * disk. Importing makes the folder, copies, and only then answers the path, so a failed copy
 * yields none. Resolving tries the current documents folder before the path as written, and both
 * must pass the same file and size test.
 */
#include "app/service/reader_background_image_service.h"

#include "app/service/app_background_image_service.h"

#include "platform/app_paths.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

QCoro::Task<QString> ReaderBackgroundImageService::importImage(QString source)
{
    const QDir documents(AppPaths::documentsDir());
    const QString dir = documents.filePath(folderName);
    if (!QDir().mkpath(dir)) {
        throw FileSystemError(QStringLiteral("Cannot create folder"), dir);
    }
    const QString suffix = QFileInfo(source).suffix().toLower();
    // The UUID keeps two imports of the same picture apart; a source without a suffix gets no
    // trailing dot.
    const QString name = QStringLiteral("reader_") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                         + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
    co_await AppBackgroundImageService::copyPicture(source, QDir(dir).filePath(name));
    QString stored = folderName + QLatin1Char('/') + name;
    co_return stored;
}

bool ReaderBackgroundImageService::isUsableImageFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.size() < maxImageBytes;
}

QString ReaderBackgroundImageService::resolveImagePath(const QString& storedPath)
{
    if (storedPath.isEmpty()) {
        return {};
    }
    QString normalised = storedPath;
    // Paths stored with backslashes must split into the same parts.
    normalised.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = normalised.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() >= 2) {
        // Only the last two parts count, so "/old/place/backgrounds/a.png" is looked up as
        // "backgrounds/a.png" under today's documents folder.
        const QString& folder = parts.at(parts.size() - 2);
        const QString& file = parts.last();
        if ((folder == folderName || folder == QLatin1String("bgimage")) && file != QLatin1String("..")
            && file != QLatin1String(".")) {
            const QString candidate = QDir(AppPaths::documentsDir()).filePath(folder + QLatin1Char('/') + file);
            if (isUsableImageFile(candidate)) {
                return candidate;
            }
        }
    }
    if (QFileInfo(storedPath).isAbsolute() && isUsableImageFile(storedPath)) {
        return storedPath;
    }
    debugLog(QStringLiteral("小说背景图文件不存在: ") + storedPath);
    return {};
}
