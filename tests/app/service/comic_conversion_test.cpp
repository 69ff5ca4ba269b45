/*
 * Runs the EPUB, MOBI, archive and PDF converters on small fixture files and checks the comic each
 * one leaves on disk. A test makes a converter, drives convert() to its end with runTask, then
 * reads comicBook(), extractDir() or outputDir(). The book holds paths into those folders, so page
 * checks come before cleanUp(), which deletes them. Failures are checked by exception type, and
 * where the wording matters also by message, along with what the failed run leaves in its folder.
 */
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/convert_archive_to_comic.h"
#include "app/service/convert_epub_to_comic.h"
#include "app/service/convert_mobi_to_comic.h"
#include "app/service/convert_pdf_to_comic.h"
#include "app/service/pdf/pdf_engine.h"
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_node_count.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// Names resolve below comic_import/. The PDF tests use files from other folders and call
// fixturePath directly.
QString fixture(const QString& name)
{
    return fixturePath(u"comic_import/"_qs + name);
}

// Keeps the order of the paths and drops only the folder part, so one list comparison checks the
// chapter folders, the file numbers and the reading order wherever the converter put its output.
QStringList relativeTo(const QString& folder, const QStringList& paths)
{
    QStringList out;
    for (const QString& path : paths) {
        out << QDir(folder).relativeFilePath(path);
    }
    return out;
}

} // namespace

TEST(EpubToComicConverter, ChapterFolderNamesAreNumberedAndCleaned)
{
    // The number is padded to three digits but not cut, so 1234 stays whole, and an empty title
    // adds no underscore. Each forbidden character becomes one underscore, while runs of spaces
    // shrink to one and the ends are trimmed, the wide space U+3000 included. Replacing the slash
    // in "../.." leaves ".._..", which is a single folder name and no way upwards. Titles stop at
    // 100 characters.
    const std::pair<std::pair<int, QString>, QString> cases[] = {
        {{1, u""_qs}, u"001"_qs},
        {{12, u"Heroes"_qs}, u"012_Heroes"_qs},
        {{1234, u"x"_qs}, u"1234_x"_qs},
        {{1, u"Part 1: Intro/Start"_qs}, u"001_Part 1_ Intro_Start"_qs},
        {{2, u"a<b>c\"d\\e|f?g*h\u0001i"_qs}, u"002_a_b_c_d_e_f_g_h_i"_qs},
        {{3, u"  many    spaces \u3000 "_qs}, u"003_many spaces"_qs},
        {{4, u"../.."_qs}, u"004_.._.."_qs},
        {{5, QString(150, u'x')}, u"005_"_qs + QString(100, u'x')},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(EpubToComicConverter::buildChapterFolderName(input.first, input.second), expected);
    }
}

TEST(EpubToComicConverter, ReferencesLoseTheirFragmentAndArePercentDecoded)
{
    // The fragment goes before decoding. A malformed escape (%zz) or bytes that are not UTF-8
    // (%FF) leave the reference as written instead of failing, and a reference that is only a
    // fragment becomes empty.
    const std::pair<QString, QString> cases[] = {
        {u"images/p%201.jpg#frag"_qs, u"images/p 1.jpg"_qs},
        {u"%zz.jpg"_qs, u"%zz.jpg"_qs},
        {u"%E4%B8%AD.png"_qs, u"中.png"_qs},
        {u"%FF.png"_qs, u"%FF.png"_qs},
        {u"#only"_qs, u""_qs},
    };
    for (const auto& [reference, expected] : cases) {
        EXPECT_EQ(EpubToComicConverter::safeDecodePath(reference), expected) << reference.toStdString();
    }
}

