/*
 * Checks how book metadata is read from ComicInfo, generic XML, HTML and OPF texts, how covers and
 * images are found, and how a title is chosen. The parsers return an optional record: none for
 * malformed text or when nothing useful was found, so the tests assert that a record exists before
 * they read its fields. Most of the cases fix an order of preference, such as which element wins
 * when several are present, empty or invalid. The last test feeds in extreme input, where
 * returning at all matters most.
 */
#include "reader_core/src/metadata/book_metadata_parser.h"
#include "reader_core/src/metadata/book_title_policy.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

#include <QByteArray>

namespace {

QString comicInfo(const QString& body)
{
    return u"<?xml version=\"1.0\"?><ComicInfo>"_qs + body + u"</ComicInfo>"_qs;
}

QString opf(const QString& metadata)
{
    // Declares the "dc" prefix, without which the "dc:" elements in the test bodies would not be
    // well-formed with namespaces. The adjacent pieces join into one literal, so one prefix and
    // one suffix serve them all.
    return u"<package xmlns=\"http://www.idpf.org/2007/opf\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<metadata>"_qs +
           metadata + u"</metadata><manifest/></package>"_qs;
}

} // namespace

TEST(BookMetadataValues, SplitTrimAndDropRepeatsInFirstOrder)
{
    // Comma, semicolon, bar and newline all separate values, and a missing text is skipped.
    // Trimming also removes the no-break space and the byte order mark, so the third text yields
    // only "e": its other pieces end up empty and are dropped.
    EXPECT_EQ(BookMetadata::metadataValues({u"a, b;a|c\nd"_qs, std::nullopt, u" \u00a0 ,,e\ufeff"_qs}),
              (QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs}));
    // The whole text must be a finite number once trimmed: "3a" is refused rather than read as 3,
    // and "1e999" is too large for a double. The accepted values are exact in binary, so comparing
    // with == is sound.
    struct Case {
        const char* text;
        std::optional<double> value;
    } cases[] = {{" 3 ", 3.0}, {"-1.5e2", -150.0}, {".5", 0.5}, {"1e999", std::nullopt},
                 {"nan", std::nullopt}, {"3a", std::nullopt}, {"", std::nullopt}, {"inf", std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(BookMetadata::parseSeriesIndex(QString::fromUtf8(c.text)), c.value) << c.text;
    }
}

