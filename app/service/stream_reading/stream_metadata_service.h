#pragma once

#include "app/service/stream_reading/stream_metadata_result.h"
#include "platform/cancel_token.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CloudInterface;

// Reads the metadata and cover of one book on remote storage by byte ranges, never the
// whole file: TXT its first 8 KiB, MOBI/AZW3 its first 64 KiB and one image record, EPUB
// its directory, package and cover entries, ZIP/CBZ and RAR/CBR through the remote archive
// readers, PDF the server's thumbnail or its first page rendered. Other formats (and 7z)
// get the plain result: the file name as the title.
//
// Outside strict mode a reader that fails gives the plain result; password errors
// (StreamMetadataPasswordException), RAR errors and cancellation always reach the caller,
// and so does every failure of a RAR book. In strict mode (the flat library's scan) every
// failure does.
//
// Range reads and the order of steps run on the caller's event loop; decoding text,
// parsing packages and encoding a rendered page run on pool threads. RAR books are read
// one at a time across the application, in call order.
class StreamMetadataService {
public:
    static constexpr qint64 txtWindow = 8192;
    static constexpr qint64 mobiWindow = 65536;
    static constexpr qint64 maxMobiRecordBytes = 10485760;
    static constexpr int pdfCoverWidth = 400;
    // A title taken from the text itself is cut to this many characters.
    static constexpr int maxTxtTitleLength = 200;
    // What the EPUB listing may cost, whatever the archive claims.
    static constexpr qint64 epubTailLength = 65558;
    static constexpr qint64 maxEpubDirectoryBytes = 64LL << 20;
    static constexpr qsizetype maxEpubEntries = 500000;
    static constexpr qint64 maxEpubEntryBytes = 64LL << 20;

    StreamMetadataService(std::shared_ptr<CloudInterface> cloud, bool strictErrors);

    // `fileSize` none when unknown; an empty `filePassword` is none. With
    // `reportPasswordRequired`, a book that needs a password raises
    // StreamMetadataPasswordException even when none was given. `thumbnailUrl` is the
    // listing's thumbnail address (only PDF books use it).
    QCoro::Task<StreamMetadataResult> fetchMetadata(QString remotePath, QString fileName, std::optional<qint64> fileSize,
                                                    QString filePassword, bool reportPasswordRequired,
                                                    CancelToken cancelToken = CancelToken(),
                                                    QString thumbnailUrl = {}) const;

    // The metadata of a comic archive already extracted into `folder` (a 7z comic), as a
    // ZIP comic's: ComicInfo.xml or another metadata file, and the cover it names or the first.
    static QCoro::Task<StreamMetadataResult> fetchExtractedMetadata(QString folder);

    bool strictErrors() const { return strictErrors_; }
    const std::shared_ptr<CloudInterface>& cloud() const { return cloud_; }

    // Package path rules (also the EPUB page list's): the href cut at "#" and
    // percent-decoded (kept undecoded when that fails); the folder of a path; a relative
    // path against a folder, ".." and "." applied, a leading "/" meaning the archive root.
    static QString safeDecodeHref(const QString& href);
    static QString parentPath(const QString& path);
    static QString resolvePath(const QString& folder, const QString& relative);
    // The first rootfile's "full-path" of META-INF/container.xml.
    static std::optional<QString> parseContainerXml(const QString& xml);
    // The first img or image element's source of an XHTML page.
    static std::optional<QString> extractFirstImageSrc(const QString& xhtml);
    // A title found in a text's own lines: control characters removed, at most
    // maxTxtTitleLength characters, none when nothing is left.
    static std::optional<QString> cleanTxtTitle(const std::optional<QString>& title);

private:
    std::shared_ptr<CloudInterface> cloud_;
    bool strictErrors_ = false;
};
