/*
 * Works out how the folders, packed streams and files of a 7z archive belong together. Once
 * packSizes, folders and files are filled, finish() derives the pack offsets and gives each file
 * with a stream its substream; buildSubStreams() has to run before it where substream counts are
 * known. The folder methods read the links between coders to find the final output and the
 * decoding order. Contradictory links or counts end in a FormatError.
 */
#include "app/service/archive/seven_zip_database.h"

#include "platform/tarvo_error.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace detail {

QString SevenZipCoder::idText() const
{
    QStringList parts;
    for (const char byte : id) {
        // The cast keeps a byte such as f1 from being formatted as a negative number where char is
        // signed.
        parts.append(QStringLiteral("%1").arg(static_cast<uint8_t>(byte), 2, 16, QLatin1Char('0')));
    }
    return parts.join(QLatin1Char(' '));
}

qint64 SevenZipFolder::unpackSize() const
{
    if (unpackSizes.empty()) {
        return 0;
    }
    std::optional<size_t> output;
    for (size_t i = 0; i < unpackSizes.size(); ++i) {
        // An out stream named by a bind pair feeds another coder, so the one left over is the
        // folder's output. With sizes {1000, 900} and a pair whose outIndex is 1, the result is
        // 1000.
        const bool bound = std::any_of(bindPairs.begin(), bindPairs.end(),
                                       [i](const SevenZipBindPair& pair) { return pair.outIndex == qint64(i); });
        if (!bound) {
            if (output) {
                throw FormatError(QStringLiteral("Invalid 7z folder outputs"));
            }
            output = i;
        }
    }
    if (!output) {
        throw FormatError(QStringLiteral("Invalid 7z folder outputs"));
    }
    return unpackSizes[*output];
}

bool SevenZipFolder::isEncrypted() const
{
    return std::any_of(coders.begin(), coders.end(), [](const SevenZipCoder& coder) { return coder.isAes(); });
}

std::vector<int> SevenZipFolder::decoderChain() const
{
    const bool simple = std::all_of(coders.begin(), coders.end(), [](const SevenZipCoder& coder) {
        return coder.numInStreams == 1 && coder.numOutStreams == 1;
    });
    if (packedStreams.size() != 1 || !simple || coders.size() != bindPairs.size() + 1) {
        throw FormatError(QStringLiteral("Unsupported 7z coder chain"));
    }
    // With one in and one out stream per coder, stream indexes equal coder indexes. The walk
    // starts at the coder fed by the pack stream and follows each out stream to the coder that
    // reads it: packedStreams {1} and the pair inIndex 0, outIndex 1 give the chain 1, 0.
    std::vector<int> chain;
    qint64 index = packedStreams[0];
    while (true) {
        // Meeting a coder twice means the pairs form a loop, and the walk would never end.
        if (index < 0 || index >= qint64(coders.size())
            || std::find(chain.begin(), chain.end(), int(index)) != chain.end()) {
            throw FormatError(QStringLiteral("Invalid 7z coder chain"));
        }
        chain.push_back(int(index));
        const SevenZipBindPair* next = nullptr;
        for (const SevenZipBindPair& pair : bindPairs) {
            if (pair.outIndex == index) {
                if (next) {
                    throw FormatError(QStringLiteral("Invalid 7z coder bindings"));
                }
                next = &pair;
            }
        }
        if (!next) {
            // The walk can end early while the coders it missed are bound among themselves.
            if (chain.size() != coders.size()) {
                throw FormatError(QStringLiteral("Disconnected 7z coder chain"));
            }
            return chain;
        }
        index = next->inIndex;
    }
}

qint64 SevenZipDatabase::totalFileBytes() const
{
    qint64 total = 0;
    for (const SevenZipFileItem& file : files) {
        if (file.hasStream && !file.isDirectory && file.subStreamIndex && *file.subStreamIndex >= 0
            && *file.subStreamIndex < qint64(subStreams.size())) {
            // The sum stops at the largest qint64 instead of overflowing: total is first lowered
            // to leave room for the size, then the size is added. Negative sizes count as 0.
            total = std::min(std::numeric_limits<qint64>::max() - std::max<qint64>(0, subStreams[*file.subStreamIndex].size), total)
                    + std::max<qint64>(0, subStreams[*file.subStreamIndex].size);
        }
    }
    return total;
}

void SevenZipDatabase::buildSubStreams(const std::vector<qint64>& counts,
                                       const std::vector<std::vector<qint64>>& sizes, bool sizesGiven)
{
    subStreams.clear();
    for (size_t folderIndex = 0; folderIndex < folders.size() && folderIndex < counts.size(); ++folderIndex) {
        const SevenZipFolder& folder = folders[folderIndex];
        const qint64 count = counts[folderIndex];
        if (count == 0) {
            continue;
        }
        std::optional<uint32_t> folderCrc;
        // The folder CRC covers the whole output, so it fits a substream only when there is just
        // one.
        if (count == 1 && folder.hasCrc) {
            folderCrc = folder.crc;
        }
        if (sizesGiven) {
            for (const qint64 size : sizes[folderIndex]) {
                subStreams.push_back({qint64(folderIndex), size, folderCrc});
            }
        } else {
            // Without a size list, only a lone substream has a known size: the whole folder
            // output.
            if (count != 1) {
                throw FormatError(QStringLiteral("Missing 7z substream sizes"));
            }
            subStreams.push_back({qint64(folderIndex), folder.unpackSize(), folderCrc});
        }
    }
}

void SevenZipDatabase::finish()
{
    packStreamOffsets.clear();
    qint64 offset = 0;
    for (const qint64 size : packSizes) {
        // Each offset is the sum of the sizes before it: sizes 100, 50, 70 give 0, 100, 150.
        packStreamOffsets.push_back(offset);
        if (size < 0 || __builtin_add_overflow(offset, size, &offset)) {
            // Never a real archive; the range check of the pack stream reports it.
            offset = std::numeric_limits<qint64>::max();
        }
    }
    qint64 packIndex = 0;
    for (SevenZipFolder& folder : folders) {
        folder.firstPackStreamIndex = packIndex;
        packIndex += qint64(folder.packedStreams.size());
    }
    if (subStreams.empty() && !folders.empty()) {
        buildSubStreams(std::vector<qint64>(folders.size(), 1), {}, false);
    }
    size_t next = 0;
    for (SevenZipFileItem& file : files) {
        if (!file.hasStream) {
            continue;
        }
        // Substreams are dealt out in file order, so hasStream must be final by now. Running out
        // of them is an error; leftovers are accepted.
        if (next >= subStreams.size()) {
            throw FormatError(QStringLiteral("Invalid 7z file stream mapping"));
        }
        file.subStreamIndex = qint64(next);
        file.folderIndex = subStreams[next].folderIndex;
        ++next;
    }
}

} // namespace detail
