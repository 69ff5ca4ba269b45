#include "tests/app/page_controller/library_test_support.h"

#include "app/database_controller/database_controller.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/database_controller/library_import_steps.h"
#include "app/service/archive/comic_file_sorter.h"
#include "app/service/convert_archive_to_comic.h"
#include "app/service/file_password_service.h"
#include "app/service/import_log_service.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "tests/support/zip_bomb.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

namespace {

QString comicFixture(const QString& name)
{
    return fixturePath(u"comic_import/"_qs + name);
}

const QStringList kArchivePages = {u"1.png"_qs, u"2.png"_qs, u"3.jpg"_qs, u"10.png"_qs, u"11.png"_qs};

} // namespace

class ComicImportTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        for (const QString& folder : workFolders()) {
            QDir(documents() + u'/' + folder).removeRecursively();
        }
        QFile::remove(ImportLogService::logFilePath());
        ImportLogService::instance().resetForTesting();
        FilePasswordService::setPromptForTesting([this](const QString& name, const QString&) {
            prompts << name;
            return std::optional<QString>();
        });
    }
    void TearDown() override
    {
        FilePasswordService::setPromptForTesting({});
        LibraryTest::TearDown();
    }

    BookRoomPageController::ImportResult import(QStringList paths, std::optional<BookImportOptions> options = {})
    {
        return runTask(library().importComicFiles(paths, options));
    }
    SqlRows allBooks() { return rows(u"SELECT * FROM Books ORDER BY book_id"_qs); }
    QString folderOf(const QVariantMap& row) { return documents() + u"/book/"_qs + row[u"book_id"_qs].toString(); }
    QString coverOf(const QVariantMap& row) { return documents() + u"/image/"_qs + row[u"book_id"_qs].toString() + u".jpg"_qs; }
    // The stored page order, relative to the comic folder.
    QStringList order(const QVariantMap& row)
    {
        const QString folder = folderOf(row);
        const std::optional<QStringList> paths = runTask(ComicFileSorter::loadImagePathIndex(folder));
        QStringList relative;
        for (const QString& path : paths.value_or(QStringList())) {
            relative << QDir(folder).relativeFilePath(path);
        }
        return relative;
    }
    QString lastReason()
    {
        const QList<ImportErrorLog> logs = runTask(ImportLogService::instance().getLogs());
        return logs.isEmpty() ? QString() : logs.front().reason;
    }
    // Working folders of conversions never outlive an import.
    QStringList workFolders()
    {
        return QDir(documents()).entryList({u"temp_*"_qs}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
    void storePasswords(const QStringList& passwords)
    {
        for (const QString& password : passwords) {
            sql(u"INSERT INTO PasswordLibrary (password) VALUES (?)"_qs, {password});
        }
    }
    // The colour at the middle of the left half of the stored cover.
    QColor coverColour(const QVariantMap& row)
    {
        const QImage cover(coverOf(row), "JPEG");
        return cover.isNull() ? QColor() : cover.pixelColor(cover.width() / 4, cover.height() / 2);
    }

    QStringList prompts;
};

// A small red page.
static QByteArray pngPage()
{
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

static bool near(const QColor& a, const QColor& b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

TEST_F(ComicImportTest, EveryArchiveKindBecomesAComicWithItsPagesInNaturalOrder)
{
    storePasswords({u"wrong"_qs, u"secret"_qs});
    struct Case {
        const char* file;
        const char* title;
        const char* author;
        QColor cover;
        const char* password;
    };
    const Case cases[] = {
        {"pages.cbz", "Patrol - 2 - Night Patrol", "Ann Artist", QColor(255, 0, 0), ""},
        {"pages.rar", "Patrol - 2 - Night Patrol", "Ann Artist", QColor(255, 0, 0), ""},
        {"pages_lzma2.7z", "pages_lzma2", "未知", QColor(255, 0, 0), ""},
        {"pages_lzma.7z", "pages_lzma", "未知", QColor(255, 0, 0), ""},
        {"pages_copy.7z", "pages_copy", "未知", QColor(255, 0, 0), ""},
        {"pages_nonsolid.7z", "pages_nonsolid", "未知", QColor(255, 0, 0), ""},
        {"pages_aes_data.7z", "pages_aes_data", "未知", QColor(255, 0, 0), "secret"},
        {"pages_aes_header.7z", "pages_aes_header", "未知", QColor(255, 0, 0), "secret"},
        {"locked.cbz", "locked", "未知", QColor(255, 0, 0), "secret"},
        // 7z archives under comic names: the signature decides, and asks for the password.
        {"pages.cb7", "pages", "未知", QColor(255, 0, 0), ""},
        {"pages_locked.cb7", "pages_locked", "未知", QColor(255, 0, 0), "secret"},
        {"pages_7z.cbz", "pages_7z", "未知", QColor(255, 0, 0), ""},
    };
    QStringList files;
    for (const Case& c : cases) {
        files << comicFixture(QString::fromUtf8(c.file));
    }
    const int n = int(files.size());
    EXPECT_EQ(import(files), (QList<int>{n, 0, n})) << lastReason().toStdString();
    EXPECT_TRUE(prompts.isEmpty()) << "the password library answers first";
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), n);
    for (int i = 0; i < n; ++i) {
        const QVariantMap& row = books[i];
        const Case& c = cases[i];
        EXPECT_EQ(row[u"type"_qs].toString(), u"Comic"_qs) << c.file;
        EXPECT_EQ(row[u"name"_qs].toString(), QString::fromUtf8(c.title)) << c.file;
        EXPECT_EQ(row[u"author"_qs].toString(), QString::fromUtf8(c.author)) << c.file;
        // The pages are stored unpacked: no password stays in the library.
        EXPECT_EQ(row[u"filePassword"_qs].toString(), QString()) << c.file;
        EXPECT_EQ(order(row), kArchivePages) << c.file;
        EXPECT_TRUE(near(coverColour(row), c.cover)) << c.file << " " << coverColour(row).name().toStdString();
        EXPECT_NE(row[u"themeColor"_qs].toString(), u"0xFF888888"_qs) << c.file;
    }
    EXPECT_EQ(workFolders(), QStringList());
}

TEST_F(ComicImportTest, ImageEpubsGetChapterFoldersAndImageMobisTheirImageRecords)
{
    EXPECT_EQ(import({comicFixture(u"pictures.epub"_qs), comicFixture(u"pictures.mobi"_qs)}), (QList<int>{2, 0, 2}))
        << lastReason().toStdString();
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 2);
    EXPECT_EQ(books[0][u"name"_qs].toString(), u"Picture Walk"_qs);
    EXPECT_EQ(books[0][u"author"_qs].toString(), u"Iris Painter"_qs);
    // The second chapter's title loses its colon and slash; the reference that climbs out
    // of the book and the magnifier image are no pages.
    const QString second = u"002_Part 2_ Night_Day/"_qs;
    EXPECT_EQ(order(books[0]), (QStringList{u"001_Arrival/00001.png"_qs, u"001_Arrival/00002.png"_qs,
                                            u"001_Arrival/00003.jpg"_qs, second + u"00001.png"_qs,
                                            second + u"00002.png"_qs}));
    EXPECT_TRUE(near(coverColour(books[0]), QColor(255, 0, 0)));

    EXPECT_EQ(books[1][u"name"_qs].toString(), u"Picture Walk"_qs);
    EXPECT_EQ(books[1][u"author"_qs].toString(), u"Iris Painter"_qs);
    const QStringList mobiPages = order(books[1]);
    // calibre writes each picture as a JPEG record.
    EXPECT_EQ(mobiPages, (QStringList{u"00001.jpg"_qs, u"00002.jpg"_qs, u"00003.jpg"_qs, u"00004.jpg"_qs}));
    EXPECT_TRUE(QFileInfo::exists(coverOf(books[1])));
    EXPECT_EQ(workFolders(), QStringList());
}

