/*
 * Turns text files into EPUBs with convertTxtToEpub and checks the results from three sides: the
 * raw zip entries, the book as EpubPublication reads it, and epubcheck where it is installed. The
 * chapter test calls the splitting, file-name and escaping helpers directly on strings, with no
 * file involved. Inputs and outputs go through temporary directories that vanish with each test,
 * so a path is good only inside its own test.
 */
#include "app/service/convert_txt_to_epub.h"
#include "app/service/recognition_regex_service.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/epub/epub_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <zip.h>

namespace {

// One zip entry in archive order. The order and the stored flag matter because the EPUB container
// format wants "mimetype" first and uncompressed.
struct EpubZipEntry {
    QString name;
    bool stored;
};

// Gives an empty list when the archive does not open, so a caller must assert that it is not empty
// before it indexes the result.
QList<EpubZipEntry> zipEntries(const QString& path)
{
    QList<EpubZipEntry> entries;
    int error = 0;
    zip_t* archive = zip_open(path.toLocal8Bit().constData(), ZIP_RDONLY, &error);
    if (!archive) {
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
        // The name is copied into a QString here because stat.name points into memory of the
        // archive, which zip_close() frees.
        entries.append({QString::fromUtf8(stat.name), stat.comp_method == ZIP_CM_STORE});
    }
    zip_close(archive);
    return entries;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Debian's epubcheck where installed: the outside judge of what we write.
void expectEpubcheckAccepts(const QString& path)
{
    // Debian installs it as a jar behind a link that needs binfmt support, so it runs
    // through java directly.
    const QString jar = QStringLiteral("/usr/share/java/epubcheck.jar");
    const QString java = QStandardPaths::findExecutable(QStringLiteral("java"));
    if (java.isEmpty() || !QFile::exists(jar)) {
        // GTEST_SKIP marks the whole test as skipped but returns only from this helper. The tests
        // call it last, after their own expectations have run.
        GTEST_SKIP() << "epubcheck is not installed";
    }
    QProcess process;
    process.start(java, {QStringLiteral("-jar"), jar, path});
    // Only a hang is caught here: the checker starts a JVM.
    ASSERT_TRUE(process.waitForFinished(240000)) << process.errorString().toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardOutput().toStdString()
                                     << process.readAllStandardError().toStdString();
}

} // namespace

TEST(ConvertTxtToEpub, WritesAnEpubOurReaderAndEpubcheckAccept)
{
    QTemporaryDir out;
    const QString path = runTask(convertTxtToEpub(fixturePath(u"import/story.txt"_qs), out.path()));
    EXPECT_EQ(path, out.filePath(u"story.epub"_qs));
    const QList<EpubZipEntry> entries = zipEntries(path);
    ASSERT_FALSE(entries.isEmpty());
    EXPECT_EQ(entries[0].name, u"mimetype"_qs);
    EXPECT_TRUE(entries[0].stored);
    int mimetypes = 0;
    for (const EpubZipEntry& entry : entries) {
        // Counts the matches over the whole archive, since a zip can hold two entries of the same
        // name; the comparison adds 0 or 1.
        mimetypes += entry.name == QLatin1String("mimetype");
    }
    EXPECT_EQ(mimetypes, 1);

    std::shared_ptr<EpubPublication> book = runTask(EpubPublication::open(path));
    EXPECT_EQ(book->metadata().title, u"story"_qs);
    ASSERT_EQ(book->sections().size(), 2);
    ASSERT_EQ(book->toc().size(), 2);
    EXPECT_EQ(book->toc()[0].label, u"第一章 开始"_qs);
    const ReaderDocumentPtr first = runTask(book->loadSection(0));
    EXPECT_TRUE(first->root().textContent().contains(u"这是一个故事。"_qs));
    runTask(book->close());
    expectEpubcheckAccepts(path);
}

TEST(ConvertTxtToEpub, EscapesOnceAndSplitsLongTextsWithoutHeadings)
{
    QTemporaryDir dir;
    const QString txt = dir.filePath(u"Tom & Jerry.txt"_qs);
    QString text;
    // Each round adds 37 characters, so the loop stops at 250009. The block holds an empty line, a
    // line of spaces only, and a "<" that must be escaped in the book.
    while (text.size() < 250000) {
        text += u" a < b \n\n   \nplain line of the story\n"_qs;
    }
    writeFile(txt, QStringEncoder("GB18030").encode(text));
    const QString path = runTask(convertTxtToEpub(txt, dir.path()));
    EXPECT_EQ(path, dir.filePath(u"Tom & Jerry.epub"_qs));
    std::shared_ptr<EpubPublication> book = runTask(EpubPublication::open(path));
    EXPECT_EQ(book->metadata().title, u"Tom & Jerry"_qs);
    ASSERT_EQ(book->sections().size(), 5);
    // Without headings the parts are labelled with running numbers from 1, so index 4 reads "5".
    EXPECT_EQ(book->toc()[4].label, u"5"_qs);
    const ReaderDocumentPtr section = runTask(book->loadSection(0));
    const QString content = section->root().textContent();
    EXPECT_TRUE(content.contains(u"a < b"_qs));
    // The reader undoes one level of escaping. Text escaped twice would still show a literal
    // "&lt;" here.
    EXPECT_FALSE(content.contains(u"&lt;"_qs));
    runTask(book->close());
    expectEpubcheckAccepts(path);
}

TEST(ConvertTxtToEpub, ChaptersNamesAndEscaping)
{
    TxtRecognitionRule hashes;
    hashes.ruleId = u"hashes"_qs;
    hashes.target = u"chapter"_qs;
    hashes.source = u"content"_qs;
    hashes.pattern = u"^## (.*)$"_qs;
    // The title comes from the pattern's capture group: "## One" gives "One".
    const TxtRecognitionRules heading({hashes});
    const auto split = [&heading](const QString& text) { return RecognitionRegexService::chaptersOf(heading, text); };
    // Text before the first heading becomes a chapter without a title. Content is trimmed, " a
    // \n\n" to "a", and both CR LF and a lone CR become "\n".
    const QList<TxtChapter> chapters = split(u"intro\n## One\n a \n\n## Two\r\nb\rc"_qs);
    ASSERT_EQ(chapters.size(), 3);
    EXPECT_EQ(chapters[0].title, std::nullopt);
    EXPECT_EQ(chapters[0].content, u"intro"_qs);
    EXPECT_EQ(chapters[1].title, u"One"_qs);
    EXPECT_EQ(chapters[1].content, u"a"_qs);
    EXPECT_EQ(chapters[2].content, u"b\nc"_qs);
    // With no heading found, a short text comes back as one chapter exactly as given, outer spaces
    // included.
    const QList<TxtChapter> whole = split(u" x \n"_qs);
    ASSERT_EQ(whole.size(), 1);
    EXPECT_EQ(whole[0].content, u" x \n"_qs);
    // The limit itself is tested: 119999 characters stay whole, and 120000 is already split.
    EXPECT_EQ(split(QString(119999, u'x')).size(), 1);
    EXPECT_EQ(split(QString(120000, u'x')).size(), 2);

    // Forbidden characters become "_" and a name with nothing but white space becomes "untitled".
    // A run counts once: the two backslashes and two slashes in the third case give a single "_",
    // the two spaces a single space.
    EXPECT_EQ(txt_to_epub::sanitizeFileName(u"A/B: C?"_qs), u"A_B_ C_"_qs);
    EXPECT_EQ(txt_to_epub::sanitizeFileName(u" \t "_qs), u"untitled"_qs);
    EXPECT_EQ(txt_to_epub::sanitizeFileName(u"a\\\\//b  c"_qs), u"a_b c"_qs);
    EXPECT_EQ(txt_to_epub::escapeXml(u"Tom & \"J\" <'x'>"_qs), u"Tom &amp; &quot;J&quot; &lt;&apos;x&apos;&gt;"_qs);
}

TEST(ConvertTxtToEpub, UndetectableOrMissingInputFails)
{
    QTemporaryDir dir;
    EXPECT_THROW(runTask(convertTxtToEpub(dir.filePath(u"none.txt"_qs), dir.path())), TarvoError);
}
