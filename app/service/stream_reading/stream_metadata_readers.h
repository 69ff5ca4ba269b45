#pragma once

// The format readers behind StreamMetadataService::fetchMetadata, one source file each
// (this header is the service's own, no one else's).

#include "app/service/stream_reading/stream_metadata_result.h"
#include "platform/cancel_token.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class CloudInterface;

namespace detail {

// One fetch: where the bytes come from, the strictness and the request's token.
struct StreamMetadataFetch {
    std::shared_ptr<CloudInterface> cloud;
    bool strict = false;
    CancelToken token;
    QString path;

    // The cancelled transfer error when the token was cancelled.
    void throwIfCancelled() const;
    // The bytes first..last (inclusive) with the token.
    QCoro::Task<QByteArray> read(qint64 first, qint64 last) const;
    // An error that ends only this entry outside strict mode: true when it must reach the caller.
    bool mustPropagate(const std::exception_ptr& error) const;
};

QCoro::Task<StreamMetadataResult> fetchStreamEpubMetadata(StreamMetadataFetch fetch, qint64 size);

QCoro::Task<StreamMetadataResult> fetchStreamArchiveMetadata(StreamMetadataFetch fetch, qint64 size, QString password,
                                                            bool reportPasswordRequired,
                                                            std::optional<QByteArray> initialResponse, bool isRar);
// One RAR book at a time across the application, in call order; with `probeFormat` the
// first bytes decide whether it is read as RAR after all.
QCoro::Task<StreamMetadataResult> fetchStreamRarMetadata(StreamMetadataFetch fetch, qint64 size, QString password,
                                                        bool reportPasswordRequired,
                                                        std::optional<QByteArray> initialResponse, bool probeFormat);

// An archive extracted into `folder` (a 7z comic in the stream cache), read as a ZIP's
// entries: ComicInfo or another metadata file, and the cover.
QCoro::Task<StreamMetadataResult> fetchStreamExtractedMetadata(QString folder);

} // namespace detail