TEST_F(ComicImportTest, BooksNestedInAnArchiveBecomeSubFolders)
{
    EXPECT_EQ(import({comicFixture(u"volumes.zip"_qs), comicFixture(u"deep.zip"_qs)}), (QList<int>{2, 0, 2}))
        << lastReason().toStdString();
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 2);
    QStringList expected;
    for (const QString& page : kArchivePages) {
        expected << u"extra/vol2/"_qs + page;
    }
    for (const QString& page : kArchivePages) {
        expected << u"vol1/"_qs + page;
    }
    EXPECT_EQ(order(books[0]), expected);
    EXPECT_EQ(books[0][u"name"_qs].toString(), u"Patrol - 2 - Night Patrol"_qs) << "the nested ComicInfo is found";
    EXPECT_FALSE(QFileInfo::exists(folderOf(books[0]) + u"/vol1.cbz"_qs));
    EXPECT_TRUE(QFileInfo::exists(folderOf(books[0]) + u"/readme.txt"_qs));
    // Three archive levels are opened; the book inside the third stays as it is.
    EXPECT_TRUE(QFileInfo(folderOf(books[1]) + u"/l1/l2/l3/l4.cbz"_qs).isFile());
    EXPECT_EQ(order(books[1]), QStringList());
    EXPECT_FALSE(QFileInfo::exists(coverOf(books[1])));
}

