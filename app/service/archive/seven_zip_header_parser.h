#pragma once

#include "app/service/archive/seven_zip_database.h"
#include "app/service/archive/seven_zip_folder_decoder.h"
#include "app/service/archive/seven_zip_reader.h"

namespace detail {

// The next header and a decoded header are held in memory; larger ones are refused.
inline constexpr qint64 kMaxSevenZipHeaderSize = qint64(64) << 20;

// The signature header, one level of encoded header, and the database of the archive.
// headerEncrypted is set when the header was stored in a folder with an AES coder.
SevenZipDatabase parseSevenZipArchive(const SevenZipDecodeContext& context, bool& headerEncrypted);

// The properties of a plain header (after its kHeader byte), into database.
void readSevenZipHeader(SevenZipReader& reader, SevenZipDatabase& database);
void readSevenZipStreamsInfo(SevenZipReader& reader, SevenZipDatabase& database);

} // namespace detail
