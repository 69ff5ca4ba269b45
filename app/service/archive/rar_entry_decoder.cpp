/*
 * Decodes single entries by building a small unencrypted archive in memory and letting libarchive
 * unpack it. Stored entries skip that and are copied from their packed bytes. For others, openRun
 * gathers the entry and the solid entries it builds on, decrypts their data and writes new headers
 * around it, and decodeThrough moves the decompressor up to the wanted entry. The run is kept
 * between calls, so reading forward through a solid group continues where it stood, while going
 * back builds it again. Size and checksums are compared after the sink has had the bytes, so its
 * data counts only once read returns normally.
 */
#include "app/service/archive/rar_entry_decoder.h"

#include "app/service/archive/blake2sp_hasher.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_crypto.h"
#include "app/service/archive/zip_bytes.h"

#include <archive.h>
#include <archive_entry.h>

#include <zlib.h>

#include <memory>
#include <optional>
#include <vector>

namespace {

// A failure while reading an entry: a wrong password shows this way only when the entry is
// encrypted and a password was in effect; anything else is a damaged archive.
RarArchiveException damaged(const RarFileHeader& file, const QString& password, const QString& message)
{
    const bool encrypted = file.encrypted && !password.isEmpty();
    return RarArchiveException(encrypted ? RarError::passwordOrCorrupt : RarError::invalidArchive, message);
}

quint32 crcOf(const QByteArray& bytes)
{
    return static_cast<quint32>(crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.constData()),
                                        static_cast<z_size_t>(bytes.size())));
}

void appendVint(QByteArray& out, quint64 value)
{
    // Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02.
    // Testing at the end lets 0 still write one byte.
    do {
        quint8 b = value & 0x7F;
        value >>= 7;
        if (value) {
            b |= 0x80;
        }
        out.append(static_cast<char>(b));
    } while (value);
}

// A RAR 5 block: CRC-32, size, then the body.
QByteArray rar5Block(const QByteArray& body)
{
    // The checksum covers the size field as well as the body, so the two are joined before it is
    // computed.
    QByteArray sized;
    appendVint(sized, static_cast<quint64>(body.size()));
    sized.append(body);
    QByteArray block;
    ZipBytes::appendU32(block, crcOf(sized));
    block.append(sized);
    return block;
}

QByteArray rar5FileHeader(const RarFileHeader& file, qint64 dataSize)
{
    // dataSize is the length of the data as written into the image, after decryption and trimming,
    // not the file's packedSize. No checksum or encryption record is written: the data is already
    // plain, and read compares the checksums itself, since tweaked ones would not match a plain
    // sum.
    QByteArray body;
    appendVint(body, 2);    // file header
    appendVint(body, 0x02); // data area follows
    appendVint(body, static_cast<quint64>(dataSize));
    appendVint(body, file.isDirectory ? 0x01 : 0x00);
    appendVint(body, static_cast<quint64>(file.unpackedSize));
    appendVint(body, 0x20); // archive attribute
    // The version sits in the low bits, the solid flag in bit 6, the method from bit 7 and the
    // dictionary size from bit 10.
    quint64 compression = static_cast<quint64>(file.unpackVersion == 70 ? 1 : 0) |
                          (file.solid ? 0x40 : 0) | (static_cast<quint64>(file.method) << 7);
    // The dictionary bits are copied from the size the parser decoded.
    int shift = 0;
    // Finds the largest shift for which 128 KiB << shift does not exceed the dictionary: 1 MiB
    // gives 3. Sizes below 256 KiB stay at 0.
    while ((qint64(0x20000) << (shift + 1)) <= file.dictionarySize && shift < 15) {
        ++shift;
    }
    compression |= static_cast<quint64>(shift) << 10;
    appendVint(body, compression);
    appendVint(body, 0); // Windows host: no mode bits to apply
    const QByteArray name = file.name.toUtf8();
    appendVint(body, static_cast<quint64>(name.size()));
    body.append(name);
    return rar5Block(body);
}

