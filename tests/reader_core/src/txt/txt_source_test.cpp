/*
 * Opens small text files written for each test and checks what comes out: encoding, metadata,
 * chapters, blocks, word counts, documents and locations. Opening and indexing are two steps, and
 * the results that depend on the index are read once waitForIndex has finished. A block is then
 * loaded as a document, which maps byte positions to points in its nodes and back. The publication
 * tests put sections, contents and links on top of the same blocks. Offsets are counted in bytes
 * of the file, including a leading byte order mark.
 */
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/txt/txt_source.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/location/txt_location.h"
#include "tests/reader_core/src/txt/txt_source_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {

// Waits for the index too, so a caller can read blocks and chapters at once. Tests that need to
// act between opening and the end of indexing call open themselves.
std::shared_ptr<TxtSource> openIndexed(const QString& path, bool countWords = false)
{
    auto source = runTask(TxtSource::open(path, countWords, testTxtRules()));
    runTask(source->waitForIndex());
    return source;
}

// Turns a thrown exception into its text, so one comparison checks both kind and message. When
// nothing is thrown it returns "no failure", which makes the comparison fail with a readable
// result.
QString failureText(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return errorText(error);
    }
    return QStringLiteral("no failure");
}

} // namespace

TEST(TxtSource, IndexesMetadataBlocksChaptersAndWords)
{
    // The lines hold 4, 3, 3, 2, 3 and 3 words, which gives the 18 expected below; title and
    // author lines count like the rest.
    const QByteArray text = QByteArray("Title: The Long Road\nAuthor: Ann Lee\n\nChapter 1 Start\nIt began.\n")
        + "Chapter 2 Middle\nMore words here.\n";
    const QString path = writeTxtFile("road.txt", "\xEF\xBB\xBF" + text);
    auto source = openIndexed(path, true);

    EXPECT_EQ(source->encoding(), (TxtEncodingInfo{TxtEncoding::utf8, 3}));
    EXPECT_EQ(source->metadata().title, "The Long Road");
    EXPECT_EQ(source->metadata().authors, QStringList{"Ann Lee"});
    // The text was measured without its mark, so the three bytes of the mark are added to every
    // offset.
    const qint64 chapter1 = 3 + text.indexOf("Chapter 1");
    const qint64 chapter2 = 3 + text.indexOf("Chapter 2");
    EXPECT_EQ(source->chapters(), (std::vector<TxtChapterEntry>{{"Chapter 1 Start", chapter1}, {"Chapter 2 Middle", chapter2}}));
    // A block ends where the next chapter heading begins, and together the blocks cover everything
    // after the mark without gaps. The lines before the first heading form a block of their own.
    EXPECT_EQ(source->blocks(), (std::vector<TxtBlockEntry>{{3, chapter1, false}, {chapter1, chapter2, false},
                                                           {chapter2, 3 + text.size(), false}}));
    EXPECT_EQ(source->wordCount(), 18);
    EXPECT_TRUE(source->isComplete());
    runTask(source->close());
    // Closing a second time must do no harm; only using the source after that is an error.
    runTask(source->close());
    EXPECT_EQ(failureText([&] { runTask(source->blockForByte(3)); }), "Bad state: TXT source is closed");
}

TEST(TxtSource, CountsWordsAcrossLineEndsAndLinesCutForLength)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        qint64 words;
    };
    // In the second file CR LF, a lone CR and LF each end a word, and the last word needs no line
    // end. In the third, 漢 and 字 count one each, the combining accent doesn't split its word, the
    // emoji adds nothing of its own beside x, and U+2028 parts x from y: 2 + 1 + 1 + 1 + 1 = 6.
    const std::vector<Case> cases = {
        // One word far longer than a line may be: cut, but still one word.
        {"long-word.txt", QByteArray(40000, 'a') + " b\n", 2},
        {"endings.txt", "one\r\ntwo\rthree\nfour", 4},
        {"mixed.txt", QString::fromUtf8("漢字 and caf\u00e9\u0301s\n\U0001F600x\u2028y").toUtf8(), 6},
    };
    for (const Case& c : cases) {
        auto source = openIndexed(writeTxtFile(c.name, c.bytes), true);
        EXPECT_EQ(source->wordCount(), c.words) << c.name;
        runTask(source->close());
    }
}

