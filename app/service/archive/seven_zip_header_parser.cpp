/*
 * Reads the signature header of a 7z file, follows it to the next header and turns that into a
 * SevenZipDatabase. parseSevenZipArchive checks both CRCs, decodes the header first if it is
 * stored packed, and hands the bytes to readSevenZipHeader, which sends each property to its own
 * reader. All of these share one SevenZipReader, so each must consume exactly its own bytes or the
 * next one starts in the wrong place. Later sections build on earlier ones: substreams need the
 * folders, and empty-file flags need the empty-stream flags. Malformed input ends in an exception,
 * not a partial result.
 */
#include "app/service/archive/seven_zip_header_parser.h"

#include "app/service/archive/seven_zip_crc.h"
#include "platform/tarvo_error.h"

#include <QtEndian>

#include <algorithm>

namespace detail {

namespace {

// Tag bytes as they stand in the header. Their meaning depends on the section: kSize lists pack
// sizes in readPackInfo but substream sizes in readSubStreamsInfo, and kCrc occurs in three
// sections.
enum Property : uint8_t {
    kEnd = 0,
    kHeader = 1,
    kArchiveProperties = 2,
    kAdditionalStreamsInfo = 3,
    kMainStreamsInfo = 4,
    kFilesInfo = 5,
    kPackInfo = 6,
    kUnpackInfo = 7,
    kSubStreamsInfo = 8,
    kSize = 9,
    kCrc = 10,
    kFolder = 11,
    kCodersUnpackSize = 12,
    kNumUnpackStream = 13,
    kEmptyStream = 14,
    kEmptyFile = 15,
    kName = 17,
    kEncodedHeader = 23,
};

[[noreturn]] void fail(const char* text)
{
    throw FormatError(QString::fromLatin1(text));
}

[[noreturn]] void failProperty(const char* text, uint8_t type)
{
    throw FormatError(QString::fromLatin1(text) + QString::number(type));
}

[[noreturn]] void failSubStreamSize()
{
    fail("Invalid 7z substream size");
}

// The count precedes the sizes, so the two are only compared at kEnd. A section without kSize
// therefore passes only if the sizes already held match the count, which for a fresh database
// means a count of 0. A negative count can never match.
void readPackInfo(SevenZipReader& reader, SevenZipDatabase& database)
{
    database.packPos = reader.readNumber();
    const qint64 count = reader.readNumber();
    while (true) {
        const uint8_t type = reader.readByte();
        if (type == kSize) {
            // Each size takes at least one byte, so a huge count is refused here before reserve
            // can allocate for it.
            reader.checkCount(count, 1);
            database.packSizes.clear();
            database.packSizes.reserve(size_t(count));
            for (qint64 i = 0; i < count; ++i) {
                database.packSizes.push_back(reader.readNumber());
            }
        } else if (type == kCrc) {
            // Pack stream CRCs are read past: the folder and substream CRCs cover the data.
            reader.readDigests(count);
        } else if (type == kEnd) {
            if (qint64(database.packSizes.size()) != count) {
                fail("Invalid 7z pack sizes");
            }
            return;
        } else {
            failProperty("Unsupported 7z pack property: ", type);
        }
    }
}

// Zero is accepted; the bound applies to each count separately, not to the sum over a folder.
qint64 readStreamCount(SevenZipReader& reader)
{
    const qint64 count = reader.readNumber();
    // Far beyond any real coder; keeps the sums below from overflowing.
    if (count < 0 || count > 64) {
        fail("Unsupported 7z coder chain");
    }
    return count;
}

// Reads one folder: its coders, then the pairs that join coder inputs to outputs, then the inputs
// fed straight from pack streams. Stream indexes run across all coders of the folder. Indexes in
// the pairs are stored as read, with no range check here.
SevenZipFolder readFolder(SevenZipReader& reader)
{
    SevenZipFolder folder;
    const qint64 coderCount = reader.readNumber();
    reader.checkCount(coderCount, 1);
    qint64 inTotal = 0;
    for (qint64 i = 0; i < coderCount; ++i) {
        const uint8_t flags = reader.readByte();
        if (flags & 0x80) {
            fail("Alternative 7z coders are not supported");
        }
        SevenZipCoder coder;
        // The low four bits of flags give the id length, 0x10 announces stream counts and 0x20
        // announces properties. For example, 0x23 means a three-byte id, the default stream counts
        // of SevenZipCoder, and a length-prefixed property block.
        coder.id = reader.readBytes(flags & 0x0F);
        if (flags & 0x10) {
            coder.numInStreams = readStreamCount(reader);
            coder.numOutStreams = readStreamCount(reader);
        }
        if (flags & 0x20) {
            coder.properties = reader.readBytes(reader.readNumber());
        }
        inTotal += coder.numInStreams;
        folder.numOutStreamsTotal += coder.numOutStreams;
        folder.coders.push_back(std::move(coder));
    }
    // All outputs but one are bound to an input; the one left over is the folder's result. The max
    // keeps a folder without outputs from giving -1, which checkCount would refuse.
    const qint64 bindPairCount = std::max<qint64>(0, folder.numOutStreamsTotal - 1);
    reader.checkCount(bindPairCount, 2);
    for (qint64 i = 0; i < bindPairCount; ++i) {
        SevenZipBindPair pair;
        pair.inIndex = reader.readNumber();
        pair.outIndex = reader.readNumber();
        folder.bindPairs.push_back(pair);
    }
    const qint64 packedCount = inTotal - bindPairCount;
    // A single packed stream has no index in the header, so it is worked out as the first input
    // that no pair names. With two one-in, one-out coders and a pair whose inIndex is 0, inTotal
    // is 2, packedCount is 1 and the packed stream is input 1.
    if (packedCount == 1) {
        for (qint64 in = 0; in < inTotal; ++in) {
            const bool bound = std::any_of(folder.bindPairs.begin(), folder.bindPairs.end(),
                                           [in](const SevenZipBindPair& pair) { return pair.inIndex == in; });
            if (!bound) {
                folder.packedStreams.push_back(in);
                break;
            }
        }
    } else if (packedCount > 1) {
        reader.checkCount(packedCount, 1);
        for (qint64 i = 0; i < packedCount; ++i) {
            folder.packedStreams.push_back(reader.readNumber());
        }
    }
    return folder;
}

// All folders come first, then the unpack sizes of all folders in the same order, one per output
// stream. The sizes can't be read inside readFolder for that reason.
void readUnpackInfo(SevenZipReader& reader, SevenZipDatabase& database)
{
    if (reader.readByte() != kFolder) {
        fail("Missing 7z folder info");
    }
    const qint64 count = reader.readNumber();
    if (reader.readByte() != 0) {
        fail("External 7z folder info is not supported");
    }
    reader.checkCount(count, 1);
    database.folders.clear();
    database.folders.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i) {
        database.folders.push_back(readFolder(reader));
    }
    if (reader.readByte() != kCodersUnpackSize) {
        fail("Missing 7z unpack sizes");
    }
    for (SevenZipFolder& folder : database.folders) {
        // numOutStreamsTotal is a sum of counts from the header, so it is checked again against
        // the bytes left.
        reader.checkCount(folder.numOutStreamsTotal, 1);
        for (qint64 i = 0; i < folder.numOutStreamsTotal; ++i) {
            folder.unpackSizes.push_back(reader.readNumber());
        }
    }
    while (true) {
        const uint8_t type = reader.readByte();
        if (type == kEnd) {
            return;
        }
        if (type != kCrc) {
            failProperty("Unsupported 7z unpack property: ", type);
        }
        const auto digests = reader.readDigests(qint64(database.folders.size()));
        for (size_t i = 0; i < digests.size(); ++i) {
            // A folder without a defined digest keeps its hasCrc flag; readSubStreamsInfo later
            // uses that flag to decide which digests it must expect.
            if (digests[i]) {
                database.folders[i].hasCrc = true;
                database.folders[i].crc = *digests[i];
            }
        }
    }
}

// Splits each folder's output into substreams. The folders must be read before this, since the
// counts, the derived last sizes and the choice of digests all depend on them. Within the section
// the counts must also precede sizes and digests, because both are read using the counts held at
// that moment.
void readSubStreamsInfo(SevenZipReader& reader, SevenZipDatabase& database)
{
    const size_t folderCount = database.folders.size();
    // Without kNumUnpackStream each folder holds exactly one substream.
    std::vector<qint64> counts(folderCount, 1);
    std::vector<std::vector<qint64>> sizes(folderCount);
    bool sizesGiven = false;
    std::vector<std::optional<uint32_t>> digests;
    while (true) {
        const uint8_t type = reader.readByte();
        if (type == kNumUnpackStream) {
            qint64 total = 0;
            for (qint64& count : counts) {
                count = reader.readNumber();
                // More than one substream needs its sizes in the bytes that follow, so the
                // extra ones of all folders together are bounded by those bytes.
                if (count < 0 || count > reader.remaining() + 1 || __builtin_add_overflow(total, count, &total)
                    || total > kMaxSevenZipItems) {
                    failSevenZipEnd();
                }
            }
        } else if (type == kSize) {
            for (size_t i = 0; i < folderCount; ++i) {
                sizes[i].clear();
                // A folder with no substreams has no sizes in the header. Without this skip,
                // counts[i] - 1 would be -1 and checkCount would throw.
                if (counts[i] == 0) {
                    continue;
                }
                reader.checkCount(counts[i] - 1, 1);
                qint64 sum = 0;
                for (qint64 k = 1; k < counts[i]; ++k) {
                    const qint64 size = reader.readNumber();
                    if (size < 0 || __builtin_add_overflow(sum, size, &sum)) {
                        failSubStreamSize();
                    }
                    sizes[i].push_back(size);
                }
                // Only the first counts[i] - 1 sizes are stored; the last is what remains of the
                // folder. With an unpack size of 100, three substreams and stored sizes 30 and 50,
                // the last is 20. Stored sizes of 70 and 50 would give -20 and are refused.
                const qint64 last = database.folders[i].unpackSize() - sum;
                if (last < 0) {
                    failSubStreamSize();
                }
                sizes[i].push_back(last);
            }
            sizesGiven = true;
        } else if (type == kCrc) {
            qint64 needed = 0;
            for (size_t i = 0; i < folderCount; ++i) {
                // A folder with one substream and its own CRC has no digest here, as the folder
                // CRC already covers the same data. With one such folder and another of three
                // substreams, needed is 3.
                if (counts[i] != 1 || !database.folders[i].hasCrc) {
                    needed += counts[i];
                }
            }
            const auto read = reader.readDigests(needed);
            digests.insert(digests.end(), read.begin(), read.end());
        } else if (type == kEnd) {
            // Substreams are built only at kEnd, once counts and sizes are final, and the digests
            // are then handed out over the built list.
            database.buildSubStreams(counts, sizes, sizesGiven);
            if (!digests.empty()) {
                size_t next = 0;
                for (SevenZipSubStream& subStream : database.subStreams) {
                    const size_t folder = size_t(subStream.folderIndex);
                    // Must be the same test as the one used to compute needed; otherwise every
                    // following digest would go to the wrong substream.
                    if (counts[folder] == 1 && database.folders[folder].hasCrc) {
                        continue;
                    }
                    if (next >= digests.size()) {
                        failSevenZipEnd();
                    }
                    subStream.crc = digests[next++];
                }
            }
            return;
        } else {
            failProperty("Unsupported 7z substream property: ", type);
        }
    }
}

// Names are UTF-16 little-endian, each ended by a zero unit, in the order of database.files. If
// the block ends early, the name being read stops there and the files after it keep the name they
// had.
void readNames(SevenZipReader& block, SevenZipDatabase& database)
{
    if (block.readByte() != 0) {
        fail("External 7z names are not supported");
    }
    for (SevenZipFileItem& file : database.files) {
        if (block.atEnd()) {
            break;
        }
        QString name;
        while (true) {
            // A single byte left is half a unit, so it is an error, while an empty block just ends
            // the name. This has to be tested before the two reads below.
            if (block.remaining() == 1) {
                failSevenZipEnd();
            }
            if (block.atEnd()) {
                break;
            }
            const uint8_t low = block.readByte();
            const uint8_t high = block.readByte();
            const char16_t unit = char16_t(low | (high << 8));
            if (unit == 0) {
                break;
            }
            name.append(QChar(unit));
        }
        file.name = name;
    }
}

void readFilesInfo(SevenZipReader& reader, SevenZipDatabase& database)
{
    const qint64 count = reader.readNumber();
    // Every entry needs at least the two-byte end of its name in the bytes that follow, and
    // costs far more in memory than that: both bounds hold before anything is allocated.
    reader.checkCount(count, 2);
    database.files.assign(size_t(count), SevenZipFileItem());
    while (true) {
        const uint8_t type = reader.readByte();
        if (type == kEnd) {
            return;
        }
        // Every property but kEnd carries its size. Reading it into a block of its own lets
        // unknown types be skipped and keeps a malformed property from running into the next one.
        SevenZipReader block(reader.readBytes(reader.readNumber()));
        if (type == kEmptyStream) {
            const std::vector<bool> empty = block.readBoolVector(count);
            for (qint64 i = 0; i < count; ++i) {
                if (empty[i]) {
                    database.files[i].hasStream = false;
                    // An entry without a stream counts as a directory until a kEmptyFile property
                    // says otherwise.
                    database.files[i].isDirectory = true;
                }
            }
        } else if (type == kEmptyFile) {
            // The kEmptyFile bits cover only entries without a stream, so kEmptyStream must
            // already have been applied. If entries 1 and 3 of five have no stream and the bits
            // are 0 and 1, entry 1 stays a directory and entry 3 becomes an empty file.
            const qint64 withoutStream = std::count_if(database.files.begin(), database.files.end(),
                                                       [](const SevenZipFileItem& file) { return !file.hasStream; });
            const std::vector<bool> emptyFile = block.readBoolVector(withoutStream);
            size_t next = 0;
            for (SevenZipFileItem& file : database.files) {
                if (!file.hasStream) {
                    if (emptyFile[next++]) {
                        file.isDirectory = false;
                    }
                }
            }
        } else if (type == kName) {
            readNames(block, database);
        }
        // Times, attributes, anti items, start positions and padding are not kept.
    }
}

// The list is a run of type, size and data, ended by a type of 0; reading the data merely moves
// the position past it.
void skipArchiveProperties(SevenZipReader& reader)
{
    while (true) {
        if (reader.readByte() == 0) {
            return;
        }
        reader.readBytes(reader.readNumber());
    }
}

// The bytes after the kEncodedHeader tag are a streams section describing where the real header is
// packed. It is parsed into a database of its own, so none of it mixes with the archive's folders.
QByteArray decodeEncodedHeader(const SevenZipDecodeContext& context, SevenZipReader& reader, bool& headerEncrypted)
{
    SevenZipDatabase streams;
    readSevenZipStreamsInfo(reader, streams);
    streams.finish();
    if (streams.folders.size() != 1) {
        fail("Unsupported 7z encoded header");
    }
    const SevenZipFolder& folder = streams.folders.front();
    // Set before decoding, so the caller has the answer even if decodeFolderToSink throws. For a
    // header that is not encoded, the caller's value is left as it was.
    headerEncrypted = folder.isEncrypted();
    // The decoded header is collected in memory, so its declared size is checked before any
    // decoding starts.
    if (folder.unpackSize() > kMaxSevenZipHeaderSize) {
        throw UnsupportedError(QStringLiteral("7z header is too large"));
    }
    SevenZipBytesBuilderSink sink;
    decodeFolderToSink(context, streams, 0, &sink);
    return sink.bytes;
}

} // namespace

