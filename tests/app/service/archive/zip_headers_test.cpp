/*
 * Tests ZIP helpers on byte strings in memory: password candidates, the clean-up of encrypted
 * local headers, and ZIP64 sizes. Extra fields are built as a chain of blocks, each with an id, a
 * length and data, and damaged ones are made by cutting bytes off a correct block. The normalizer
 * tests look at the returned header together with the name and extra bytes, since the length in
 * one must match the other.
 */
#include "reader_core/src/zip/zip64_extra_field.h"
#include "app/service/archive/zip_bytes.h"
#include "app/service/archive/zip_local_header_normalizer.h"
#include "app/service/archive/zip_password_candidates.h"

#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

QString bytesAsText(const QByteArray& bytes)
{
    QString text;
    for (char c : bytes) {
        // The cast keeps bytes from 0x80 up as characters U+0080 to U+00FF; a signed char would
        // turn 0xC3 into a negative number first.
        text.append(QChar(static_cast<unsigned char>(c)));
    }
    return text;
}

QByteArray block(quint16 id, const QByteArray& data)
{
    QByteArray bytes;
    ZipBytes::appendU16(bytes, id);
    ZipBytes::appendU16(bytes, static_cast<quint16>(data.size()));
    return bytes + data;
}

// The data takes 2 + 2 + 1 + 2 = 7 bytes, so the whole block has 11, the extra length used in the
// short input test.
QByteArray aesBlock(quint16 method)
{
    QByteArray data;
    ZipBytes::appendU16(data, 2);   // AE-2
    data.append("AE");
    data.append(char(3));           // AES-256
    ZipBytes::appendU16(data, method);
    return block(0x9901, data);
}

// 4 + 22 + 2 + 2 = 30 bytes, with the name length at 26 and the extra length at 28. The 0x11
// filler makes an unwanted change to the other fields visible.
QByteArray localHeader(quint16 nameLength, quint16 extraLength)
{
    QByteArray header("PK\x03\x04", 4);
    header.append(22, char(0x11));
    ZipBytes::appendU16(header, nameLength);
    ZipBytes::appendU16(header, extraLength);
    return header;
}

} // namespace

TEST(ZipPasswordCandidates, TriesTheTypedTextThenItsUtf8AndGbkBytes)
{
    const QString chinese = QStringLiteral("密码");
    struct Case {
        std::optional<QString> password;
        std::optional<QString> preferred;
        QStringList expected;
    };
    // The preferred password goes first and duplicates are dropped. "secret" has the same bytes in
    // UTF-8 and GBK, so one candidate remains. A missing password becomes an empty one. In the
    // last case the preferred text equals the GBK form, which therefore doesn't appear again at
    // the end.
    const std::vector<Case> cases = {
        {QStringLiteral("secret"), std::nullopt, {"secret"}},
        {QStringLiteral("secret"), QStringLiteral("secret"), {"secret"}},
        {std::nullopt, std::nullopt, {""}},
        {QString(), QStringLiteral("old"), {"old", ""}},
        {chinese, std::nullopt,
         {chinese, bytesAsText(chinese.toUtf8()), bytesAsText(QByteArray("\xc3\xdc\xc2\xeb"))}},
        {chinese, bytesAsText(QByteArray("\xc3\xdc\xc2\xeb")),
         {bytesAsText(QByteArray("\xc3\xdc\xc2\xeb")), chinese, bytesAsText(chinese.toUtf8())}},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(buildZipPasswordCandidates(item.password, item.preferred), item.expected);
    }
    EXPECT_EQ(zipPasswordKeyBytes(bytesAsText(QByteArray("\xc3\xdc"))), QByteArray("\xc3\xdc"));
}

