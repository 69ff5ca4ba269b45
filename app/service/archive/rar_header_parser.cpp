#include "app/service/archive/rar_header_parser.h"

#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/rar_crypto.h"
#include "app/service/archive/zip_bytes.h"

#include <QHash>
#include <QStringDecoder>
#include <QTimeZone>

#include <zlib.h>

#include <limits>

namespace {

constexpr qint64 maxHeaderSize = 2 * 1024 * 1024;
constexpr int maxKdfLog2Count = 24;

[[noreturn]] void invalid(const char* message)
{
    throw RarArchiveException(RarError::invalidArchive, QString::fromLatin1(message));
}

quint32 crc32Of(const char* data, qsizetype size)
{
    return static_cast<quint32>(
        crc32_z(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data), static_cast<z_size_t>(size)));
}

// Bounded reads over one header; running past its end is a damaged header.
class Fields {
public:
    explicit Fields(const QByteArray& bytes, qsizetype pos = 0, qsizetype end = -1)
        : bytes_(bytes), pos_(pos), end_(end < 0 ? bytes.size() : end) {}

    qsizetype pos() const { return pos_; }
    qsizetype left() const { return end_ - pos_; }
    void need(qsizetype n) const
    {
        if (n < 0 || left() < n) {
            invalid("Truncated RAR header");
        }
    }
    quint8 u8() { need(1); return static_cast<quint8>(bytes_[pos_++]); }
    quint16 u16() { need(2); pos_ += 2; return ZipBytes::u16(bytes_, pos_ - 2); }
    quint32 u32() { need(4); pos_ += 4; return ZipBytes::u32(bytes_, pos_ - 4); }
    quint64 u64() { need(8); pos_ += 8; return ZipBytes::u64(bytes_, pos_ - 8); }
    QByteArray take(qsizetype n) { need(n); pos_ += n; return bytes_.mid(pos_ - n, n); }
    void skip(qsizetype n) { need(n); pos_ += n; }
    quint64 vint()
    {
        quint64 value = 0;
        for (int i = 0; i < 10; ++i) {
            const quint8 b = u8();
            if (i == 9 && b > 1) {
                invalid("RAR integer overflow");
            }
            value |= static_cast<quint64>(b & 0x7F) << (7 * i);
            if ((b & 0x80) == 0) {
                return value;
            }
        }
        invalid("RAR integer overflow");
    }
    // A size or count that must fit in the archive.
    qint64 size(qint64 limit)
    {
        const quint64 value = vint();
        if (value > static_cast<quint64>(limit)) {
            invalid("RAR size out of range");
        }
        return static_cast<qint64>(value);
    }

private:
    const QByteArray& bytes_;
    qsizetype pos_;
    qsizetype end_;
};

QDateTime fromDosTime(quint32 dos)
{
    const QDate date(1980 + int(dos >> 25), int((dos >> 21) & 0xF), int((dos >> 16) & 0x1F));
    const QTime time(int((dos >> 11) & 0x1F), int((dos >> 5) & 0x3F), int((dos & 0x1F) * 2));
    return QDateTime(date, time);
}

QDateTime fromFileTime(quint64 ticks)
{
    // 100 ns steps since 1601-01-01.
    constexpr qint64 epochOffset = 11644473600LL;
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ticks / 10000) - epochOffset * 1000, QTimeZone::utc());
}

QString decodeNameBytes(const QByteArray& bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString name = utf8.decode(bytes);
    if (utf8.hasError()) {
        return QString::fromLatin1(bytes);
    }
    return name;
}

// Whether a link target, seen from the folder of the link, leaves the extraction root.
bool targetEscapes(const QString& entryName, QString target)
{
    bool absolute = false;
    target = normaliseRarName(target, &absolute);
    if (target.startsWith(QLatin1Char('/')) || (target.size() >= 2 && target[1] == QLatin1Char(':'))) {
        return true;
    }
    int depth = int(entryName.count(QLatin1Char('/')));
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            if (--depth < 0) {
                return true;
            }
        } else if (part != QLatin1String(".")) {
            ++depth;
        }
    }
    return false;
}

} // namespace

