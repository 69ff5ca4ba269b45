#pragma once

#include <QtGlobal>

#include <zlib.h>

#include <algorithm>
#include <cstdint>

namespace detail {

// The CRC-32 of ZIP and zlib, continued from an earlier value (0 to start).
inline uint32_t sevenZipCrc32(uint32_t crc, const uint8_t* data, qint64 size)
{
    while (size > 0) {
        const auto piece = static_cast<uInt>(std::min<qint64>(size, 1 << 30));
        crc = static_cast<uint32_t>(::crc32(crc, data, piece));
        data += piece;
        size -= piece;
    }
    return crc;
}

} // namespace detail