TEST_F(ComicImportTest, HostileFilesFailAloneAndLeaveNothingBehind)
{
    QTemporaryDir dir;
    const QString azw = dir.filePath(u"Old.AZW"_qs);
    QFile::copy(comicFixture(u"pictures.mobi"_qs), azw);
    struct Case {
        QString file;
        QString reason;
    };
    const Case failures[] = {
        {comicFixture(u"text_only_rar.cbz"_qs), u"No images in this book"_qs},
        {comicFixture(u"bad_records.mobi"_qs), u"past the record table"_qs},
        {azw, u"Unsupported comic format: .AZW"_qs},
        {comicFixture(u"pages_ppmd.7z"_qs), u"(PPMd)"_qs},
        {comicFixture(u"heavy_spine.epub"_qs), u"The comic's page files are too large to open"_qs},
    };
    for (const Case& c : failures) {
        EXPECT_EQ(import({c.file}), (QList<int>{1, 1, 0})) << c.file.toStdString();
        EXPECT_TRUE(lastReason().contains(c.reason)) << lastReason().toStdString();
        EXPECT_TRUE(allBooks().isEmpty()) << c.file.toStdString();
        EXPECT_TRUE(QDir(documents() + u"/image"_qs).isEmpty()) << c.file.toStdString();
    }
    // The RAR's own folder is gone; the MOBI's and EPUB's fixed ones wait for their next
    // conversion.
    EXPECT_EQ(workFolders(), (QStringList{u"temp_epub_comic_output"_qs, u"temp_epub_extraction"_qs,
                                          u"temp_mobi_extraction"_qs}));

    // Names that climb out of the archive are left out, also in a nested one; the rest imports.
    EXPECT_EQ(import({comicFixture(u"traversal.cbz"_qs), comicFixture(u"nested_traversal.zip"_qs)}), (QList<int>{2, 0, 2}));
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 2);
    EXPECT_EQ(order(books[0]), (QStringList{u"1.png"_qs, u"2.png"_qs}));
    EXPECT_EQ(order(books[1]), (QStringList{u"traversal/1.png"_qs, u"traversal/2.png"_qs}));
    QStringList escaped;
    QDirIterator it(QFileInfo(documents()).absolutePath(), {u"escaped*"_qs, u"absolute.png"_qs}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        escaped << it.next();
    }
    EXPECT_EQ(escaped, QStringList());
}

