#include "reader_core/src/zip/zip_inflater.h"

#include "reader_core/src/zip/zip_entry_error.h"

#include <zlib.h>

#include <algorithm>

struct ZipInflater::State {
    z_stream stream{};
    QByteArray input;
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
    push(input);
    QByteArray out;
    for (QByteArray piece = take(65536); !piece.isEmpty(); piece = take(65536)) {
        out += piece;
    }
    return out;
}

void ZipInflater::push(const QByteArray& input)
{
    // Kept while the stream reads from it.
    state_->input = input;
    state_->stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(state_->input.constData()));
    state_->stream.avail_in = static_cast<uInt>(state_->input.size());
}

QByteArray ZipInflater::take(qint64 maxBytes)
{
    z_stream& stream = state_->stream;
    const qint64 step = std::clamp<qint64>(maxBytes, 1, qint64(1) << 30);
    QByteArray out;
    while (!finished_ && out.isEmpty() && (stream.avail_in > 0 || outputPending_)) {
        // One byte of room beyond the limit shows an overlong stream; the limit may be
        // INT64_MAX, so the sum is never formed.
        const qint64 left = limit_ - produced_;
        const qint64 room = left >= step ? step : left + 1;
        if (room <= 0) {
            throw ZipEntryError(QStringLiteral("Inflated data exceeds the declared size"));
        }
        out.resize(room);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = static_cast<uInt>(room);
        const int result = inflate(&stream, Z_NO_FLUSH);
        const qint64 written = room - stream.avail_out;
        out.resize(written);
        produced_ += written;
        if (produced_ > limit_) {
            throw ZipEntryError(QStringLiteral("Inflated data exceeds the declared size"));
        }
        outputPending_ = stream.avail_out == 0;
        if (result == Z_STREAM_END) {
            finished_ = true;
        } else if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            outputPending_ = false;
        } else if (result != Z_OK) {
            throw ZipEntryError(QStringLiteral("Invalid deflate data"));
        }
    }
    if (finished_ || stream.avail_in == 0) {
        state_->input = QByteArray();
    }
    return out;
}
