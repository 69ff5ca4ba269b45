#pragma once

#include "platform/random_access_file.h"

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace detail {

// A coder's input: blocks of bytes pulled one after another. Decoders read the current
// block in place (the range decoder keeps the cursor in registers) and ask for the next
// one only when it is used up.
class SevenZipByteSource {
public:
    virtual ~SevenZipByteSource() = default;

    // Bytes not yet consumed, the current block included.
    qint64 remaining() const { return (end - cursor) + remainingAfterBlock(); }

    // -1 at the end.
    int readByte()
    {
        if (cursor == end && !refill()) {
            return -1;
        }
        return *cursor++;
    }
    // Up to count bytes into target; fewer only at the end.
    qint64 read(uint8_t* target, qint64 count);
    // Makes the next block current; false at the end (the block is then empty).
    bool nextBlock() { return refill(); }

    const uint8_t* cursor = nullptr;
    const uint8_t* end = nullptr;

protected:
    virtual bool refill() = 0;
    virtual qint64 remainingAfterBlock() const = 0;
};

// A byte range of a file, read in 64 KiB blocks.
class SevenZipFileRangeSource : public SevenZipByteSource {
public:
    static constexpr qint64 kBufferSize = 65536;

    SevenZipFileRangeSource(const RandomAccessFile& file, qint64 start, qint64 length);

protected:
    bool refill() override;
    qint64 remainingAfterBlock() const override { return limit_ - next_; }

private:
    const RandomAccessFile& file_;
    qint64 next_;
    qint64 limit_;
    QByteArray buffer_;
};

// One block held in memory (an LZMA2 chunk).
class SevenZipMemorySource : public SevenZipByteSource {
public:
    SevenZipMemorySource(const uint8_t* data, qint64 size)
    {
        cursor = data;
        end = data + size;
    }

protected:
    bool refill() override { return false; }
    qint64 remainingAfterBlock() const override { return 0; }
};

// The first count bytes of another source (the copy coder).
class SevenZipLimitSource : public SevenZipByteSource {
public:
    SevenZipLimitSource(SevenZipByteSource& input, qint64 count) : input_(input), left_(count) {}

protected:
    bool refill() override;
    qint64 remainingAfterBlock() const override { return left_; }

private:
    SevenZipByteSource& input_;
    qint64 left_;
};

struct SevenZipOwnedFile {
    RandomAccessFile file;
};

// A file made by an earlier coder of the chain, read back through its own buffer.
class SevenZipFileSource : private SevenZipOwnedFile, public SevenZipFileRangeSource {
public:
    explicit SevenZipFileSource(const QString& path);
};

} // namespace detail
