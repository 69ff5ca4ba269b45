/*
 * Rejects split archives in a first pass, then walks the files in order with running size sums and
 * throws at the first rule broken.
 */
#include "app/service/archive/rar_resource_check.h"

#include "app/service/archive/rar_archive_exception.h"

namespace detail {

void checkRarResources(const RarTableOfContents& toc, qint64 archiveLength)
{
    bool split = toc.multiVolume;
    for (const RarFileHeader& file : toc.files) {
        split = split || file.splitBefore || file.splitAfter;
    }
    if (split) {
        throw RarArchiveException(RarError::multiVolume, QStringLiteral("Multi-volume RAR"));
    }
    // solidTotal adds up the members of all solid runs, while the run sums restart at each
    // non-solid file. Unpacked sizes of 10, 20 solid, 5 and 30 solid MiB give runs of 30 and 35
    // but a total of 65, which exceeds the 64 MiB limit.
    qint64 solidTotal = 0;
    qint64 runPacked = 0;
    qint64 runUnpacked = 0;
    for (qsizetype i = 0; i < toc.files.size(); ++i) {
        const RarFileHeader& file = toc.files[i];
        // The first file of a run is not marked solid itself, so the next one has to be looked at.
        const bool nextSolid = i + 1 < toc.files.size() && toc.files[i + 1].solid;
        if (file.solid || nextSolid) {
            solidTotal += file.unpackedSize;
        }
        if (file.unpackVersion == 29 && file.solid && file.method != 0) {
            throw RarArchiveException(RarError::solidUnsupported, QStringLiteral("Solid RAR4"));
        }
        if (file.dataOffset + file.packedSize > archiveLength) {
            throw RarArchiveException(RarError::invalidArchive, QStringLiteral("Truncated RAR"));
        }
        if (file.solid) {
            runPacked += file.packedSize;
            runUnpacked += file.unpackedSize;
        } else {
            runPacked = file.packedSize;
            runUnpacked = file.unpackedSize;
        }
        if (solidTotal > rarSolidLimit || file.unpackedSize > rarEntryLimit || file.packedSize > rarEntryLimit ||
            (file.method != 0 && file.dictionarySize > rarDictionaryLimit) ||
            (file.solid && (runPacked > rarSolidLimit || runUnpacked > rarSolidLimit))) {
            throw RarArchiveException(RarError::resourceLimit, QStringLiteral("RAR resource limit"));
        }
    }
}

} // namespace detail
