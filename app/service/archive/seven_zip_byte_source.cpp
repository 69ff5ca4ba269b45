/*
 * Serves decoder input as blocks, taken from a file range or from another source up to a limit.
 * read() empties the current block and calls refill() only when cursor meets end, so one request
 * may span several blocks. A refill() that returns false ends the data, and read() then returns a
 * short count.
 */
#include "app/service/archive/seven_zip_byte_source.h"

#include <algorithm>
#include <cstring>

namespace detail {

qint64 SevenZipByteSource::read(uint8_t* target, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        if (cursor == end && !refill()) {
            break;
        }
        const qint64 take = std::min<qint64>(count - done, end - cursor);
        std::memcpy(target + done, cursor, static_cast<size_t>(take));
        cursor += take;
        done += take;
    }
    return done;
}

SevenZipFileRangeSource::SevenZipFileRangeSource(const RandomAccessFile& file, qint64 start, qint64 length)
    : file_(file), next_(start), limit_(start + length)
{
}

bool SevenZipFileRangeSource::refill()
{
    // Cleared before buffer_ is replaced, since cursor points into it; a failed refill thus leaves
    // an empty block.
    cursor = end = nullptr;
    if (next_ >= limit_) {
        return false;
    }
    buffer_ = file_.read(next_, std::min(kBufferSize, limit_ - next_));
    if (buffer_.isEmpty()) {
        // The file is shorter than the header said: nothing more to read.
        limit_ = next_;
        return false;
    }
    next_ += buffer_.size();
    cursor = reinterpret_cast<const uint8_t*>(buffer_.constData());
    end = cursor + buffer_.size();
    return true;
}

bool SevenZipLimitSource::refill()
{
    cursor = end = nullptr;
    if (left_ <= 0) {
        return false;
    }
    if (input_.cursor == input_.end && !input_.nextBlock()) {
        return false;
    }
    const qint64 take = std::min<qint64>(left_, input_.end - input_.cursor);
    // The block is lent from the input without a copy, so it is valid only until the input
    // refills. The input counts these bytes as consumed at once.
    cursor = input_.cursor;
    end = cursor + take;
    input_.cursor += take;
    left_ -= take;
    return true;
}

// SevenZipOwnedFile is the first base, so the file is open before the range source binds to it and
// asks its length.
SevenZipFileSource::SevenZipFileSource(const QString& path)
    : SevenZipOwnedFile{RandomAccessFile::open(path)}, SevenZipFileRangeSource(file, 0, file.length())
{
}

} // namespace detail
