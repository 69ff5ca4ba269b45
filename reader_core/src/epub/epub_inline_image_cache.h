#pragma once

#include "platform/temp_directory.h"
#include "reader_core/src/zip/zip_archive.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QHash>
#include <QMap>
#include <QStringList>

#include <optional>

// Lives in the EPUB resource worker. Reads a large content document, moves its
// "data:image/" pictures into temporary files and points the document at short virtual
// paths instead, which the worker then serves like archive entries.
class EpubInlineImageCache {
public:
    explicit EpubInlineImageCache(const QStringList& entryNames);
    EpubInlineImageCache(const EpubInlineImageCache&) = delete;
    EpubInlineImageCache& operator=(const EpubInlineImageCache&) = delete;

    const QString& prefix() const { return prefix_; }
    // The entry `entryName`'s document rewritten from its checked bytes, read a slice at a time,
    // in pieces that can be let go one by one as they are parsed; a second read of an entry
    // gives the same bytes. A document with no picture to move, whose rewrite would read
    // the same to an XML parser, comes back as its own bytes. XmlFormatError when it is not XML (the caller still has the
    // bytes it read once), FormatError "Corrupt EPUB resource" when a second read differs.
    QByteArrayList readDocument(const QString& entryName, const QByteArray& bytes);
    bool isImage(const QString& path) const { return images_.contains(path); }
    QByteArray readImage(const QString& path) const;
    // Every virtual image path to its file length.
    QMap<QString, qint64> imageSizes() const;
    // Forgets everything and deletes the temporary folder.
    void close();

    // The first of "__tarvo_inline__/", "___tarvo_inline__/", ... no entry name starts with.
    static QString unusedPrefix(const QStringList& entryNames);

private:
    QString prefix_;
    QHash<QString, QString> images_;
    // The virtual paths of each rewritten entry's pictures, in document order.
    QHash<QString, QStringList> documentImages_;
    std::optional<TempDirectory> root_;
};
