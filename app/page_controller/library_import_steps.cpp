#include "app/page_controller/library_import_steps.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace LibraryImportSteps {

QString joinDate()
{
    const QDate today = QDate::currentDate();
    return QStringLiteral("%1-%2-%3").arg(today.year()).arg(today.month()).arg(today.day());
}

QString extensionOf(const QString& path)
{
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
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
        file.close();
        QFile::remove(path);
        throw FileSystemError(QStringLiteral("Cannot write the cover"), path);
    }
}

} // namespace LibraryImportSteps
