// Any bytes as a 7z file: open it, then decode every small folder without output.
#include "app/service/archive/seven_zip_folder_decoder.h"
#include "app/service/archive/seven_zip_header_parser.h"
#include "platform/tarvo_error.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

namespace {

// Big declared sizes and slow key derivations only cost time, not coverage.
bool worthDecoding(const detail::SevenZipFolder& folder)
{
    // A size the folder cannot give is no reason to skip it: the throw leads to true, so the
    // decoder meets the malformed folder itself. A size of exactly 1048576 still passes.
    try {
        if (folder.unpackSize() > (1 << 20)) {
            return false;
        }
    } catch (const TarvoError&) {
        return true;
    }
    for (const auto& coder : folder.coders) {
        // Only the low six bits count: a first byte of 0x46 gives 6 and is decoded, 0x47 gives 7
        // and is skipped, 0x7F gives 63 and is decoded. Empty properties pass too.
        if (coder.isAes() && !coder.properties.isEmpty() && (uint8_t(coder.properties[0]) & 63) > 6
            && (uint8_t(coder.properties[0]) & 63) != 63) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("input.7z"));
    {
        // The inner block destroys the QFile, and so flushes and closes it, before the archive
        // opens the same path. Truncate drops the rest of a longer earlier input.
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    try {
        RandomAccessFile archive = RandomAccessFile::open(path);
        detail::SevenZipAesKeyCache keys(QStringLiteral("secret"));
        detail::SevenZipDecodeContext context{archive, keys};
        bool headerEncrypted = false;
        const detail::SevenZipDatabase database = detail::parseSevenZipArchive(context, headerEncrypted);
        for (size_t i = 0; i < database.folders.size() && i < 16; ++i) {
            if (!worthDecoding(database.folders[i])) {
                continue;
            }
            // Caught per folder, so one that fails does not keep the later ones from being
            // decoded.
            try {
                detail::decodeFolderToSink(context, database, qint64(i), nullptr);
            } catch (const TarvoError&) {
            }
        }
    } catch (const TarvoError&) {
    }
    return 0;
}
