// Any bytes as a ZIP file: read its directory (as it is, and as an EPUB mends it), then
// extract every small entry.
#include "fuzz/fuzz_support.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_zip_directory_repair.h"
#include "reader_core/src/zip/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = fuzz::writeInput(data, size, QStringLiteral("input.zip"));
    for (const bool repaired : {false, true}) {
        try {
            const ZipArchive archive = repaired ? ZipArchive::open(path, repairEpubZipDirectory) : ZipArchive::open(path);
            for (const ZipEntry& entry : archive.entries()) {
                try {
                    archive.extract(entry);
                } catch (const TarvoError&) {
                }
            }
        } catch (const TarvoError&) {
        }
    }
    return 0;
}