QByteArray rar4Block(quint8 type, quint16 flags, const QByteArray& fields)
{
    // Two bytes are held for the checksum, which can be filled in only when the rest of the block
    // is there, as it covers everything after itself.
    QByteArray block(2, '\0');
    block.append(static_cast<char>(type));
    ZipBytes::appendU16(block, flags);
    // The 7 counts the fixed part: checksum 2, type 1, flags 2 and this size field 2.
    ZipBytes::appendU16(block, static_cast<quint16>(7 + fields.size()));
    block.append(fields);
    ZipBytes::putU16(block, 0, static_cast<quint16>(crcOf(block.mid(2)) & 0xFFFF));
    return block;
}

QByteArray rar4FileHeader(const RarFileHeader& file, qint64 dataSize)
{
    QByteArray fields;
    ZipBytes::appendU32(fields, static_cast<quint32>(dataSize));
    ZipBytes::appendU32(fields, static_cast<quint32>(file.unpackedSize));
    fields.append('\x02'); // Windows host
    ZipBytes::appendU32(fields, file.crc32);
    ZipBytes::appendU32(fields, 0x21);
    fields.append(static_cast<char>(file.unpackVersion));
    // The method is stored as an ASCII digit, so method 3 becomes 0x33.
    fields.append(static_cast<char>(0x30 + file.method));
    const QByteArray name = file.name.toUtf8();
    ZipBytes::appendU16(fields, static_cast<quint16>(name.size()));
    ZipBytes::appendU32(fields, file.isDirectory ? 0x10 : 0x20);
    // If either size needs more than 32 bits, both upper halves follow, ahead of the name, and
    // flag 0x100 announces them. A size of 5 GiB is split into 0x40000000 above and 1 here.
    const bool large = dataSize > 0xFFFFFFFFLL || file.unpackedSize > 0xFFFFFFFFLL;
    if (large) {
        ZipBytes::appendU32(fields, static_cast<quint32>(dataSize >> 32));
        ZipBytes::appendU32(fields, static_cast<quint32>(file.unpackedSize >> 32));
    }
    fields.append(name);
    int dict = 0;
    // The same search from 64 KiB up: 4 MiB gives 6. It stops there because 7 in these three bits,
    // 0xE0, marks a directory.
    while ((qint64(0x10000) << (dict + 1)) <= file.dictionarySize && dict < 6) {
        ++dict;
    }
    quint16 flags = 0x8000 | static_cast<quint16>(file.isDirectory ? 0xE0 : dict << 5);
    flags |= large ? 0x100 : 0;
    return rar4Block(0x74, flags, fields);
}

// Encrypted RAR 5 data is padded to the cipher block; the compressed stream ends at its
// block marked last, and the decoder must not read the padding as another block.
qsizetype rar5StreamLength(const QByteArray& data)
{
    qsizetype pos = 0;
    // A block starts with a flags byte, a check byte and one to three little-endian size bytes.
    // With flags 0x48 there are two size bytes; if they give 256, the block ends at 4 + 256 = 260.
    // Bit 0x40 marks it as last, so 272 decrypted bytes are cut to 260.
    while (pos + 2 < data.size()) {
        const auto flags = static_cast<quint8>(data[pos]);
        const int sizeBytes = ((flags >> 3) & 3) + 1;
        // A header that makes no sense or is cut off ends the walk, and the whole data is kept so
        // that the decoder judges it.
        if (sizeBytes == 4 || pos + 2 + sizeBytes > data.size()) {
            break;
        }
        qint64 size = 0;
        for (int i = 0; i < sizeBytes; ++i) {
            size |= qint64(static_cast<quint8>(data[pos + 2 + i])) << (8 * i);
        }
        pos += 2 + sizeBytes + size;
        if (flags & 0x40) {
            // A damaged size can point past the data, so the result is held to what is there.
            return std::min(pos, data.size());
        }
    }
    return data.size();
}

constexpr qsizetype storedChunk = 1024 * 1024;

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

} // namespace

RarEntryDecoder::RarEntryDecoder(Reader reader, const RarTableOfContents& toc) : reader_(std::move(reader)), toc_(toc)
{
}

