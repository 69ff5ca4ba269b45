#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace detail {

// The RAR worker's byte source: a local file or ranges asked of the UI thread, behind a
// small LRU read cache and a cache of the exact ranges read while headers are walked.
// Worker thread only; one request at a time, so nothing is locked.
class RarCachedSource {
public:
    // Asks the UI thread for size bytes at offset (the "range" message and its reply port).
    using RangeFetcher = std::function<QByteArray(qint64 offset, qint64 size)>;
    // Sends ["indexProgress", percent].
    using ProgressSink = std::function<void(int percent)>;

    static constexpr qint64 smallestFetch = 4096;
    static constexpr qint64 largestCachedBlock = 1024 * 1024;
    static constexpr qint64 readCacheLimit = 8 * 1024 * 1024;
    static constexpr qint64 headerCacheLimit = 8 * 1024 * 1024;

    // Checked before every read: a closed reader's worker stops at its next read.
    using StopCheck = std::function<bool()>;

    // A local path makes the length the file's own; without one the length passed in holds.
    RarCachedSource(std::optional<QString> path, qint64 length, RangeFetcher fetcher, ProgressSink progress,
                    StopCheck stopRequested = {});

    qint64 length() const { return length_; }
    QByteArray read(qint64 offset, qint64 count);

    void resetIndexProgress();
    // Copies of headers (a quick-open record's) that stand in for the real ones while the
    // headers are walked. Each stays unproven until a fetch covers its bytes: a read that
    // starts right after one fetches the real header with it, and a real header that differs
    // from its copy fails that read with invalidArchive.
    void seedHeaders(const QMap<qint64, QByteArray>& headers);
    qsizetype unprovenHeaders() const { return unproven_.size(); }

    bool rememberHeaders = false;
    bool reportIndexProgress = false;

    qint64 readCacheTotal() const { return readTotal_; }
    qint64 headerCacheTotal() const { return headerTotal_; }
    bool rememberHeader(qint64 offset, const QByteArray& bytes);

private:
    std::optional<QByteArray> fromHeaderCache(qint64 offset, qint64 count) const;
    QByteArray fetch(qint64 offset, qint64 size);
    QByteArray finish(qint64 offset, QByteArray result);
    void prove(qint64 offset, const QByteArray& fetched);

    std::optional<QString> path_;
    qint64 length_;
    RangeFetcher fetcher_;
    ProgressSink progress_;
    StopCheck stopRequested_;

    struct Block {
        qint64 offset;
        QByteArray bytes;
    };
    QList<Block> readCache_; // least recently used first
    qint64 readTotal_ = 0;
    QMap<qint64, QByteArray> headerCache_;
    qint64 headerTotal_ = 0;
    QMap<qint64, QByteArray> unproven_; // seeded copies no fetch has covered yet
    int lastPercent_ = 0;
};

} // namespace detail
