/*
 * Checks word counts from single pieces of markup up to whole books. The markup test feeds a
 * counter directly, while the file tests write or pick a book and let the extension choose how it
 * is read. Most expected numbers are counted by hand from the text beside them. Errors are tested
 * through countFileHere, which is called directly, and one of them also through the task of
 * countFile.
 */
#include "reader_core/src/word_count/novel_word_count.h"

#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QStringEncoder>

#include <gtest/gtest.h>
#include <zip.h>

namespace {

// Each call has a new counter, so no word state carries over from one case to the next.
qint64 countMarkup(const QString& markup)
{
    NovelWordCounter counter;
    NovelWordCount::countMarkup(markup, counter);
    return counter.count();
}

// An ASSERT macro needs a function that returns void, and when it fails it leaves only this
// helper. The QFile closes at the end of the scope, so the bytes are written before the count
// starts.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A ZIP with the entries in order, "mimetype" stored, the rest deflated.
void writeZip(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& entries)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
        // The final 0 tells libzip not to take over the buffer. It reads the bytes only when the
        // archive is closed, so entries has to live until then.
        zip_source_t* source = zip_source_buffer(archive, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
        ASSERT_GE(index, 0);
        // An EPUB wants its mimetype entry uncompressed, and first in the archive; the order is up
        // to the caller's list.
        if (QByteArrayView(name) == "mimetype") {
            zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0);
        }
    }
    // The archive is written to disk here, so this is where a write error would appear.
    ASSERT_EQ(zip_close(archive), 0);
}

// The title in the head is a trap: if heads were counted, each page built here would add two
// words.
QByteArray xhtml(const char* body)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                      "<head><title>Not counted</title></head><body>")
           + body + "</body></html>";
}

// Returns the message of the error, or "(succeeded)" when there is none, so a test can either
// compare the exact text or just require some failure. An exception of another type is not caught
// and fails the test.
QString errorOf(const QString& path)
{
    try {
        NovelWordCount::countFileHere(path);
    } catch (const TarvoError& error) {
        return error.message();
    }
    return QStringLiteral("(succeeded)");
}

} // namespace

TEST(NovelWordCount, CountsTheVisibleTextOfMarkup)
{
    // Some cases need a trace. In the ruby case only the base characters 漢 and 字 count, not the
    // reading or its brackets. In the rt case the stray end tag of rp changes nothing, so a and b
    // are both skipped and only c is left. Entities are decoded before words are split: the
    // accents stay inside their words, a lone ampersand is no word, and the no-break space and the
    // dash 8212 both separate. In the closed CDATA case the "<" is plain text, leaving a, b and c.
    const std::vector<std::pair<QString, qint64>> cases = {
        {"<p>one two</p>", 2},
        {"<p>one</p><p>two</p>", 2}, // blocks end words even without white space
        {"<div>a</div>b<br/>c<li>d</li>e<mbp:pagebreak/>f", 6},
        {"<b>bo</b><i>ld</i>", 1}, // inline elements do not
        {"<head><title>t</title></head><body>x</body>", 1},
        {"<script>var a = '<p>no</p>';</script>yes", 1},
        {"<script><!-- <script>a</script> b --></script>yes", 1},
        {"<style>p { content: 'x y' }</style>yes", 1},
        {"<ruby>漢<rp>(</rp><rt>kan</rt>字<rp>(</rp><rt>ji</rt></ruby>", 2},
        {"<svg><text>drawn</text></svg>shown", 1},
        {"<template><p>later</p></template>now", 1},
        {"<svg:svg><svg:text>a</svg:text></svg:svg>b", 1}, // names compare without their prefix
        {"<head/>still <script src='x.js'/> counted", 2}, // self-closed: nothing to skip
        {"<rt>a</rp>b</rt>c", 1}, // only the end tag of an open skipped element ends it
        {"caf&eacute; &amp; cr&egrave;me", 2},
        {"one&nbsp;two&#8212;three", 3},
        {"<![CDATA[a < b]]> c", 3},
        {"<p>x<![CDATA[ unclosed", 1}, // no CDATA section: a bogus comment to the end
        {QString::fromUtf8("<p>你好</p>world"), 3},
        {"", 0},
    };
    for (const auto& [markup, expected] : cases) {
        EXPECT_EQ(countMarkup(markup), expected) << markup.toStdString();
    }
}

