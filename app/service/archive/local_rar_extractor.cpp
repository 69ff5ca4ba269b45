#include "app/service/archive/local_rar_extractor.h"

#include "app/service/archive/pool_task.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_cached_source.h"
#include "app/service/archive/rar_entry_decoder.h"
#include "app/service/archive/rar_header_parser.h"
#include "app/service/archive/rar_resource_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

struct Opened {
    detail::RarCachedSource source;
    RarTableOfContents toc;

    RarHeaderParser::Reader reader()
    {
        return [this](qint64 offset, qint64 count) { return source.read(offset, count); };
    }
};

std::unique_ptr<Opened> openArchive(const QString& path, const QString& password)
{
    auto opened = std::make_unique<Opened>(Opened{detail::RarCachedSource(path, 0, {}, {}), {}});
    RarHeaderParser parser(opened->reader(), opened->source.length());
    opened->toc = parser.read(password);
    detail::checkRarResources(opened->toc, opened->source.length());
    return opened;
}

// The target inside root, or none when the name would leave it.
std::optional<QString> safeTarget(const QString& root, const RarFileHeader& file)
{
    if (file.escapesRoot || file.name.isEmpty()) {
        return std::nullopt;
    }
    const QString target = QDir::cleanPath(root + QLatin1Char('/') + file.name);
    if (!target.startsWith(root + QLatin1Char('/'))) {
        return std::nullopt;
    }
    return target;
}

} // namespace

void LocalRarExtractor::extractSync(const QString& archivePath, const QString& destination, const QString& password,
                                    const Progress& onProgress)
{
    auto opened = openArchive(archivePath, password);
    QDir().mkpath(destination);
    const QString root = QFileInfo(destination).canonicalFilePath();
    RarEntryDecoder decoder(opened->reader(), opened->toc);
    const int total = int(opened->toc.files.size());
    for (int i = 0; i < total; ++i) {
        const RarFileHeader& file = opened->toc.files[i];
        if (file.isSymlink || file.isHardLink) {
            throw RarArchiveException(RarError::invalidArchive, QStringLiteral("Link entry refused: ") + file.name);
        }
        const std::optional<QString> target = safeTarget(root, file);
        if (!target) {
            throw RarArchiveException(RarError::invalidArchive, QStringLiteral("Unsafe entry path: ") + file.name);
        }
        if (file.isDirectory) {
            QDir().mkpath(*target);
        } else {
            const QByteArray bytes = decoder.read(i, password);
            QDir().mkpath(QFileInfo(*target).absolutePath());
            // A folder on the way may be a link planted by an earlier run; the parent must stay inside.
            const QString parent = QFileInfo(QFileInfo(*target).absolutePath()).canonicalFilePath();
            if (parent != root && !parent.startsWith(root + QLatin1Char('/'))) {
                throw RarArchiveException(RarError::invalidArchive, QStringLiteral("Unsafe entry path: ") + file.name);
            }
            QFile out(*target);
            if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
                throw RarArchiveException(RarError::readFailed, QStringLiteral("Cannot write ") + *target);
            }
        }
        if (onProgress) {
            onProgress(i + 1, total);
        }
    }
}

bool LocalRarExtractor::hasEncryptedEntriesSync(const QString& archivePath)
{
    try {
        auto opened = std::make_unique<Opened>(Opened{detail::RarCachedSource(archivePath, 0, {}, {}), {}});
        RarHeaderParser parser(opened->reader(), opened->source.length());
        const RarTableOfContents toc = parser.read();
        for (const RarFileHeader& file : toc.files) {
            if (file.encrypted) {
                return true;
            }
        }
        return toc.headersEncrypted;
    } catch (const RarArchiveException& error) {
        if (error.kind() == RarError::passwordRequired) {
            return true;
        }
        throw;
    }
}

bool LocalRarExtractor::validatePasswordSync(const QString& archivePath, const QString& password)
{
    try {
        auto opened = openArchive(archivePath, password);
        qsizetype test = -1;
        for (qsizetype i = 0; i < opened->toc.files.size(); ++i) {
            const RarFileHeader& file = opened->toc.files[i];
            if (file.isDirectory || file.isSymlink || file.isHardLink) {
                continue;
            }
            if (test < 0 || (file.encrypted && !opened->toc.files[test].encrypted)) {
                test = i;
            }
        }
        if (test < 0) {
            throw RarArchiveException(RarError::noImages);
        }
        RarEntryDecoder(opened->reader(), opened->toc).read(test, password);
        return true;
    } catch (const RarArchiveException& error) {
        if (error.kind() == RarError::passwordRequired || error.kind() == RarError::passwordOrCorrupt) {
            return false;
        }
        throw;
    }
}

QCoro::Task<void> LocalRarExtractor::extractToDirectoryWithProgress(QString archivePath, QString destination,
                                                                    std::optional<QString> password,
                                                                    Progress onProgress)
{
    // Progress is handed back to the calling thread.
    auto context = std::make_shared<QObject>();
    Progress forward;
    if (onProgress) {
        forward = [guard = QPointer<QObject>(context.get()), onProgress](int done, int total) {
            QMetaObject::invokeMethod(
                guard.data(), [guard, onProgress, done, total]() { if (guard) { onProgress(done, total); } },
                Qt::QueuedConnection);
        };
    }
    co_await runOnPool(&LocalRarExtractor::extractSync, archivePath, destination, password.value_or(QString()),
                       forward);
}

QCoro::Task<bool> LocalRarExtractor::hasEncryptedEntries(QString archivePath)
{
    co_return co_await runOnPool(&LocalRarExtractor::hasEncryptedEntriesSync, archivePath);
}

QCoro::Task<bool> LocalRarExtractor::validatePassword(QString archivePath, QString password)
{
    co_return co_await runOnPool(&LocalRarExtractor::validatePasswordSync, archivePath, password);
}