TEST_F(ComicImportTest, AFailureAfterTheRowRemovesTheRowTheCoverAndThePages)
{
    // The tag of the ComicInfo is refused by the database after the pages, the order file
    // and the cover are in place.
    setting(u"readMetadataTagsOnImport"_qs, u"true"_qs);
    sql(u"CREATE TRIGGER refuse_tags BEFORE INSERT ON Tags BEGIN SELECT RAISE(ABORT, 'refused'); END"_qs);
    EXPECT_EQ(import({comicFixture(u"pages.cbz"_qs)}), (QList<int>{1, 1, 0}));
    EXPECT_TRUE(lastReason().contains(u"refused"_qs)) << lastReason().toStdString();
    EXPECT_TRUE(allBooks().isEmpty());
    EXPECT_TRUE(QDir(documents() + u"/image"_qs).isEmpty());
    EXPECT_TRUE(QDir(documents() + u"/book"_qs).isEmpty());
    EXPECT_EQ(workFolders(), QStringList());

    // A file where the comic folder would go fails the move the same way.
    sql(u"DROP TRIGGER refuse_tags"_qs);
    const QString next = documents() + u"/book/2"_qs;
    QFile blocker(next);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_EQ(import({comicFixture(u"pictures.epub"_qs)}), (QList<int>{1, 1, 0}));
    EXPECT_TRUE(allBooks().isEmpty());
    EXPECT_TRUE(QDir(documents() + u"/image"_qs).isEmpty());
    QFile::remove(next);
}

TEST_F(ComicImportTest, ARefusedRowLeavesNoFolderAndAStrayStagingFolderGoesAtStartUp)
{
    // The pages are in the library's folder before the row: when the row cannot be written
    // (a full database), neither the pages moved from the working folder nor copied ones stay.
    sql(u"CREATE TRIGGER refuse_books BEFORE INSERT ON Books BEGIN SELECT RAISE(ABORT, 'database full'); END"_qs);
    // Moved from the archive's working folder, copied from the MOBI's, moved from the EPUB's.
    for (const QString name : {u"pages.cbz"_qs, u"pictures.mobi"_qs, u"pictures.epub"_qs}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(import({comicFixture(name)}), (QList<int>{1, 1, 0}));
        EXPECT_TRUE(lastReason().contains(u"database full"_qs)) << lastReason().toStdString();
        EXPECT_TRUE(allBooks().isEmpty());
        EXPECT_EQ(QDir(documents() + u"/book"_qs).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList());
        EXPECT_TRUE(QDir(documents() + u"/image"_qs).isEmpty());
        if (name.endsWith(u".cbz"_qs)) {
            // The EPUB and MOBI working folders wait for their next conversion.
            EXPECT_EQ(workFolders(), QStringList());
        }
    }

    // A run killed while staging leaves its folder, pages and all; start-up removes it.
    const QString stray = documents() + u"/book/abc1700000000000.comic.part"_qs;
    ASSERT_TRUE(QDir().mkpath(stray + u"/001_Arrival"_qs));
    QFile page(stray + u"/001_Arrival/00001.png"_qs);
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.close();
    LibraryImportSteps::removeStrayImportCopies(documents() + u"/book"_qs);
    EXPECT_FALSE(QFileInfo::exists(stray));
}

