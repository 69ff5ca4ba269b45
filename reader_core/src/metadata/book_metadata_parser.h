#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/metadata/book_metadata.h"

#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

// Reads book metadata out of the small text files that travel with books and comics.
// Every parser answers none instead of failing and never an empty record; only
// opfManifestItems throws. Stateless and safe on any thread.
//
// Name matching differs on purpose: the XML parsers (generic, ComicInfo, HTML, OPF cover,
// manifest items) compare qualified names as written ("dc:title" finds only dc:title), the
// OPF metadata parser compares the part after the last colon, and the image finder local
// names.
class BookMetadataParser {
public:
    // "jpg", "png", "gif", "bmp", "webp", "avif" or none; looks at 64 bytes at most.
    static std::optional<QString> detectImageType(QByteArrayView bytes);

    static std::optional<BookMetadata> parseGenericBookMetadata(const QString& xml);
    static std::optional<BookMetadata> parseComicInfoMetadata(const QString& xml);
    // The legacy map of the ComicInfo record; none when it would be empty.
    static std::optional<QMap<QString, QString>> parseComicInfoXml(const QString& xml);
    static std::optional<BookMetadata> parseHtmlBookMetadata(const QString& html);
    static std::optional<BookMetadata> parseOpfBookMetadata(const QString& opf);
    static std::optional<BookMetadata> parseOpfDocumentMetadata(const ReaderDocument& package);
    // The cover image's href as written in the package (unresolved).
    static std::optional<QString> parseOpfCoverHref(const QString& opf);
    // FormatError "EPUB package has no manifest".
    static QList<const ReaderNode*> opfManifestItems(const ReaderDocument& document);
    // Elements with the local name "img" or "image" in document order.
    static QList<const ReaderNode*> findImageElements(const ReaderDocument& document,
                                                      bool ignoreKindleMagnificationImages = false);
    static std::optional<QString> getImageElementSource(const ReaderNode& element);

    // The record table and the few header values of a MOBI/AZW Palm database, from the
    // whole file or a prefix of it. Keys: "title", "firstImageIndex", "numRecords",
    // "recordOffsets" (a list of qint64), "lastContentRecord", and from EXTH "author",
    // "description", "tags", "coverOffset". None when the bytes are no MOBI header.
    static std::optional<QVariantMap> parseMobiHeader(QByteArrayView bytes);

    static constexpr quint32 kNoImageIndex = 0xFFFFFFFFu;
};