// Derived keys are kept, so entries with the same password, salt and round count pay for the
// derivation once. The count is part of the lookup key because it changes the result.
const RarCrypto::Rar5Key& RarEntryDecoder::rar5Key(const RarFileHeader& file, const QString& password)
{
    const QByteArray id = password.toUtf8() + '\0' + file.salt + char(file.kdfLog2Count);
    auto it = rar5Keys_.find(id);
    if (it == rar5Keys_.end()) {
        it = rar5Keys_.insert(id, RarCrypto::deriveRar5Key(password, file.salt, file.kdfLog2Count));
    }
    return *it;
}

const RarCrypto::Rar4Key& RarEntryDecoder::rar4Key(const RarFileHeader& file, const QString& password)
{
    // The round count is fixed for RAR 4, so password and salt alone determine the key and IV.
    const QByteArray id = password.toUtf8() + '\0' + file.salt;
    auto it = rar4Keys_.find(id);
    if (it == rar4Keys_.end()) {
        it = rar4Keys_.insert(id, RarCrypto::deriveRar4Key(password, file.salt));
    }
    return *it;
}

QByteArray RarEntryDecoder::packedBytes(const RarFileHeader& file, const QString& password)
{
    // The data is read before the password is looked at, so a failed or cancelled read is reported
    // ahead of a missing password.
    QByteArray packed = reader_(file.dataOffset, file.packedSize);
    if (!file.encrypted) {
        return packed;
    }
    if (password.isEmpty()) {
        throw RarArchiveException(RarError::passwordRequired, QStringLiteral("Encrypted entry"));
    }
    // Tested here so that bad data surfaces as a RarArchiveException and not as the
    // invalid_argument aesCbcDecrypt would throw.
    if (packed.size() % 16 != 0) {
        throw RarArchiveException(RarError::passwordOrCorrupt, QStringLiteral("Encrypted data size"));
    }
    if (toc_.format == 5) {
        const RarCrypto::Rar5Key& key = rar5Key(file, password);
        // The stored check value is believed only when its own checksum holds. If it is damaged,
        // decryption goes ahead and the size and checksum tests in read decide.
        if (!file.checkValue.isEmpty() && RarCrypto::checkValueIntact(file.checkValue) &&
            file.checkValue.left(8) != key.checkValue) {
            throw RarArchiveException(RarError::passwordOrCorrupt, QStringLiteral("Wrong password"));
        }
        return RarCrypto::aesCbcDecrypt(key.key, file.iv, packed);
    }
    if (file.unpackVersion < 29 || file.salt.size() != 8) {
        throw RarArchiveException(RarError::unsupported, QStringLiteral("RAR 2.0 encryption"));
    }
    const RarCrypto::Rar4Key& key = rar4Key(file, password);
    // Here the IV comes out of the derivation, while the RAR 5 branch takes it from the file
    // header.
    return RarCrypto::aesCbcDecrypt(key.key, key.iv, packed);
}

// The decompressor over a minimal plain archive of one run of entries, and where it stands.
struct RarEntryDecoder::Run {
    qsizetype first = 0;
    qsizetype last = 0; // the last entry in the image
    // Moves forward only, from first up to last + 1 when the run is used up.
    qsizetype next = 0; // the entry the decompressor reads next
    QString password;
    // Declared before reader, so it is destroyed after it; libarchive reads the image in place and
    // does not own it.
    QByteArray image;
    std::unique_ptr<archive, ArchiveFree> reader;
};

// Placed after Run's definition, so the type is complete where run_ is destroyed.
RarEntryDecoder::~RarEntryDecoder() = default;

