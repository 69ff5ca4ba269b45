#pragma once

#include <QtGlobal>

// The CRC-32 of ZIP and zlib, continued from an earlier value (0 to start), as zlib's
// crc32_z computes it. On a processor with carry-less multiplication, long runs are folded
// 64 bytes at a time, several times zlib's rate: the check of a stored entry costs about
// as much as copying it would otherwise.
quint32 zipCrc32(quint32 crc, const char* data, qsizetype size);
