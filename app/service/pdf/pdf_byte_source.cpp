/*
 * Answers bytes by position from a held buffer or from a few blocks filled on demand. Searches and
 * short file reads go through run(), which serves them from the hot window; on a miss atSlow() has
 * blockAt() find or load the block and moves the window onto it. A file read longer than a block
 * goes straight to readFile(). The const methods change the blocks, window and failure flag they
 * share.
 */
#include "app/service/pdf/pdf_byte_source.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

namespace detail {

PdfByteSource::PdfByteSource(QByteArray bytes)
    : whole_(std::move(bytes)), size_(whole_.size())
{
    // The window spans the whole buffer, so atSlow() is reached only for positions outside it.
    hot_ = whole_.constData();
    hotSize_ = size_;
}

PdfByteSource::PdfByteSource(std::unique_ptr<QFile> file, qint64 blockSize)
    : file_(std::move(file)), size_(std::max<qint64>(0, file_->size())), blockSize_(std::max<qint64>(16, blockSize))
{
    blocks_.resize(kBlockCount);
}

PdfByteSource::PdfByteSource(BlockRead read, qint64 size, qint64 blockSize)
    : blockRead_(std::move(read)), size_(std::max<qint64>(0, size)), blockSize_(std::max<qint64>(16, blockSize))
{
    blocks_.resize(kBlockCount);
}

void PdfByteSource::readFile(qint64 position, char* to, qint64 length) const
{
    fetched_ += length;
    if (blockRead_) {
        // After a failed read the reader refuses the rest anyway: ask it no more.
        if (failed_ || !blockRead_(to, position, length)) {
            std::memset(to, 0, size_t(length));
            failed_ = true;
        }
        return;
    }
    // pread may give fewer bytes than asked, so the loop goes on until the range is full; end of
    // file or an error ends it early.
    qint64 done = 0;
    const int handle = file_->handle();
    while (done < length) {
        qint64 got;
        if (handle >= 0) {
            got = ::pread(handle, to + done, size_t(length - done), off_t(position + done));
        } else {
            got = file_->seek(position + done) ? file_->read(to + done, length - done) : -1;
        }
        if (got <= 0) {
            break;
        }
        done += got;
    }
    if (done < length) {
        std::memset(to + done, 0, size_t(length - done));
        failed_ = true;
    }
}

const PdfByteSource::Block& PdfByteSource::blockAt(qint64 i) const
{
    // Rounds down to a block start: with 16-byte blocks, 37 becomes 32.
    const qint64 start = i - i % blockSize_;
    Block* oldest = &blocks_.front();
    for (Block& block : blocks_) {
        if (block.start == start) {
            block.used = ++clock_;
            return block;
        }
        // Blocks not used yet have `used` 0 and go first. The block under the hot window has the
        // highest stamp, so it is not the one refilled while hot_ points into it.
        if (block.used < oldest->used) {
            oldest = &block;
        }
    }
    // The last block may be shorter: 100 bytes in 16-byte blocks end with 4 bytes at 96.
    const qint64 length = std::min(blockSize_, size_ - start);
    if (oldest->data.size() != length) {
        oldest->data = QByteArray(length, Qt::Uninitialized);
    }
    oldest->start = -1; // a read that throws leaves no half-filled block behind
    readFile(start, oldest->data.data(), length);
    oldest->start = start;
    oldest->used = ++clock_;
    return *oldest;
}

char PdfByteSource::atSlow(qint64 i) const
{
    if (i < 0 || i >= size_ || (!file_ && !blockRead_)) {
        return 0;
    }
    const Block& block = blockAt(i);
    hot_ = block.data.constData();
    hotStart_ = block.start;
    hotSize_ = block.data.size();
    return hot_[i - hotStart_];
}

std::pair<const char*, qint64> PdfByteSource::run(qint64 position) const
{
    if (position < 0 || position >= size_) {
        return {nullptr, 0};
    }
    const qint64 in = position - hotStart_;
    // A position before the window makes `in` negative, which is huge as unsigned, so one
    // comparison covers both ends.
    if (quint64(in) < quint64(hotSize_)) {
        return {hot_ + in, hotSize_ - in};
    }
    atSlow(position);
    return {hot_ + (position - hotStart_), hotSize_ - (position - hotStart_)};
}

QByteArray PdfByteSource::read(qint64 position, qint64 length) const
{
    position = std::max<qint64>(0, position);
    length = std::min(length, size_ - position);
    if (length <= 0) {
        return {};
    }
    if (!file_ && !blockRead_) {
        // The view does not own its bytes, so it must not outlive this source.
        return QByteArray::fromRawData(whole_.constData() + position, length);
    }
    QByteArray out(length, Qt::Uninitialized);
    if (length > blockSize_) {
        // Picture data: straight from the file, past the blocks a page's objects use.
        readFile(position, out.data(), length);
        return out;
    }
    // A read may cross a block border: with 16-byte blocks, 16 bytes from 10 take 6, then 10.
    qint64 done = 0;
    while (done < length) {
        const auto [data, count] = run(position + done);
        const qint64 take = std::min(count, length - done);
        std::memcpy(out.data() + done, data, size_t(take));
        done += take;
    }
    return out;
}

bool PdfByteSource::matches(qint64 position, const char* text, qint64 length) const
{
    // Subtracting avoids an overflow of position + length.
    if (position < 0 || length > size_ - position) {
        return false;
    }
    for (qint64 k = 0; k < length; ++k) {
        if (at(position + k) != text[k]) {
            return false;
        }
    }
    return true;
}

qint64 PdfByteSource::indexOf(char c, qint64 from, qint64 limit) const
{
    limit = std::min(limit, size_);
    for (qint64 i = std::max<qint64>(0, from); i < limit;) {
        const auto [data, count] = run(i);
        const qint64 span = std::min(count, limit - i);
        if (const void* found = std::memchr(data, c, size_t(span))) {
            return i + (static_cast<const char*>(found) - data);
        }
        i += span;
    }
    return -1;
}

qint64 PdfByteSource::indexOf(const QByteArray& needle, qint64 from, qint64 limit) const
{
    if (needle.isEmpty()) {
        return -1;
    }
    limit = std::min(limit, size_);
    // The last start that still fits: 3 bytes by limit 10 must start at 7 or before, so the byte
    // search below stops at 8, exclusive.
    const qint64 last = limit - needle.size();
    for (qint64 i = std::max<qint64>(0, from); i <= last; ++i) {
        i = indexOf(needle[0], i, last + 1);
        if (i < 0) {
            return -1;
        }
        if (matches(i, needle.constData(), needle.size())) {
            return i;
        }
    }
    return -1;
}

} // namespace detail
