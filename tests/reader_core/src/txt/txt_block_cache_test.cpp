/*
 * Runs whole text files through TxtPublication and checks that blocks come back intact however
 * often and by whichever path they are read. A test writes a file, opens it with a set of
 * recognition rules, waits for the index, and then compares sections and chapters with values
 * worked out from the input. Sections and chapters are looked at after waitForIndex, and the
 * publication is closed at the end. The two long books also go through one helper that mixes
 * loadSection with resolve.
 */
#include "reader_core/src/txt/txt_publication.h"
#include "reader_core/src/txt/txt_source.h"

#include "app/database_controller/database_controller_migrations.h"
#include "tests/reader_core/src/txt/txt_source_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryFile>

namespace {

// The rules a new library starts with, as the reader gets them from the database.
std::vector<TxtRecognitionRule> defaultRules()
{
    std::vector<TxtRecognitionRule> rules;
    for (const QVariantMap& map : detail::DatabaseControllerMigrations::defaultRecognitionRegexRules()) {
        rules.push_back(TxtRecognitionRule::fromMap(map));
    }
    return rules;
}

// A book of `chapters` headings made by `heading`, each followed by about `bodyBytes` of
// hard-wrapped prose made of `sentence`.
QString longBook(int chapters, const std::function<QString(int)>& heading, const QString& sentence, int bodyBytes)
{
    QString text;
    for (int chapter = 1; chapter <= chapters; ++chapter) {
        text += heading(chapter) + QLatin1Char('\n');
        // Progress is counted in UTF-8 bytes, whatever encoding the file gets later, and the last
        // sentence may run past bodyBytes. With the 57-byte English sentence and 24000, the loop
        // stops after 422 sentences, or 24054 bytes without the line breaks.
        for (qsizetype written = 0; written < bodyBytes; written += sentence.toUtf8().size()) {
            text += sentence;
            // Breaks fall in every second stretch of 200 bytes, so long and short lines alternate.
            // With 57-byte sentences, those at 0, 57, 114 and 171 get no break and the one at 228
            // does, which makes one line of five sentences; those at 285 and 342 then stand on
            // lines of their own.
            if ((written / 200) % 2 == 1) {
                text += QLatin1Char('\n');
            }
        }
        text += QStringLiteral("\n\n");
    }
    return text;
}

// The text in another encoding, converted by iconv.
QByteArray iconvFromUtf8(const QByteArray& utf8, const char* encoding)
{
    QTemporaryFile input;
    if (!input.open()) {
        qFatal("cannot write a temporary file");
    }
    input.write(utf8);
    // The iconv process opens the file by name, so buffered bytes must be written out before it
    // starts. The file has to stay in scope until iconv is done, because its destructor deletes
    // it.
    input.flush();
    QProcess iconv;
    iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("UTF-8"), QStringLiteral("-t"),
                                          QString::fromLatin1(encoding), input.fileName()});
    // waitForFinished also returns false when iconv cannot be started or needs more than two
    // minutes. qFatal ends the whole test program, so callers need not check for a failed
    // conversion.
    if (!iconv.waitForFinished(120000) || iconv.exitStatus() != QProcess::NormalExit || iconv.exitCode() != 0) {
        qFatal("iconv failed: %s", iconv.readAllStandardError().constData());
    }
    return iconv.readAllStandardOutput();
}

// Reads every block three times, through the block, the cache and a location, and
// checks that each read gives the same whole text.
void readEveryBlockRepeatedly(TxtPublication& publication)
{
    TxtSource& source = *publication.source();
    for (size_t i = 0; i < source.blocks().size(); ++i) {
        const int block = static_cast<int>(i);
        SCOPED_TRACE(block);
        const ReaderDocumentPtr first = runTask(publication.loadSection(block));
        ASSERT_NE(first, nullptr);
        // The text is taken before the second read, so a cached document that a later read empties
        // or alters shows up as a difference.
        const QString text = first->body()->textContent();
        const ReaderDocumentPtr again = runTask(publication.loadSection(block));
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->body()->textContent(), text);
        // A section's own location must lead back to the same index and bring the loaded document
        // with it.
        const auto position = runTask(publication.resolve(*publication.sections()[block].location));
        EXPECT_EQ(position.start.section, block);
        ASSERT_NE(position.start.document, nullptr);
        EXPECT_EQ(position.start.document->body()->textContent(), text);
    }
}

} // namespace