// Sections are taken in whatever order they come, up to kEnd. Running out of bytes before kEnd
// throws from readByte.
void readSevenZipStreamsInfo(SevenZipReader& reader, SevenZipDatabase& database)
{
    while (true) {
        const uint8_t type = reader.readByte();
        switch (type) {
        case kEnd:
            return;
        case kPackInfo:
            readPackInfo(reader, database);
            break;
        case kUnpackInfo:
            readUnpackInfo(reader, database);
            break;
        case kSubStreamsInfo:
            readSubStreamsInfo(reader, database);
            break;
        default:
            failProperty("Unsupported 7z streams property: ", type);
        }
    }
}

void readSevenZipHeader(SevenZipReader& reader, SevenZipDatabase& database)
{
    // Unlike the streams section, a header that simply stops after a complete property is accepted
    // without kEnd.
    while (!reader.atEnd()) {
        const uint8_t type = reader.readByte();
        switch (type) {
        case kEnd:
            return;
        case kArchiveProperties:
            skipArchiveProperties(reader);
            break;
        case kAdditionalStreamsInfo: {
            // Parsed only to move the reader past the section; an error in it still throws.
            SevenZipDatabase dropped;
            readSevenZipStreamsInfo(reader, dropped);
            break;
        }
        case kMainStreamsInfo:
            readSevenZipStreamsInfo(reader, database);
            break;
        case kFilesInfo:
            readFilesInfo(reader, database);
            break;
        default:
            failProperty("Unsupported 7z header property: ", type);
        }
    }
}