QString decodeRar4UnicodeName(const QByteArray& field)
{
    const qsizetype zero = field.indexOf('\0');
    if (zero < 0) {
        return decodeNameBytes(field);
    }
    const QByteArray plain = field.left(zero);
    const auto* enc = reinterpret_cast<const unsigned char*>(field.constData()) + zero + 1;
    const qsizetype encSize = field.size() - zero - 1;
    if (encSize <= 0) {
        return decodeNameBytes(plain);
    }
    QString out;
    qsizetype pos = 0;
    const unsigned highByte = enc[pos++];
    unsigned flags = 0;
    int flagBits = 0;
    auto plainAt = [&plain](qsizetype i) { return i < plain.size() ? static_cast<unsigned char>(plain[i]) : 0u; };
    while (pos < encSize && out.size() < 0x10000) {
        if (flagBits == 0) {
            flags = enc[pos++];
            flagBits = 8;
        }
        flagBits -= 2;
        switch ((flags >> flagBits) & 3) {
        case 0:
            if (pos >= encSize) { return out; }
            out.append(QChar(enc[pos++]));
            break;
        case 1:
            if (pos >= encSize) { return out; }
            out.append(QChar(static_cast<char16_t>(enc[pos++] + (highByte << 8))));
            break;
        case 2:
            if (pos + 1 >= encSize) { return out; }
            out.append(QChar(static_cast<char16_t>(enc[pos] | (enc[pos + 1] << 8))));
            pos += 2;
            break;
        default: {
            if (pos >= encSize) { return out; }
            const unsigned length = enc[pos++];
            if (length & 0x80) {
                if (pos >= encSize) { return out; }
                const unsigned correction = enc[pos++];
                for (unsigned i = 0; i < (length & 0x7F) + 2; ++i) {
                    const unsigned low = (plainAt(out.size()) + correction) & 0xFF;
                    out.append(QChar(static_cast<char16_t>(low + (highByte << 8))));
                }
            } else {
                for (unsigned i = 0; i < length + 2; ++i) {
                    out.append(QChar(plainAt(out.size())));
                }
            }
        }
        }
    }
    return out;
}

QString normaliseRarName(QString name, bool* escapesRoot)
{
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    bool escapes = name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':'));
    for (const QString& part : name.split(QLatin1Char('/'))) {
        if (part == QLatin1String("..")) {
            escapes = true;
        }
    }
    if (escapesRoot) {
        *escapesRoot = escapes;
    }
    return name;
}

RarHeaderParser::RarHeaderParser(Reader reader, qint64 length) : reader_(std::move(reader)), length_(length) {}

qint64 RarHeaderParser::findSignature(const QByteArray& head, int* format)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = head.indexOf("Rar!\x1a\x07", from);
        if (at < 0) {
            return -1;
        }
        if (head.mid(at, 8) == rar5Signature) {
            *format = 5;
            return at;
        }
        if (head.mid(at, 7) == rar4Signature) {
            *format = 4;
            return at;
        }
        from = at + 1;
    }
}

RarTableOfContents RarHeaderParser::read(const QString& password)
{
    // Self-extracting archives put the signature after their stub.
    const QByteArray head = reader_(0, std::min<qint64>(length_, 1024 * 1024));
    if (head.startsWith("RE~^")) {
        throw RarArchiveException(RarError::unsupported, QStringLiteral("RAR 1.4 archive"));
    }
    int format = 0;
    const qint64 start = findSignature(head, &format);
    if (start < 0) {
        invalid("Not a RAR archive");
    }
    return format == 5 ? readRar5(start + 8, password) : readRar4(start + 7, password);
}

RarTableOfContents RarHeaderParser::readAtStart(int format, const QString& password)
{
    return format == 5 ? readRar5(8, password) : readRar4(7, password);
}