TEST(TxtBlockCache, ServesTheSameBlockToEveryMixOfResolveAndLoad)
{
    // Each "Chapter" line starts a block: three blocks, more reads than the cache holds.
    const QString path = writeTxtFile("cache.txt", "Chapter 1\nfirst\nChapter 2\nsecond\nChapter 3\nthird\n");
    auto publication = runTask(TxtPublication::open(path, testTxtRules()));
    runTask(publication->waitForIndex());
    ASSERT_EQ(publication->sections().size(), 3);

    const QStringList expected = {"Chapter 1\nfirst\n", "Chapter 2\nsecond\n", "Chapter 3\nthird\n"};
    struct Read {
        bool resolve;
        int block;
    };
    // The order matters: block 0 is loaded right after a resolve, loaded again, then resolved
    // after a load. Later steps return to a block after others have been read in between.
    const std::vector<Read> reads = {{true, 0}, {false, 0}, {false, 0}, {true, 0}, {false, 1},
                                     {false, 0}, {true, 1}, {false, 1}, {true, 0}, {false, 2},
                                     {true, 2},  {false, 0}, {false, 2}, {true, 1}, {false, 1}};
    for (size_t step = 0; step < reads.size(); ++step) {
        const Read read = reads[step];
        SCOPED_TRACE(testing::Message() << "read " << step << (read.resolve ? " resolve " : " load ") << read.block);
        ReaderDocumentPtr document;
        if (read.resolve) {
            const auto position = runTask(publication->resolve(*publication->sections()[read.block].location));
            EXPECT_EQ(position.start.section, read.block);
            document = position.start.document;
        } else {
            document = runTask(publication->loadSection(read.block));
        }
        ASSERT_NE(document, nullptr);
        EXPECT_EQ(document->body()->textContent(), expected[read.block]);
    }

    // The source itself hands out the same cached document, not an emptied one.
    auto source = publication->source();
    const auto first = runTask(source->loadBlock(1));
    EXPECT_EQ(runTask(source->loadBlock(1)), first);
    EXPECT_EQ(runTask(source->loadBlock(1)), first);
    runTask(publication->close());
}

TEST(TxtBlockCache, FindsEveryChapterOfALongEnglishBookAndRereadsItsBlocks)
{
    constexpr int chapters = 120;
    const QString sentence = QStringLiteral("The river ran on past the mill and the old stone bridge. ");
    const QString text = longBook(
        chapters, [](int n) { return QStringLiteral("Chapter %1: The Road Goes On").arg(n); }, sentence, 24000);
    const QByteArray bytes = text.toUtf8();
    // 120 bodies of 24054 bytes make 2886480, above the 2097152 required here.
    ASSERT_GT(bytes.size(), 2 * 1024 * 1024);

    auto publication = runTask(TxtPublication::open(writeTxtFile("long-english.txt", bytes), defaultRules()));
    runTask(publication->waitForIndex());
    const auto& found = publication->source()->chapters();
    ASSERT_EQ(found.size(), static_cast<size_t>(chapters));
    for (int n = 1; n <= chapters; ++n) {
        const QByteArray heading = QStringLiteral("Chapter %1: The Road Goes On").arg(n).toUtf8();
        EXPECT_EQ(found[n - 1].title, QString::fromUtf8(heading));
        // The newlines on both sides make the search match a whole line, and adding 1 steps over
        // the leading one. The first heading has no newline before it, so its offset is given as
        // 0.
        EXPECT_EQ(found[n - 1].byteOffset, n == 1 ? 0 : bytes.indexOf("\n" + heading + "\n") + 1);
    }
    // A long chapter may be cut into several blocks, so the chapter count is only a lower bound.
    EXPECT_GE(publication->sections().size(), chapters);
    readEveryBlockRepeatedly(*publication);
    runTask(publication->close());
}

TEST(TxtBlockCache, FindsEveryChapterOfALongChineseGb18030BookAndRereadsItsBlocks)
{
    constexpr int chapters = 150;
    const QString sentence = QString::fromUtf8("他沿着河岸走了很久，直到天色渐暗，远处的村庄亮起了灯火。");
    const auto heading = [](int n) { return QString::fromUtf8("第%1章 风起").arg(n); };
    // The two lines before the first heading supply the title checked below and must not be
    // counted as a chapter.
    const QString text = QString::fromUtf8("书名：长河\n作者：林一\n\n") + longBook(chapters, heading, sentence, 24000);
    const QByteArray bytes = iconvFromUtf8(text.toUtf8(), "GB18030");
    // The sentence is 84 bytes in UTF-8 but 56 in GB18030, so a body of 286 sentences shrinks to
    // 16016 bytes. It takes 150 chapters to get past 2 MiB; 120 would give about 1.9 million
    // bytes.
    ASSERT_GT(bytes.size(), 2 * 1024 * 1024);

    auto publication = runTask(TxtPublication::open(writeTxtFile("long-chinese.txt", bytes), defaultRules()));
    runTask(publication->waitForIndex());
    TxtSource& source = *publication->source();
    EXPECT_EQ(source.encoding().encoding, TxtEncoding::gb18030);
    EXPECT_EQ(source.metadata().title, QString::fromUtf8("长河"));
    const auto& found = source.chapters();
    ASSERT_EQ(found.size(), static_cast<size_t>(chapters));
    for (int n = 1; n <= chapters; ++n) {
        EXPECT_EQ(found[n - 1].title, heading(n));
    }
    // A chapter's offset is where its heading's bytes start in the file.
    const QByteArray lastHeading = iconvFromUtf8(heading(chapters).toUtf8(), "GB18030");
    // The search runs over the converted bytes, since offsets in the UTF-8 text would be larger. A
    // newline byte is not part of any longer GB18030 character, so the match starts at a real line
    // end.
    EXPECT_EQ(found.back().byteOffset, bytes.lastIndexOf("\n" + lastHeading + "\n") + 1);
    readEveryBlockRepeatedly(*publication);
    runTask(publication->close());
}