void RarEntryDecoder::openRun(qsizetype first, qsizetype last, const QString& password)
{
    // The old run goes first, so two images are not held at once. If anything below throws, run_
    // stays empty and the next read starts afresh.
    run_.reset();
    auto run = std::make_unique<Run>();
    run->first = first;
    run->last = last;
    run->next = first;
    run->password = password;
    QByteArray& image = run->image;
    auto packedOf = [this, &password](const RarFileHeader& member) {
        QByteArray bytes = member.isDirectory ? QByteArray() : packedBytes(member, password);
        // Only compressed data is made of the blocks rar5StreamLength walks, so stored data is
        // passed on uncut.
        if (toc_.format == 5 && member.encrypted && member.method != 0) {
            bytes.truncate(rar5StreamLength(bytes));
        }
        return bytes;
    };
    if (toc_.format == 5) {
        image.append("Rar!\x1a\x07\x01\x00", 8);
        QByteArray main;
        appendVint(main, 1);
        appendVint(main, 0);
        // The archive's solid flag goes with the solid bit in the file headers; together they tell
        // the decompressor that a member builds on those before it.
        appendVint(main, toc_.solidArchive ? 0x04 : 0);
        image.append(rar5Block(main));
        for (qsizetype i = first; i <= last; ++i) {
            // The data is prepared before its header, because the header states the length left
            // after decryption and trimming.
            const QByteArray packed = packedOf(toc_.files[i]);
            image.append(rar5FileHeader(toc_.files[i], packed.size()));
            image.append(packed);
        }
        QByteArray end;
        appendVint(end, 5);
        appendVint(end, 0);
        appendVint(end, 0);
        image.append(rar5Block(end));
    } else {
        image.append("Rar!\x1a\x07\x00", 7);
        // Solid RAR 4 data is refused before this; each entry goes alone.
        image.append(rar4Block(0x73, 0, QByteArray(6, '\0')));
        for (qsizetype i = first; i <= last; ++i) {
            const QByteArray packed = packedOf(toc_.files[i]);
            image.append(rar4FileHeader(toc_.files[i], packed.size()));
            image.append(packed);
        }
        image.append(rar4Block(0x7b, 0x4000, {}));
    }

    // Owned by the run from the start, so a failed open frees it with the run.
    run->reader.reset(archive_read_new());
    archive* reader = run->reader.get();
    archive_read_support_format_rar(reader);
    archive_read_support_format_rar5(reader);
    if (archive_read_open_memory(reader, image.constData(), static_cast<size_t>(image.size())) != ARCHIVE_OK) {
        throw RarArchiveException(RarError::invalidArchive, QString::fromUtf8(archive_error_string(reader)));
    }
    // Moves the pointer, not the Run itself, so the image address given to libarchive stays valid.
    run_ = std::move(run);
}

void RarEntryDecoder::decodeThrough(qsizetype index, const Sink& sink)
{
    archive* reader = run_->reader.get();
    std::vector<char> buffer(65536);
    // Members ahead of index are decoded in full and their output dropped, because solid data
    // refers back to it. On return next is index + 1, ready for a later entry.
    for (; run_->next <= index; ++run_->next) {
        const RarFileHeader& file = toc_.files[run_->next];
        archive_entry* entry = nullptr;
        // Anything but ARCHIVE_OK counts as damage, including an early end of the image.
        if (archive_read_next_header(reader, &entry) != ARCHIVE_OK) {
            throw damaged(file, run_->password, QString::fromUtf8(archive_error_string(reader)));
        }
        qint64 written = 0;
        while (true) {
            const la_ssize_t got = archive_read_data(reader, buffer.data(), buffer.size());
            if (got < 0) {
                throw damaged(file, run_->password, QString::fromUtf8(archive_error_string(reader)));
            }
            if (got == 0) {
                break;
            }
            written += got;
            // Tested before the bytes are handed on, so the sink gets no more than the stated
            // size.
            if (written > file.unpackedSize) {
                throw RarArchiveException(RarError::invalidArchive, QStringLiteral("Entry larger than stated"));
            }
            if (run_->next == index) {
                sink(buffer.data(), static_cast<qsizetype>(got));
            }
        }
    }
}

QByteArray RarEntryDecoder::read(qsizetype index, const QString& password)
{
    QByteArray out;
    // An index out of range reserves nothing and is left to the other overload, which throws.
    if (index >= 0 && index < toc_.files.size()) {
        out.reserve(static_cast<qsizetype>(toc_.files[index].unpackedSize));
    }
    read(index, password, [&out](const char* data, qsizetype size) { out.append(data, size); });
    return out;
}