TEST(EpubToComicConverter, ChaptersFollowTheContentsOrderAndImagesBeforeThemGoFirst)
{
    EpubToComicConverter converter;
    QList<std::pair<qint64, qint64>> progress;
    runTask(converter.convert(fixture(u"chapters.epub"_qs),
                              [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    const ComicBook& book = converter.comicBook();
    EXPECT_EQ(book.title, u"Out Of Order"_qs);
    EXPECT_EQ(book.author, u"Unknown Author"_qs);
    // The missing image takes no number; the cover file without extension is a PNG.
    EXPECT_EQ(relativeTo(converter.outputDir(), book.imagePaths),
              (QStringList{u"001/00001.png"_qs, u"002_Second/00001.png"_qs, u"002_Second/00002.png"_qs,
                           u"003_First/00001.jpg"_qs}));
    // The OPF names an XHTML page as cover: its first existing image, inside the unpacked book.
    ASSERT_TRUE(book.coverImagePath.has_value());
    // The cover is measured against extractDir() while the pages are measured against outputDir():
    // it points at the unpacked picture, not at a numbered copy.
    EXPECT_EQ(QDir(converter.extractDir()).relativeFilePath(*book.coverImagePath), u"img/c.png"_qs);
    ASSERT_FALSE(progress.isEmpty());
    // The last report is 9 of 10, so a caller cannot take done == total as the sign that an EPUB
    // has finished; the end of the task is that sign.
    EXPECT_EQ(progress.back(), (std::pair<qint64, qint64>{9, 10}));
    runTask(converter.cleanUp());
    // After cleanUp() the page paths and the cover path in the book lead nowhere.
    EXPECT_FALSE(QFileInfo::exists(converter.outputDir()));
    EXPECT_FALSE(QFileInfo::exists(converter.extractDir()));
}

TEST(EpubToComicConverter, ADeeplyNestedContentsIsWalkedWithoutRecursion)
{
    EpubToComicConverter converter;
    // A walk that called itself for each level would use stack in proportion to the nesting the
    // file chooses.
    runTask(converter.convert(fixture(u"deep_toc.epub"_qs)));
    // Every entry points at the only page, so its images form the first chapter.
    EXPECT_EQ(relativeTo(converter.outputDir(), converter.comicBook().imagePaths), QStringList{u"001_L0/00001.png"_qs});
    runTask(converter.cleanUp());
}

TEST(EpubToComicConverter, HostilePageDocumentsCostWorkBoundedByTheFile)
{
    // Each a few kilobytes (make_fixtures.py beside them): the nodes a conversion may build,
    // counted, and what it gives.
    struct Case {
        const char* file;
        // An upper limit on the growth of the node counter, not an exact count.
        quint64 maxNodes;
        // The exact error text expected; empty means the conversion has to succeed.
        QString refusal;
        QStringList sources; // the unpacked pictures the pages are copies of
    };
    const QString tooLarge = u"The comic's page files are too large to open"_qs;
    const QString tooMany = u"The comic has more pages than the reader can open"_qs;
    const QList<Case> cases{
        {"heavy_spine.epub", 50'000, tooLarge, {}},
        // The package is read for its metadata and for its spine: 30,000 elements twice.
        {"long_spine.epub", 100'000, tooMany, {}},
        {"repeated_picture.epub", 100'000, tooMany, {}},
        {"overgrown_page.epub", 120'000, QString(), {u"b.png"_qs}},
        {"many_attributes.epub", 1'000, QString(), {u"b.png"_qs}},
    };
    for (const Case& c : cases) {
        EpubToComicConverter converter;
        // The counter keeps rising from row to row, so only the difference belongs to this file.
        const quint64 before = detail::readerNodesMade();
        QString refusal;
        // Only TarvoError counts as a refusal. Any other exception leaves the loop and fails the
        // test.
        try {
            runTask(converter.convert(fixture(QString::fromUtf8(c.file))));
        } catch (const TarvoError& error) {
            refusal = error.message();
        }
        EXPECT_LE(detail::readerNodesMade() - before, c.maxNodes) << c.file;
        EXPECT_EQ(refusal, c.refusal) << c.file;
        if (refusal.isEmpty()) {
            const QStringList pages = converter.comicBook().imagePaths;
            EXPECT_EQ(pages.size(), c.sources.size()) << c.file;
            // The size check above does not stop the test, so the shorter length keeps both
            // indexes in range when the counts differ.
            for (qsizetype i = 0; i < std::min(pages.size(), c.sources.size()); ++i) {
                QFile page(pages[i]);
                QFile source(converter.extractDir() + u'/' + c.sources[i]);
                ASSERT_TRUE(page.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly)) << c.file;
                // Page names are plain numbers and tell nothing of their origin, so the bytes are
                // compared with the unpacked picture.
                EXPECT_EQ(page.readAll(), source.readAll()) << c.file;
            }
        }
        // Runs after a refusal too, since a refused file may already have been unpacked.
        runTask(converter.cleanUp());
    }
}

TEST(MobiToComicConverter, ImageRecordsAreWrittenInOrderWhetherNamedOrScanned)
{
    // The two files lead the converter to its images in different ways, yet must give the same
    // four pages.
    for (const char* name : {"pictures.mobi", "scan.mobi"}) {
        MobiToComicConverter converter;
        QList<std::pair<qint64, qint64>> progress;
        runTask(converter.convert(fixture(QString::fromUtf8(name)),
                                  [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
        const ComicBook& book = converter.comicBook();
        EXPECT_EQ(relativeTo(converter.extractDir(), book.imagePaths),
                  (QStringList{u"00001.jpg"_qs, u"00002.jpg"_qs, u"00003.jpg"_qs, u"00004.jpg"_qs}))
            << name;
        ASSERT_TRUE(book.coverImagePath.has_value());
        EXPECT_TRUE(book.imagePaths.contains(*book.coverImagePath));
        EXPECT_FALSE(book.series.has_value());
        ASSERT_EQ(progress.size(), 4);
        // Named from record 6 of 13, or scanned from record 1.
        const qint64 total = QByteArray(name) == "pictures.mobi" ? 7 : 12;
        // The total counts records from the starting one to the end, 13 - 6 = 7 or 13 - 1 = 12,
        // and not images. Only the four images are reported.
        EXPECT_EQ(progress.front().second, total) << name;
        runTask(converter.cleanUp());
    }
}

TEST(MobiToComicConverter, ARecordCountPastTheTableIsARangeErrorAndGarbageIsNoMobi)
{
    MobiToComicConverter converter;
    EXPECT_THROW(runTask(converter.convert(fixture(u"bad_records.mobi"_qs))), RangeError);
    // After a failed conversion there is no empty book to read: asking for it throws.
    EXPECT_THROW(converter.comicBook(), StateError);
    MobiToComicConverter other;
    // Caught by hand because the message is checked as well as the type.
    try {
        runTask(other.convert(fixture(u"pages.cbz"_qs)));
        FAIL() << "a ZIP is no MOBI";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), u"Invalid Mobi file: failed to parse header"_qs);
    }
}

TEST(ArchiveToComicConverter, MetadataComesFromTheShallowestComicInfoElseFromOtherFiles)
{
    {
        ArchiveToComicConverter converter;
        runTask(converter.convert(fixture(u"info_sub.cbz"_qs), QString()));
        const ComicBook& book = converter.comicBook();
        EXPECT_EQ(book.title, u"Shallow"_qs);
        EXPECT_EQ(book.author, u"未知"_qs);
        ASSERT_EQ(book.imagePaths.size(), 5);
        // The cover is the third page here, so callers must not assume that it is the first.
        EXPECT_EQ(book.coverImagePath, book.imagePaths[2]);
        // Text and metadata files stay beside the pages.
        EXPECT_TRUE(QFileInfo::exists(converter.extractDir() + u"/sub/deeper/ComicInfo.xml"_qs));
        runTask(converter.cleanUp());
    }
    {
        ArchiveToComicConverter converter;
        // With no ComicInfo to use, both title and author come from the OPF file.
        runTask(converter.convert(fixture(u"opf_only.cbz"_qs), QString()));
        EXPECT_EQ(converter.comicBook().title, u"Opf Title"_qs);
        EXPECT_EQ(converter.comicBook().author, u"Opf Writer"_qs);
        runTask(converter.cleanUp());
    }
}

TEST(ArchiveToComicConverter, ADamagedNestedBookIsSkippedInAZipAndFatalInARar)
{
    ArchiveToComicConverter zip;
    runTask(zip.convert(fixture(u"damaged_epub.zip"_qs), QString()));
    // The one readable picture still makes a comic, and the broken book stays in the folder as a
    // plain file.
    EXPECT_EQ(zip.comicBook().imagePaths.size(), 1);
    EXPECT_TRUE(QFileInfo(zip.extractDir() + u"/broken.epub"_qs).isFile());
    runTask(zip.cleanUp());

    ArchiveToComicConverter rar;
    EXPECT_ANY_THROW(runTask(rar.convert(fixture(u"damaged_epub.rar"_qs), QString())));
    EXPECT_TRUE(rar.isRar());
    // No cleanUp() was called. extractDir() still returns the path after the failure, though the
    // folder is gone.
    EXPECT_FALSE(QFileInfo::exists(rar.extractDir())) << "a RAR's folder goes with its failure";
    EXPECT_TRUE(rar.extractDir().startsWith(AppPaths::documentsDir() + u"/temp_rar_extraction_"_qs));
}

TEST(PdfToComicConverter, EmbeddedImagesBecomePagesAndAPdfWithoutImagesFails)
{
    PdfToComicConverter converter;
    QList<std::pair<qint64, qint64>> progress;
    runTask(converter.convert(fixturePath(u"pdf_comic/plain.pdf"_qs),
                              [&progress](qint64 done, qint64 total) { progress.append({done, total}); }));
    const ComicBook& book = converter.comicBook();
    EXPECT_EQ(book.title, u"plain"_qs);
    // No placeholder name is put in: the author is simply empty.
    EXPECT_EQ(book.author, QString());
    ASSERT_EQ(book.imagePaths.size(), 2);
    EXPECT_EQ(QFileInfo(book.imagePaths[0]).fileName(), u"00001.jpg"_qs);
    EXPECT_EQ(book.coverImagePath, book.imagePaths[0]);
    ASSERT_GE(progress.size(), 2);
    // Unlike the EPUB run above, the last report here has done equal to total.
    EXPECT_EQ(progress.back().first, progress.back().second) << "ends complete";
    runTask(converter.cleanUp());

    // The security handler opens every standard cipher; the JPEG page passes through as stored.
    QFile jpeg(fixturePath(u"pdf_comic/page1.jpg"_qs));
    ASSERT_TRUE(jpeg.open(QIODevice::ReadOnly));
    const QByteArray page1 = jpeg.readAll();
    // All eight files open with the same password and must yield the stored JPEG byte for byte. A
    // wrong key or a second JPEG encoding would change those bytes.
    for (const char* name : {"rc4-40.pdf", "rc4-128.pdf", "aes-128.pdf", "aes-256.pdf", "aes-256-r5.pdf",
                             "rc4-128-objstm.pdf", "aes-128-objstm.pdf", "aes-256-objstm.pdf"}) {
        PdfToComicConverter encrypted;
        runTask(encrypted.convert(fixturePath(u"pdf_comic/"_qs + QString::fromUtf8(name)), {}, u"user"_qs));
        ASSERT_EQ(encrypted.comicBook().imagePaths.size(), 2) << name;
        QFile first(encrypted.comicBook().imagePaths[0]);
        ASSERT_TRUE(first.open(QIODevice::ReadOnly));
        EXPECT_EQ(first.readAll(), page1) << name;
        runTask(encrypted.cleanUp());
    }

    // Without its password a locked file gives no page of encrypted bytes.
    for (const QString& password : {QString(), u"guess"_qs}) {
        PdfToComicConverter locked;
        try {
            runTask(locked.convert(fixturePath(u"pdf_comic/aes-256.pdf"_qs), {}, password));
            // ADD_FAILURE lets the loop go on to the next password, where FAIL would leave the
            // test.
            ADD_FAILURE() << "a locked PDF became a comic with " << locked.comicBook().imagePaths.size() << " pages";
        } catch (const PdfEngineError& error) {
            EXPECT_TRUE(error.passwordRefused());
        }
        // Nothing may be left behind by the refused run; a folder that does not exist counts as
        // empty too.
        EXPECT_TRUE(QDir(locked.extractDir()).isEmpty());
    }

    PdfToComicConverter empty;
    try {
        runTask(empty.convert(fixturePath(u"import/page.pdf"_qs)));
        FAIL() << "a page without images gives no comic";
    } catch (const TarvoError& error) {
        EXPECT_EQ(error.message(), u"PDF contains no extractable images"_qs);
    }
    EXPECT_TRUE(QDir(empty.extractDir()).isEmpty());
}