RarTableOfContents RarHeaderParser::readRar4(qint64 offset, const QString& password)
{
    RarTableOfContents toc;
    toc.format = 4;
    QHash<QByteArray, RarCrypto::Rar4Key> keys;
    bool sawMain = false;
    while (offset < length_) {
        QByteArray header;
        qint64 headerStart = offset;
        qint64 headerSpan = 0;
        if (toc.headersEncrypted) {
            if (length_ - offset < 8 + 16) {
                break; // the end block may be left out
            }
            const QByteArray salt = reader_(offset, 8);
            if (!keys.contains(salt)) {
                keys.insert(salt, RarCrypto::deriveRar4Key(password, salt));
            }
            const RarCrypto::Rar4Key& key = keys[salt];
            const QByteArray firstBlock = RarCrypto::aesCbcDecrypt(key.key, key.iv, reader_(offset + 8, 16));
            const qint64 size = ZipBytes::u16(firstBlock, 5);
            const qint64 padded = (size + 15) / 16 * 16;
            if (size < 7 || offset + 8 + padded > length_) {
                throw RarArchiveException(RarError::passwordOrCorrupt, QStringLiteral("Bad encrypted header"));
            }
            header = RarCrypto::aesCbcDecrypt(key.key, key.iv, reader_(offset + 8, padded)).left(size);
            headerSpan = 8 + padded;
        } else {
            if (length_ - offset < 7) {
                invalid("Truncated RAR");
            }
            const QByteArray fixed = reader_(offset, 7);
            const qint64 size = ZipBytes::u16(fixed, 5);
            if (size < 7) {
                invalid("RAR header size");
            }
            if (offset + size > length_) {
                invalid("Truncated RAR");
            }
            header = reader_(offset, size);
            headerSpan = size;
        }
        Fields f(header);
        const quint16 crc = f.u16();
        const quint8 type = f.u8();
        const quint16 flags = f.u16();
        f.skip(2);
        qint64 dataSize = (flags & 0x8000) && type != 0x74 && type != 0x7a && header.size() >= 11
                              ? ZipBytes::u32(header, 7)
                              : 0;
        const quint16 actualCrc = static_cast<quint16>(crc32Of(header.constData() + 2, header.size() - 2) & 0xFFFF);
        // An old-style sub-block (the Unix owner of RAR 2.0) covers its few data bytes too.
        auto subBlockCrcOk = [&] {
            constexpr qint64 maxSubBlockData = 65536;
            const qint64 dataStart = headerStart + headerSpan;
            if (dataSize <= 0 || dataSize > maxSubBlockData || dataSize > length_ - dataStart) {
                return false;
            }
            const QByteArray covered = header.mid(2) + reader_(dataStart, dataSize);
            return static_cast<quint16>(crc32Of(covered.constData(), covered.size()) & 0xFFFF) == crc;
        };
        // Old main headers with an embedded comment cover only their fixed part.
        const bool crcOk = actualCrc == crc ||
                           (type == 0x73 && header.size() > 13 &&
                            static_cast<quint16>(crc32Of(header.constData() + 2, 11) & 0xFFFF) == crc) ||
                           (type == 0x74 && (flags & 0x08)) ||
                           (type == 0x77 && subBlockCrcOk());
        if (!crcOk) {
            if (toc.headersEncrypted) {
                throw RarArchiveException(RarError::passwordOrCorrupt, QStringLiteral("Bad header checksum"));
            }
            invalid("RAR header CRC");
        }
        if (type == 0x73) {
            sawMain = true;
            toc.multiVolume = (flags & 0x0001) != 0;
            toc.solidArchive = (flags & 0x0008) != 0;
            if (flags & 0x0080) {
                if (password.isEmpty()) {
                    throw RarArchiveException(RarError::passwordRequired, QStringLiteral("Encrypted headers"));
                }
                toc.headersEncrypted = true;
            }
        } else if (type == 0x74 || type == 0x7a) {
            RarFileHeader file;
            const qint64 packLow = f.u32();
            const qint64 unpackLow = f.u32();
            const quint8 hostOs = f.u8();
            file.crc32 = f.u32();
            file.hasCrc = true;
            const quint32 dosTime = f.u32();
            file.unpackVersion = f.u8();
            const quint8 method = f.u8();
            const quint16 nameSize = f.u16();
            const quint32 attributes = f.u32();
            qint64 packHigh = 0;
            qint64 unpackHigh = 0;
            if (flags & 0x0100) {
                packHigh = f.u32();
                unpackHigh = f.u32();
            }
            file.packedSize = packLow | (packHigh << 32);
            file.unpackedSize = unpackLow | (unpackHigh << 32);
            if (packHigh > 0x7FFFFFF || unpackHigh > 0x7FFFFFF) {
                invalid("RAR size out of range");
            }
            const QByteArray nameField = f.take(nameSize);
            if (flags & 0x0400) {
                file.salt = f.take(8);
            }
            dataSize = file.packedSize;
            if (type == 0x7a) {
                // Service data (comments, recovery records) is not an entry.
                offset = headerStart + headerSpan + dataSize;
                continue;
            }
            file.name = normaliseRarName((flags & 0x0200) ? decodeRar4UnicodeName(nameField)
                                                          : decodeNameBytes(nameField),
                                         &file.escapesRoot);
            file.headerOffset = headerStart;
            file.dataOffset = headerStart + headerSpan;
            file.splitBefore = flags & 0x0001;
            file.splitAfter = flags & 0x0002;
            file.encrypted = flags & 0x0004;
            file.solid = (flags & 0x0010) && (!toc.files.isEmpty() || file.unpackVersion >= 20);
            file.isDirectory = (flags & 0x00E0) == 0x00E0 ||
                               (hostOs == 3 ? (attributes & 0xF000) == 0x4000 : (attributes & 0x10) != 0);
            file.isSymlink = hostOs == 3 ? (attributes & 0xF000) == 0xA000 : (attributes & 0x400) != 0;
            file.method = method >= 0x30 ? method - 0x30 : method;
            file.dictionarySize = file.isDirectory ? 0 : qint64(0x10000) << ((flags >> 5) & 7);
            file.modified = fromDosTime(dosTime);
            file.rawHeader = header;
            if (file.isDirectory) {
                file.solid = false;
            }
            toc.files.append(file);
        } else if (type == 0x7b) {
            break;
        } else if (type < 0x72 || type > 0x7b) {
            invalid("RAR header type");
        }
        if (!sawMain && type != 0x72) {
            invalid("RAR main header missing");
        }
        offset = headerStart + headerSpan + dataSize;
    }
    return toc;
}