TEST(NovelWordCount, SupportsTheTextFormatsInAnyCase)
{
    // Extensions are passed without their dot. An empty one is refused, and so is "htm", although
    // the pages inside an EPUB are counted as markup.
    for (const char* extension : {"txt", "EPUB", "mobi", "azw", "azw2", "Azw3", "azw4", "md", "markdown"}) {
        EXPECT_TRUE(NovelWordCount::supports(QString::fromLatin1(extension))) << extension;
    }
    for (const char* extension : {"pdf", "cbz", "", "htm"}) {
        EXPECT_FALSE(NovelWordCount::supports(QString::fromLatin1(extension))) << extension;
    }
}

TEST(NovelWordCount, CountsTxtFilesInEveryEncodingTheSame)
{
    const TempDirectory folder = TempDirectory::create(QStringLiteral("word-count"));
    // Hand-counted: Hello world 2, 你好 2, Don t stop 3; 第一章 春天来了 7, 小明说 3, 你好 2 (the full-width
    // and general punctuation separate); これはテストです 8; 안녕하세요 세계 7.
    const QString latin = QString::fromUtf8("Hello, world! 你好。\nDon't stop.\n");
    const QString cjk = QString::fromUtf8("第一章 春天来了。小明说：“你好！”\nこれはテストです。\n안녕하세요 세계\n");
    // WriteBom puts a byte order mark in front, so both latin files hold the same text in
    // different bytes and must give the same 7.
    QStringEncoder utf16(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    writeFile(folder.filePath("latin.txt"), latin.toUtf8());
    writeFile(folder.filePath("latin16.txt"), QByteArray(utf16.encode(latin)));
    writeFile(folder.filePath("cjk.txt"), cjk.toUtf8());
    // Longer than one 64 KiB chunk, with characters across the chunk borders.
    QString many;
    // Each round adds 7 bytes and two words, so the file has 210000 bytes and 60000 words. As 7
    // does not divide 65536, the borders fall at different places: the first comes after two of
    // the three bytes of 字.
    for (int i = 0; i < 30000; ++i) {
        many += QString::fromUtf8("字 ab ");
    }
    writeFile(folder.filePath("many.txt"), many.toUtf8());
    // The upper-case extension must be accepted too, and an empty file counts as 0 instead of
    // failing.
    writeFile(folder.filePath("empty.TXT"), QByteArray());

    EXPECT_EQ(runTask(NovelWordCount::countFile(folder.filePath("latin.txt"))), 7);
    EXPECT_EQ(runTask(NovelWordCount::countFile(folder.filePath("latin16.txt"))), 7);
    EXPECT_EQ(runTask(NovelWordCount::countFile(folder.filePath("cjk.txt"))), 27);
    EXPECT_EQ(runTask(NovelWordCount::countFile(folder.filePath("many.txt"))), 60000);
    EXPECT_EQ(runTask(NovelWordCount::countFile(folder.filePath("empty.TXT"))), 0);
}

TEST(NovelWordCount, CountsEachEpubDocumentOnceAndNeverTheNavigation)
{
    const TempDirectory folder = TempDirectory::create(QStringLiteral("word-count"));
    const QString path = folder.filePath("book.epub");
    // The spine lists the navigation page, the first chapter twice and a style sheet, so a plain
    // walk along it would count too much.
    writeZip(path, {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {"OEBPS/content.opf",
         "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" unique-identifier=\"id\">"
         "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Count</dc:title>"
         "<dc:identifier id=\"id\">x</dc:identifier></metadata><manifest>"
         "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
         "<item id=\"c1\" href=\"c1.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"c2\" href=\"c2.html\" media-type=\"text/html\"/>"
         "<item id=\"css\" href=\"s.css\" media-type=\"text/css\"/>"
         "</manifest><spine><itemref idref=\"nav\"/><itemref idref=\"c1\"/><itemref idref=\"c1\"/>"
         "<itemref idref=\"css\"/><itemref idref=\"c2\"/></spine></package>"},
        {"OEBPS/nav.xhtml", xhtml("<nav><ol><li><a href=\"c1.xhtml\">Chapter one words</a></li></ol></nav>")},
        {"OEBPS/c1.xhtml", xhtml("<h1>One</h1><p>two three</p>")},
        {"OEBPS/c2.html", "<html><body><p>four</p><p>五六</p></body></html>"},
        {"OEBPS/s.css", "p { words: not counted }"},
    });
    // "One two three" and "four 五六" give 3 + 3. Counting c1 twice would make 9, and the navigation
    // page would add three more.
    EXPECT_EQ(runTask(NovelWordCount::countFile(path)), 6);
}

TEST(NovelWordCount, CountsMarkdownAndMobiBooksSectionBySection)
{
    const TempDirectory folder = TempDirectory::create(QStringLiteral("word-count"));
    const QString markdown = folder.filePath("notes.md");
    // The chapter style sheet sits in the head and is not counted.
    writeFile(markdown, "# Title\n\nSome *text* here.\n\n## Next\n\n- [ ] task one\n");
    // Title, Some, text, here, Next, task and one. The emphasis does not split anything, and the
    // task's check box is no word.
    EXPECT_EQ(runTask(NovelWordCount::countFile(markdown)), 7);

    // book.html beside the fixtures: Chapter One and 11 words, Chapter Two and 4, Chapter Three and 3
    // (24), and the contents page calibre adds: Table of Contents and the three chapter names (9).
    EXPECT_EQ(runTask(NovelWordCount::countFile(fixturePath("mobi/sample.mobi"))), 33);
    EXPECT_EQ(runTask(NovelWordCount::countFile(fixturePath("mobi/sample.azw3"))), 33);
}

TEST(NovelWordCount, FailsOnUnsupportedChangedAndBrokenFiles)
{
    const TempDirectory folder = TempDirectory::create(QStringLiteral("word-count"));
    writeFile(folder.filePath("book.pdf"), "%PDF-1.4");
    EXPECT_EQ(errorOf(folder.filePath("book.pdf")), QStringLiteral("Unsupported word count format: pdf"));
    // The same refusal has to come through the task with its type and message intact, so the exact
    // error class is caught here.
    try {
        runTask(NovelWordCount::countFile(folder.filePath("book.pdf")));
        ADD_FAILURE() << "no error";
    } catch (const UnsupportedError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Unsupported word count format: pdf"));
    }

    const QString txt = folder.filePath("growing.txt");
    writeFile(txt, "some words");
    QString failure;
    try {
        // The callback runs during the count and makes the file grow from 10 to 15 bytes. Its
        // QFile closes when the lambda returns, so the change is on disk before the count goes on.
        NovelWordCount::countFileHere(txt, [&txt] {
            QFile file(txt);
            ASSERT_TRUE(file.open(QIODevice::Append));
            file.write(" more");
        });
    } catch (const StateError& error) {
        failure = error.message();
    }
    // Without an exception the string stays empty, and this comparison fails.
    EXPECT_EQ(failure, QStringLiteral("Book changed during word counting"));

    // The bytes open like a ZIP entry but no archive follows. Only the fact of a failure is
    // checked, not its wording.
    writeFile(folder.filePath("broken.epub"), "PK\x03\x04 not really a zip");
    EXPECT_NE(errorOf(folder.filePath("broken.epub")), QStringLiteral("(succeeded)"));
    // The first two bytes are the little-endian UTF-16 mark. The single byte after them is half a
    // code unit, so the text ends too early.
    writeFile(folder.filePath("bad.md"), "\xff\xfe\x41");
    EXPECT_EQ(errorOf(folder.filePath("bad.md")), QStringLiteral("Truncated UTF-16 resource"));
    EXPECT_NE(errorOf(folder.filePath("missing.txt")), QStringLiteral("(succeeded)"));
}
