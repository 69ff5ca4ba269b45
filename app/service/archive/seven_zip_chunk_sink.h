#pragma once

#include <QByteArray>
#include <QFile>

#include <cstdint>

namespace detail {

// The receiver of decoded output. A chunk is only valid during the call (decoders reuse
// their buffers), so every sink writes or copies it before returning.
class SevenZipChunkSink {
public:
    virtual ~SevenZipChunkSink() = default;
    virtual void add(const uint8_t* data, qint64 size) = 0;
};

// Collects everything in memory (the decoded header).
class SevenZipBytesBuilderSink : public SevenZipChunkSink {
public:
    void add(const uint8_t* data, qint64 size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
    QByteArray bytes;
};

// Writes every chunk to an open file at its current position.
class SevenZipFileSink : public SevenZipChunkSink {
public:
    explicit SevenZipFileSink(QFile& file) : file_(file) {}
    void add(const uint8_t* data, qint64 size) override;

private:
    QFile& file_;
};

} // namespace detail