RarTableOfContents RarHeaderParser::readRar5(qint64 offset, const QString& password)
{
    RarTableOfContents toc;
    toc.format = 5;
    RarCrypto::Rar5Key headerKey;
    QHash<QByteArray, RarCrypto::Rar5Key> keys; // salt + count -> key
    while (offset < length_) {
        QByteArray header;
        const qint64 headerStart = offset;
        qint64 headerSpan = 0;
        if (toc.headersEncrypted) {
            if (length_ - offset < 32) {
                invalid("Truncated RAR");
            }
            const QByteArray iv = reader_(offset, 16);
            const QByteArray first = RarCrypto::aesCbcDecrypt(headerKey.key, iv, reader_(offset + 16, 16));
            Fields peek(first, 4);
            qint64 size = 0;
            try {
                size = peek.size(maxHeaderSize);
            } catch (const RarArchiveException&) {
                throw RarArchiveException(RarError::passwordOrCorrupt, QStringLiteral("Bad encrypted header"));
            }
            const qint64 total = peek.pos() + size;
            const qint64 padded = (total + 15) / 16 * 16;
            if (offset + 16 + padded > length_) {
                invalid("Truncated RAR");
            }
            header = RarCrypto::aesCbcDecrypt(headerKey.key, iv, reader_(offset + 16, padded)).left(total);
            headerSpan = 16 + padded;
        } else {
            if (length_ - offset < 7) {
                invalid("Truncated RAR");
            }
            const QByteArray fixed = reader_(offset, std::min<qint64>(length_ - offset, 11));
            Fields peek(fixed, 4);
            const qint64 size = peek.size(maxHeaderSize);
            const qint64 total = peek.pos() + size;
            if (size < 2 || offset + total > length_) {
                invalid("Truncated RAR");
            }
            header = reader_(offset, total);
            headerSpan = total;
        }
        Fields f(header);
        const quint32 crc = f.u32();
        f.vint();
        if (crc32Of(header.constData() + 4, header.size() - 4) != crc) {
            if (toc.headersEncrypted) {
                throw RarArchiveException(RarError::passwordOrCorrupt, QStringLiteral("Bad header checksum"));
            }
            invalid("RAR header CRC");
        }
        const quint64 type = f.vint();
        const quint64 flags = f.vint();
        const qint64 extraSize = (flags & 0x01) ? f.size(header.size()) : 0;
        const qint64 dataSize = (flags & 0x02) ? f.size(length_) : 0;
        const qsizetype extraStart = header.size() - extraSize;
        if (extraStart < f.pos()) {
            invalid("RAR header extra");
        }
        if (type == 4) {
            if (!toc.files.isEmpty() || toc.headersEncrypted) {
                invalid("RAR encryption header");
            }
            const quint64 version = f.vint();
            const quint64 encFlags = f.vint();
            const int count = f.u8();
            const QByteArray salt = f.take(16);
            const QByteArray check = (encFlags & 0x01) ? f.take(12) : QByteArray();
            if (version != 0 || count > maxKdfLog2Count) {
                throw RarArchiveException(RarError::unsupported, QStringLiteral("RAR encryption version"));
            }
            if (password.isEmpty()) {
                throw RarArchiveException(RarError::passwordRequired, QStringLiteral("Encrypted headers"));
            }
            headerKey = RarCrypto::deriveRar5Key(password, salt, count);
            if (!check.isEmpty() && RarCrypto::checkValueIntact(check) && check.left(8) != headerKey.checkValue) {
                throw RarArchiveException(RarError::passwordOrCorrupt, QStringLiteral("Wrong password"));
            }
            toc.headersEncrypted = true;
        } else if (type == 1) {
            const quint64 archiveFlags = f.vint();
            toc.multiVolume = (archiveFlags & 0x01) != 0;
            toc.solidArchive = (archiveFlags & 0x04) != 0;
        } else if (type == 2) {
            RarFileHeader file;
            const quint64 fileFlags = f.vint();
            file.unpackedSize = f.size(std::numeric_limits<qint64>::max() / 2);
            f.vint(); // attributes
            if (fileFlags & 0x02) {
                file.modified = QDateTime::fromSecsSinceEpoch(f.u32(), QTimeZone::utc());
            }
            if (fileFlags & 0x04) {
                file.crc32 = f.u32();
                file.hasCrc = true;
            }
            const quint64 compression = f.vint();
            f.vint(); // host system
            const qint64 nameSize = f.size(header.size());
            file.name = normaliseRarName(decodeNameBytes(f.take(nameSize)), &file.escapesRoot);
            const int algorithm = int(compression & 0x3F);
            file.unpackVersion = algorithm == 0 ? 50 : 70;
            file.solid = (compression & 0x40) != 0;
            file.method = int((compression >> 7) & 7);
            const qint64 base = qint64(0x20000) << ((compression >> 10) & (algorithm == 0 ? 0xF : 0x1F));
            file.dictionarySize = algorithm == 0 ? base : base + base / 32 * qint64((compression >> 15) & 0x1F);
            file.isDirectory = (fileFlags & 0x01) != 0;
            file.splitBefore = (flags & 0x08) != 0;
            file.splitAfter = (flags & 0x10) != 0;
            file.packedSize = dataSize;
            file.headerOffset = headerStart;
            file.dataOffset = headerStart + headerSpan;
            if (file.isDirectory) {
                file.dictionarySize = 0;
            }

            Fields extra(header, extraStart);
            while (extra.left() > 0) {
                const qint64 recordSize = extra.size(extra.left());
                if (recordSize == 0 || recordSize > extra.left()) {
                    invalid("RAR extra record size");
                }
                Fields record(header, extra.pos(), extra.pos() + recordSize);
                extra.skip(recordSize);
                const quint64 recordType = record.vint();
                if (recordType == 1) {
                    const quint64 version = record.vint();
                    const quint64 encFlags = record.vint();
                    file.encrypted = true;
                    file.kdfLog2Count = record.u8();
                    file.salt = record.take(16);
                    file.iv = record.take(16);
                    if (encFlags & 0x01) {
                        file.checkValue = record.take(12);
                    }
                    file.tweakedChecksums = (encFlags & 0x02) != 0;
                    if (version != 0 || file.kdfLog2Count > maxKdfLog2Count) {
                        throw RarArchiveException(RarError::unsupported, QStringLiteral("RAR encryption version"));
                    }
                } else if (recordType == 2) {
                    if (record.vint() == 0) {
                        file.blake2 = record.take(32);
                        file.hasBlake2 = true;
                    }
                } else if (recordType == 3) {
                    const quint64 timeFlags = record.vint();
                    if (timeFlags & 0x02) {
                        if (timeFlags & 0x01) {
                            file.modified = QDateTime::fromSecsSinceEpoch(record.u32(), QTimeZone::utc());
                        } else {
                            file.modified = fromFileTime(record.u64());
                        }
                    }
                } else if (recordType == 5) {
                    const quint64 linkType = record.vint();
                    record.vint(); // flags
                    const qint64 targetSize = record.size(record.left());
                    file.linkTarget = decodeNameBytes(record.take(targetSize));
                    file.isHardLink = linkType == 4 || linkType == 5;
                    file.isSymlink = !file.isHardLink;
                    if (targetEscapes(file.name, file.linkTarget) || linkType == 3) {
                        file.escapesRoot = true;
                    }
                }
            }
            file.rawHeader = header;
            toc.files.append(file);
        } else if (type == 5) {
            break;
        } else if (type != 3) {
            invalid("RAR header type");
        }
        offset = headerStart + headerSpan + dataSize;
    }
    return toc;
}
