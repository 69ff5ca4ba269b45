#include "reader_core/src/zip/zip_inflater.h"

#include "reader_core/src/zip/zip_entry_error.h"

#include <zlib.h>

struct ZipInflater::State {
    z_stream stream{};
};

ZipInflater::ZipInflater(qint64 outputLimit) : state_(std::make_unique<State>()), limit_(outputLimit)
{
    if (inflateInit2(&state_->stream, -MAX_WBITS) != Z_OK) {
        throw ZipEntryError(QStringLiteral("Cannot start inflating"));
    }
}

ZipInflater::~ZipInflater()
{
    inflateEnd(&state_->stream);
}

QByteArray ZipInflater::feed(const QByteArray& input)
{
    QByteArray out;
    if (finished_) {
        return out;
    }
    z_stream& stream = state_->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.constData()));
    stream.avail_in = static_cast<uInt>(input.size());
    constexpr qint64 step = 65536;
    do {
        // One byte of room beyond the limit shows an overlong stream; the limit may be
        // INT64_MAX, so the sum is never formed.
        const qint64 left = limit_ - produced_;
        const qint64 room = left >= step ? step : left + 1;
        if (room <= 0) {
            throw ZipEntryError(QStringLiteral("Inflated data exceeds the declared size"));
        }
        const qsizetype before = out.size();
        out.resize(before + room);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + before);
        stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream, Z_NO_FLUSH);
        const qint64 written = room - stream.avail_out;
        out.resize(before + written);
        produced_ += written;
        if (produced_ > limit_) {
            throw ZipEntryError(QStringLiteral("Inflated data exceeds the declared size"));
        }
        if (result == Z_STREAM_END) {
            finished_ = true;
            break;
        }
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            break;
        }
        if (result != Z_OK) {
            throw ZipEntryError(QStringLiteral("Invalid deflate data"));
        }
    } while (stream.avail_in > 0 || stream.avail_out == 0);
    return out;
}
