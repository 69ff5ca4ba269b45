#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace detail {

// The bytes of a PDF for the project's own object reader: either a buffer held whole, or a
// file read through a few fixed blocks, so memory stays the same however large the file is.
// A file is read with ordinary reads, never mapped: a file cut short or on a removed drive
// must end the reading, not the app. Bytes a read could not get (the file shrank meanwhile)
// read as zero and set `readFailed()`, so callers stop and say so.
//
// Not thread-safe: one reader uses it.
class PdfByteSource {
public:
    // Block size and count of a file's window: a scan of the file streams through them, and
    // the reads of one page's objects, which sit close together, are served from them.
    static constexpr qint64 kBlockSize = 128 * 1024;
    static constexpr int kBlockCount = 32;

    explicit PdfByteSource(QByteArray bytes);
    // Reads `file`, which must be open; its size is taken now. Smaller blocks only for tests.
    explicit PdfByteSource(std::unique_ptr<QFile> file, qint64 blockSize = kBlockSize);
    // Fills `to` with exactly `length` bytes from `position`; false when it could not.
    using BlockRead = std::function<bool(char* to, qint64 position, qint64 length)>;
    // A file behind ranged reads (a remote one): blocks are read on demand, nothing else.
    PdfByteSource(BlockRead read, qint64 size, qint64 blockSize = kBlockSize);

    qint64 size() const { return size_; }
    bool readFailed() const { return failed_; }
    // Bytes read from the file or the reader so far (a held buffer reads nothing).
    qint64 bytesFetched() const { return fetched_; }

    // The byte at `i`; 0 outside the source.
    char at(qint64 i) const
    {
        const qint64 in = i - hotStart_;
        return quint64(in) < quint64(hotSize_) ? hot_[in] : atSlow(i);
    }
    // Bytes from `position` on that sit together in memory, at most to the end of a block:
    // a pointer and a count (0 at or past the end). Valid until the next call.
    std::pair<const char*, qint64> run(qint64 position) const;
    // `length` bytes from `position`, clipped to the source. A held buffer answers a view
    // into itself; a file answers a copy.
    QByteArray read(qint64 position, qint64 length) const;
    bool matches(qint64 position, const char* text, qint64 length) const;
    // First `needle` starting at or after `from` that ends by `limit`, or -1.
    qint64 indexOf(const QByteArray& needle, qint64 from, qint64 limit) const;
    qint64 indexOf(char c, qint64 from, qint64 limit) const;

private:
    struct Block {
        qint64 start = -1;
        qint64 used = 0; // last use, for eviction
        QByteArray data;
    };

    char atSlow(qint64 i) const;
    const Block& blockAt(qint64 i) const;
    // Reads `length` bytes at `position` into `to`, zeroes what the file no longer has.
    void readFile(qint64 position, char* to, qint64 length) const;

    QByteArray whole_;
    std::unique_ptr<QFile> file_;
    BlockRead blockRead_;
    qint64 size_ = 0;
    qint64 blockSize_ = kBlockSize;
    mutable std::vector<Block> blocks_;
    mutable qint64 clock_ = 0;
    mutable const char* hot_ = nullptr;
    mutable qint64 hotStart_ = 0;
    mutable qint64 hotSize_ = 0;
    mutable bool failed_ = false;
    mutable qint64 fetched_ = 0;
};

} // namespace detail