TEST(TxtSource, EmptyAndMarkOnlyFilesHaveOneBlock)
{
    // With no text to take a title from, the file name without its extension is used.
    auto empty = openIndexed(writeTxtFile("Empty Book.txt", ""));
    EXPECT_EQ(empty->metadata().title, "Empty Book");
    EXPECT_TRUE(empty->metadata().authors.isEmpty());
    // Even an empty file has one block, so there is something to load. In the file with only a
    // mark that block starts and ends at 3, after the mark.
    EXPECT_EQ(empty->blocks(), (std::vector<TxtBlockEntry>{{0, 0, false}}));
    EXPECT_TRUE(empty->chapters().empty());

    auto markOnly = openIndexed(writeTxtFile("mark.txt", "\xEF\xBB\xBF"));
    EXPECT_EQ(markOnly->blocks(), (std::vector<TxtBlockEntry>{{3, 3, false}}));

    auto document = runTask(empty->loadBlock(0));
    // An empty document has no text node to point into, so the point lies in the body itself and
    // still maps back to byte 0.
    const SourcePoint start = document->resolve(0, 0);
    EXPECT_EQ(start.node(), document->document()->body());
    EXPECT_EQ(document->locationFor(start).toString(), "txtloc(1:0:0)");
}

TEST(TxtSource, CutsAnUnbrokenFileIntoPiecesAndContinuationBlocks)
{
    const QString path = writeTxtFile("unbroken.txt", QByteArray(100000, 'a'));
    auto source = openIndexed(path);
    const auto& blocks = source->blocks();
    ASSERT_EQ(blocks.size(), 2u);
    // With no line end to cut at, the first block stops at 65536 bytes. The remaining 34464 go
    // into a second block whose flag says that it starts in the middle of a line.
    EXPECT_EQ(blocks[0], (TxtBlockEntry{0, 4 * 16384, false}));
    EXPECT_EQ(blocks[1], (TxtBlockEntry{4 * 16384, 100000, true}));

    auto second = runTask(source->loadBlock(1));
    const ReaderNode* body = second->document()->body();
    ASSERT_FALSE(body->children().empty());
    // The whole second block belongs to a line begun in the first, so each paragraph has to carry
    // the mark of a continuation.
    for (const ReaderNode* paragraph : body->children()) {
        EXPECT_TRUE(paragraph->attributes().contains({"data-txt-continuation", "true"}));
    }
}

TEST(TxtSource, AnswersBlocksAndFractionsByByte)
{
    // Ten bytes of heading line, 90 of text and 3 of mark make 103, so the text itself is exactly
    // 100 bytes long.
    QByteArray body = "Chapter 1\n" + QByteArray(90, 'x');
    const QString path = writeTxtFile("fraction.txt", "\xEF\xBB\xBF" + body);
    auto source = openIndexed(path);
    ASSERT_EQ(source->length(), 103);
    EXPECT_EQ(source->fractionFor("txtloc(1:3:0)"), 0.0);
    // The fraction is taken from the text without the mark: (53 - 3) / 100 = 0.5.
    EXPECT_EQ(source->fractionFor("txtloc(1:53:0)"), 0.5);
    EXPECT_THROW(source->fractionFor("txtloc(1:104:0)"), RangeError);
    // The end of the file, 103, still belongs to the last block, while byte 2 lies inside the mark
    // and is refused.
    EXPECT_EQ(runTask(source->blockForByte(103)), 0);
    EXPECT_THROW(runTask(source->blockForByte(2)), RangeError);
    EXPECT_EQ(runTask(source->locationAtFraction(1.0)), "txtloc(1:103:0)");
    EXPECT_THROW(runTask(source->locationAtFraction(1.5)), ArgumentError);
    // NaN compares false with both limits, so a check that only looks for values below 0 or above
    // 1 would let it pass.
    EXPECT_THROW(runTask(source->locationAtFraction(std::nan(""))), ArgumentError);
}

