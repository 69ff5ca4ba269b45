/*
 * Decodes small hand-built 7z folders and checks the bytes, error texts and temporary folders that
 * result. Archives are put together from raw header bytes, written to a temporary directory,
 * opened with openSync and then decoded through decodeFolderToSink. Chain rules are also tested on
 * a bare SevenZipFolder, and the AES tests build the source and the key cache directly, without an
 * archive.
 */
#include "app/service/archive/local_seven_zip_extractor.h"
#include "app/service/archive/seven_zip_aes_decoder.h"
#include "app/service/archive/seven_zip_crc.h"
#include "app/service/archive/seven_zip_password_exception.h"
#include "seven_zip_test_support.h"

#include "platform/app_paths.h"
#include "platform/tarvo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace detail;

namespace {

// The first byte carries the marker bit 0x80 and the upper bits, the second the low eight. The
// 5,690 bytes of the chain test are 0x163A and become 0x96 0x3A.
QByteArray number(qint64 value)
{
    // Two-byte form is enough for the sizes used here (below 16384).
    return value < 0x80 ? bytes({int(value)}) : bytes({0x80 | int(value >> 8), int(value & 0xFF)});
}

QByteArray crcBytes(const QByteArray& data)
{
    const uint32_t crc = sevenZipCrc32(0, reinterpret_cast<const uint8_t*>(data.constData()), data.size());
    return bytes({int(crc & 0xFF), int((crc >> 8) & 0xFF), int((crc >> 16) & 0xFF), int(crc >> 24)});
}

// Looks at the intermediate folder while the last coder is writing.
struct WatchingSink : SevenZipChunkSink {
    // The flags gather with |=, so one sighting during any call is enough and later calls can't
    // clear it. A new QFileInfo per call reads the folder's current state.
    void add(const uint8_t* data, qint64 size) override
    {
        bytes.append(reinterpret_cast<const char*>(data), size);
        for (const QString& name : tempDecodeFolders()) {
            const QFileInfo info(AppPaths::temporaryDir() + QLatin1Char('/') + name);
            // The whole permission set is compared, so a single group or other bit makes this
            // false. The User flags repeat the rights for the running user, who owns the folder.
            seenPrivateFolder |= info.permissions() == (QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ExeOwner | QFileDevice::ReadUser
                                                        | QFileDevice::WriteUser | QFileDevice::ExeUser);
            seenFile |= QFileInfo::exists(info.filePath() + QStringLiteral("/1"));
        }
    }
    QByteArray bytes;
    bool seenPrivateFolder = false;
    bool seenFile = false;
};

// Runs just the constructor of the AES source and reads nothing from it, so "no error" means the
// properties, sizes and password were accepted, not that data was decrypted.
QString aesErrorText(const QByteArray& properties, qint64 inputSize, qint64 outSize,
                     std::optional<QString> password = QStringLiteral("pw"))
{
    QByteArray input(inputSize, 'x');
    SevenZipMemorySource source(reinterpret_cast<const uint8_t*>(input.constData()), input.size());
    SevenZipAesKeyCache keys(password);
    return sevenZipErrorText([&] { SevenZipAesSource(properties, source, outSize, keys); });
}

} // namespace

