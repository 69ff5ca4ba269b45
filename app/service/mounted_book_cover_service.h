#pragma once

#include <QString>

#include <optional>

// The custom covers of stream books, kept under the documents folder by unique id.
class MountedBookCoverService {
public:
    // A unique id is an MD5 in lower-case hex; anything else (a synced row can hold any
    // text) never becomes part of a path.
    static bool isCoverKey(const QString& uniqueId);
    // The first existing "stream_covers/<id>.<ext>" (jpg, jpeg, png, gif, webp, avif, bmp).
    static std::optional<QString> findCachedCover(const QString& documentsPath, const QString& uniqueId);
};