TEST(TxtDocument, MapsPointsAndLocationsBothWays)
{
    // "ab" CR LF at byte 10, then a four-byte character and "a".
    QByteArray bytes = QByteArray(9, 'z') + "\n" + "ab\r\n" + QString::fromUtf8("😀a").toUtf8() + "\n";
    auto source = openIndexed(writeTxtFile("points.txt", bytes));
    auto document = runTask(source->loadBlock(0));
    const ReaderNode* body = document->document()->body();
    // body: p(z..) "\n" p(ab) "\n" p(😀a) "\n"
    const ReaderNode* abText = body->children()[2]->children()[0];
    const ReaderNode* abBreak = body->children()[3];
    // A node keeps one byte position for each code unit and one more for its end. The break is a
    // single code unit that covers the two bytes of CR LF, hence 12 and 14 with nothing between.
    EXPECT_EQ(*document->nodeBytes(abText), (std::vector<quint64>{10, 11, 12}));
    EXPECT_EQ(*document->nodeBytes(abBreak), (std::vector<quint64>{12, 14}));

    // Byte 12 is both the end of "ab" and the start of the break; such a shared border goes to the
    // earlier node.
    EXPECT_EQ(document->resolve(12, 0), SourcePoint(abText, 2));
    EXPECT_EQ(document->resolve(14, 0), SourcePoint(abBreak, 1));
    // Byte 13 lies between CR and LF. Without the third argument that is an error; with it the
    // position moves back to the start of the break.
    EXPECT_EQ(failureText([&] { document->resolve(13, 0); }),
              "FormatException: TXT location splits an encoded character");
    EXPECT_EQ(document->resolve(13, 0, true), SourcePoint(abBreak, 0));

    // Byte 14 ends the line break before it and starts the pair: (14, 1) lies inside the pair.
    const ReaderNode* emojiText = body->children()[4]->children()[0];
    EXPECT_EQ(document->resolve(14, 1), SourcePoint(emojiText, 1));
    EXPECT_EQ(document->locationFor(SourcePoint(emojiText, 1)).toString(), "txtloc(1:14:1)");
    // The last number counts UTF-16 units inside one character. The emoji has two, so 1 is the
    // middle of the pair and 2 is already out of range.
    EXPECT_EQ(failureText([&] { document->resolve(14, 2); }), "FormatException: Invalid TXT code unit offset");
    // Byte 16 is in the middle of the four-byte emoji and moves back to its start. The result is
    // the emoji's own node, not the end of the break that shares byte 14.
    EXPECT_EQ(document->resolve(16, 0, true), SourcePoint(emojiText, 0));
    EXPECT_EQ(failureText([&] { document->resolve(200, 0); }), "FormatException: TXT location is outside its block");

    // The whole body, as element points.
    EXPECT_EQ(document->locationFor(SourcePoint(body, 0)).toString(), "txtloc(1:0:0)");
    EXPECT_EQ(document->locationFor(SourcePoint(body, static_cast<int>(body->children().size()))).toString(),
              QStringLiteral("txtloc(1:%1:0)").arg(bytes.size()));

    // The document outlives its cache entry and still knows its owner.
    ReaderDocumentPtr kept = document->document();
    // This drops the hold of the cache, and the reset after it drops the test's own, so kept is
    // the only pointer the test has left.
    source->releaseBlock(0);
    document.reset();
    EXPECT_TRUE(TxtDocument::ownsDocument(*kept));
    EXPECT_EQ(TxtDocument::forPoint(SourcePoint(kept->body(), 0))->block().startByte, 0);
}

