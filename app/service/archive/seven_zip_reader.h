#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace detail {

// Most files, folders or streams one archive may list: each costs tens of bytes in memory.
inline constexpr qint64 kMaxSevenZipItems = qint64(1) << 20;

// A read position over one block of header bytes (the next header, a decoded header,
// or the block of one file property).
class SevenZipReader {
public:
    explicit SevenZipReader(QByteArray data) : data_(std::move(data)) {}

    qint64 remaining() const { return data_.size() - position_; }
    bool atEnd() const { return position_ >= data_.size(); }

    uint8_t readByte();
    QByteArray readBytes(qint64 count);
    uint32_t readUInt32();
    // The 7z variable-length number; FF takes the value from the 8 following bytes.
    qint64 readNumber();
    std::vector<bool> readBoolVector(qint64 count);
    std::vector<bool> readBoolVector2(qint64 count);
    // A defined-flags vector followed by 4 bytes per defined entry.
    std::vector<std::optional<uint32_t>> readDigests(qint64 count);

    // A count read from the header must fit in the bytes left, at least minBytes each
    // (0: at most 8 items per byte, as bit vectors are), and stay within kMaxSevenZipItems,
    // before anything is allocated.
    void checkCount(qint64 count, qint64 minBytes) const;

private:
    QByteArray data_;
    qint64 position_ = 0;
};

[[noreturn]] void failSevenZipEnd();

} // namespace detail
