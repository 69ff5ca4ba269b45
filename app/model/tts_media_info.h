#pragma once

#include <QString>

#include <optional>

// What the system's now-playing display shows of a reading session; compared field by field.
struct TtsMediaInfo {
    // The session's book key ("book:12", "stream:<id>").
    QString id;
    QString title;
    QString author;
    QString chapterTitle;
    std::optional<QString> coverPath;

    bool operator==(const TtsMediaInfo&) const = default;

    // The first existing file of: the cover path, then "<documents>/image/<bookId>.jpg".
    static std::optional<QString> resolveCoverPath(const QString& documentsPath, std::optional<qint64> bookId,
                                                   const std::optional<QString>& coverPath);
};
