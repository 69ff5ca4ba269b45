#pragma once

#include "app/service/archive/seven_zip_chunk_sink.h"
#include "app/service/archive/seven_zip_database.h"

#include <vector>

namespace detail {

// Checks the folder size, each substream's size and CRC as soon as it completes, and
// the folder CRC at the end, then passes every chunk on to the inner sink, if any.
class SevenZipVerifiedSink : public SevenZipChunkSink {
public:
    SevenZipVerifiedSink(const SevenZipFolder& folder, std::vector<SevenZipSubStream> subStreams,
                         SevenZipChunkSink* inner);

    void add(const uint8_t* data, qint64 size) override;
    void finish();

private:
    void finishStreams();

    const SevenZipFolder& folder_;
    qint64 unpackSize_;
    std::vector<SevenZipSubStream> subStreams_;
    SevenZipChunkSink* inner_;
    qint64 received_ = 0;
    uint32_t folderCrc_ = 0;
    size_t current_ = 0;
    qint64 currentReceived_ = 0;
    uint32_t currentCrc_ = 0;
};

} // namespace detail
