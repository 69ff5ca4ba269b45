/*
 * Makes unique paths under the app's temporary folder and ties each to an object that deletes what
 * is there. A directory already exists when its create returns, while a file is only named and
 * left to the caller to write. In both classes an empty path means nothing is owned, the state
 * that a move or a remove leaves behind.
 */
#include "platform/temp_directory.h"

#include "platform/app_paths.h"
#include "platform/file_system_error.h"

#include <QDir>
#include <QFile>
#include <QUuid>

namespace {

QString uniqueName(const QString& prefix, const QString& suffix = {})
{
    return prefix + QUuid::createUuid().toString(QUuid::Id128).left(16) + suffix;
}

} // namespace

TempDirectory TempDirectory::create(const QString& prefix)
{
    const QString base = AppPaths::temporaryDir();
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString path = base + QLatin1Char('/') + uniqueName(prefix);
        // mkpath also succeeds for a folder that already exists, so the check before it is what
        // sends a taken name to another attempt.
        if (!QFileInfo::exists(path) && QDir().mkpath(path)) {
            return TempDirectory(path);
        }
    }
    throw FileSystemError(QStringLiteral("Cannot create temporary directory"), base + QLatin1Char('/') + prefix);
}

TempDirectory::TempDirectory(TempDirectory&& other) noexcept : path_(std::move(other.path_))
{
    // A moved-from QString need not be empty; clearing it keeps the source's destructor from
    // deleting the folder now owned here.
    other.path_.clear();
}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDirectory::~TempDirectory()
{
    remove();
}

QString TempDirectory::filePath(const QString& name) const
{
    return path_ + QLatin1Char('/') + name;
}

void TempDirectory::remove()
{
    if (!path_.isEmpty()) {
        QDir(path_).removeRecursively();
        path_.clear();
    }
}

TempFile TempFile::create(const QString& prefix, const QString& suffix)
{
    return TempFile(AppPaths::temporaryDir() + QLatin1Char('/') + uniqueName(prefix, suffix));
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_))
{
    other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept
{
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile()
{
    remove();
}

void TempFile::remove()
{
    if (!path_.isEmpty()) {
        QFile::remove(path_);
        path_.clear();
    }
}
