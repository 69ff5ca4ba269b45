/*
 * Decodes one 7z folder by running its coders in a line, from the packed bytes in the archive to
 * the caller's sink. decodeFolderToSink() first checks the index, chain, codecs, packed range and
 * claimed size, so that these fail before any output is produced. runChain() then makes each
 * coder's output the source of the next one, either streamed in memory or through a temporary
 * file. The last coder writes to a SevenZipVerifiedSink, which is finished once the whole chain
 * has run.
 */
#include "app/service/archive/seven_zip_folder_decoder.h"

#include "app/service/archive/fast_lzma_decoder.h"
#include "app/service/archive/seven_zip_method_error.h"
#include "app/service/archive/seven_zip_password_exception.h"
#include "app/service/archive/seven_zip_verified_sink.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"

#include <QFile>

#include <optional>

namespace detail {

namespace {

// A folder without CRC may give at most this much plus this many bytes per packed byte;
// LZMA reaches such ratios only on runs of one byte.
constexpr qint64 kUncheckedFloor = qint64(16) << 20;
constexpr qint64 kUncheckedRatio = 2048;

[[noreturn]] void failUnsupportedCodec(const SevenZipCoder& coder)
{
    throw SevenZipMethodError(QStringLiteral("Unsupported 7z codec: ") + coder.idText(),
                              SevenZipMethodError::methodName(coder.id, coder.idText()));
}

// The coder index serves as out-stream index, which holds because decoderChain() accepts only
// coders with one out stream. The size list may still be shorter than the coder list.
qint64 coderOutputSize(const SevenZipFolder& folder, int coderIndex)
{
    if (coderIndex >= int(folder.unpackSizes.size())) {
        throw FormatError(QStringLiteral("Invalid 7z folder outputs"));
    }
    return folder.unpackSizes[coderIndex];
}

void copyToSink(SevenZipByteSource& input, qint64 outSize, SevenZipChunkSink& sink)
{
    // A shortage is refused before the first byte reaches the sink. Input beyond outSize is left
    // unread.
    if (input.remaining() < outSize) {
        throw FormatError(QStringLiteral("Invalid 7z copy stream"));
    }
    SevenZipLimitSource limited(input, outSize);
    while (limited.nextBlock()) {
        sink.add(limited.cursor, limited.end - limited.cursor);
        limited.cursor = limited.end;
    }
}

// Decoded data between coders: a private folder, removed on every path out.
class IntermediateFiles {
public:
    // The directory is made on first use, so chains that need no file create none. A coder occurs
    // once in a chain, so its index is a unique file name.
    QString pathFor(int coderIndex)
    {
        if (!directory_) {
            directory_.emplace(TempDirectory::create(QStringLiteral("tarvo_7z_decode_")));
            QFile::setPermissions(directory_->path(),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        return directory_->filePath(QString::number(coderIndex));
    }

private:
    std::optional<TempDirectory> directory_;
};

void runChain(const SevenZipDecodeContext& context, const SevenZipDatabase& database, const SevenZipFolder& folder,
              const std::vector<int>& chain, SevenZipVerifiedSink& verified)
{
    // Sources are kept until the end: each one reads from the one before.
    std::vector<std::unique_ptr<SevenZipByteSource>> sources;
    sources.push_back(packedStream(context, database, folder));
    IntermediateFiles intermediates;
    for (size_t step = 0; step < chain.size(); ++step) {
        const int coderIndex = chain[step];
        const SevenZipCoder& coder = folder.coders[coderIndex];
        const qint64 outSize = coderOutputSize(folder, coderIndex);
        // The reference outlives later push_back calls, because the vector moves only the pointers
        // and not the sources themselves.
        SevenZipByteSource& input = *sources.back();
        // The last coder needs no source after it and writes straight to the verified sink. A
        // chain of one coder therefore uses no intermediate at all.
        if (step + 1 == chain.size()) {
            decodeCoderToSink(coder, input, outSize, verified, context.keys);
            break;
        }
        // Decrypted and copied data stream on in memory, so plaintext never lands on disk.
        if (coder.isAes()) {
            sources.push_back(std::make_unique<SevenZipAesSource>(coder.properties, input, outSize, context.keys));
            continue;
        }
        if (coder.isCopy()) {
            // SevenZipLimitSource would simply end early on a short input, so the size is checked
            // here.
            if (input.remaining() < outSize) {
                throw FormatError(QStringLiteral("Invalid 7z copy stream"));
            }
            sources.push_back(std::make_unique<SevenZipLimitSource>(input, outSize));
            continue;
        }
        // The LZMA decoders push their output into a sink, while the next coder pulls from a
        // source. A file joins the two: it is written in full, then read back.
        const QString path = intermediates.pathFor(coderIndex);
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                throw FileSystemError(QStringLiteral("Cannot open file"), path, file.errorString());
            }
            SevenZipFileSink fileSink(file);
            decodeCoderToSink(coder, input, outSize, fileSink, context.keys);
            // Written data may still sit in the buffer, so a full disk can show up only here. The
            // flush and close must come before SevenZipFileSource opens the path, as that takes
            // the file's length as its limit.
            if (!file.flush()) {
                throw FileSystemError(QStringLiteral("Cannot close file"), path, file.errorString());
            }
            file.close();
        }
        sources.push_back(std::make_unique<SevenZipFileSource>(path));
    }
    verified.finish();
}

} // namespace

std::unique_ptr<SevenZipByteSource> packedStream(const SevenZipDecodeContext& context,
                                                 const SevenZipDatabase& database, const SevenZipFolder& folder)
{
    if (folder.packedStreams.size() != 1) {
        throw FormatError(QStringLiteral("Unsupported 7z coder chain"));
    }
    const qint64 index = folder.firstPackStreamIndex;
    // finish() of the database has to have run, since it fills packStreamOffsets and
    // firstPackStreamIndex.
    if (index < 0 || index >= qint64(database.packSizes.size()) || index >= qint64(database.packStreamOffsets.size())) {
        throw FormatError(QStringLiteral("Invalid 7z pack stream index"));
    }
    const qint64 length = database.packSizes[index];
    // Every sum is checked before it is formed: pack positions come from the archive.
    qint64 base = 0;
    qint64 start = 0;
    qint64 endOffset = 0;
    // Pack positions count from byte 32 of the archive. With packPos 0, stream offset 100 and
    // length 50 the range is 132 to 182, and the archive must have at least 182 bytes. The order
    // matters: each sum is used only after the test before it has passed. A start below 32 comes
    // from a negative packPos.
    if (__builtin_add_overflow(qint64(32), database.packPos, &base)
        || __builtin_add_overflow(base, database.packStreamOffsets[index], &start) || start < 32 || length < 0 || __builtin_add_overflow(start, length, &endOffset)
        || endOffset > context.archive.length()) {
        throw FormatError(QStringLiteral("Invalid 7z packed data range"));
    }
    // The source keeps a reference to the archive, which must outlive it.
    return std::make_unique<SevenZipFileRangeSource>(context.archive, start, length);
}

void decodeCoderToSink(const SevenZipCoder& coder, SevenZipByteSource& input, qint64 outSize,
                       SevenZipChunkSink& sink, SevenZipAesKeyCache& keys)
{
    if (coder.isCopy()) {
        copyToSink(input, outSize, sink);
    } else if (coder.isLzma()) {
        decodeLzmaToSink(coder.properties, input, outSize, sink);
    } else if (coder.isLzma2()) {
        decodeLzma2ToSink(coder.properties, input, outSize, sink);
    } else if (coder.isAes()) {
        decodeAesToSink(coder.properties, input, outSize, sink, keys);
    } else {
        failUnsupportedCodec(coder);
    }
}

void decodeFolderToSink(const SevenZipDecodeContext& context, const SevenZipDatabase& database,
                        qint64 folderIndex, SevenZipChunkSink* sink)
{
    if (folderIndex < 0 || folderIndex >= qint64(database.folders.size())) {
        throw RangeError(QStringLiteral("Invalid 7z folder index"));
    }
    const SevenZipFolder& folder = database.folders[folderIndex];
    const std::vector<int> chain = folder.decoderChain();
    // All coders are checked before any of them runs, so an unknown codec late in the chain costs
    // no decoding and leaves no partial output.
    for (const int coderIndex : chain) {
        const SevenZipCoder& coder = folder.coders[coderIndex];
        if (!coder.isCopy() && !coder.isLzma() && !coder.isLzma2() && !coder.isAes()) {
            failUnsupportedCodec(coder);
        }
    }
    // Called only for its checks; the reader is dropped. A bad range fails here, outside the try
    // below, and so keeps its own error even in an encrypted folder. It also proves
    // firstPackStreamIndex valid for the packSizes lookup further down.
    packedStream(context, database, folder);

    std::vector<SevenZipSubStream> subStreams;
    for (const SevenZipSubStream& subStream : database.subStreams) {
        if (subStream.folderIndex == folderIndex) {
            subStreams.push_back(subStream);
        }
    }
    const bool encrypted = folder.isEncrypted();
    // The test for empty is needed because all_of is true for an empty list, which would count as
    // checked.
    const bool checked = folder.hasCrc || (!subStreams.empty() && std::all_of(subStreams.begin(), subStreams.end(),
                                                                            [](const auto& s) { return s.crc.has_value(); }));
    // Decrypting with a wrong key can give noise of the right length, which only a CRC can tell
    // from the real data.
    if (encrypted && !checked) {
        throw UnsupportedError(QStringLiteral("Cannot verify encrypted 7z data without CRC"));
    }
    // Nothing would catch a folder that claims far more than its packed bytes could honestly
    // hold, so without a CRC its size is bounded by them.
    const qint64 packed = database.packSizes[size_t(folder.firstPackStreamIndex)];
    const qint64 unpacked = folder.unpackSize();
    // Subtracting and dividing avoids the overflow that multiplying packed by the ratio could
    // cause. For 100 packed bytes the floor is 16777216, and the first size refused is 16984064,
    // where the quotient reaches 101.
    if (!checked && unpacked > kUncheckedFloor && (unpacked - kUncheckedFloor) / kUncheckedRatio > packed) {
        throw UnsupportedError(QStringLiteral("7z folder without CRC expands beyond its packed size"));
    }

    try {
        SevenZipVerifiedSink verified(folder, std::move(subStreams), sink);
        runChain(context, database, folder, chain, verified);
    } catch (const FormatError&) {
        // A wrong key feeds noise to the next decoder or the CRC check, and it surfaces as a
        // format or range error. Without an AES coder the error passes on unchanged.
        if (encrypted) {
            throw SevenZipPasswordException(false);
        }
        throw;
    } catch (const RangeError&) {
        if (encrypted) {
            throw SevenZipPasswordException(false);
        }
        throw;
    }
}

} // namespace detail