TEST(SevenZipFolderDecoder, an_lzma_coder_before_the_last_goes_through_a_private_temporary_file)
{
    // Coder 0 copies, coder 1 is LZMA over the pack stream: in 0 is bound to out 1.
    QByteArray data;
    for (int i = 0; i < 3000; ++i) {
        data.append(QByteArray::number(i % 97));
    }
    const QByteArray packed = rawEncode(LZMA_FILTER_LZMA1, data, 65536, 3, 0, 2);
    // 0x5D packs the LZMA settings as (pb * 5 + lp) * 9 + lc = (2 * 5 + 0) * 9 + 3 = 93; the
    // dictionary size 65536 follows in little-endian order. Both must match the rawEncode
    // arguments, as raw data carries no settings.
    const QByteArray lzmaProps = bytes({0x5D, 0, 0, 1, 0});
    const QByteArray header = bytes({1, 4, 6, 0, 1, 9}) + number(packed.size()) + bytes({0, 7, 11, 1, 0, 2,
                              0x01, 0x00, 0x23, 3, 1, 1, 5}) + lzmaProps + bytes({0, 1, 12}) + number(data.size())
                              + number(data.size()) + bytes({10, 1}) + crcBytes(data) + bytes({0, 0, 0});
    QTemporaryDir dir;
    const QString path = writeTempArchive(dir.path(), QStringLiteral("chain.7z"), makeSevenZipArchive(packed, header));
    // Folders that already exist are part of the snapshot, so the later comparisons notice just
    // what these decodes leave behind.
    const auto before = tempDecodeFolders();
    LocalSevenZipExtractor extractor(path);
    extractor.openSync();
    ASSERT_EQ(extractor.database().folders.front().decoderChain(), (std::vector<int>{1, 0}));
    WatchingSink sink;
    extractor.decodeFolderToSink(0, &sink);
    EXPECT_EQ(sink.bytes, data);
    EXPECT_TRUE(sink.seenFile);
    EXPECT_TRUE(sink.seenPrivateFolder);
    EXPECT_EQ(tempDecodeFolders(), before);

    // A damaged stream fails and still leaves no folder behind.
    QByteArray broken = packed;
    // The header holds no CRC of the packed bytes, so the damaged archive still opens and the
    // damage shows during decoding.
    broken[packed.size() / 2] = char(broken[packed.size() / 2] ^ 0x55);
    const QString brokenPath =
        writeTempArchive(dir.path(), QStringLiteral("broken.7z"), makeSevenZipArchive(broken, header));
    LocalSevenZipExtractor damaged(brokenPath);
    damaged.openSync();
    EXPECT_NE(sevenZipErrorText([&] { damaged.decodeFolderToSink(0, nullptr); }), "no error");
    EXPECT_EQ(tempDecodeFolders(), before);
}

TEST(SevenZipFolderDecoder, chain_and_size_checks_have_their_texts)
{
    // One copy folder over "hello" with the given coder block and sizes.
    auto archive = [](const QByteArray& folder, const QByteArray& sizes, const QByteArray& extra = {}) {
        return makeSevenZipArchive("hello", bytes({1, 4, 6, 0, 1, 9, 5, 0, 7, 11, 1, 0}) + folder + bytes({12})
                                                + sizes + extra + bytes({0, 0, 0}));
    };
    // Each 0x01, 0x00 is a copy coder, and the pairs after the coders are in and out indexes. With
    // three coders, 1, 0, 2, 0 uses output 0 twice and leaves outputs 1 and 2 free, one too many.
    // Size 4 against five packed bytes is no copy error; there the stored zero CRC is what fails.
    struct Case {
        const char* name;
        QByteArray archive;
        const char* expected;
    } cases[] = {
        {"output one byte short", archive(bytes({1, 0x01, 0x00}), bytes({6})), "Invalid 7z copy stream"},
        {"declared size above the output", archive(bytes({1, 0x01, 0x00}), bytes({4}), bytes({10, 1, 0, 0, 0, 0})),
         "Invalid 7z substream CRC"},
        {"a coder bound to itself", archive(bytes({2, 0x01, 0x00, 0x01, 0x00, 1, 1}), bytes({5, 5})),
         "Disconnected 7z coder chain"},
        {"binding to a missing coder", archive(bytes({2, 0x01, 0x00, 0x01, 0x00, 5, 0}), bytes({5, 5})),
         "Invalid 7z coder chain"},
        {"two outputs left unbound", archive(bytes({3, 0x01, 0x00, 0x01, 0x00, 0x01, 0x00, 1, 0, 2, 0}), bytes({5, 5, 5})),
         "Invalid 7z folder outputs"},
        {"four in streams", archive(bytes({1, 0x14, 0x03, 0x03, 0x01, 0x1B, 4, 1, 0, 1, 2, 3}), bytes({5})),
         "Unsupported 7z coder chain"},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        const QString path = writeTempArchive(dir.path(), QStringLiteral("c.7z"), c.archive);
        LocalSevenZipExtractor extractor(path);
        // Opening and decoding share one action, so a case passes whichever of the two steps
        // refuses the folder.
        const QString text = sevenZipErrorText([&] {
            extractor.openSync();
            extractor.decodeFolderToSink(0, nullptr);
        });
        EXPECT_EQ(text, QString::fromLatin1(c.expected)) << c.name;
    }
}

