#include "app/service/app_background_image_service.h"

#include "platform/app_paths.h"
#include "platform/diagnostics.h"

#include <QDir>
#include <QFileInfo>

QString AppBackgroundImageService::imageDir()
{
    return QDir(AppPaths::documentsDir()).filePath(QStringLiteral("image"));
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