SevenZipDatabase parseSevenZipArchive(const SevenZipDecodeContext& context, bool& headerEncrypted)
{
    static constexpr uint8_t kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
    const qint64 fileLength = context.archive.length();
    // A file shorter than 32 bytes gives a shorter array, which the size test below refuses before
    // any field is read.
    const QByteArray start = context.archive.read(0, std::min<qint64>(32, fileLength));
    const auto* bytes = reinterpret_cast<const uint8_t*>(start.constData());
    if (start.size() < 32 || !std::equal(kSignature, kSignature + 6, bytes)) {
        fail("Invalid 7z signature");
    }
    // The stored CRC covers bytes 12 to 31: the offset, size and CRC of the next header. It is
    // checked before those fields are used.
    if (sevenZipCrc32(0, bytes + 12, 20) != qFromLittleEndian<quint32>(bytes + 8)) {
        fail("Invalid 7z start header CRC");
    }
    const qint64 nextOffset = qFromLittleEndian<qint64>(bytes + 12);
    const qint64 nextSize = qFromLittleEndian<qint64>(bytes + 20);
    const uint32_t nextCrc = qFromLittleEndian<quint32>(bytes + 28);
    qint64 nextStart = 0;
    qint64 nextEnd = 0;
    // The offset counts from the end of the 32-byte start header. An offset of 1000 and a size of
    // 50 give the range 1032 to 1082, which must lie within the file. The checked additions keep
    // huge values from wrapping around to a range that looks valid.
    if (nextOffset < 0 || nextSize < 0 || __builtin_add_overflow(nextOffset, qint64(32), &nextStart)
        || __builtin_add_overflow(nextStart, nextSize, &nextEnd) || nextEnd > fileLength) {
        fail("Invalid 7z next header range");
    }
    if (nextSize > kMaxSevenZipHeaderSize) {
        throw UnsupportedError(QStringLiteral("7z header is too large"));
    }
    const QByteArray next = context.archive.read(nextStart, nextSize);
    if (next.size() != nextSize) {
        fail("Invalid 7z next header range");
    }
    if (sevenZipCrc32(0, reinterpret_cast<const uint8_t*>(next.constData()), next.size()) != nextCrc) {
        fail("Invalid 7z next header CRC");
    }

    SevenZipReader reader(next);
    uint8_t kind = reader.readByte();
    // Optional because it exists only for an encoded header; it holds the decoded bytes for as
    // long as the parse below needs them.
    std::optional<SevenZipReader> decoded;
    if (kind == kEncodedHeader) {
        decoded.emplace(decodeEncodedHeader(context, reader, headerEncrypted));
        kind = decoded->readByte();
    }
    // Also refuses a decoded header that is itself encoded, as only one level is unpacked.
    if (kind != kHeader) {
        fail("Unsupported 7z header");
    }
    SevenZipDatabase database;
    readSevenZipHeader(decoded ? *decoded : reader, database);
    database.finish();
    return database;
}

} // namespace detail
