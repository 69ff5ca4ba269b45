/*
 * Runs PdfImageExtractor over fixture PDFs and over PDFs built as byte strings, and compares
 * images, strings and dictionary values with known results. Encrypted and oversized files go
 * through openedExtractor, which scans for objects, sets up decryption and unpacks object streams
 * in that order; the helpers then walk the object numbers that the scan found. One unencrypted PDF
 * is the reference for its encrypted copies. The static parsing and key functions are called
 * directly, without a file.
 */
#include "app/service/pdf/pdf_image_extractor.h"

#include "tests/app/service/pdf/pdf_image_extractor_test_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

using detail::PdfImageExtractor;

namespace {

QByteArray readComicPdf(const QString& name)
{
    return readPdfFixture(QStringLiteral("pdf_comic/") + name);
}

std::unique_ptr<PdfImageExtractor> openedExtractor(const QByteArray& bytes, const QString& password = {})
{
    return openedPdf(bytes, password);
}

// A member stays empty when no image with that filter could be read, which keeps a failure apart
// from an empty stream. With several images of one kind, the last one visited wins.
struct Images {
    std::optional<QByteArray> jpeg;    // the DCT stream as stored
    std::optional<QByteArray> pixels;  // the Flate stream inflated
};

Images imagesOf(PdfImageExtractor& pdf)
{
    Images found;
    for (const qint64 object : pdf.objectNumbers()) {
        const QByteArray dict = pdf.readObjDict(object);
        if (PdfImageExtractor::dictVal(dict, QByteArrayLiteral("/Subtype")) != QByteArray("/Image")) {
            continue;
        }
        const std::optional<QByteArray> data = pdf.readObjStream(object);
        if (!data) {
            continue;
        }
        const std::optional<QByteArray> filter = PdfImageExtractor::dictVal(dict, QByteArrayLiteral("/Filter"));
        if (filter == QByteArray("/DCTDecode")) {
            found.jpeg = QByteArray(data->constData(), data->size());
        } else if (filter == QByteArray("/FlateDecode")) {
            found.pixels = PdfImageExtractor::inflate(*data, 1 << 20);
        }
    }
    return found;
}

// The /Producer of the document information, as the file's strings decrypt.
std::optional<QByteArray> producerOf(PdfImageExtractor& pdf)
{
    for (const qint64 object : pdf.objectNumbers()) {
        if (const auto value = PdfImageExtractor::dictVal(pdf.readObjDict(object), QByteArrayLiteral("/Producer"))) {
            const auto raw = value->startsWith('(') ? PdfImageExtractor::parsePdfStringLiteral(*value)
                                                    : PdfImageExtractor::parsePdfHexString(*value);
            // The object number goes along because PDF's RC4 and AES-128 schemes mix it into the
            // key. The search ends at the first /Producer, even if its text does not parse.
            return raw ? std::optional(pdf.decryptString(object, *raw)) : std::nullopt;
        }
    }
    // Reached when no directly stored object has a /Producer. Strings packed in an object stream
    // are encrypted with that stream and not once more on their own, so decryptString has to hand
    // them back unchanged for the expected text to come out.
    for (auto it = pdf.objStmObjects().begin(); it != pdf.objStmObjects().end(); ++it) {
        if (const auto value = PdfImageExtractor::dictVal(it.value(), QByteArrayLiteral("/Producer"))) {
            const auto raw = PdfImageExtractor::parsePdfStringLiteral(*value);
            return raw ? std::optional(pdf.decryptString(it.key(), *raw)) : std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

TEST(PdfImageExtractor, EncryptedCopiesGiveTheImagesAndStringsOfThePlainFile)
{
    const auto plain = openedExtractor(readComicPdf(QStringLiteral("plain.pdf")));
    const Images expected = imagesOf(*plain);
    // ASSERT rather than EXPECT, because the encrypted copies are compared with these values below
    // and two missing images would compare equal.
    ASSERT_EQ(expected.jpeg, readComicPdf(QStringLiteral("page1.jpg"))) << "img2pdf stores the JPEG as it is";
    ASSERT_TRUE(expected.pixels);
    // 60 rows of 1 predictor byte and 40 pixels of 3 bytes make 60 * 121 = 7260; inflate does not
    // undo the predictor.
    EXPECT_EQ(expected.pixels->size(), 60 * (1 + 40 * 3)) << "PNG rows with their predictor byte";
    EXPECT_FALSE(plain->encrypted());
    EXPECT_EQ(producerOf(*plain), QByteArray("img2pdf 0.4.4"));

    const struct {
        const char* file;
        const char* password;
    } cases[] = {
        {"rc4-40.pdf", "user"},          {"rc4-128.pdf", "owner"},         {"aes-128.pdf", "user"},
        {"aes-128.pdf", "owner"},        {"aes-256.pdf", "user"},          {"aes-256.pdf", "owner"},
        {"aes-256-r5.pdf", "user"},      {"rc4-128-objstm.pdf", "user"},   {"aes-128-objstm.pdf", "owner"},
        {"aes-256-objstm.pdf", "user"},  {"owner-only.pdf", ""},
    };
    for (const auto& [file, password] : cases) {
        SCOPED_TRACE(std::string(file) + " with \"" + password + "\"");
        const auto pdf = openedExtractor(readComicPdf(QString::fromLatin1(file)), QString::fromLatin1(password));
        // encrypted() tells that a password worked, not merely that the file is encrypted: a wrong
        // one leaves it false and sets unreadableEncryption(), as the next test expects.
        EXPECT_TRUE(pdf->encrypted());
        EXPECT_FALSE(pdf->unreadableEncryption());
        const Images images = imagesOf(*pdf);
        EXPECT_EQ(images.jpeg, expected.jpeg);
        EXPECT_EQ(images.pixels, expected.pixels);
        EXPECT_EQ(producerOf(*pdf), QByteArray("img2pdf 0.4.4"));
    }
}

TEST(PdfImageExtractor, AWrongPasswordLeavesTheFileMarkedUnreadable)
{
    for (const char* file : {"rc4-40.pdf", "aes-128.pdf", "aes-256.pdf", "aes-128-objstm.pdf"}) {
        SCOPED_TRACE(file);
        const auto pdf = openedExtractor(readComicPdf(QString::fromLatin1(file)), QStringLiteral("wrong"));
        EXPECT_FALSE(pdf->encrypted());
        EXPECT_TRUE(pdf->unreadableEncryption());
        // Holds for garbled bytes and for no image at all, since an empty optional is unequal to
        // any byte array.
        EXPECT_NE(imagesOf(*pdf).jpeg, readComicPdf(QStringLiteral("page1.jpg")));
    }
}

TEST(PdfImageExtractor, KeyDerivationFollowsTheRevisionAndKeyLength)
{
    const QByteArray owner(32, 'o');
    const QByteArray id = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // The length is given in bits and the key counted in bytes: 40 / 8 = 5. Revision 2 gives 5
    // bytes even for a length of 0; at revision 3, 128 gives 16, and 4096 is held to 16 instead of
    // becoming 512.
    EXPECT_EQ(PdfImageExtractor::computeEncryptionKey("", 2, 40, owner, -4, id, true).size(), 5);
    EXPECT_EQ(PdfImageExtractor::computeEncryptionKey("", 2, 0, owner, -4, id, true).size(), 5);
    EXPECT_EQ(PdfImageExtractor::computeEncryptionKey("", 3, 128, owner, -4, id, true).size(), 16);
    EXPECT_EQ(PdfImageExtractor::computeEncryptionKey("", 3, 4096, owner, -4, id, true).size(), 16);
    // Unencrypted metadata enters the key from revision 4 on only.
    EXPECT_NE(PdfImageExtractor::computeEncryptionKey("", 4, 128, owner, -4, id, false),
              PdfImageExtractor::computeEncryptionKey("", 4, 128, owner, -4, id, true));
    EXPECT_EQ(PdfImageExtractor::computeEncryptionKey("", 3, 128, owner, -4, id, false),
              PdfImageExtractor::computeEncryptionKey("", 3, 128, owner, -4, id, true));
    EXPECT_EQ(PdfImageExtractor::padPassword("secret").size(), 32);
    EXPECT_EQ(PdfImageExtractor::padPassword(QByteArray(40, 'x')), QByteArray(32, 'x'));
    // RC4 against the published test vector ("Key", "Plaintext").
    EXPECT_EQ(PdfImageExtractor::rc4("Key", "Plaintext").toHex(), QByteArray("bbf316e8d940af0ad3"));
}

TEST(PdfImageExtractor, DictionaryValuesAreFoundAsTheirTextSays)
{
    // /Length1 stands before /Length, so a search that matched a mere prefix would return 7
    // instead of 12. The blanks and the line break inside the /ColorSpace reference must shrink to
    // "12 0 R", and the escaped parenthesis must not end /Name.
    const QByteArray dict = "<< /Type /XObject /Length1 7 /Length 12 /DecodeParms << /Columns 10 >> /Width 20 "
                            "/ColorSpace 12   0\n R /Decode [ 1 0 ] /Name (a\\)b) /Key <AB> /Open true /N -3.5>>";
    const struct {
        const char* key;
        std::optional<QByteArray> value;
    } cases[] = {
        {"/Type", "/XObject"},      {"/Length", "12"},     {"/Columns", "10"},
        {"/Width", "20"},           {"/ColorSpace", "12 0 R"}, {"/Decode", "[ 1 0 ]"},
        {"/Name", "(a\\)b)"},       {"/Key", "<AB>"},       {"/Open", "true"},
        {"/N", "-3.5"},             {"/Missing", std::nullopt},
        {"/DecodeParms", "<< /Columns 10 >>"},
    };
    for (const auto& [key, value] : cases) {
        EXPECT_EQ(PdfImageExtractor::dictVal(dict, key), value) << key;
    }
    EXPECT_EQ(PdfImageExtractor::resolveRef(PdfImageExtractor::dictVal(dict, "/ColorSpace")), 12);
    EXPECT_EQ(PdfImageExtractor::resolveRef(QByteArray("12 0 R extra")), std::nullopt);
    EXPECT_EQ(PdfImageExtractor::dictVal("<< /Key", "/Key"), std::nullopt) << "a key at the very end has no value";
    // dictVal looks into nested dictionaries too, as /Columns showed. topLevelVal skips them: the
    // 16 inside /StdCF comes first in the text, but 128 belongs to the outer level.
    EXPECT_EQ(PdfImageExtractor::topLevelVal("<< /CF << /StdCF << /Length 16 >> >> /Length 128 >>", "/Length"),
              QByteArray("128"));

    // Blanks are ignored and an odd last digit is completed with 0, so the nine digits FF0000FF0
    // become five bytes.
    EXPECT_EQ(PdfImageExtractor::parsePdfHexString("[/Indexed /DeviceRGB 1 <FF00 00FF0>]")->toHex(),
              QByteArray("ff0000ff00"));
    EXPECT_EQ(PdfImageExtractor::parsePdfHexString("<< /A 1 >>"), std::nullopt);
    EXPECT_EQ(PdfImageExtractor::parsePdfHexString("<GZ>"), std::nullopt);
    // An octal escape takes at most three digits: \101 is "A", and \053 is "+" with the 7 after it
    // left as plain text. Balanced inner parentheses stay, and an unknown escape such as \q loses
    // its backslash.
    EXPECT_EQ(PdfImageExtractor::parsePdfStringLiteral("(a\\(b\\)\\n\\101\\0537(nested)\\q)"),
              QByteArray("a(b)\nA+7(nested)q"));
    // An empty string counts as no value, so a caller cannot tell "()" from text that does not
    // parse.
    EXPECT_EQ(PdfImageExtractor::parsePdfStringLiteral("()"), std::nullopt);
}

TEST(PdfImageExtractor, TheObjectScanAndStreamsFollowTheBytesNotTheTable)
{
    QByteArray file = "1 0 obj << /A 1 >> endobj\n"  // before byte 5: a file's header comes first
                      "%PDF-1.4\n"
                      "2 1 obj << /Gen 1 >> endobj\n"
                      "3 0 obj << /First 1 >> endobj\n"
                      "4 0 obj << /Length 0 >> stream\r\nzero-length\n  endstream endobj\n"
                      "5 0 obj << /Length 9999 >> stream\npast-the-end\nendstream endobj\n"
                      "6 0 obj << /Length 7 0 R >> stream\nindirect!\nendstream endobj\n"
                      "7 0 obj 9 endobj\n"
                      "8 0 obj << /Type /ObjStm /N 1 /First 4 /Filter /FlateDecode /Length 8 >> stream\n1 0 <<>>\nendstream endobj\n"
                      "3 0 obj << /Second 2 >> endobj\n";
    PdfImageExtractor pdf(file, {});
    pdf.scanForObjects();
    // Object 1 is dropped for its position and object 2 for its generation 1. Object 3 is listed
    // once despite its two definitions.
    EXPECT_EQ(pdf.objectNumbers(), (std::vector<qint64>{3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(pdf.readObjDict(3), QByteArray("<< /Second 2 >>")) << "a later definition wins";
    // With /Length 0 the data runs up to endstream instead, less the line break and blanks before
    // it. Object 5 ends there too, because 9999 reaches past the end of the file.
    EXPECT_EQ(pdf.readObjStream(4), QByteArray("zero-length"));
    EXPECT_EQ(pdf.readObjStream(5), QByteArray("past-the-end"));
    // /Length 7 0 R leads to object 7, whose value 9 is the size of "indirect!".
    EXPECT_EQ(pdf.readObjStream(6), QByteArray("indirect!"));
    EXPECT_EQ(pdf.readObjStream(7), std::nullopt);
    pdf.parseObjStreams();
    EXPECT_TRUE(pdf.objStmObjects().isEmpty()) << "an object stream that does not inflate is skipped";

    // One without a filter is read as it stands.
    PdfImageExtractor plain(QByteArray("%PDF-1.5\n8 0 obj << /Type /ObjStm /N 1 /First 4 /Length 8 >> stream\n1 0 <<>>\nendstream endobj\n"), {});
    plain.scanForObjects();
    // /First 4 is the size of the header "1 0 ", which puts object 1 at 0 bytes after it; the
    // other 4 of the 8 bytes are its "<<>>".
    plain.parseObjStreams();
    EXPECT_EQ(plain.objStmObjects().value(1), QByteArray("<<>>"));
}

TEST(PdfImageExtractor, HostileFilesCostBoundedWork)
{
    // Many dictionaries that never close, deep nesting, huge numbers and an inflation bomb.
    QByteArray file = "%PDF-1.4\n";
    for (int i = 1; i <= 100000; ++i) {
        // Searching from each of these headers to the end of the file for the closing brackets
        // would take quadratic time. The /Length does not fit in 64 bits.
        file += QByteArray::number(i) + " 0 obj << /Type /ObjStm /N 99999999999 /First 2 /Length 99999999999999999999 ";
    }
    file += "\n999999999999999999999999 0 obj << /Big 1 >> endobj\n";
    file += "100001 0 obj " + QByteArray(200000, '<') + " endobj\n";
    QByteArray bomb(16 * 1024 * 1024, '\0');
    const QByteArray packed = qCompress(bomb).mid(4); // zlib data without Qt's length prefix
    file += "100002 0 obj << /Type /ObjStm /N 1 /First 1 /Length " + QByteArray::number(packed.size()) + " >> stream\n"
        + packed + "\nendstream endobj\n";
    file += QByteArray(100000, '(');

    QElapsedTimer timer;
    timer.start();
    auto pdf = openedExtractor(file);
    for (const qint64 object : pdf->objectNumbers()) {
        pdf->readObjDict(object);
        pdf->readObjStream(object);
    }
    // Objects 1 to 100000 plus 100001 and 100002. The 24-digit number exceeds 64 bits and must not
    // turn up as some wrapped value.
    EXPECT_EQ(pdf->objectNumbers().size(), 100002u);
    EXPECT_FALSE(pdf->offsetOf(999999999999999999));
    EXPECT_LT(timer.elapsed(), 60000) << "only a hang runs into this";
    // Output above the cap gives nullopt, not its first 1 MiB.
    EXPECT_EQ(PdfImageExtractor::inflate(qCompress(bomb).mid(4), 1 << 20), std::nullopt) << "capped";
    EXPECT_EQ(PdfImageExtractor::inflate(QByteArray("not zlib"), 1 << 20), std::nullopt);
}