void RarEntryDecoder::read(qsizetype index, const QString& password, const Sink& sink, qsizetype keepThrough)
{
    if (index < 0 || index >= toc_.files.size()) {
        throw RarArchiveException(RarError::invalidArchive, QStringLiteral("No such entry"));
    }
    const RarFileHeader& file = toc_.files[index];
    // A folder ends normally with no bytes sent to the sink.
    if (file.isDirectory) {
        return;
    }
    // Concerns compressed data only; a stored entry needs no decompressor and goes on.
    if (file.method != 0 && toc_.format == 4 && file.unpackVersion < 29) {
        throw RarArchiveException(RarError::unsupported, QStringLiteral("RAR 1.5 to 2.x compression"));
    }
    qint64 size = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::optional<Blake2spHasher> blake2;
    if (file.hasBlake2) {
        blake2.emplace();
    }
    // Counts and hashes the bytes on their way to the sink, so the tests below need no second pass
    // or buffer.
    const Sink counted = [&](const char* data, qsizetype n) {
        size += n;
        if (file.hasCrc) {
            crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(n));
        }
        if (blake2) {
            blake2->update(data, n);
        }
        sink(data, n);
    };
    if (file.method == 0) {
        const QByteArray stored = packedBytes(file, password);
        // Cuts off cipher padding: a 20-byte entry encrypted to 32 bytes yields 20. If fewer bytes
        // are there than stated, the size test below fails.
        const qsizetype n = std::min<qsizetype>(stored.size(), static_cast<qsizetype>(file.unpackedSize));
        for (qsizetype at = 0; at < n; at += storedChunk) {
            counted(stored.constData() + at, std::min(storedChunk, n - at));
        }
    } else {
        // A solid entry needs every entry of its run before it.
        qsizetype first = index;
        // Walks back to the entry that starts the group. If entries 2 and 3 are solid and 1 is
        // not, reading 3 starts at 1.
        while (first > 0 && toc_.files[first].solid) {
            --first;
        }
        // The kept run serves if it has the same start and password, contains index and has not
        // passed it. A run over 1 to 3 with next at 3 can give entry 3, but entry 2 needs a new
        // run.
        const bool continues = run_ && run_->first == first && run_->password == password &&
                               run_->next <= index && index <= run_->last;
        if (!continues) {
            qsizetype last = index;
            // keepThrough lets a caller that reads on in order have later members put in the same
            // image. The run still ends at the first entry that is not solid: with keepThrough 5
            // and entry 4 not solid, it ends at 3.
            while (last < keepThrough && last + 1 < toc_.files.size() && toc_.files[last + 1].solid) {
                ++last;
            }
            openRun(first, last, password);
        }
        // After an error, one thrown by the sink included, the decompressor may stand in the
        // middle of a member and next no longer describes it, so the run is dropped.
        try {
            decodeThrough(index, counted);
        } catch (...) {
            run_.reset();
            throw;
        }
    }
    // Output beyond the stated size has already failed in decodeThrough; for compressed entries
    // this catches output that ended early.
    if (size != file.unpackedSize) {
        throw damaged(file, password, QStringLiteral("Wrong unpacked size"));
    }
    if (file.hasCrc) {
        quint32 sum = static_cast<quint32>(crc);
        // Such an archive stores the keyed form of the checksum, so the plain sum is converted the
        // same way before comparing.
        if (file.tweakedChecksums) {
            sum = RarCrypto::tweakCrc32(rar5Key(file, password).hashKey, sum);
        }
        if (sum != file.crc32) {
            throw damaged(file, password, QStringLiteral("Checksum mismatch"));
        }
    }
    // Tested in addition to the CRC when both are present, so one mismatch is enough to fail the
    // read.
    if (blake2) {
        QByteArray digest = blake2->finish();
        if (file.tweakedChecksums) {
            digest = RarCrypto::tweakBlake2(rar5Key(file, password).hashKey, digest);
        }
        if (digest != file.blake2) {
            throw damaged(file, password, QStringLiteral("BLAKE2sp mismatch"));
        }
    }
}