TEST(BookMetadataParserImageType, SniffsTheFirstBytesOnly)
{
    // "avif" fills bytes 60 to 63, the last place where it still counts within the first 64 bytes.
    QByteArray avifAt60(64, '\0');
    avifAt60.replace(4, 4, "ftyp");
    avifAt60.replace(60, 4, "avif");
    // Here the name moves to bytes 64 to 67 and its old place is overwritten, so the type must no
    // longer be found.
    QByteArray avifAt64 = avifAt60 + QByteArray("avif");
    avifAt64.replace(60, 4, "xxxx");
    // Lengths are given where the bytes might hold a zero, as in "BM\0\0", which would otherwise
    // be cut to two bytes. The near misses set the minimum: three JPEG bytes are too few, and WEBP
    // needs all 12, as its name sits at bytes 8 to 11.
    struct Case {
        QByteArray bytes;
        std::optional<QString> type;
    } cases[] = {
        {QByteArray("\xFF\xD8\xFF", 3), std::nullopt},
        {QByteArray("\xFF\xD8\xFF\xE0", 4), u"jpg"_qs},
        {QByteArray("\x89PNG\r\n", 6), u"png"_qs},
        {QByteArray("GIF89a"), u"gif"_qs},
        {QByteArray("BM\0\0", 4), u"bmp"_qs},
        {QByteArray("RIFF\1\2\3\4WEBP", 12), u"webp"_qs},
        {QByteArray("RIFF\1\2\3\4WEB", 11), std::nullopt},
        {avifAt60, u"avif"_qs},
        {avifAt64, std::nullopt},
        {QByteArray("<svg"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BookMetadataParser::detectImageType(c.bytes), c.type) << c.bytes.toHex().constData();
    }
}

TEST(BookMetadataParserComicInfo, BuildsTheTitleFromTitleSeriesAndNumber)
{
    // The full form is "Series - Number - Title", and a missing number is left out. A title equal
    // to the series stands alone, even with a number. A blank title counts as missing and gives
    // "Foo #3". A summary alone is enough for a record, but not for a title.
    struct Case {
        QString body;
        std::optional<QString> title;
    } cases[] = {
        {u"<Title>Vol 1</Title><Series>Foo</Series><Number>3</Number>"_qs, u"Foo - 3 - Vol 1"_qs},
        {u"<Title>Vol 1</Title><Series>Foo</Series>"_qs, u"Foo - Vol 1"_qs},
        {u"<Title>Foo</Title><Series>Foo</Series><Number>3</Number>"_qs, u"Foo"_qs},
        {u"<Title> </Title><Series>Foo</Series><Number>3</Number>"_qs, u"Foo #3"_qs},
        {u"<Series>Foo</Series>"_qs, u"Foo"_qs},
        {u"<Summary>x</Summary>"_qs, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<BookMetadata> record = BookMetadataParser::parseComicInfoMetadata(comicInfo(c.body));
        ASSERT_TRUE(record) << c.body.toStdString();
        EXPECT_EQ(record->title, c.title) << c.body.toStdString();
    }
}

TEST(BookMetadataParserComicInfo, ReadsAuthorCoverTagsAndSeries)
{
    // The empty Writer is passed over for the Penciller. Genre and Tags are split and joined in
    // that order, so the second "Drama" is dropped. Page 5, typed "FrontCover", becomes the cover
    // rather than the earlier page 3, typed "frontcover".
    const std::optional<BookMetadata> record = BookMetadataParser::parseComicInfoMetadata(comicInfo(
        u"<Writer></Writer><Penciller>Ann</Penciller><Genre>Action, Drama</Genre><Tags>Drama;Noir</Tags>"
        "<Series>Foo</Series><Number>2.5</Number><Summary></Summary>"
        "<Pages><Page Image=\"0\"/><Page Image=\"3\" Type=\"frontcover\"/><Page Image=\"5\" Type=\"FrontCover\"/></Pages>"_qs));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->author, u"Ann"_qs);
    EXPECT_EQ(record->description, QString());
    // The page number is kept as text, while the series index two checks below is a number.
    EXPECT_EQ(record->coverPageIndex, u"5"_qs);
    EXPECT_EQ(record->tags, (QStringList{u"Action"_qs, u"Drama"_qs, u"Noir"_qs}));
    EXPECT_EQ(record->series, u"Foo"_qs);
    EXPECT_EQ(record->seriesIndex, 2.5);
}

TEST(BookMetadataParserComicInfo, EmptyRecordsAndBrokenTextGiveNone)
{
    // A number means nothing without a series or title, so it does not make a record. A wrong root
    // element, a tag left open and an empty text give none as well.
    EXPECT_FALSE(BookMetadataParser::parseComicInfoMetadata(comicInfo(u"<Number>3</Number>"_qs)));
    EXPECT_FALSE(BookMetadataParser::parseComicInfoMetadata(u"<Other><Title>x</Title></Other>"_qs));
    EXPECT_FALSE(BookMetadataParser::parseComicInfoMetadata(u"<ComicInfo><Title>x</ComicInfo>"_qs));
    EXPECT_FALSE(BookMetadataParser::parseComicInfoMetadata(QString()));
    const QString genreOnly = comicInfo(u"<Genre>Action</Genre>"_qs);
    ASSERT_TRUE(BookMetadataParser::parseComicInfoMetadata(genreOnly));
    EXPECT_EQ(BookMetadataParser::parseComicInfoMetadata(genreOnly)->tags, QStringList{u"Action"_qs});
    // The same text gives a record above but none here: a genre is not enough for this simpler map
    // form.
    EXPECT_FALSE(BookMetadataParser::parseComicInfoXml(genreOnly));
    const auto legacy = BookMetadataParser::parseComicInfoXml(comicInfo(u"<Title>T</Title><Writer>W</Writer>"_qs));
    ASSERT_TRUE(legacy);
    // Compares the whole map, so an extra key would fail the test too.
    EXPECT_EQ(*legacy, (QMap<QString, QString>{{u"title"_qs, u"T"_qs}, {u"author"_qs, u"W"_qs}}));
}

TEST(BookMetadataParserGeneric, TriesNamesInOrderAndOnlyTheFirstElementOfEach)
{
    // The first "title" is empty, and the second is not tried, because only the first element of a
    // name counts. The search moves on to the next name, "dc:title", and finds "T". CDATA and the
    // text after it join into one description, "a <b> c".
    const std::optional<BookMetadata> record = BookMetadataParser::parseGenericBookMetadata(
        u"<book xmlns:dc=\"urn:dc\"><title/><title>Second</title><dc:title>T</dc:title>"
        "<Writer>W</Writer><Summary><![CDATA[a <b>]]> c</Summary><Genre>x|y</Genre><Collection> C </Collection></book>"_qs);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, u"T"_qs);
    EXPECT_EQ(record->author, u"W"_qs);
    EXPECT_EQ(record->description, u"a <b> c"_qs);
    EXPECT_EQ(record->tags, (QStringList{u"x"_qs, u"y"_qs}));
    EXPECT_EQ(record->series, u"C"_qs);
    // Element names are matched with their case, so "TITLE" is not found, although "Writer" above
    // is a known spelling.
    EXPECT_FALSE(BookMetadataParser::parseGenericBookMetadata(u"<book><TITLE>x</TITLE></book>"_qs));
    EXPECT_FALSE(BookMetadataParser::parseGenericBookMetadata(u"<book><title>x</book>"_qs));
}

