#pragma once

#include <QString>

#include <optional>

// Picks a book's title between the one found in its metadata and its file name.
class BookTitlePolicy {
public:
    // With `useFileName` the file's name without folder and last extension; else the
    // metadata title unchanged (the caller supplies its own fallback).
    static std::optional<QString> forImport(const QString& filePath, const std::optional<QString>& metadataTitle,
                                            bool useFileName);
    // Books of stream libraries. `fileStorage` is set for mounts of plain file storage;
    // catalogue servers ignore the stored title and the file-name flag.
    static QString forStream(const std::optional<QString>& storedTitle, const QString& fileName, bool fileStorage,
                             const std::optional<QString>& metadataTitle, bool useFileName);
    // The file name without folder and last extension.
    static QString baseName(const QString& path);
};
