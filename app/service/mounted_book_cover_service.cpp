#include "app/service/mounted_book_cover_service.h"

#include <QFileInfo>

bool MountedBookCoverService::isCoverKey(const QString& uniqueId)
{
    if (uniqueId.size() != 32) {
        return false;
    }
    for (const QChar c : uniqueId) {
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')))) {
            return false;
        }
    }
    return true;
}

std::optional<QString> MountedBookCoverService::findCachedCover(const QString& documentsPath, const QString& uniqueId)
{
    if (documentsPath.isEmpty() || !isCoverKey(uniqueId)) {
        return std::nullopt;
    }
    static const char* const extensions[] = {"jpg", "jpeg", "png", "gif", "webp", "avif", "bmp"};
    for (const char* extension : extensions) {
        const QString candidate =
            documentsPath + QStringLiteral("/stream_covers/") + uniqueId + QLatin1Char('.') + QLatin1String(extension);
        if (QFileInfo::exists(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}
