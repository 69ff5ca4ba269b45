/*
 * Builds the archives and raw LZMA data for the 7z tests and turns outcomes into comparable text
 * and lists. Archive parts are joined in memory with valid checksums, then written to disk for the
 * extractor to open.
 */
#include "seven_zip_test_support.h"

#include "app/service/archive/seven_zip_crc.h"
#include "app/service/archive/seven_zip_password_exception.h"
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"

#include <QDir>

#include <QFile>

#include <gtest/gtest.h>
#include <QtEndian>

QByteArray makeSevenZipArchive(const QByteArray& packed, const QByteArray& nextHeader)
{
    // Layout of the 32 bytes: signature and version at 0, start CRC at 8, next header offset at
    // 12, its size at 20 and its CRC at 28. The offset equals the packed size because the pack
    // data comes right after them.
    QByteArray start(32, '\0');
    const char signature[] = {'7', 'z', char(0xBC), char(0xAF), 0x27, 0x1C, 0, 4};
    std::copy(signature, signature + 8, start.begin());
    auto* bytes = reinterpret_cast<uint8_t*>(start.data());
    qToLittleEndian<qint64>(packed.size(), bytes + 12);
    qToLittleEndian<qint64>(nextHeader.size(), bytes + 20);
    qToLittleEndian<quint32>(
        detail::sevenZipCrc32(0, reinterpret_cast<const uint8_t*>(nextHeader.constData()), nextHeader.size()),
        bytes + 28);
    // Must come last: this CRC covers the 20 bytes from 12 on, including the next header CRC just
    // stored.
    qToLittleEndian<quint32>(detail::sevenZipCrc32(0, bytes + 12, 20), bytes + 8);
    return start + packed + nextHeader;
}

QByteArray sevenZipName(const QString& name)
{
    QByteArray bytes;
    for (const QChar unit : name) {
        bytes.append(char(unit.unicode() & 0xFF));
        bytes.append(char(unit.unicode() >> 8));
    }
    bytes.append(2, '\0');
    return bytes;
}

QString sevenZipErrorText(const std::function<void()>& action)
{
    try {
        // Exceptions of types not caught here reach the test framework and fail the test.
        action();
    } catch (const SevenZipPasswordException& error) {
        return error.toString();
    } catch (const TarvoError& error) {
        return error.message();
    }
    return QStringLiteral("no error");
}

QString writeTempArchive(const QString& directory, const QString& name, const QByteArray& bytes)
{
    const QString path = directory + QLatin1Char('/') + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    return path;
}

QByteArray rawEncode(lzma_vli filter, const QByteArray& input, uint32_t dictionary, uint32_t lc, uint32_t lp,
                     uint32_t pb)
{
    lzma_options_lzma options;
    // The preset fills the fields that are not overridden below.
    lzma_lzma_preset(&options, 6);
    options.dict_size = dictionary;
    options.lc = lc;
    options.lp = lp;
    options.pb = pb;
    lzma_filter filters[] = {{filter, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream stream = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
    // Leaves room for data that grows when packed, so that one lzma_code call can finish; with too
    // little room it would not return LZMA_STREAM_END.
    QByteArray output(input.size() + input.size() / 2 + 65536, '\0');
    stream.next_in = reinterpret_cast<const uint8_t*>(input.constData());
    stream.avail_in = size_t(input.size());
    stream.next_out = reinterpret_cast<uint8_t*>(output.data());
    stream.avail_out = size_t(output.size());
    EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
    output.truncate(qint64(stream.total_out));
    lzma_end(&stream);
    return output;
}


QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int value : values) {
        out.append(char(value));
    }
    return out;
}

QStringList tempDecodeFolders()
{
    // QDir sorts by name by default, so two lists of the same folders compare equal.
    return QDir(AppPaths::temporaryDir()).entryList({QStringLiteral("tarvo_7z_decode_*")}, QDir::Dirs);
}
