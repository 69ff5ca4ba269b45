#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace detail {

struct SevenZipCoder {
    QByteArray id;
    QByteArray properties;
    qint64 numInStreams = 1;
    qint64 numOutStreams = 1;

    bool isCopy() const { return matches("\x00", 1); }
    bool isLzma() const { return matches("\x03\x01\x01", 3); }
    bool isLzma2() const { return matches("\x21", 1); }
    bool isAes() const { return matches("\x06\xF1\x07\x01", 4); }
    // "03 03 01 1b": the id bytes in lower-case hexadecimal, blank-separated.
    QString idText() const;

private:
    bool matches(const char* bytes, int size) const { return id == QByteArray(bytes, size); }
};

struct SevenZipBindPair {
    qint64 inIndex = 0;
    qint64 outIndex = 0;
};

struct SevenZipFolder {
    std::vector<SevenZipCoder> coders;
    std::vector<SevenZipBindPair> bindPairs;
    std::vector<qint64> packedStreams;
    qint64 numOutStreamsTotal = 0;
    std::vector<qint64> unpackSizes;
    bool hasCrc = false;
    uint32_t crc = 0;
    qint64 firstPackStreamIndex = 0;

    // The size of the one out stream no bind pair consumes.
    qint64 unpackSize() const;
    bool isEncrypted() const;
    // Coder indexes in decoding order: the pack-stream reader first, the folder's
    // output last. Only single-stream chains are accepted.
    std::vector<int> decoderChain() const;
};

struct SevenZipSubStream {
    qint64 folderIndex = 0;
    qint64 size = 0;
    std::optional<uint32_t> crc;
};

struct SevenZipFileItem {
    QString name;
    bool hasStream = true;
    bool isDirectory = false;
    std::optional<qint64> folderIndex;
    std::optional<qint64> subStreamIndex;
};

struct SevenZipDatabase {
    qint64 packPos = 0;
    std::vector<qint64> packSizes;
    std::vector<qint64> packStreamOffsets;
    std::vector<SevenZipFolder> folders;
    std::vector<SevenZipSubStream> subStreams;
    std::vector<SevenZipFileItem> files;

    qint64 totalFileBytes() const;
    // Offsets, default substreams and the mapping of entries to substreams.
    void finish();
    void buildSubStreams(const std::vector<qint64>& counts, const std::vector<std::vector<qint64>>& sizes,
                         bool sizesGiven);
};

} // namespace detail
