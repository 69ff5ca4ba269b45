#pragma once

#include "app/service/archive/rar_table_of_contents.h"

namespace detail {

constexpr qint64 rarEntryLimit = 64LL * 1024 * 1024;
constexpr qint64 rarSolidLimit = 64LL * 1024 * 1024;
constexpr qint64 rarDictionaryLimit = 32LL * 1024 * 1024;

// Refuses what the worker does not decode, first rule met header by header: multi-volume
// sets, solid RAR 4 compressed data, truncated data, and sizes beyond the decoding limits.
void checkRarResources(const RarTableOfContents& toc, qint64 archiveLength);

} // namespace detail