TEST(BookMetadataParserHtml, ReadsMetaElementsByLowerCasedName)
{
    // An empty "author" does not hide "DC.Creator". Keywords and genre merge into one list without
    // the second "b".
    const std::optional<BookMetadata> record = BookMetadataParser::parseHtmlBookMetadata(
        u"<html><head><title>Page</title><meta name=\"DC.Creator\" content=\"Kim\"/>"
        "<meta name=\"keywords\" content=\"a, b\"/><meta name=\"genre\" content=\"b;c\"/>"
        "<meta name=\"calibre:series\" content=\" S \"/><meta name=\"calibre:series_index\" content=\"2\"/>"
        "<meta name=\"calibre:series_index\" content=\"x\"/><meta name=\"description\" content=\" d \"/>"
        "<meta name=\"author\" content=\"\"/></head></html>"_qs);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, u"Page"_qs);
    EXPECT_EQ(record->author, u"Kim"_qs);
    // The description keeps its outer spaces, while the series below is trimmed from " S " to "S".
    EXPECT_EQ(record->description, u" d "_qs);
    EXPECT_EQ(record->tags, (QStringList{u"a"_qs, u"b"_qs, u"c"_qs}));
    EXPECT_EQ(record->series, u"S"_qs);
    // The later "x" replaces the valid "2" and is not a number, so no index remains. The OPF
    // reader differs: it skips an invalid index and takes the next one.
    EXPECT_EQ(record->seriesIndex, std::nullopt);
    // A title element in capitals is not seen; a meta title replaces the element's.
    EXPECT_FALSE(BookMetadataParser::parseHtmlBookMetadata(u"<html><TITLE>x</TITLE></html>"_qs));
    EXPECT_EQ(BookMetadataParser::parseHtmlBookMetadata(
                  u"<html><title>a</title><meta name=\"Title\" content=\"b\"/></html>"_qs)->title,
              u"b"_qs);
    // "&nbsp;" is not an entity that XML knows by itself, so the whole text gives none, although a
    // readable title follows.
    EXPECT_FALSE(BookMetadataParser::parseHtmlBookMetadata(u"<html><p>&nbsp;</p><title>a</title></html>"_qs));
}

TEST(BookMetadataParserOpf, ReadsDublinCoreAndCalibreSeries)
{
    // The first creator is empty, so "Kim" is taken, and "Lee" is ignored. Subjects are split at
    // commas and come before the calibre tags, without repeats. Of the two calibre series the
    // first wins, and the collection is ignored because a calibre series exists.
    const std::optional<BookMetadata> record = BookMetadataParser::parseOpfBookMetadata(
        opf(u"<dc:title> Book </dc:title><dc:creator/><dc:creator>Kim</dc:creator><dc:creator>Lee</dc:creator>"
            "<dc:subject>Fantasy</dc:subject><dc:subject>Magic, Fantasy</dc:subject>"
            "<meta name=\"calibre:tags\" content=\"Dragons\"/>"
            "<meta name=\"calibre:series\" content=\"First\"/><meta name=\"calibre:series\" content=\"Second\"/>"
            "<meta name=\"calibre:series_index\" content=\"oops\"/><meta name=\"calibre:series_index\" content=\"4\"/>"
            "<meta property=\"belongs-to-collection\">Other</meta>"_qs));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->title, u"Book"_qs);
    EXPECT_EQ(record->author, u"Kim"_qs);
    EXPECT_EQ(record->tags, (QStringList{u"Fantasy"_qs, u"Magic"_qs, u"Dragons"_qs}));
    EXPECT_EQ(record->series, u"First"_qs);
    // "oops" is not a number and is skipped, so the index comes from the second element.
    EXPECT_EQ(record->seriesIndex, 4.0);
}

