/*
 * Moves one position forward over a byte array, and the larger reads are built on the smaller
 * ones. Reads that would pass the end throw through failSevenZipEnd, so callers need no end checks
 * of their own.
 */
#include "app/service/archive/seven_zip_reader.h"

#include "platform/tarvo_error.h"

namespace detail {

void failSevenZipEnd()
{
    throw FormatError(QStringLiteral("Unexpected end of 7z data"));
}

uint8_t SevenZipReader::readByte()
{
    if (position_ >= data_.size()) {
        failSevenZipEnd();
    }
    return static_cast<uint8_t>(data_[position_++]);
}

QByteArray SevenZipReader::readBytes(qint64 count)
{
    if (count < 0 || count > remaining()) {
        failSevenZipEnd();
    }
    QByteArray bytes = data_.mid(position_, count);
    position_ += count;
    return bytes;
}

uint32_t SevenZipReader::readUInt32()
{
    if (remaining() < 4) {
        failSevenZipEnd();
    }
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= uint32_t(static_cast<uint8_t>(data_[position_ + i])) << (8 * i);
    }
    position_ += 4;
    return value;
}

// The leading one bits of the first byte tell how many bytes follow, lowest first; its remaining
// bits become the top of the value. For 81 02, one byte follows, giving 0x02, and the low bits of
// 81 add 1 << 8, so the result is 258. Eight following bytes can set the sign bit, so callers must
// expect negative numbers.
qint64 SevenZipReader::readNumber()
{
    const uint8_t first = readByte();
    uint8_t mask = 0x80;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
        if ((first & mask) == 0) {
            const uint64_t high = first & (mask - 1u);
            value |= high << (8 * i);
            return static_cast<qint64>(value);
        }
        value |= uint64_t(readByte()) << (8 * i);
        mask >>= 1;
    }
    return static_cast<qint64>(value);
}

void SevenZipReader::checkCount(qint64 count, qint64 minBytes) const
{
    const qint64 limit = minBytes > 0 ? remaining() / minBytes : remaining() * 8;
    if (count < 0 || count > limit || count > kMaxSevenZipItems) {
        failSevenZipEnd();
    }
}

std::vector<bool> SevenZipReader::readBoolVector(qint64 count)
{
    if (count < 0 || (count + 7) / 8 > remaining()) {
        failSevenZipEnd();
    }
    std::vector<bool> flags(static_cast<size_t>(count));
    uint8_t byte = 0;
    for (qint64 i = 0; i < count; ++i) {
        if (i % 8 == 0) {
            byte = readByte();
        }
        // Flags are packed from the highest bit down: byte A0 gives true, false, true, then five
        // times false.
        flags[i] = (byte & (0x80 >> (i % 8))) != 0;
    }
    return flags;
}

std::vector<bool> SevenZipReader::readBoolVector2(qint64 count)
{
    // A nonzero first byte means all flags are set and no bits follow.
    if (readByte() != 0) {
        if (count < 0) {
            failSevenZipEnd();
        }
        return std::vector<bool>(static_cast<size_t>(count), true);
    }
    return readBoolVector(count);
}

std::vector<std::optional<uint32_t>> SevenZipReader::readDigests(qint64 count)
{
    if (count < 0) {
        failSevenZipEnd();
    }
    std::vector<bool> defined;
    if (readByte() != 0) {
        // With all digests defined, four bytes each must follow, which bounds the count before the
        // vectors are allocated.
        checkCount(count, 4);
        defined.assign(static_cast<size_t>(count), true);
    } else {
        defined = readBoolVector(count);
    }
    std::vector<std::optional<uint32_t>> digests(defined.size());
    for (size_t i = 0; i < defined.size(); ++i) {
        if (defined[i]) {
            digests[i] = readUInt32();
        }
    }
    return digests;
}

} // namespace detail
