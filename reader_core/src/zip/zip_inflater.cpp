#include "reader_core/src/zip/zip_inflater.h"

#include "reader_core/src/zip/zip_entry_error.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>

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

namespace {

std::atomic<qint64> inflatedBytes{0};

} // namespace

QByteArray ZipInflater::feed(const QByteArray& input)
{
    QByteArray out;
    feed(input, out);
    return out;
}

void ZipInflater::feed(const QByteArray& input, QByteArray& out)
{
    push(input);
    z_stream& stream = state_->stream;
    while (!finished_ && (stream.avail_in > 0 || outputPending_)) {
        const qint64 left = limit_ - produced_;
        if (left <= 0) {
            // At the limit the stream must end: a byte more shows an overlong stream, and is
            // looked for aside rather than by growing a full buffer.
            uchar probe = 0;
            step(&probe, 1);
            continue;
        }
        // The limit may be INT64_MAX, so the sum is never formed.
        const qint64 most = std::min<qint64>(left, qint64(1) << 30);
        if (out.capacity() - out.size() < std::min<qint64>(most, 4096)) {
            // Doubling, as an append would, but never past the limit.
            out.reserve(out.size() + qsizetype(std::min(std::max<qint64>(out.size(), 65536), most)));
        }
        const qsizetype at = out.size();
        const qint64 room = std::min<qint64>(out.capacity() - at, most);
        out.resize(at + qsizetype(room));
        const qint64 written = step(reinterpret_cast<uchar*>(out.data() + at), room);
        out.resize(at + qsizetype(written));
    }
    if (finished_ || stream.avail_in == 0) {
        state_->input = QByteArray();
    }
}

qint64 ZipInflater::maxInflatedSize(qint64 compressed)
{
    return compressed > (INT64_MAX - 1024) / 1032 ? INT64_MAX : compressed * 1032 + 1024;
}

qint64 ZipInflater::totalInflated()
{
    return inflatedBytes.load(std::memory_order_relaxed);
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
        out.resize(this->step(reinterpret_cast<uchar*>(out.data()), room));
    }
    if (finished_ || stream.avail_in == 0) {
        state_->input = QByteArray();
    }
    return out;
}

qint64 ZipInflater::step(uchar* into, qint64 room)
{
    z_stream& stream = state_->stream;
    stream.next_out = into;
    stream.avail_out = static_cast<uInt>(room);
    const int result = inflate(&stream, Z_NO_FLUSH);
    const qint64 written = room - stream.avail_out;
    produced_ += written;
    inflatedBytes.fetch_add(written, std::memory_order_relaxed);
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
    return written;
}