TEST(TxtSource, KeepsFourDocumentsAndRefusesATouchedFile)
{
    QByteArray bytes;
    // Each heading starts a block, so six chapters give six blocks, more than the cache holds.
    for (int i = 1; i <= 6; ++i) {
        bytes += "Chapter " + QByteArray::number(i) + "\ntext\n";
    }
    const QString path = writeTxtFile("six.txt", bytes);
    auto source = openIndexed(path);
    ASSERT_EQ(source->blocks().size(), 6u);
    auto first = runTask(source->loadBlock(0));
    // Loads blocks 1 to 4 after block 0, five in all, so the one used longest ago has to go.
    // releaseBlock then tells the two cases apart: it returns null for a block that is not in the
    // cache.
    for (int i = 1; i <= 4; ++i) {
        runTask(source->loadBlock(i));
    }
    EXPECT_EQ(source->releaseBlock(0), nullptr) << "the least recently used one left the cache";
    EXPECT_NE(source->releaseBlock(4), nullptr);
    // The pointer taken before keeps the evicted document usable. A chapter heading becomes an h2.
    EXPECT_EQ(first->document()->body()->children()[0]->name(), "h2");

    // Block 1 is still among the four kept, so the error shows that a load looks at the file even
    // when the document is already at hand.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("more\n");
    file.close();
    EXPECT_EQ(failureText([&] { runTask(source->loadBlock(1)); }),
              "Bad state: TXT source changed while reading; reopen the book");
}

