#pragma once

#include "app/service/archive/seven_zip_aes_decoder.h"
#include "app/service/archive/seven_zip_byte_source.h"
#include "app/service/archive/seven_zip_chunk_sink.h"
#include "app/service/archive/seven_zip_database.h"
#include "platform/random_access_file.h"

#include <memory>

namespace detail {

// What decoding a folder needs of its open extractor.
struct SevenZipDecodeContext {
    const RandomAccessFile& archive;
    SevenZipAesKeyCache& keys;
};

// A reader over the folder's one pack stream inside the archive file.
std::unique_ptr<SevenZipByteSource> packedStream(const SevenZipDecodeContext& context,
                                                 const SevenZipDatabase& database, const SevenZipFolder& folder);

// Runs one coder from input into sink, exactly outSize bytes.
void decodeCoderToSink(const SevenZipCoder& coder, SevenZipByteSource& input, qint64 outSize,
                       SevenZipChunkSink& sink, SevenZipAesKeyCache& keys);

// Decodes one folder and delivers its output, verified, to sink (none: checks only).
// A decoding failure in a folder with an AES coder becomes a wrong-password error.
void decodeFolderToSink(const SevenZipDecodeContext& context, const SevenZipDatabase& database,
                        qint64 folderIndex, SevenZipChunkSink* sink);

} // namespace detail