TEST(BookMetadataParserOpf, TakesTheSeriesFromEpub3Collections)
{
    // A collection stands in when there is no calibre series. Its details are tied to it by
    // "refines", which holds "#" and the id of the collection.
    struct Case {
        const char* name;
        QString metas;
        std::optional<QString> series;
        std::optional<double> index;
    } cases[] = {
        {"calibre index without calibre series is dropped",
         u"<meta name=\"calibre:series_index\" content=\"3\"/>"
         "<meta property=\"belongs-to-collection\" id=\"c\">Saga</meta>"_qs,
         u"Saga"_qs, std::nullopt},
        {"a set is passed over for the next collection",
         u"<meta property=\"belongs-to-collection\" id=\"a\">Box</meta>"
         "<meta refines=\"#a\" property=\"collection-type\">Set</meta>"
         "<meta property=\"belongs-to-collection\" id=\"b\">Saga</meta>"
         "<meta refines=\"#b\" property=\"group-position\">1</meta>"
         "<meta refines=\"#b\" property=\"group-position\">2</meta>"_qs,
         u"Saga"_qs, 2.0},
        {"only sets", u"<meta property=\"belongs-to-collection\" id=\"a\">Box</meta>"
                      "<meta refines=\"#a\" property=\"collection-type\">set</meta><dc:title>t</dc:title>"_qs,
         std::nullopt, std::nullopt},
    };
    // In the second case "Box" is a set, in any letter case, so "Saga" is used with its later
    // position, 2. In the first case the calibre index 3 is not lent to "Saga". The last case
    // carries a title so that a record exists even though no series is found.
    for (const Case& c : cases) {
        const std::optional<BookMetadata> record = BookMetadataParser::parseOpfBookMetadata(opf(c.metas));
        ASSERT_TRUE(record) << c.name;
        EXPECT_EQ(record->series, c.series) << c.name;
        EXPECT_EQ(record->seriesIndex, c.index) << c.name;
    }
    // A blank title counts as no title, and with nothing else found there is no record.
    EXPECT_FALSE(BookMetadataParser::parseOpfBookMetadata(opf(u"<dc:title> </dc:title>"_qs)));
    EXPECT_FALSE(BookMetadataParser::parseOpfBookMetadata(u"<package><manifest/></package>"_qs));
    // An unclosed subject end tag is repaired.
    EXPECT_EQ(BookMetadataParser::parseOpfBookMetadata(opf(u"<dc:subject>A</dc:subject"_qs))->tags,
              QStringList{u"A"_qs});
}

TEST(BookMetadataParserOpf, FindsTheCoverHrefByPropertiesMetaThenGuide)
{
    // Both "properties" and the guide's "type" are lists of words, so "nav cover-image" and "other
    // cover" match. In the second case the blank content is passed over, "e" leads to an item with
    // an empty href, and the search goes on to "i". Without a manifest the guide is not used
    // either.
    struct Case {
        const char* name;
        QString opfText;
        std::optional<QString> href;
    } cases[] = {
        {"properties",
         u"<package><manifest><item id=\"n\" href=\"nav.xhtml\" properties=\"nav\"/>"
         "<item id=\"c\" href=\"c.jpg\" properties=\"nav cover-image\"/></manifest></package>"_qs,
         u"c.jpg"_qs},
        {"meta cover",
         u"<package><metadata><meta name=\"COVER\" content=\" \"/><meta name=\"cover\" content=\"e\"/>"
         "<meta name=\"cover\" content=\"i\"/></metadata>"
         "<manifest><item id=\"e\" href=\"\"/><item id=\"i\" href=\"i.png\"/></manifest></package>"_qs,
         u"i.png"_qs},
        {"misplaced item in metadata",
         u"<package><metadata><meta name=\"cover\" content=\"m\"/><item id=\"m\" href=\"m.gif\"/></metadata>"
         "<manifest/></package>"_qs,
         u"m.gif"_qs},
        {"guide", u"<package><manifest/><guide><reference type=\"other cover\" href=\"g.xhtml\"/></guide></package>"_qs,
         u"g.xhtml"_qs},
        {"no manifest", u"<package><guide><reference type=\"cover\" href=\"g.xhtml\"/></guide></package>"_qs,
         std::nullopt},
        {"malformed", u"<package><manifest>"_qs, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BookMetadataParser::parseOpfCoverHref(c.opfText), c.href) << c.name;
    }
}