TEST(ZipLocalHeaderNormalizer, KeepsOnlyTheAesBlocks)
{
    const QByteArray name("a.jpg");
    const QByteArray zip64 = block(0x0001, QByteArray(16, '\xff'));
    const QByteArray time = block(0x5455, QByteArray(5, '\x01'));
    struct Case {
        QByteArray extra;
        QByteArray keptExtra;
        std::optional<int> method;
    };
    // With two AES blocks both stay, and the method comes from the last, 95. In the final case
    // left(6) keeps the four header bytes and two of the four data bytes the block claims.
    const std::vector<Case> cases = {
        {zip64 + aesBlock(8), aesBlock(8), 8},
        {time + zip64, QByteArray(), std::nullopt},
        {aesBlock(0) + aesBlock(95), aesBlock(0) + aesBlock(95), 95},
        // The last block claims more bytes than remain: it is dropped, the AES block before stays.
        {aesBlock(8) + block(0x7075, QByteArray(4, 'u')).left(6), aesBlock(8), 8},
    };
    for (const auto& item : cases) {
        const QByteArray header = localHeader(static_cast<quint16>(name.size()), static_cast<quint16>(item.extra.size()));
        // The extra bytes at the end lie outside both lengths and must not show up in
        // nameAndExtra.
        const QByteArray after = name + item.extra + "trailing";
        const NormalizedZipLocalHeader result = normalizeEncryptedZipLocalHeader(header, after);
        EXPECT_EQ(result.actualMethod, item.method);
        EXPECT_EQ(result.nameAndExtra, name + item.keptExtra);
        // The length field has to shrink with the extra data, or a reader would take file data for
        // extra bytes.
        EXPECT_EQ(ZipBytes::u16(result.header, 28), item.keptExtra.size());
        EXPECT_EQ(result.header.left(28), header.left(28));
        EXPECT_EQ(ZipBytes::u16(header, 28), item.extra.size()) << "input left unchanged";
    }
}

TEST(ZipLocalHeaderNormalizer, ShortInputsComeBackUnchanged)
{
    // 29 bytes is one short of a full local header, so the lengths can't be relied on and nothing
    // is changed.
    const QByteArray shortHeader = localHeader(5, 11).left(29);
    auto result = normalizeEncryptedZipLocalHeader(shortHeader, "a.jpg" + aesBlock(8));
    EXPECT_EQ(result.header, shortHeader);
    EXPECT_EQ(result.nameAndExtra, "a.jpg" + aesBlock(8));
    EXPECT_FALSE(result.actualMethod);

    // The header announces 11 extra bytes but 5 are present; even an AES block cut short like this
    // yields no method.
    result = normalizeEncryptedZipLocalHeader(localHeader(5, 11), "a.jpg" + aesBlock(8).left(5));
    EXPECT_EQ(result.header, localHeader(5, 11));
    EXPECT_EQ(result.nameAndExtra, "a.jpg" + aesBlock(8).left(5));
    EXPECT_FALSE(result.actualMethod);
}

TEST(Zip64ExtraField, ReplacesOnlyTheMarkedSizesInTheirOrder)
{
    QByteArray values;
    ZipBytes::appendU64(values, 5'000'000'000LL);
    ZipBytes::appendU64(values, 4'500'000'000LL);
    const QByteArray bytes = block(0x5455, "xxxxx") + block(0x0001, values);
    const qint64 marker = 0xFFFFFFFFLL;

    // Uncompressed and compressed marked: both read in the published order.
    auto sizes = parseZip64ExtraField(bytes, 0, bytes.size(), marker, marker, 77);
    EXPECT_EQ(sizes.uncompressedSize, 5'000'000'000LL);
    EXPECT_EQ(sizes.compressedSize, 4'500'000'000LL);
    EXPECT_EQ(sizes.localHeaderOffset, 77);

    // Only the offset marked: it takes the first value of the block.
    sizes = parseZip64ExtraField(bytes, 0, bytes.size(), 10, 20, marker);
    EXPECT_EQ(sizes.compressedSize, 10);
    EXPECT_EQ(sizes.uncompressedSize, 20);
    EXPECT_EQ(sizes.localHeaderOffset, 5'000'000'000LL);

    // No ZIP64 block: unchanged.
    sizes = parseZip64ExtraField(bytes, 0, 9, marker, marker, marker);
    EXPECT_EQ(sizes.compressedSize, marker);

    QByteArray broken = block(0x0001, values);
    // The block still claims 16 data bytes but 13 remain, so the second marked value can't be read
    // in full.
    broken.chop(3);
    EXPECT_THROW(parseZip64ExtraField(broken, 0, broken.size(), marker, marker, marker), RangeError);
}