TEST(TxtSource, FailsOnAFileChangedWhileIndexingAndOnBrokenBytes)
{
    // Each line has 59 bytes, about 7 MB in all. The size matters: open returns while indexing
    // goes on, and with a small file the index could be finished before the append below.
    QByteArray big;
    for (int i = 0; i < 120000; ++i) {
        big += "Some line of hard-wrapped text that keeps going on and on.\n";
    }
    const QString path = writeTxtFile("growing.txt", big);
    auto source = runTask(TxtSource::open(path, false, testTxtRules()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("appended\n");
    file.close();
    EXPECT_EQ(failureText([&] { runTask(source->waitForIndex()); }), "Bad state: TXT source changed during indexing");
    // The failure sticks: a later load reports the same error and does not work from half an
    // index.
    EXPECT_EQ(failureText([&] { runTask(source->loadBlock(0)); }), "Bad state: TXT source changed during indexing");

    // The mark settles the encoding as UTF-8. Three bytes of mark and the five of the first line
    // put the bad byte at 8, and here open itself already fails, with no wait for the index.
    const QString broken = writeTxtFile("broken.txt", "\xEF\xBB\xBFgood\n\xFF\xFE bad");
    EXPECT_EQ(failureText([&] { runTask(TxtSource::open(broken, false, {})); }),
              "FormatException: Invalid UTF-8 lead byte (at offset 8)");
}

TEST(TxtPublication, PresentsBlocksAsSectionsAndChaptersAsContents)
{
    // The intro starts at byte 3, the first chapter at 14 and the second at 39; the names and
    // paths below are built from these offsets.
    QByteArray bytes = "\xEF\xBB\xBF";
    bytes += "Intro line\nChapter 1 One\nfirst text\nChapter 2 Two\nsecond text\n";
    const QString path = writeTxtFile("publication.txt", bytes);
    auto publication = runTask(TxtPublication::open(path, testTxtRules()));
    runTask(publication->waitForIndex());

    const auto sections = publication->sections();
    ASSERT_EQ(sections.size(), 3);
    EXPECT_EQ(sections[0].idref, "txt-3");
    EXPECT_EQ(sections[0].location, "txtloc(1:3:0)");
    EXPECT_EQ(sections[0].resource.mediaType, "text/plain");
    const qint64 chapter2 = bytes.indexOf("Chapter 2");
    const auto toc = publication->toc();
    ASSERT_EQ(toc.size(), 2);
    EXPECT_EQ(toc[1].label, "Chapter 2 Two");
    EXPECT_EQ(toc[1].href->path, QStringLiteral("txt/%1").arg(chapter2));

    // The intro is a section without an entry in the contents, so contents entry 1 leads to
    // section 2.
    const auto position = runTask(publication->resolve(toc[1].href->toString()));
    EXPECT_EQ(position.start.section, 2);
    EXPECT_EQ(publication->locationFor(2, position.range()), QStringLiteral("txtloc(1:%1:0)").arg(chapter2));
    EXPECT_THROW(runTask(publication->resolve("txt/abc")), FormatError);
    // The range lies in section 2, so asking for its location in section 1 has to fail; it must
    // not be translated as if it belonged there.
    EXPECT_EQ(failureText([&] { publication->locationFor(1, position.range()); }),
              "Invalid argument(s): Location does not belong to the requested TXT section");

    // A range over two lines of one block.
    auto document = runTask(publication->loadSection(2));
    const ReaderNode* body = document->body();
    // Child 0 is the heading, child 1 the line break and child 2 the paragraph. Two units into the
    // heading is byte 39 + 2 = 41, and three into "second" is 53 + 3 = 56.
    const SourceRange span(SourcePoint(body->children()[0]->children()[0], 2),
                           SourcePoint(body->children()[2]->children()[0], 3));
    EXPECT_EQ(publication->locationFor(2, span),
              QStringLiteral("txtloc(1:%1:0,%2:0)").arg(chapter2 + 2).arg(bytes.indexOf("second") + 3));
    // Byte 10 is in the intro and byte 40 in the second chapter. The pair names the first and the
    // last section touched, both included.
    EXPECT_EQ(runTask(publication->sectionRange(QStringLiteral("txtloc(1:10:0,%1:0)").arg(chapter2 + 1))),
              (std::pair<int, int>{0, 2}));
    EXPECT_EQ(failureText([&] { runTask(publication->readResource("cover.jpg")); }),
              "FormatException: Missing publication resource");
    runTask(publication->close());
    // The same request gives another error after closing, so the closed state is checked before
    // the name is looked up.
    EXPECT_EQ(failureText([&] { runTask(publication->readResource("cover.jpg")); }),
              "Bad state: Publication resources are closed");
}

TEST(TxtPublication, OpensThroughTheLoaderWithTheRules)
{
    const QString path = writeTxtFile("loaded.txt", "Chapter 1 Hello\nworld\n");
    auto publication = runTask(PublicationLoader::open(path, true, testTxtRules()));
    runTask(publication->waitForIndex());
    ASSERT_EQ(publication->toc().size(), 1);
    EXPECT_EQ(publication->toc()[0].label, "Chapter 1 Hello");
    // The loader hands back a general publication; the cast gives null unless it chose the TXT
    // kind. "Chapter 1 Hello" and "world" make four words.
    EXPECT_EQ(std::dynamic_pointer_cast<TxtPublication>(publication)->source()->wordCount(), 4);
    runTask(publication->close());
}

TEST(TxtSource, ReadsTheSameBookInEveryDetectedEncoding)
{
    // The number beside each encoding is the length of its byte order mark. The UTF-8 and GB18030
    // samples have none, so their encoding must be found from the bytes alone.
    const std::vector<std::pair<QString, TxtEncodingInfo>> files = {
        {"sample.utf8.txt", {TxtEncoding::utf8, 0}},
        {"sample.utf16le.txt", {TxtEncoding::utf16le, 2}},
        {"sample.utf16be.txt", {TxtEncoding::utf16be, 2}},
        {"sample.gb18030.txt", {TxtEncoding::gb18030, 0}},
    };
    // Title and author leave out groupIndex and so use group 1, the text after the colon. The
    // chapter rule sets 0 because its only interest is the whole line.
    const std::vector<TxtRecognitionRule> rules = {
        TxtRecognitionRule::fromMap({{"rule_id", "t"}, {"target", "title"}, {"source", "content"},
                                     {"pattern", QString::fromUtf8("^(?:书名|标题)[：:]\\s*(.+)$")}}),
        TxtRecognitionRule::fromMap({{"rule_id", "a"}, {"target", "author"}, {"source", "content"},
                                     {"pattern", QString::fromUtf8("^(?:作者)[：:]\\s*(.+)$")}}),
        TxtRecognitionRule::fromMap(
            {{"rule_id", "c"}, {"target", "chapter"}, {"source", "content"}, {"groupIndex", 0},
             {"pattern", QString::fromUtf8("^\\s*=*\\s*第[零一二三四五六七八九十百千万\\d]+[章节卷部集回话]\\s*.*?=*\\s*$")}}),
    };
    QString firstText;
    for (const auto& [name, encoding] : files) {
        auto source = runTask(TxtSource::open(fixturePath("txt/" + name), true, rules));
        runTask(source->waitForIndex());
        EXPECT_EQ(source->encoding(), encoding) << name.toStdString();
        EXPECT_EQ(source->metadata().title, QString::fromUtf8("远方"));
        EXPECT_EQ(source->metadata().authors, QStringList{QString::fromUtf8("林一")});
        ASSERT_EQ(source->chapters().size(), 2u) << name.toStdString();
        EXPECT_EQ(source->chapters()[1].title, QString::fromUtf8("第二章 归来"));
        EXPECT_EQ(source->wordCount(), 32) << name.toStdString();
        QString text;
        // Joins the blocks in order, so a character lost or doubled at a block border would show
        // up in the comparison.
        for (size_t i = 0; i < source->blocks().size(); ++i) {
            text += runTask(source->loadBlock(static_cast<int>(i)))->document()->body()->textContent();
        }
        // The first file sets the text that the others must equal, so looking for the rare
        // characters once covers all four. Those beyond U+FFFF need four bytes in each of these
        // encodings.
        if (firstText.isEmpty()) {
            firstText = text;
            EXPECT_TRUE(text.contains(QString::fromUtf8("😀 Ünïcödé 𠀀")));
        }
        EXPECT_EQ(text, firstText) << name.toStdString();
    }
}

TEST(TxtDecoder, DecodesAForcedGbkFileLikeItsUtf8Twin)
{
    QFile gbk(fixturePath("txt/sample-bmp.gbk.txt"));
    QFile utf8(fixturePath("txt/sample-bmp.utf8.txt"));
    ASSERT_TRUE(gbk.open(QIODevice::ReadOnly));
    ASSERT_TRUE(utf8.open(QIODevice::ReadOnly));
    // The encoding is handed in directly, so nothing is detected here and only the decoding is
    // under test.
    TxtDecoder decoder(TxtEncoding::gbk, 0);
    QString text;
    decoder.add(gbk.readAll(), true, [&](const TxtScalar& s) {
        // The decoder reports whole code points; fromUcs4 turns one beyond U+FFFF into the two
        // units a QString needs.
        text += QString::fromUcs4(&s.codePoint, 1);
        return true;
    });
    EXPECT_EQ(text, QString::fromUtf8(utf8.readAll()));
}

TEST(TxtSource, ABadByteDeepInTheFileFailsTheIndexWithItsOffset)
{
    QByteArray bytes;
    // Stops at the first multiple of the 35-byte line that reaches 300000, which is 8572 lines or
    // 300020 bytes. That is deep enough for open to succeed and for the error to appear only in
    // waitForIndex.
    while (bytes.size() < 300000) {
        bytes += "A perfectly ordinary line of text.\n";
    }
    const qint64 bad = bytes.size();
    // 0xC3 opens a two-byte character, but 0x28 can't continue one. The error names the byte that
    // breaks the sequence, so the offset is one past the start of the bad pair.
    bytes += "\xC3\x28 broken\n";
    auto source = runTask(TxtSource::open(writeTxtFile("bad-byte.txt", bytes), false, {}));
    EXPECT_EQ(failureText([&] { runTask(source->waitForIndex()); }),
              QStringLiteral("FormatException: Invalid UTF-8 continuation (at offset %1)").arg(bad + 1));
}
