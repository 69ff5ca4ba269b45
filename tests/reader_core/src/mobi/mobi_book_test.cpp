/*
 * Checks the MOBI reader at two levels against fixture books and patched copies of them. The
 * MobiContainer tests cover decompressed text ranges, closing, and the choice of header and
 * resource base in a combined file. The MobiBook tests go on to the manifest, section text, link
 * targets, reading progress and resources built from that text. Failures are compared by error
 * type and exact message through errorMessage.
 */
#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "reader_core/src/mobi/mobi_book.h"
#include "reader_core/src/mobi/mobi_container.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QRegularExpression>

#include "tests/reader_core/src/mobi/mobi_test_support.h"

#include <gtest/gtest.h>

namespace {

using mobi_test::errorMessage;
using mobi_test::fixture;

QByteArray readFile(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}


// Going through quint8 keeps bytes from 0x80 up from being sign-extended, and widening to quint32
// before the shift keeps the top byte out of the sign bit of an int.
quint32 be32(const QByteArray& bytes, qint64 at)
{
    const auto* p = reinterpret_cast<const quint8*>(bytes.constData() + at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | p[3];
}

// Overwrites four bytes in place, highest byte first. It does not grow the array, so the field
// must already exist.
void putBe32(QByteArray& bytes, qint64 at, quint32 v)
{
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = char((v >> (24 - 8 * k)) & 0xFF);
}

class MobiFileTest : public ::testing::Test {
protected:
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_test_"));

    // A copy of a fixture with bytes of record 0 changed.
    QString patched(const char* name, const std::function<void(QByteArray&, qint64)>& patch)
    {
        QByteArray bytes = readFile(fixture(name));
        // Byte 78 is the first entry of the Palm record table, so the patch receives the file
        // offset of record 0 and can address header fields relative to it.
        patch(bytes, be32(bytes, 78));
        // Every call reuses this name, and opening for writing truncates the previous copy, so a
        // patched file has to be used before the next one is made.
        const QString path = folder.filePath(QStringLiteral("patched.mobi"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // The local QFile is destroyed on return, which flushes and closes it before the caller
        // opens the path.
        return path;
    }
};


TEST(MobiContainer, DecompressesLikeAnIndependentReader)
{
    for (const char* name : {"sample.mobi", "sample.azw3"}) {
        auto container = MobiContainer::open(fixture(name));
        // The .rawml file beside the fixture holds the whole expected text, so the comparison does
        // not rest on this reader's own output.
        const QByteArray expected = readFile(fixture(name) + QStringLiteral(".rawml"));
        EXPECT_EQ(container->header().compression(), 2u) << name;
        EXPECT_EQ(container->raw(0, container->header().textLength()), expected) << name;
        // Ranges are half open: equal bounds give an empty result, and 5 to 10 gives the five
        // bytes from offset 5. A reversed range is a RangeError, while an end one byte past the
        // text is a FormatError.
        EXPECT_EQ(container->raw(3, 3), QByteArray());
        EXPECT_EQ(container->raw(5, 10), expected.mid(5, 5));
        EXPECT_EQ(errorMessage<RangeError>([&] { container->raw(5, 4); }), QStringLiteral("Invalid MOBI text range"));
        EXPECT_EQ(errorMessage<FormatError>([&] { container->raw(0, expected.size() + 1); }),
                  QStringLiteral("MOBI text offset exceeds decompressed data"));
        container->close();
        // The second close must do nothing. Reading a record afterwards is a StateError.
        container->close();
        EXPECT_EQ(errorMessage<StateError>([&] { container->textRecord(0); }), QStringLiteral("MOBI container is closed"));
    }
}

TEST(MobiContainer, ComboBookReadsTheKf8PartWithRecordZeroResources)
{
    auto combo = MobiContainer::open(fixture("combo.mobi"));
    auto kf8 = MobiContainer::open(fixture("sample.azw3"));
    // In a combined file the KF8 header sits in a later record, so the base is above 0. In the
    // plain KF8 file checked at the end it is 0.
    EXPECT_GT(combo->recordBase(), 0);
    EXPECT_GE(combo->header().version(), 8u);
    // Resources count from record 0's header, not from the KF8 header's own field.
    EXPECT_EQ(combo->resourceStart(), qint64(MobiHeader(combo->database().record(0)).resourceStart()));
    // Shows that the two headers really disagree in this fixture; if they were equal, the check
    // before it could not tell which one was used.
    EXPECT_NE(combo->resourceStart(), qint64(combo->header().resourceStart()));
    const QByteArray text = combo->raw(0, combo->header().textLength());
    EXPECT_TRUE(text.contains("kindle:pos:fid:")) << text.left(200).toStdString();
    EXPECT_TRUE(text.contains("Chapter Three"));
    EXPECT_EQ(combo->header().title(), QStringLiteral("Tarvo Sample"));
    EXPECT_EQ(combo->header().authors(), QStringList{QStringLiteral("Ada Writer")});
    EXPECT_EQ(kf8->recordBase(), 0);
}

TEST_F(MobiFileTest, RefusesProtectedAndBrokenBooks)
{
    // A single-byte patch changes half of a 16-bit big-endian field: r0 + 1 is the low byte of the
    // compression, giving 9, and r0 + 8 is the high byte of the text record count, giving at least
    // 0x7F00 records. A first record offset of 10 falls inside the 78-byte Palm header.
    const struct {
        std::function<void(QByteArray&, qint64)> patch;
        // Chooses which error type the message must come from: UnsupportedError for readable files
        // of a kind not handled, FormatError for damaged ones.
        bool unsupported;
        const char* message;
    } cases[] = {
        {[](QByteArray& b, qint64 r0) { b[r0 + 13] = 2; }, true, "DRM-protected Kindle book"},
        {[](QByteArray& b, qint64 r0) { putBe32(b, r0 + 24, 257); }, true,
         "Kindle Active Content is an application, not a reflowable book"},
        {[](QByteArray& b, qint64 r0) { b[r0 + 16] = 'X'; }, false, "Missing MOBI header"},
        {[](QByteArray& b, qint64 r0) { putBe32(b, r0 + 20, 115); }, false, "Truncated MOBI header"},
        {[](QByteArray& b, qint64 r0) { b[r0 + 1] = 9; }, true, "Unsupported MOBI compression: 9"},
        {[](QByteArray& b, qint64 r0) { putBe32(b, r0 + 28, 1251); }, true, "Unsupported MOBI encoding: 1251"},
        {[](QByteArray& b, qint64) { b.replace(60, 8, "BOOKMOBX"); }, true, "Unsupported Palm database content: BOOKMOBX"},
        {[](QByteArray& b, qint64) { b[76] = 0; b[77] = 0; }, false, "Palm database has no records"},
        {[](QByteArray& b, qint64) { putBe32(b, 78, 10); }, false, "Invalid Palm record offsets"},
        {[](QByteArray& b, qint64 r0) { b[r0 + 8] = 0x7F; }, false, "Missing MOBI text records"},
    };
    for (const auto& c : cases) {
        const QString path = patched("sample.mobi", c.patch);
        // Opening and building the manifest share one lambda, so an error raised by either step is
        // accepted.
        const auto call = [&] { MobiBook::open(path)->manifest(); };
        const QString message = c.unsupported ? errorMessage<UnsupportedError>(call) : errorMessage<FormatError>(call);
        EXPECT_EQ(message, QString::fromLatin1(c.message));
    }
}

TEST(MobiBook, LegacyBookSplitsAtPageBreaksWithFileposAnchors)
{
    auto book = MobiBook::open(fixture("sample.mobi"));
    const QVariantMap manifest = book->manifest();
    EXPECT_EQ(manifest.value("title").toString(), QStringLiteral("Tarvo Sample"));
    EXPECT_EQ(manifest.value("authors").toStringList(), QStringList{QStringLiteral("Ada Writer")});
    EXPECT_EQ(manifest.value("language").toString(), QStringLiteral("en"));
    EXPECT_EQ(manifest.value("direction").toString(), QStringLiteral("ltr"));
    EXPECT_EQ(manifest.value("version").toInt(), 6);
    EXPECT_TRUE(manifest.value("toc").toList().isEmpty());
    const QVariantList sections = manifest.value("sections").toList();
    ASSERT_GE(sections.size(), 3);
    EXPECT_EQ(sections.size(), book->sections().size());

    const QByteArray raw = readFile(fixture("sample.mobi.rawml"));
    qint64 total = 0;
    QString joined;
    for (int i = 0; i < book->sections().size(); ++i) {
        // The sizes must add up to the raw text length. They count source bytes, so the anchors
        // inserted into the section text do not change them.
        total += book->sections().at(i).size;
        const QString text = book->sectionText(i);
        // Matches opening tags such as <mbp:pagebreak and <pagebreak, but not closing ones, where
        // a slash follows the bracket.
        static const QRegularExpression openingBreak(QStringLiteral("<\\s*(mbp:)?pagebreak"),
                                                     QRegularExpression::CaseInsensitiveOption);
        EXPECT_FALSE(text.contains(openingBreak)) << i;
        joined += text;
    }
    EXPECT_EQ(total, raw.size());
    EXPECT_TRUE(joined.contains(QStringLiteral("caf\u00e9")));

    // Every filepos link lands on the inserted anchor of its section.
    const QVariantMap target = book->target(QStringLiteral("filepos:0000000321"));
    const int section = target.value("section").toInt();
    EXPECT_EQ(target.value("attribute").toString(), QStringLiteral("id"));
    EXPECT_EQ(target.value("value").toString(), QStringLiteral("filepos0000000321"));
    EXPECT_TRUE(book->sectionText(section).contains(QStringLiteral("<a id=\"filepos0000000321\"></a>")));
    EXPECT_EQ(book->target(QStringLiteral("filepos:0")).value("section").toInt(), 0);
    // Offsets start at 0, so the total length is the first one outside the book.
    EXPECT_EQ(errorMessage<FormatError>([&] { book->target(QStringLiteral("filepos:%1").arg(total)); }),
              QStringLiteral("MOBI filepos target is outside the book"));

    // An invalid position does not make the whole call fail. Its entry holds the error text in
    // place of a number, and the valid entry is still computed.
    const QVariantMap progress = book->sourceProgress({QStringLiteral("filepos:0"), QStringLiteral("bad")});
    EXPECT_EQ(progress.value("filepos:0").toDouble(), 0.0);
    EXPECT_EQ(progress.value("bad").toString(), QStringLiteral("FormatException: Invalid Kindle position\nbad"));
}

TEST(MobiBook, Kf8BookAssemblesSectionsContentsAndLinks)
{
    // Both files must give the same book, whether the KF8 part stands alone or follows a legacy
    // part.
    for (const char* name : {"sample.azw3", "combo.mobi"}) {
        auto book = MobiBook::open(fixture(name));
        const QVariantMap manifest = book->manifest();
        EXPECT_GE(manifest.value("version").toInt(), 8) << name;
        EXPECT_EQ(manifest.value("title").toString(), QStringLiteral("Tarvo Sample"));
        const QVariantList toc = manifest.value("toc").toList();
        // Has to stop the test on a wrong count, since entry 1 is read further down.
        ASSERT_EQ(toc.size(), 3) << name;
        QStringList labels;
        for (const QVariant& item : toc)
            labels.append(item.toMap().value("label").toString());
        EXPECT_EQ(labels, (QStringList{"Chapter One", "Chapter Two", "Chapter Three"}));

        ASSERT_FALSE(book->sections().isEmpty());
        for (int i = 0; i < book->sections().size(); ++i) {
            const QString text = book->sectionText(i);
            EXPECT_TRUE(text.contains(QStringLiteral("<html"))) << i;
            EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("</html>"))) << i;
        }
        // The contents entry of chapter two points at its heading.
        const QString href = toc.at(1).toMap().value("href").toString();
        const QVariantMap target = book->target(href);
        const QString sectionText = book->sectionText(target.value("section").toInt());
        const QString attribute = target.value("attribute").toString();
        // Spells the target as it appears in the markup, attribute="value", so finding it proves
        // that the link has a real element to land on.
        const QString needle = attribute + QStringLiteral("=\"") + target.value("value").toString() + QLatin1Char('"');
        const qsizetype at = sectionText.indexOf(needle);
        ASSERT_GE(at, 0) << needle.toStdString();
        // The heading has to come after the anchor. A missing heading gives -1, which fails the
        // comparison too.
        EXPECT_GT(sectionText.indexOf(QStringLiteral("Chapter Two"), at), at);

        // Chapter two must lie strictly between the start and the end, while the position in
        // fragment 9999 yields an error text for that key alone.
        const QVariantMap progress = book->sourceProgress({href, MobiBook::makeKindlePosition(9999, 0)});
        EXPECT_GT(progress.value(href).toDouble(), 0.0);
        EXPECT_LT(progress.value(href).toDouble(), 1.0);
        EXPECT_EQ(progress.value(MobiBook::makeKindlePosition(9999, 0)).toString(),
                  QStringLiteral("FormatException: Missing Kindle fragment"));

        // Style sheets come as flows; resources list them with their sizes.
        const QVariantMap resources = manifest.value("resources").toMap();
        EXPECT_TRUE(resources.contains(QStringLiteral("kindle:flow:1")));
        // The resource is listed as flow 1 but requested with leading zeros and a mime query, so
        // the lookup must accept both spellings.
        EXPECT_FALSE(book->resource(QStringLiteral("kindle:flow:0001?mime=text/css")).isEmpty());
        EXPECT_EQ(errorMessage<FormatError>([&] { book->resource(QStringLiteral("kindle:flow:99")); }),
                  QStringLiteral("Missing Kindle flow"));
        EXPECT_EQ(errorMessage<FormatError>([&] { book->resource(QStringLiteral("kindle:thing:1")); }),
                  QStringLiteral("Invalid Kindle resource"));
        book->close();
    }
}

TEST(MobiBook, KindlePositionsAreWrittenInPaddedBase32)
{
    // 33 is 1 * 32 + 1, written 11 and padded to four digits. 1023 is 31 * 32 + 31, written VV and
    // padded to ten.
    EXPECT_EQ(MobiBook::makeKindlePosition(33, 1023), QStringLiteral("kindle:pos:fid:0011:off:00000000VV"));
    EXPECT_EQ(MobiBook::makeKindlePosition(0, 0), QStringLiteral("kindle:pos:fid:0000:off:0000000000"));
    // mobiBase32 itself gives lower-case digits, unlike the upper-case ones in a finished
    // position.
    EXPECT_EQ(mobiBase32(9 + 1), QStringLiteral("a"));
    // Byte 0x80 is the euro sign in windows-1252. Byte 0x81 has no character there and is passed
    // through as U+0081.
    EXPECT_EQ(decodeMobiText(QByteArray("\x80\x81\xE9"), 1252), QString::fromUtf16(u"\u20AC\u0081\u00E9"));
    EXPECT_EQ(errorMessage<UnsupportedError>([] { decodeMobiText("x", 1251); }), QStringLiteral("Unsupported MOBI encoding: 1251"));
}

}