TEST(SevenZipFolderDecoder, one_output_feeding_two_coders_is_refused)
{
    SevenZipFolder folder;
    folder.coders.resize(3);
    folder.bindPairs = {{1, 0}, {2, 0}};
    folder.packedStreams = {0};
    EXPECT_EQ(sevenZipErrorText([&] { folder.decoderChain(); }), "Invalid 7z coder bindings");
    // The double binding is still there, so the new text shows that a second pack stream is
    // refused before the bindings are judged.
    folder.packedStreams = {0, 1};
    EXPECT_EQ(sevenZipErrorText([&] { folder.decoderChain(); }), "Unsupported 7z coder chain");
}

TEST(SevenZipAesDecoder, properties_and_input_length_rules)
{
    // In the first property byte 0x80 and 0x40 announce salt and IV, and the low six bits are the
    // cycle count, so 0x13 means 19. After 0xD3, the byte 0x0F gives 1 + 0 salt bytes and 1 + 15
    // IV bytes. Padding may reach 15 bytes: 32 - 17 = 15 passes, 32 - 16 = 16 does not.
    struct Case {
        const char* name;
        QByteArray properties;
        qint64 inputSize;
        qint64 outSize;
        const char* expected;
    } cases[] = {
        {"no properties", {}, 32, 20, "no error"},
        {"15 bytes of padding", bytes({0x13}), 32, 17, "no error"},
        {"16 bytes of padding", bytes({0x13}), 32, 16, "Invalid 7z AES stream"},
        {"not a block multiple", bytes({0x13}), 31, 20, "Invalid 7z AES stream"},
        {"input shorter than output", bytes({0x13}), 16, 17, "Invalid 7z AES stream"},
        {"salt flag without second byte", bytes({0x93}), 32, 20, "Invalid 7z AES properties"},
        {"salt and iv", bytes({0xD3, 0x0F}) + QByteArray(1 + 16, 'a'), 32, 20, "no error"},
        {"bytes beyond salt and iv", bytes({0xD3, 0x0F}) + QByteArray(1 + 16 + 1, 'a'), 32, 20, "Invalid 7z AES stream"},
        {"cycles 24", bytes({0x18}), 16, 16, "no error"},
        {"cycles 25", bytes({0x19}), 16, 16, "Unsupported 7z AES cycle count"},
        {"raw key", bytes({0x3F}), 16, 16, "no error"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(aesErrorText(c.properties, c.inputSize, c.outSize), QString::fromLatin1(c.expected)) << c.name;
    }
    EXPECT_EQ(aesErrorText(bytes({0x13}), 32, 20, std::nullopt), "7z password required");
}

TEST(SevenZipAesDecoder, key_derivation_counts_utf16_units_and_caches_per_salt)
{
    // 63 cycles: salt and password bytes as the key; a character beyond the basic plane
    // is two UTF-16 units, four bytes.
    const QByteArray raw = deriveAesKey(QString::fromUtf8("a\xF0\x9F\x98\x80"), QByteArray("S", 1), 63);
    // 53 is the salt, 6100 the letter a, and 3dd800de the surrogate pair in little-endian order;
    // 25 zero bytes fill the key up to 32.
    EXPECT_EQ(raw.toHex(), QByteArray("5361003dd800de").append(QByteArray(50, '0')));
    EXPECT_EQ(deriveAesKey(QString(), {}, 0).size(), 32);
    EXPECT_NE(deriveAesKey(QString(), {}, 1), deriveAesKey(QString(), {}, 2));

    SevenZipAesKeyCache cache(QStringLiteral("pw"));
    const QByteArray first = cache.key(QByteArray("salt"), 4);
    EXPECT_EQ(cache.key(QByteArray("salt"), 4), first);
    EXPECT_EQ(cache.derivations(), 1);
    // A changed salt and a changed cycle count each cost a derivation, so the count goes from 1 to
    // 3; the repeated request above cost none.
    cache.key(QByteArray("salu"), 4);
    cache.key(QByteArray("salt"), 5);
    EXPECT_EQ(cache.derivations(), 3);
    EXPECT_EQ(first, deriveAesKey(QStringLiteral("pw"), QByteArray("salt"), 4));
}