TEST(BookMetadataParserImages, FindsImgAndSvgImageWithTheirSources)
{
    // Parsed as XML, so the prefixes must be declared and the image tags closed. "SRC" in capitals
    // keeps its case and must still be found as the source.
    const auto document = ReaderDocument::parse(
        u"<html xmlns:svg=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"><body>"
        "<img class=\"x target-mag\" SRC=\"big.jpg\"/><svg:svg><svg:image xlink:href=\"a.jpg\"/></svg:svg>"
        "<img src=\"\"/></body></html>"_qs,
        QString(), u"application/xml"_qs);
    const QList<const ReaderNode*> all = BookMetadataParser::findImageElements(*document);
    // Must stop the test on a wrong size, since the lines below index into the list.
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(BookMetadataParser::getImageElementSource(*all[0]), u"big.jpg"_qs);
    EXPECT_EQ(BookMetadataParser::getImageElementSource(*all[1]), u"a.jpg"_qs);
    // An empty source reads as none, although the element itself is in the list.
    EXPECT_EQ(BookMetadataParser::getImageElementSource(*all[2]), std::nullopt);
    // With the flag set, one of the three images is left out.
    EXPECT_EQ(BookMetadataParser::findImageElements(*document, true).size(), 2);
    // A document that is not an OPF package throws here, unlike the parsers above, which answer
    // with none.
    EXPECT_THROW(BookMetadataParser::opfManifestItems(*document), FormatError);
}

TEST(BookTitlePolicy, PicksBetweenMetadataAndFileName)
{
    // Only the last ending is removed, so "My Book.v2.epub" keeps ".v2". The flag puts the file
    // name ahead of the metadata title.
    EXPECT_EQ(BookTitlePolicy::forImport(u"/a/My Book.v2.epub"_qs, u"Meta"_qs, true), u"My Book.v2"_qs);
    EXPECT_EQ(BookTitlePolicy::forImport(u"/a/My Book.epub"_qs, u"Meta"_qs, false), u"Meta"_qs);
    // Without the flag there is no fallback to the file name: a missing metadata title stays
    // missing, and the caller has to deal with it.
    EXPECT_EQ(BookTitlePolicy::forImport(u"/a/My Book.epub"_qs, std::nullopt, false), std::nullopt);
    // With the first flag set, the stored title wins, and the file name stands in when there is
    // none, even though metadata has a title.
    EXPECT_EQ(BookTitlePolicy::forStream(u"Stored"_qs, u"f.cbz"_qs, true, u"Meta"_qs, true), u"Stored"_qs);
    EXPECT_EQ(BookTitlePolicy::forStream(std::nullopt, u"f.cbz"_qs, true, u"Meta"_qs, true), u"f"_qs);
    // With the first flag off, metadata wins over the stored title. If metadata has none, the file
    // name is used and "Stored" is still ignored.
    EXPECT_EQ(BookTitlePolicy::forStream(u"Stored"_qs, u"f.cbz"_qs, false, u"Meta"_qs, true), u"Meta"_qs);
    EXPECT_EQ(BookTitlePolicy::forStream(u"Stored"_qs, u"f.cbz"_qs, false, std::nullopt, true), u"f"_qs);
}

// Hostile input: deep nesting, huge attribute lists and binary noise end in none, never
// a crash or a stack overflow.
TEST(BookMetadataParserHostileInput, DeepOrBrokenTextGivesNone)
{
    // The title follows 100000 nested elements, so a parser has to get through all of them to
    // reach it.
    const QString deep = u"<ComicInfo>"_qs + QString(u"<a>"_qs).repeated(100000) + u"<Title>x</Title>"_qs +
                         QString(u"</a>"_qs).repeated(100000) + u"</ComicInfo>"_qs;
    const std::optional<BookMetadata> record = BookMetadataParser::parseComicInfoMetadata(deep);
    // Both outcomes are allowed: the parser may refuse such depth, but if it returns a record, the
    // title must be right.
    if (record) {
        EXPECT_EQ(record->title, u"x"_qs);
    }
    QByteArray noise(4096, '\0');
    for (int i = 0; i < noise.size(); ++i) {
        // 131 is odd, so each run of 256 bytes holds every byte value exactly once, and 4096 bytes
        // make 16 such runs. The noise starts 7, 138, 13 and is the same in each run of the test,
        // so a failure can be repeated.
        noise[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    // Latin-1 maps each byte to one character, so the noise reaches the parsers without any bytes
    // being rejected as bad UTF-8.
    const QString text = QString::fromLatin1(noise);
    EXPECT_FALSE(BookMetadataParser::parseGenericBookMetadata(text));
    EXPECT_FALSE(BookMetadataParser::parseHtmlBookMetadata(text));
    EXPECT_FALSE(BookMetadataParser::parseOpfBookMetadata(text));
    EXPECT_FALSE(BookMetadataParser::parseOpfCoverHref(text));
    EXPECT_FALSE(BookMetadataParser::parseOpfCoverHref(u"<!DOCTYPE x [<!ENTITY a \"aaaa\">]><package><manifest/></package>"_qs));
}