TEST_F(ComicImportTest, PdfsBecomeComicsOnlyWhenExtractionIsChosen)
{
    const QString plain = fixturePath(u"pdf_comic/plain.pdf"_qs);
    EXPECT_EQ(import({plain}), (QList<int>{1, 0, 1}));
    EXPECT_EQ(allBooks().front()[u"type"_qs].toString(), u"pdf"_qs);
    sql(u"DELETE FROM Books"_qs);

    setting(u"pdfComicImportMethod"_qs, u"extract"_qs);
    storePasswords({u"user"_qs});
    EXPECT_EQ(import({plain, fixturePath(u"pdf_comic/aes-256.pdf"_qs)}), (QList<int>{2, 0, 2}))
        << lastReason().toStdString();
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 2);
    for (const QVariantMap& row : books) {
        EXPECT_EQ(row[u"type"_qs].toString(), u"Comic"_qs);
        EXPECT_EQ(order(row).size(), 2);
        EXPECT_EQ(order(row).front(), u"00001.jpg"_qs);
        EXPECT_TRUE(QFileInfo::exists(coverOf(row)));
    }
    EXPECT_EQ(books[0][u"name"_qs].toString(), u"plain"_qs);
    EXPECT_EQ(books[1][u"filePassword"_qs].toString(), QString());
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(ComicImportTest, AnImageEpubRenamedCbzListsEachPageOnce)
{
    // Its OPF, beside the images' sub-folder, orders them; the sub-folder must not list them again.
    QTemporaryDir dir;
    const QString renamed = dir.filePath(u"pictures.cbz"_qs);
    ASSERT_TRUE(QFile::copy(comicFixture(u"pictures.epub"_qs), renamed));
    EXPECT_EQ(import({renamed}), (QList<int>{1, 0, 1})) << lastReason().toStdString();
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 1);
    // Each picture once, the percent-encoded first page ("p%201.png") first.
    QStringList pages = order(books[0]);
    ASSERT_EQ(pages.size(), 5) << pages.join(u", "_qs).toStdString();
    EXPECT_EQ(pages.front(), u"OEBPS/images/p 1.png"_qs);
    pages.sort();
    EXPECT_EQ(pages, (QStringList{u"OEBPS/images/p 1.png"_qs, u"OEBPS/images/p2.png"_qs, u"OEBPS/images/p3.jpg"_qs,
                                  u"OEBPS/images/p4.png"_qs, u"OEBPS/images/p5.png"_qs}));
}

TEST_F(ComicImportTest, AnEncryptedPdfInsideAnArchiveAsksForItsPasswordAndNeverBecomesGarbagePages)
{
    // No password: the nested book fails with the reason the log shows, nothing is kept.
    EXPECT_EQ(import({comicFixture(u"locked_pdf.zip"_qs)}), (QList<int>{1, 1, 0}));
    EXPECT_EQ(lastReason(), u"FilePasswordCancelledException"_qs);
    EXPECT_EQ(prompts, QStringList{u"locked_volume.pdf"_qs});
    EXPECT_TRUE(allBooks().isEmpty());
    EXPECT_TRUE(QDir(documents() + u"/image"_qs).isEmpty());
    EXPECT_EQ(workFolders(), QStringList());

    // A password from the library opens it: its real pages, as the PDF on its own gives them.
    storePasswords({u"wrong"_qs, u"user"_qs});
    prompts.clear();
    EXPECT_EQ(import({comicFixture(u"locked_pdf.zip"_qs)}), (QList<int>{1, 0, 1})) << lastReason().toStdString();
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 1);
    // The extractor writes decoded pictures as JPEG, as for the PDF on its own.
    EXPECT_EQ(order(books[0]), (QStringList{u"locked_volume/00001.jpg"_qs, u"locked_volume/00002.jpg"_qs}))
        << order(books[0]).join(u',').toStdString();
    const QImage first(folderOf(books[0]) + u"/locked_volume/00001.jpg"_qs);
    EXPECT_EQ(first.size(), QSize(64, 48));
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(ComicImportTest, AnImportedComicOpensInTheComicReader)
{
    ASSERT_EQ(import({comicFixture(u"pages.cbz"_qs)}), (QList<int>{1, 0, 1}));
    const Book book = Book::fromMap(allBooks().front());
    ComicReadPageController controller;
    runTask(controller.initData(documents(), book, 0));
    QStringList names;
    for (const QString& path : controller.imagePaths) {
        names << QFileInfo(path).fileName();
    }
    EXPECT_EQ(names, kArchivePages);
    EXPECT_FALSE(controller.isLoading);
}

