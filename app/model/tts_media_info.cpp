/*
 * Finds a cover by listing the possible paths in order of preference and returning the first that
 * is a file on disk.
 */
#include "app/model/tts_media_info.h"

#include <QFileInfo>

std::optional<QString> TtsMediaInfo::resolveCoverPath(const QString& documentsPath, std::optional<qint64> bookId,
                                                      const std::optional<QString>& coverPath)
{
    QStringList candidates;
    if (coverPath) {
        candidates << *coverPath;
    }
    if (bookId) {
        candidates << documentsPath + QStringLiteral("/image/") + QString::number(*bookId) + QStringLiteral(".jpg");
    }
    for (const QString& candidate : candidates) {
        // A directory or a path whose file is gone is passed over, so the next candidate gets its
        // turn.
        if (!candidate.isEmpty() && QFileInfo(candidate).isFile()) {
            return candidate;
        }
    }
    return std::nullopt;
}
