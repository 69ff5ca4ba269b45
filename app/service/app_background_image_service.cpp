/*
 * A picked picture is copied on a worker thread into the image folder under a fresh prefixed name,
 * and the settings side converts that path to a short stored form and back. The name prefixes and
 * the folder together mark a file as the application's own, which decides both what may be deleted
 * and what can be found again after the folder moves. File errors travel as a CopyResult out of
 * the worker and are thrown as FileSystemError in the awaiting coroutine.
 */
#include "app/service/app_background_image_service.h"

#include "app/service/main_controller.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/file_system_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

namespace {

const QString appPrefix = QStringLiteral("app_background_");
const QString splashPrefix = QStringLiteral("splash_background_");

struct CopyResult {
    QString error;
    QString osError;
};

CopyResult copyFile(const QString& source, const QString& target)
{
    if (!QFileInfo(source).isFile()) {
        return {QStringLiteral("Not a picture file"), {}};
    }
    QFile file(source);
    if (!file.copy(target)) {
        QFile::remove(target); // no half-written copy stays behind
        return {QStringLiteral("Cannot copy the picture"), file.errorString()};
    }
    return {};
}

} // namespace

QString AppBackgroundImageService::imageDir()
{
    return QDir(AppPaths::documentsDir()).filePath(QStringLiteral("image"));
}

QCoro::Task<QString> AppBackgroundImageService::importImage(QString source, bool splash)
{
    const QString dir = imageDir();
    if (!QDir().mkpath(dir)) {
        throw FileSystemError(QStringLiteral("Cannot create folder"), dir);
    }
    // Only the last extension is kept, in lower case: "Photo.JPG" becomes
    // "app_background_<uuid>.jpg", and a name without an extension gets no trailing dot.
    const QString suffix = QFileInfo(source).suffix().toLower();
    const QString name = (splash ? splashPrefix : appPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces)
        + (suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix);
    const QString target = QDir(dir).filePath(name);
    co_await copyPicture(source, target);
    co_return target;
}

QCoro::Task<> AppBackgroundImageService::copyPicture(QString source, QString target)
{
    QFuture<CopyResult> copying = QtConcurrent::run(copyFile, source, target);
    const CopyResult result = co_await copying;
    if (!result.error.isEmpty()) {
        throw FileSystemError(result.error, source, result.osError);
    }
}

bool AppBackgroundImageService::isOwnImage(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (!name.startsWith(appPrefix) && !name.startsWith(splashPrefix)) {
        return false;
    }
    // Compared as real paths, so neither "..", a link in the path nor a link named
    // like our own copy leads outside the folder.
    const QString dir = QFileInfo(imageDir()).canonicalFilePath();
    // The canonical path of a folder that does not exist is empty, so nothing counts as an own
    // image then.
    if (dir.isEmpty() || info.isSymLink() || !info.isFile()) {
        return false;
    }
    // The parent must equal the folder itself, so a file in a subfolder such as
    // "image/old/app_background_1.png" is refused although it lies below it.
    return QFileInfo(info.canonicalFilePath()).absolutePath() == dir;
}

QCoro::Task<> AppBackgroundImageService::removeImage(QString path)
{
    if (path.isEmpty()) {
        co_return;
    }
    // The decoded picture is dropped before the ownership check, so it is also forgotten for a
    // file that stays on disk. Without a registered controller there is no cache to clear.
    if (auto* controller = ControllerRegistry::instance().tryFind<MainController>()) {
        AppBackgroundImageCache& cache = controller->appBackgroundImageCache();
        if (cache.path() == path) {
            cache.dispose();
        }
    }
    if (!isOwnImage(path)) {
        co_return; // not ours to delete: clearing only forgets the setting
    }
    // A failed removal counts as an error only while the file still exists; one that has already
    // gone is the wanted result.
    if (!QFile::remove(path) && QFileInfo::exists(path)) {
        throw FileSystemError(QStringLiteral("Cannot delete the picture"), path);
    }
}

QString AppBackgroundImageService::toStoredPath(const QString& path)
{
    if (path.isEmpty()) {
        return path;
    }
    const QFileInfo info(path);
    if (QDir::cleanPath(info.absolutePath()) == QDir::cleanPath(imageDir())) {
        return QStringLiteral("image/") + info.fileName();
    }
    return path;
}

QString AppBackgroundImageService::resolveImagePath(const QString& storedPath)
{
    if (storedPath.isEmpty()) {
        return {};
    }
    QString normalized = storedPath;
    // Backslashes are unified first, so a stored "D:\old\image\app_background_1.png" also splits
    // into "image" and the file name, and is then looked up in the current folder.
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList parts = normalized.split(QLatin1Char('/'));
    const QString fileName = parts.last();
    const bool ownPicture = fileName.startsWith(QLatin1String("app_background_"))
        || fileName.startsWith(QLatin1String("splash_background"));
    if (parts.size() >= 2 && parts.at(parts.size() - 2) == QLatin1String("image") && ownPicture) {
        // Also finds a picture saved under an earlier documents folder.
        const QString current = QDir(imageDir()).filePath(fileName);
        if (QFileInfo(current).isFile()) {
            return current;
        }
    }
    if (QFileInfo(normalized).isAbsolute() && QFileInfo(normalized).isFile()) {
        return storedPath;
    }
    debugLog(QStringLiteral("背景图文件不存在，已清除失效设置: ") + storedPath);
    return {};
}