// Comic imports once kept an archive's password in the book row, in the clear and synced
// with the library; opening the library clears them. Other books keep theirs.
TEST_F(ComicImportTest, ComicPasswordsOnceStoredInTheLibraryAreClearedWhenItOpens)
{
    const qint64 comic = addBook({{u"type"_qs, u"Comic"_qs}, {u"filePassword"_qs, u"secret"_qs}});
    const qint64 pdf = addBook({{u"type"_qs, u"pdf"_qs}, {u"filePassword"_qs, u"kept"_qs}});
    runTask(DatabaseController::instance().closeDatabase());
    const auto password = [this](qint64 id) {
        return rows(u"SELECT filePassword FROM Books WHERE book_id = ?"_qs, {id}).front()[u"filePassword"_qs].toString();
    };
    EXPECT_EQ(password(comic), QString());
    EXPECT_EQ(password(pdf), u"kept"_qs);
}

// Bombs made here from a few bytes (zlib, one flushed block repeated). Each is refused with
// the entry and the reason in the log, before its bytes are written, and leaves nothing.
TEST_F(ComicImportTest, ZipBombsAreRefusedWithTheirEntryAndLeaveNothing)
{
    QTemporaryDir dir;
    QList<zip_bomb::Entry> sixteen;
    for (int i = 1; i <= 16; ++i) {
        sixteen.append({QStringLiteral("%1.png").arg(i, 3, 10, QLatin1Char('0')), 1024, {}});
    }
    const QByteArray png = pngPage();
    const struct {
        const char* name;
        QByteArray zip;
        const char* reason;
    } cases[] = {
        {"sixteen gibibytes", zip_bomb::zipOf(sixteen), "no comic page needs: 001.png (larger than the extraction limit)"},
        {"one page compressed a thousandfold",
         zip_bomb::zipOf({{u"1.png"_qs, 0, png}, {u"2.png"_qs, 40, {}}}),
         "no comic page needs: 2.png (compressed further than any picture)"},
        {"a bomb inside an archive",
         zip_bomb::zipOf({{u"1.png"_qs, 0, png}, {u"inner.zip"_qs, 0, zip_bomb::zipOf({{u"2.png"_qs, 1024, {}}})}}),
         "ZIP archive expands beyond the extraction limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = zip_bomb::write(dir.filePath(u"bomb.cbz"_qs), c.zip);
        EXPECT_EQ(import({path}), (QList<int>{1, 1, 0}));
        EXPECT_TRUE(lastReason().contains(QString::fromLatin1(c.reason))) << lastReason().toStdString();
        EXPECT_TRUE(allBooks().isEmpty());
        EXPECT_EQ(workFolders(), QStringList());
    }
}

// Every archive nested in a comic spends the outer one's budget: three inner archives of
// 4 MiB pages (12 MiB, and 12 more unpacked) fit a budget of 32 MiB and fail one of 16 MiB,
// though each alone fits.
TEST_F(ComicImportTest, NestedArchivesShareTheOuterArchivesBudget)
{
    QTemporaryDir dir;
    QByteArray noise(4 << 20, '\0');
    quint32 state = 1;
    for (char& byte : noise) {
        state = state * 1664525u + 1013904223u;
        byte = char(state >> 24);
    }
    QList<zip_bomb::Entry> outer{{u"cover.png"_qs, 0, pngPage()}};
    for (int i = 1; i <= 3; ++i) {
        outer.append({QStringLiteral("part%1.zip").arg(i), 0, zip_bomb::zipOf({{u"page.bin"_qs, 0, noise}})});
    }
    const QString path = zip_bomb::write(dir.filePath(u"nested.cbz"_qs), zip_bomb::zipOf(outer));
    ArchiveToComicConverter::setBudgetForTesting(qint64(16) << 20);
    EXPECT_EQ(import({path}), (QList<int>{1, 1, 0}));
    EXPECT_TRUE(lastReason().contains(u"beyond the extraction limit"_qs)) << lastReason().toStdString();
    EXPECT_EQ(workFolders(), QStringList());
    ArchiveToComicConverter::setBudgetForTesting(qint64(32) << 20);
    EXPECT_EQ(import({path}), (QList<int>{1, 0, 1})) << lastReason().toStdString();
    ArchiveToComicConverter::setBudgetForTesting(std::nullopt);
}
