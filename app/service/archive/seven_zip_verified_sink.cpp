/*
 * Follows decoded data as it arrives, cutting each chunk at substream borders and keeping one
 * running CRC for the folder and one for the current substream. Call add for each chunk and finish
 * once at the end; only finish can notice that data is missing.
 */
#include "app/service/archive/seven_zip_verified_sink.h"

#include "app/service/archive/seven_zip_crc.h"
#include "platform/tarvo_error.h"

#include <algorithm>

namespace detail {

namespace {

[[noreturn]] void failSubStreamSize()
{
    throw FormatError(QStringLiteral("Invalid 7z substream size"));
}

} // namespace

// The folder is kept by reference, so it must outlive the sink.
SevenZipVerifiedSink::SevenZipVerifiedSink(const SevenZipFolder& folder, std::vector<SevenZipSubStream> subStreams,
                                           SevenZipChunkSink* inner)
    : folder_(folder), unpackSize_(folder.unpackSize()), subStreams_(std::move(subStreams)), inner_(inner)
{
}

void SevenZipVerifiedSink::add(const uint8_t* data, qint64 size)
{
    received_ += size;
    if (received_ > unpackSize_) {
        throw FormatError(QStringLiteral("Invalid 7z folder size"));
    }
    folderCrc_ = sevenZipCrc32(folderCrc_, data, size);
    qint64 offset = 0;
    while (offset < size) {
        // Passes over substreams of size zero, which would otherwise leave take at 0 and throw.
        finishStreams();
        if (current_ >= subStreams_.size()) {
            failSubStreamSize();
        }
        // With 10 bytes left in the current substream and a chunk of 25, take is 10 and the other
        // 15 go to the next ones.
        const qint64 take = std::min(subStreams_[current_].size - currentReceived_, size - offset);
        if (take < 1) {
            failSubStreamSize();
        }
        currentCrc_ = sevenZipCrc32(currentCrc_, data + offset, take);
        currentReceived_ += take;
        offset += take;
    }
    finishStreams();
    if (inner_) {
        inner_->add(data, size);
    }
}

void SevenZipVerifiedSink::finishStreams()
{
    while (current_ < subStreams_.size() && currentReceived_ == subStreams_[current_].size) {
        const auto& expected = subStreams_[current_].crc;
        if (expected && *expected != currentCrc_) {
            throw FormatError(QStringLiteral("Invalid 7z substream CRC"));
        }
        ++current_;
        currentReceived_ = 0;
        currentCrc_ = 0;
    }
}

void SevenZipVerifiedSink::finish()
{
    // Closes trailing empty substreams when no data came after them or at all.
    finishStreams();
    if (received_ != unpackSize_ || current_ != subStreams_.size()) {
        throw FormatError(QStringLiteral("Invalid 7z decoded size"));
    }
    if (folder_.hasCrc && folder_.crc != folderCrc_) {
        throw FormatError(QStringLiteral("Invalid 7z folder CRC"));
    }
}

} // namespace detail
