/*
 * Chooses a book's title from a stored title, its metadata and its file name, both for imports and
 * for stream libraries.
 */
#include "reader_core/src/metadata/book_title_policy.h"

#include <QFileInfo>

QString BookTitlePolicy::baseName(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A leading dot is part of the name: ".epub" stays whole, while "a.tar.gz" becomes "a.tar".
    return dot <= 0 ? name : name.left(dot);
}

std::optional<QString> BookTitlePolicy::forImport(const QString& filePath, const std::optional<QString>& metadataTitle,
                                                  bool useFileName)
{
    if (useFileName) {
        return baseName(filePath);
    }
    return metadataTitle;
}

QString BookTitlePolicy::forStream(const std::optional<QString>& storedTitle, const QString& fileName, bool fileStorage,
                                   const std::optional<QString>& metadataTitle, bool useFileName)
{
    const QString base = baseName(fileName);
    if (fileStorage) {
        // A stored title wins even when file names are asked for.
        if (storedTitle) {
            return *storedTitle;
        }
        if (useFileName) {
            return base;
        }
    }
    // Only a missing title falls back to the file name; an empty one is returned as it is.
    return metadataTitle.value_or(base);
}
