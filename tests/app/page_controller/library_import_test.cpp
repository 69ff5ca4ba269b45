/*
 * Runs real and damaged book files through the library's page controller and checks what each
 * import leaves behind: database rows, stored files, covers, log entries and the returned counts,
 * which read handed over, failed, imported. The fixture clears the import log and answers the
 * password prompt, its import helper runs the coroutine to its end, and the cases then look at the
 * results by SQL and on disk. Later cases hand over files from the shared inbox, where the import
 * may delete only the inbox's own copies. Two groups without the fixture check the file picker and
 * the fingerprint.
 */
#include "tests/app/page_controller/library_test_support.h"

#include "app/generated/l10n.h"
#include "app/page_controller/import_fingerprint.h"
#include "app/service/comic_conversion_files.h"
#include "app/service/file_password_service.h"
#include "app/service/import_log_service.h"
#include "app/service/shared_files_inbox.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"
#include "reader_core/src/zip/zip_inflater.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <sys/time.h>

namespace {

QString importFixture(const QString& name)
{
    return fixturePath(u"import/"_qs + name);
}

// The digest written out by hand, independent of the code under test.
QString expectedFingerprint(const QByteArray& content)
{
    QCryptographicHash md5(QCryptographicHash::Md5);
    char length[8];
    // The length goes in first, as eight little-endian bytes whatever the host's byte order, so
    // files of different length differ even where their sampled blocks agree.
    qToLittleEndian<qint64>(content.size(), length);
    md5.addData(QByteArrayView(length, 8));
    // 24576 is three blocks of 8192. Up to that size the whole content is hashed, above it only
    // the first, middle and last block. At 24577 bytes the middle block starts at (24577 - 8192) /
    // 2 = 8192 and the last at 16385, so just byte 16384 is left out.
    if (content.size() > 24576) {
        md5.addData(content.mid(0, 8192));
        md5.addData(content.mid((content.size() - 8192) / 2, 8192));
        md5.addData(content.mid(content.size() - 8192, 8192));
    } else {
        md5.addData(content);
    }
    return QString::fromLatin1(md5.result().toHex());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

} // namespace

class LibraryImportTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Log file and singleton outlast a case. Both are reset so that counts such as
        // logs().size() cover the current case only.
        QFile::remove(ImportLogService::logFilePath());
        ImportLogService::instance().resetForTesting();
        // Asked again after a wrong password, the reader cancels.
        FilePasswordService::setPromptForTesting([this](const QString& name, const QString& error) {
            prompts << name;
            promptErrors << error;
            // An empty error marks the first time a file's password is asked for, and
            // typedPassword answers, where no value means the prompt was cancelled. Later asks
            // carry an error; answering them with the same wrong password could go on without end,
            // so they are cancelled.
            return error.isEmpty() ? typedPassword : std::nullopt;
        });
    }
    void TearDown() override
    {
        // The prompt handler holds a pointer to this fixture, so it has to be taken out before the
        // fixture is gone.
        FilePasswordService::setPromptForTesting({});
        LibraryTest::TearDown();
    }

    // Runs the novel import to its end and hands back its counts. Without options the import
    // behaves as if no series or tags were chosen; an exception from the import reaches the
    // caller.
    BookRoomPageController::ImportResult import(QStringList paths, std::optional<BookImportOptions> options = {})
    {
        return runTask(library().importNovelFiles(paths, options));
    }
    QVariantMap bookRow(qint64 id)
    {
        const SqlRows found = rows(u"SELECT * FROM Books WHERE book_id = ?"_qs, {id});
        return found.isEmpty() ? QVariantMap() : found.front();
    }
    SqlRows allBooks() { return rows(u"SELECT * FROM Books ORDER BY book_id"_qs); }
    QString bookFile(const QVariantMap& row)
    {
        // A stored book is named by its row's id and type, for example book/3.epub, and not by the
        // name of the picked file.
        return documents() + u"/book/"_qs + row[u"book_id"_qs].toString() + u'.' + row[u"type"_qs].toString();
    }
    // Gives only the path where a cover would be. Whether a file is there is for the case to
    // check, since a plain text book has none.
    QString cover(const QVariantMap& row) { return documents() + u"/image/"_qs + row[u"book_id"_qs].toString() + u".jpg"_qs; }
    QList<ImportErrorLog> logs() { return runTask(ImportLogService::instance().getLogs()); }

    // Filled by the prompt handler, one entry for each ask. The entry at the same index in
    // promptErrors is the error shown with that ask, empty for a first one.
    QStringList prompts;
    QStringList promptErrors;
    std::optional<QString> typedPassword;
};

TEST_F(LibraryImportTest, ImportsEveryTextFormatWithWhatTheFilesSay)
{
    // Series, order and tags from a file's metadata are each taken only with their own setting on;
    // the checks on the EPUB's series and tags below depend on these three.
    setting(u"readMetadataSeriesOnImport"_qs, u"true"_qs);
    setting(u"readMetadataSeriesOrderOnImport"_qs, u"true"_qs);
    setting(u"readMetadataTagsOnImport"_qs, u"true"_qs);
    const QStringList files = {importFixture(u"book.epub"_qs), importFixture(u"book.mobi"_qs), importFixture(u"book.azw3"_qs),
                               importFixture(u"notes.md"_qs), importFixture(u"story.txt"_qs), importFixture(u"page.pdf"_qs)};
    // When the counts are wrong, the newest log reason is printed, as the counts alone do not tell
    // which file failed or why.
    EXPECT_EQ(import(files), (QList<int>{6, 0, 6})) << (logs().isEmpty() ? "" : logs().front().reason.toStdString());
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 6);
    // Listed in the order of the picked files. Ids rise with each import and allBooks() sorts by
    // id, so books[i], expected[i] and files[i] all speak of the same book.
    struct Expected {
        const char* type;
        const char* name;
        const char* author;
        bool cover;
    } expected[] = {
        {"epub", "The Stormy Night", "Ann Writer", true}, {"mobi", "The Stormy Night", "Ann Writer", true},
        {"azw3", "The Stormy Night", "Ann Writer", true}, {"md", "Garden Notes", "未知", true},
        {"txt", "story", "", false},                     {"pdf", "page", "", true},
    };
    for (int i = 0; i < 6; ++i) {
        const QVariantMap& row = books[i];
        const Expected& e = expected[i];
        EXPECT_EQ(row[u"type"_qs].toString(), QString::fromUtf8(e.type));
        EXPECT_EQ(row[u"name"_qs].toString(), QString::fromUtf8(e.name)) << e.type;
        EXPECT_EQ(row[u"author"_qs].toString(), QString::fromUtf8(e.author)) << e.type;
        EXPECT_EQ(QFileInfo::exists(cover(row)), e.cover) << e.type;
        // The stored file is the picked one byte for byte; the import does not rewrite it.
        EXPECT_EQ(readAll(bookFile(row)), readAll(files[i])) << e.type;
        const QString md5 = row[u"md5"_qs].toString();
        // The md5 column holds two parts: 32 hex digits of fingerprint, which depend on the
        // content alone, and a decimal number after them. A missing or unreadable number parses as
        // 0 and fails the next check.
        EXPECT_EQ(md5.left(32), expectedFingerprint(readAll(files[i]))) << e.type;
        EXPECT_GT(md5.mid(32).toLongLong(), 1600000000000LL) << e.type;
        if (e.cover) {
            // The format is given outright, so the cover has to decode as a JPEG and not merely
            // carry the .jpg name.
            EXPECT_FALSE(QImage(cover(row), "JPEG").isNull()) << e.type;
            EXPECT_NE(row[u"themeColor"_qs].toString(), QString()) << e.type;
        }
    }
    // The EPUB's calibre series and tags joined the library.
    const SqlRows series = rows(u"SELECT s.series_name, b.seriesIndex FROM Books b JOIN Series s ON s.series_id = b.seriesId "
                                "WHERE b.book_id = ?"_qs,
                                {books[0][u"book_id"_qs]});
    ASSERT_EQ(series.size(), 1);
    EXPECT_EQ(series[0][u"series_name"_qs].toString(), u"Weather Tales"_qs);
    EXPECT_EQ(series[0][u"seriesIndex"_qs].toDouble(), 2.0);
    const SqlRows tags = rows(u"SELECT t.tag_name FROM Book_Tags bt JOIN Tags t ON t.tag_id = bt.tag_id "
                              "WHERE bt.book_id = ? ORDER BY t.tag_name"_qs,
                              {books[0][u"book_id"_qs]});
    // Sorted by name in the query, so the first tag is the same whatever order they were inserted
    // in.
    ASSERT_EQ(tags.size(), 2);
    EXPECT_EQ(tags[0][u"tag_name"_qs].toString(), u"Drama"_qs);
    EXPECT_EQ(books[5][u"filePassword"_qs].toString(), QString());
    EXPECT_TRUE(logs().isEmpty());
    // The library lists the new books.
    EXPECT_EQ(library().bookList().size() + 1, 6); // the EPUB is inside its series
}

TEST_F(LibraryImportTest, ALegacyWesternTxtImportsAndAnUnknownEncodingSaysSo)
{
    // The unrecognised file comes second and fails alone; the Latin-1 one before it stays
    // imported.
    EXPECT_EQ(import({importFixture(u"latin1.txt"_qs), importFixture(u"cyrillic_1251.txt"_qs)}), (QList<int>{2, 1, 1}));
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 1);
    // The text is stored in its old encoding: recognising it does not turn the file into UTF-8.
    EXPECT_EQ(readAll(bookFile(books[0])), readAll(importFixture(u"latin1.txt"_qs)));
    ASSERT_EQ(logs().size(), 1);
    EXPECT_EQ(logs().front().fileName, u"cyrillic_1251.txt"_qs);
    EXPECT_TRUE(logs().front().reason.contains(u"text encoding was not recognised"_qs)) << logs().front().reason.toStdString();
}

TEST_F(LibraryImportTest, ATxtOfNulBytesIsNoBook)
{
    QTemporaryDir dir;
    const QString zeros = dir.filePath(u"zeros.txt"_qs);
    {
        // The inner scope closes the file before the import reads it. Growing an empty file by
        // resize gives 1 << 20 = 1,048,576 bytes that read as zero.
        QFile file(zeros);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(1 << 20));
    }
    // The good text file follows the refused one and still imports.
    EXPECT_EQ(import({zeros, importFixture(u"story.txt"_qs)}), (QList<int>{2, 1, 1}));
    ASSERT_EQ(allBooks().size(), 1);
    ASSERT_EQ(logs().size(), 1);
    EXPECT_EQ(logs().front().fileName, u"zeros.txt"_qs);
    EXPECT_TRUE(logs().front().reason.contains(u"holds no readable text"_qs)) << logs().front().reason.toStdString();
}

TEST_F(LibraryImportTest, MetadataSeriesAndTagsStayOutUnlessTheSettingsAllowThem)
{
    // Only the order setting is on, while the one for the series itself stays off. An order number
    // without its series must not reach the row.
    setting(u"readMetadataSeriesOrderOnImport"_qs, u"true"_qs);
    setting(u"useFilenameAsBookTitle"_qs, u"true"_qs);
    EXPECT_EQ(import({importFixture(u"book.epub"_qs)}), (QList<int>{1, 0, 1}));
    const QVariantMap row = allBooks().front();
    // The EPUB's own title is "The Stormy Night"; with the file name setting on, "book" from
    // book.epub wins over it.
    EXPECT_EQ(row[u"name"_qs].toString(), u"book"_qs);
    EXPECT_TRUE(rows(u"SELECT * FROM Series"_qs).isEmpty());
    EXPECT_TRUE(rows(u"SELECT * FROM Tags"_qs).isEmpty());
    // NULL and 0 both count as having no place in a series.
    EXPECT_TRUE(row[u"seriesIndex"_qs].isNull() || row[u"seriesIndex"_qs].toDouble() == 0);
}

TEST_F(LibraryImportTest, TheSameFileTwiceGivesTwoBooksWithDistinctKeys)
{
    QStringList overlay;
    QObject::connect(&main(), &MainController::changed, &main(), [this, &overlay]() {
        // The signal can fire several times with one message, so a text is kept only when it
        // differs from the last one, and only while the overlay is up. What remains is the
        // sequence of messages a user would see.
        if (main().isLoading() && (overlay.isEmpty() || overlay.back() != main().loadingMessage())) {
            overlay.append(main().loadingMessage());
        }
    });
    EXPECT_EQ(import({importFixture(u"book.epub"_qs), importFixture(u"book.epub"_qs)}), (QList<int>{2, 0, 2}));
    // One message for the preparation, then one as each file starts, counted from 1 against the
    // number of files.
    EXPECT_EQ(overlay, (QStringList{u"Preparing for Import"_qs, u"Importing Books （1/2）"_qs, u"Importing Books （2/2）"_qs}));
    EXPECT_FALSE(main().isLoading());
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 2);
    const QString first = books[0][u"md5"_qs].toString();
    const QString second = books[1][u"md5"_qs].toString();
    // The first half of the key comes from the content, so it repeats. An equal fingerprint does
    // not stop the second import, which gets a row of its own.
    EXPECT_EQ(first.left(32), second.left(32));
    EXPECT_NE(books[0][u"book_id"_qs], books[1][u"book_id"_qs]);
}

TEST_F(LibraryImportTest, BrokenMissingAndUnknownFilesFailAloneAndAreLogged)
{
    QTemporaryDir dir;
    const QString unknown = dir.filePath(u"letter.DOCX"_qs);
    // The temporary object creates an empty file and closes it at the end of the statement.
    QFile(unknown).open(QIODevice::WriteOnly);
    const QString missing = dir.filePath(u"gone.epub"_qs);
    // A file that opens but cannot be read, whoever runs the test: its fingerprint fails.
    const QString unreadable = dir.filePath(u"locked.epub"_qs);
    // Address 0 is not mapped in the process, so the link opens but reading from its start fails.
    // Taking away the read permission would not do, since root reads such a file all the same.
    ASSERT_TRUE(QFile::link(u"/proc/self/mem"_qs, unreadable));
    const BookRoomPageController::ImportResult result =
        import({importFixture(u"book.epub"_qs), importFixture(u"broken.epub"_qs), missing, unknown, unreadable, importFixture(u"story.txt"_qs)});
    // Broken, missing, unknown and unreadable. Good books stand at both ends of the list, so the
    // last one also shows that four failures in a row do not stop the run.
    const int failures = 4;
    EXPECT_EQ(result, (QList<int>{6, failures, 6 - failures}));
    EXPECT_EQ(allBooks().size(), 6 - failures);
    const QList<ImportErrorLog> entries = logs();
    ASSERT_EQ(entries.size(), failures);
    // Newest first.
    EXPECT_EQ(entries.front().fileName, u"locked.epub"_qs);
    EXPECT_EQ(entries.back().fileName, u"broken.epub"_qs);
    // Counted from the oldest end: with 4 entries size() - 2 is index 2, the missing file, and
    // size() - 3 is index 1, the unknown format.
    EXPECT_EQ(entries[entries.size() - 2].fileName, u"gone.epub"_qs);
    EXPECT_EQ(entries[entries.size() - 3].fileName, u"letter.DOCX"_qs);
    // The reason quotes the extension as the user wrote it, capitals included.
    EXPECT_EQ(entries[entries.size() - 3].reason, u"Unsupported file format: .DOCX"_qs);
    // Nothing of the broken file is left behind.
    EXPECT_EQ(QDir(documents() + u"/book"_qs).entryList(QDir::Files).size(), 6 - failures);
}

// A comic archive picked as a novel says how it imports, in the user's words; the other
// comic formats the same.
TEST_F(LibraryImportTest, AComicPickedAsANovelSaysToImportItAsAComic)
{
    QTemporaryDir dir;
    QStringList picked;
    for (const char* name : {"Pages.cbz", "Pages.CBR", "Pages.cb7", "Pages.zip"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        // The files are empty, so the answer can rest only on the name; ".CBR" shows that capitals
        // in the extension make no difference.
        QFile(path).open(QIODevice::WriteOnly);
        picked << path;
    }
    EXPECT_EQ(import(picked), (QList<int>{4, 4, 0}));
    const QList<ImportErrorLog> entries = logs();
    ASSERT_EQ(entries.size(), 4);
    for (const ImportErrorLog& entry : entries) {
        EXPECT_EQ(entry.reason, S::texts().importComicAsComic(entry.fileName)) << entry.fileName.toStdString();
    }
}

TEST(LibraryImportPicker, OpensInTheDocumentsFolderOnTheFormatsTheChosenImportReads)
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Where the platform names no documents folder, the picker falls back to the home folder.
    EXPECT_EQ(BookRoomPageController::importStartFolder(), documents.isEmpty() ? QDir::homePath() : documents);
    EXPECT_NE(BookRoomPageController::importStartFolder(), QDir::currentPath());
    // One row for each import mode: patterns its filter must offer, and patterns that belong to
    // the other mode alone. EPUB and PDF are offered in both.
    struct Case {
        bool comics;
        QStringList reads;
        QStringList notRead;
    };
    const Case cases[] = {
        {false, {u"*.epub"_qs, u"*.azw3"_qs, u"*.txt"_qs, u"*.md"_qs, u"*.markdown"_qs, u"*.pdf"_qs}, {u"*.cbz"_qs}},
        {true, {u"*.cbz"_qs, u"*.cbr"_qs, u"*.cb7"_qs, u"*.7z"_qs, u"*.epub"_qs, u"*.pdf"_qs}, {u"*.txt"_qs, u"*.md"_qs}},
    };
    for (const Case& c : cases) {
        const QStringList filters = BookRoomPageController::importFileFilters(c.comics);
        // The first filter holds the formats of the chosen mode, the second shows all files.
        ASSERT_EQ(filters.size(), 2) << c.comics;
        for (const QString& pattern : c.reads) {
            // Splitting at blanks and brackets turns "Name (*.epub *.txt)" into single pieces, so
            // a pattern has to be there as a whole piece. The check below for unwanted patterns
            // searches the whole string instead.
            EXPECT_TRUE(filters.front().split(QRegularExpression(u"[ ()]"_qs)).contains(pattern)) << pattern.toStdString();
        }
        for (const QString& pattern : c.notRead) {
            EXPECT_FALSE(filters.front().contains(pattern)) << pattern.toStdString();
        }
        EXPECT_EQ(filters.back(), S::texts().allFiles() + u" (*)"_qs);
    }
}

TEST_F(LibraryImportTest, AFailureAfterTheInsertTakesTheRowAndTheCoverAway)
{
    // The EPUB's and the PDF's targets are taken by folders, so placing their files fails.
    // A rolled-back row gives its id back, so each may be tried under the first ids.
    for (const char* taken : {"1.epub", "2.epub", "1.pdf", "2.pdf"}) {
        // The target path is made a folder with another folder inside, so it can neither be
        // overwritten as a file nor removed as an empty folder.
        QDir().mkpath(documents() + u"/book/"_qs + QLatin1String(taken) + u"/x"_qs);
    }
    // No folder stands in the way of the MOBI, so it is the one success, after two imports that
    // failed with their rows already inserted.
    EXPECT_EQ(import({importFixture(u"book.epub"_qs), importFixture(u"page.pdf"_qs), importFixture(u"book.mobi"_qs)}),
              (QList<int>{3, 2, 1}));
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 1);
    EXPECT_EQ(books[0][u"type"_qs].toString(), u"mobi"_qs);
    // No cover outlives its row.
    const QString kept = books[0][u"book_id"_qs].toString() + u".jpg"_qs;
    // A cover left by either failed book would carry another name than the one remaining row
    // gives, or be an extra file here.
    for (const QString& cover : QDir(documents() + u"/image"_qs).entryList(QDir::Files)) {
        EXPECT_EQ(cover, kept);
    }
}

TEST_F(LibraryImportTest, AFailedTxtCopyLeavesNoRowAndNoPartialFile)
{
    // The library is empty, so the first row gets id 1 and this folder blocks exactly its file.
    QDir().mkpath(documents() + u"/book/1.txt/x"_qs);
    EXPECT_EQ(import({importFixture(u"story.txt"_qs)}), (QList<int>{1, 1, 0}));
    EXPECT_TRUE(allBooks().isEmpty());
    // Only files are listed, so the blocking folder does not show and an empty list means that no
    // partial copy was left.
    EXPECT_EQ(QDir(documents() + u"/book"_qs).entryList(QDir::Files), QStringList());
}

TEST_F(LibraryImportTest, EncryptedPdfsTakeTheirPasswordFromTheLibraryOrThePrompt)
{
    // One way to a password in each row: those saved in the library, the answer typed at the
    // prompt, whether the book comes in, and how often the prompt must have been shown.
    struct Case {
        const char* name;
        QStringList library;
        std::optional<QString> typed;
        bool imported;
        int prompts;
    } cases[] = {
        {"library password, oldest first", QStringList{u"nope"_qs, u"secret-user"_qs, u"owner-pass"_qs},
         QString(u"x"_qs), true, 0},
        {"typed password", QStringList(), QString(u"secret-user"_qs), true, 1},
        // Asked again with the error shown; the second prompt is cancelled.
        {"wrong typed password", QStringList{u"nope"_qs}, QString(u"wrong"_qs), false, 2},
        {"cancelled prompt", QStringList(), std::nullopt, false, 1},
    };
    for (const Case& c : cases) {
        // All rows run in one fixture, so saved passwords, books, prompts and log are emptied each
        // time. allBooks().front() and the log count below rely on it.
        sql(u"DELETE FROM PasswordLibrary"_qs);
        sql(u"DELETE FROM Books"_qs);
        for (const QString& password : c.library) {
            sql(u"INSERT INTO PasswordLibrary (password) VALUES (?)"_qs, {password});
        }
        prompts.clear();
        promptErrors.clear();
        typedPassword = c.typed;
        ImportLogService::instance().resetForTesting();
        QFile::remove(ImportLogService::logFilePath());
        const auto result = import({importFixture(u"encrypted.pdf"_qs)});
        // Only the imported count is compared here. In the first row the typed "x" would not open
        // the file, so success without a prompt shows that a saved password was tried, and that
        // the wrong one before it did not end the search.
        EXPECT_EQ(result[2], c.imported ? 1 : 0) << c.name;
        EXPECT_EQ(prompts.size(), c.prompts) << c.name;
        // The first ask is left out and each later one must show the error. With 2 prompts one
        // error is expected; with 0 or 1 the list is empty, and max keeps the count from going
        // below zero.
        EXPECT_EQ(promptErrors.mid(1), QStringList(std::max(0, c.prompts - 1), u"Wrong Password"_qs)) << c.name;
        if (c.imported) {
            const QVariantMap row = allBooks().front();
            // Never in the clear: the password lives in the secure store or is asked again.
            EXPECT_EQ(row[u"filePassword"_qs].toString(), QString()) << c.name;
            EXPECT_TRUE(QFileInfo::exists(cover(row))) << c.name;
        } else {
            ASSERT_EQ(logs().size(), 1) << c.name;
            EXPECT_EQ(logs().front().reason, u"FilePasswordCancelledException"_qs) << c.name;
            // What the user typed in the third row must not turn up in the log.
            EXPECT_FALSE(logs().front().reason.contains(u"wrong"_qs));
        }
    }
    // A PDF with an owner password only opens without one.
    sql(u"DELETE FROM Books"_qs);
    // typedPassword is still empty from the last row, so a prompt here would be cancelled and the
    // import would fail.
    prompts.clear();
    EXPECT_EQ(import({importFixture(u"owner_only.pdf"_qs)}), (QList<int>{1, 0, 1}));
    EXPECT_EQ(allBooks().front()[u"filePassword"_qs].toString(), QString());
    EXPECT_TRUE(prompts.isEmpty());
}

TEST_F(LibraryImportTest, PdfCoversAre600WideAndNeverTallerThanTheLimit)
{
    EXPECT_EQ(import({importFixture(u"page.pdf"_qs), importFixture(u"tall.pdf"_qs)}), (QList<int>{2, 0, 2}));
    const SqlRows books = allBooks();
    const QImage normal(cover(books[0]), "JPEG");
    const QImage tall(cover(books[1]), "JPEG");
    EXPECT_EQ(normal.size(), QSize(600, 900));
    // The width stays at 600 even where the height is held at the limit.
    EXPECT_EQ(tall.size(), QSize(600, BookRoomPageController::kMaxPdfCoverHeight));
    // The page is transparent where nothing is drawn: the cover shows it on white, as the
    // reader does, never black.
    for (const QImage* image : {&normal, &tall}) {
        // Measured one pixel in from two opposite corners. JPEG has no transparency and is lossy,
        // so the bound of 245 leaves some room below pure white at 255.
        EXPECT_GT(qGray(image->pixel(1, 1)), 245);
        EXPECT_GT(qGray(image->pixel(image->width() - 2, image->height() - 2)), 245);
    }
}

TEST_F(LibraryImportTest, APdfWhosePageTreeListsItselfOrNestsThousandsDeepFailsAloneAndTheNextPdfImports)
{
    // 20,000 page tree nodes, each the only kid of the one before, generated here.
    QTemporaryDir dir;
    QByteArray deep = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    constexpr int nodes = 20000;
    // Notes the byte offset before the object is written, since the cross-reference table needs
    // it. The object's number is the count of offsets after the append, so objects are numbered
    // from 1 in the order of the calls.
    const auto object = [&](const QByteArray& body) {
        offsets.append(deep.size());
        deep += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    object("<< /Type /Catalog /Pages 2 0 R >>");
    // Nodes 2 to 20001 each name the following number as their only kid. The last one names 20002,
    // which is the page object written right after the loop.
    for (int node = 2; node < nodes + 2; ++node) {
        object("<< /Type /Pages /Kids [" + QByteArray::number(node + 1) + " 0 R] /Count 1 >>");
    }
    object("<< /Type /Page /MediaBox [0 0 10 10] >>");
    const qsizetype xref = deep.size();
    // The count is one more than the objects because entry 0 heads the free list. Every entry must
    // be exactly 20 bytes long, hence the padding to ten digits and the blank before the line end.
    // With a sound table the only thing wrong with the file is its depth.
    deep += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        deep += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    deep += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
            QByteArray::number(xref) + "\n%%EOF\n";
    const QString deepPath = dir.filePath(u"deep-tree.pdf"_qs);
    QFile out(deepPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(deep);
    // Closing writes out what is still buffered; the import opens the file by its path.
    out.close();

    EXPECT_EQ(import({fixturePath(u"pdf/self_listing.pdf"_qs), deepPath, importFixture(u"page.pdf"_qs)}),
              (QList<int>{3, 2, 1}));
    ASSERT_EQ(logs().size(), 2);
    for (const ImportErrorLog& log : logs()) {
        // Both the tree that lists itself and the deep one end in the same reason. Only the end is
        // compared, so other text may come before it.
        EXPECT_TRUE(log.reason.endsWith(u"The PDF's page tree is damaged"_qs)) << log.reason.toStdString();
    }
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 1);
    EXPECT_EQ(books[0][u"name"_qs].toString(), u"page"_qs);
    EXPECT_TRUE(QFileInfo::exists(cover(books[0])));
}

// A chapter of 64 MiB + 1 NUL bytes and chapters nested 100,000 deep: the book imports,
// as a user's import reads it (metadata, the first picture through every section).
TEST_F(LibraryImportTest, AnEpubWithABombAndDeepChaptersImports)
{
    // The counter adds up over the whole process, so the start value is subtracted to get this
    // import alone.
    const qint64 before = ZipInflater::totalInflated();
    EXPECT_EQ(import({fixturePath(u"epub/hostile-sections.epub"_qs)}), (QList<int>{1, 0, 1}));
    // The bomb chapter is never inflated: the rest of the book is under two megabytes.
    EXPECT_LT(ZipInflater::totalInflated() - before, qint64(2) << 20);
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 1);
    EXPECT_EQ(books[0][u"name"_qs].toString(), u"Hostile sections"_qs);
}

TEST_F(LibraryImportTest, SheetOptionsPutTheBooksIntoTheChosenSeriesAndTags)
{
    const qint64 series = addSeries(u"Shelf"_qs);
    const qint64 older = addBook({{u"name"_qs, u"Older"_qs}, {u"seriesId"_qs, QString::number(series)}});
    // The series starts with a cover from its older book, so the check below shows the import
    // replacing a cover and not just filling an empty one.
    sql(u"UPDATE Series SET cover_id = ? WHERE series_id = ?"_qs, {older, series});
    sql(u"INSERT INTO Tags (tag_id, tag_name) VALUES (9, 'Mine')"_qs);
    BookImportOptions options;
    options.seriesId = series;
    options.seriesName = u"Shelf"_qs;
    options.tagIds = {9};
    // With this setting on, the EPUB would bring a series of its own. The chosen series has to
    // win, which is why the Series table must still hold a single row at the end.
    setting(u"readMetadataSeriesOnImport"_qs, u"true"_qs);
    EXPECT_EQ(import({importFixture(u"story.txt"_qs), importFixture(u"book.epub"_qs)}, options), (QList<int>{2, 0, 2}));
    // The older book is left out and the rest is sorted by id, so added[0] is the text file, the
    // first one handed over.
    const SqlRows added = rows(u"SELECT book_id FROM Books WHERE seriesId = ? AND book_id != ? ORDER BY book_id"_qs,
                               {QString::number(series), older});
    ASSERT_EQ(added.size(), 2);
    // The first book added becomes the cover; the metadata series is not applied.
    EXPECT_EQ(rows(u"SELECT cover_id FROM Series WHERE series_id = ?"_qs, {series})[0][u"cover_id"_qs].toLongLong(),
              added[0][u"book_id"_qs].toLongLong());
    EXPECT_EQ(rows(u"SELECT * FROM Series"_qs).size(), 1);
    // One link for each of the two new books; the older one is not tagged.
    EXPECT_EQ(rows(u"SELECT * FROM Book_Tags WHERE tag_id = 9"_qs).size(), 2);
}

TEST_F(LibraryImportTest, ANewSeriesIsRemovedWhenEveryFileFailsAndRefusedWhenItExists)
{
    BookImportOptions options;
    options.seriesName = u"Fresh"_qs;
    // No id is given, only the name: the run creates the series itself and has to take it away
    // again if no book ends up in it.
    options.isNewSeries = true;
    EXPECT_EQ(import({importFixture(u"broken.epub"_qs)}, options), (QList<int>{1, 1, 0}));
    EXPECT_TRUE(rows(u"SELECT * FROM Series"_qs).isEmpty());
    // With no files at all nothing fails either, yet the new series must not remain.
    EXPECT_EQ(import({}, options), (QList<int>{0, 0, 0}));
    EXPECT_TRUE(rows(u"SELECT * FROM Series"_qs).isEmpty());
    addSeries(u"Fresh"_qs);
    // A new series under a name already in use is refused as a whole. The call throws instead of
    // counting failures, no book is added, and the overlay must be down again even on this path.
    EXPECT_THROW(import({importFixture(u"story.txt"_qs)}, options), StateError);
    EXPECT_TRUE(allBooks().isEmpty());
    EXPECT_FALSE(main().isLoading());
}

TEST_F(LibraryImportTest, ExternalFilesLeaveTheInboxButOriginalsStay)
{
    const QStringList copies = runTask(SharedFilesInbox::receive({importFixture(u"story.txt"_qs), importFixture(u"notes.md"_qs)}));
    ASSERT_EQ(copies.size(), 2);
    QTemporaryDir outside;
    const QString original = outside.filePath(u"mine.epub"_qs);
    QFile::copy(importFixture(u"book.epub"_qs), original);
    // Tells the import which files it may delete once it is done: copies inside the inbox and
    // nothing else.
    const auto inboxOnly = [](const QString& path) { return SharedFilesInbox::contains(path); };
    // The last path does not exist. It fails alone and takes nothing from the three before it.
    const auto result = runTask(library().importExternalAsNovel(copies + QStringList{original, outside.filePath(u"no.txt"_qs)},
                                                                inboxOnly, false));
    EXPECT_EQ(result, (QList<int>{4, 1, 3}));
    for (const QString& copy : copies) {
        EXPECT_FALSE(QFileInfo::exists(copy)) << copy.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(original));
    EXPECT_EQ(logs().front().fileName, u"no.txt"_qs);
}

TEST(ImportFingerprint, HashesTheLengthAndThreeBlocksOfLargeFiles)
{
    QTemporaryDir dir;
    // Sizes on both sides of each limit: an empty file hashes its length only, 24576 is the last
    // size hashed whole, and 24577 is the first that is sampled.
    for (const qint64 size : {qint64(0), qint64(100), qint64(24576), qint64(24577), qint64(300000)}) {
        QByteArray content(size, '\0');
        for (qint64 i = 0; i < size; ++i) {
            // The bytes change with their position, so a block read one byte off changes the
            // digest. A file of equal bytes would hide such a slip.
            content[i] = static_cast<char>((i * 7 + i / 8192) % 251);
        }
        const QString path = dir.filePath(QString::number(size));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        file.close();
        EXPECT_EQ(computeFileFingerprint(path), expectedFingerprint(content)) << size;
    }
    // A byte outside the three blocks does not change the key.
    QByteArray big(300000, 'a');
    QFile a(dir.filePath(u"a"_qs));
    a.open(QIODevice::WriteOnly);
    a.write(big);
    a.close();
    // For 300000 bytes the blocks are 0 to 8191, 145904 to 154095 and 291808 to the end, so byte
    // 50000 lies between the first two.
    big[50000] = 'b';
    QFile b(dir.filePath(u"b"_qs));
    b.open(QIODevice::WriteOnly);
    b.write(big);
    b.close();
    EXPECT_EQ(computeFileFingerprint(a.fileName()), computeFileFingerprint(b.fileName()));
    // A missing file throws; it must not pass for an empty one, which has a valid key of its own.
    EXPECT_THROW(computeFileFingerprint(dir.filePath(u"missing"_qs)), FileSystemError);
    EXPECT_EQ(runTask(computeFileFingerprintOnWorker(a.fileName())), computeFileFingerprint(a.fileName()));
}

namespace {

// The library with the two dialogs answered by the test.
class AnsweringLibrary : public BookRoomPageController {
public:
    // The answer to the question whether to import as novel or comic. No value stands for a
    // dismissed dialog.
    std::optional<QString> mode;
    QList<ImportResult> shown;

protected:
    QCoro::Task<std::optional<QString>> chooseImportMode() override
    {
        std::optional<QString> answer = mode;
        co_return answer;
    }

public:
    std::shared_ptr<UserNotice::Shown> showImportResultDialog(ImportResult result) override
    {
        // The counts are recorded in the order of the runs instead of being shown, so no notice
        // exists to be returned.
        shown.append(result);
        return nullptr;
    }
};

} // namespace

TEST_F(LibraryImportTest, FilesHandedInAskNovelOrComicAndOnlyInboxCopiesGo)
{
    auto owned = std::make_unique<AnsweringLibrary>();
    // The raw pointer is taken before ownership moves to the registry, which keeps the object
    // alive while the case goes on setting its answers.
    AnsweringLibrary* answering = owned.get();
    // Registered under the base type, so code that asks for the library controller gets this one.
    ControllerRegistry::instance().put<BookRoomPageController>(std::move(owned));
    runAwait(answering->initialDataReady());
    QTemporaryDir outside;
    const QString original = outside.filePath(u"dropped.epub"_qs);
    QFile::copy(importFixture(u"book.epub"_qs), original);

    // Dismissed: the shared copies go, the user's file stays, nothing is imported.
    QStringList copies = runTask(SharedFilesInbox::receive({importFixture(u"story.txt"_qs)}));
    // mode has no value yet, so the question counts as dismissed.
    runTask(answering->importFromExternalFiles(copies + QStringList{original}));
    EXPECT_FALSE(QFileInfo::exists(copies[0]));
    EXPECT_TRUE(QFileInfo::exists(original));
    EXPECT_TRUE(allBooks().isEmpty());
    EXPECT_TRUE(answering->shown.isEmpty());

    answering->mode = u"novel"_qs;
    // A new copy is needed for each round, because the one before was deleted with its round, even
    // where nothing was imported.
    copies = runTask(SharedFilesInbox::receive({importFixture(u"story.txt"_qs)}));
    runTask(answering->importFromExternalFiles(copies + QStringList{original}));
    EXPECT_EQ(allBooks().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(copies[0]));
    EXPECT_TRUE(QFileInfo::exists(original));
    EXPECT_EQ(answering->shown, (QList<BookRoomPageController::ImportResult>{{2, 0, 2}}));

    // As comics the same rules hold: the inbox copy goes after its import, the user's file stays.
    answering->mode = u"comic"_qs;
    copies = runTask(SharedFilesInbox::receive({fixturePath(u"comic_import/pages.cbz"_qs)}));
    runTask(answering->importFromExternalFiles(copies + QStringList{original}));
    EXPECT_EQ(answering->shown.back(), (BookRoomPageController::ImportResult{2, 0, 2}));
    EXPECT_FALSE(QFileInfo::exists(copies[0]));
    EXPECT_TRUE(QFileInfo::exists(original));
    const SqlRows books = allBooks();
    ASSERT_EQ(books.size(), 4);
    // Indexes 0 and 1 are the novels from the round before. Both comics get the type "Comic"
    // whatever their extension, the EPUB included, so the same original file now stands in the
    // library as a novel and as a comic.
    EXPECT_EQ(books[2][u"type"_qs].toString(), u"Comic"_qs);
    EXPECT_EQ(books[3][u"type"_qs].toString(), u"Comic"_qs);

    // An empty hand-over ends without a result notice: shown still holds the two entries from
    // before.
    runTask(answering->importFromExternalFiles({}));
    EXPECT_EQ(answering->shown.size(), 2);
}

TEST_F(LibraryImportTest, WithNoPageToAskOnSharedCopiesStayInTheInbox)
{
    const QStringList copies = runTask(SharedFilesInbox::receive({importFixture(u"story.txt"_qs)}));
    ASSERT_EQ(copies.size(), 1);
    // The plain controller has to ask through a dialog and there is no page to show it on. It
    // throws before touching the copies, so the files the user shared are not lost.
    EXPECT_THROW(runTask(library().importFromExternalFiles(copies)), StateError);
    EXPECT_TRUE(QFileInfo::exists(copies[0]));
    EXPECT_TRUE(allBooks().isEmpty());
    // Nothing else takes this copy out, so the case does.
    SharedFilesInbox::remove(copies[0]);
}

TEST_F(LibraryImportTest, AFileFromTheNetworkImportsUnderItsSendersNameAndStays)
{
    // The server stores what it receives as "upload." + the extension.
    QTemporaryDir dir;
    const QString stored = dir.filePath(u"upload.txt"_qs);
    ASSERT_TRUE(QFile::copy(importFixture(u"story.txt"_qs), stored));
    // The title comes from the sender's name given as the last argument; the stored path would
    // have made it "upload". The file itself stays, unlike an inbox copy.
    EXPECT_TRUE(runTask(library().importFromLanFile(stored, u"novel"_qs, u"Quiet Night.txt"_qs)));
    ASSERT_EQ(allBooks().size(), 1);
    EXPECT_EQ(allBooks().front()[u"name"_qs].toString(), u"Quiet Night"_qs);
    EXPECT_EQ(allBooks().front()[u"type"_qs].toString(), u"txt"_qs);
    EXPECT_TRUE(QFile::exists(stored));

    // A refusal counts as no book, and the log names the file as its sender did.
    const QString broken = dir.filePath(u"upload.epub"_qs);
    ASSERT_TRUE(QFile::copy(importFixture(u"broken.epub"_qs), broken));
    // A refused book is answered with false and a log entry, not with an exception.
    EXPECT_FALSE(runTask(library().importFromLanFile(broken, u"novel"_qs, u"Damaged Copy.epub"_qs)));
    EXPECT_EQ(allBooks().size(), 1);
    ASSERT_EQ(logs().size(), 1);
    EXPECT_EQ(logs().front().fileName, u"Damaged Copy.epub"_qs);
    EXPECT_TRUE(QFile::exists(broken));
}

// Two copies of a real MOBI the reader could never open: one whose record count runs past
// the file, one whose header asks for far more text records than it has. Both are refused
// at import with the reader's reason; the real one imports.
TEST_F(LibraryImportTest, AMobiTheReaderCouldNeverOpenIsRefusedAtImportWithItsReason)
{
    QTemporaryDir dir;
    const QByteArray book = readAll(importFixture(u"book.mobi"_qs));
    // Makes sure that the header fields read and written below, up to byte 81, lie inside the
    // file.
    ASSERT_GT(book.size(), 100);
    const auto write = [&dir](const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    };
    QByteArray pastTheFile = book;
    // Offset 76 holds the big-endian record count, and the record list starts at 78 with 8 bytes
    // an entry. A count of size / 8 makes the list overrun: in a file of 40000 bytes, 5000 entries
    // would end at byte 40078. The count has to fit 16 bits, so this holds for files under 524,288
    // bytes.
    qToBigEndian<quint16>(quint16(book.size() / 8), pastTheFile.data() + 76);
    QByteArray missingText = book;
    // The first entry of the record list starts with the offset of record 0, and the count of text
    // records stands 8 bytes into that record. Writing through data() changes only this copy, not
    // the bytes it was made from.
    const qint64 first = qFromBigEndian<quint32>(book.constData() + 78);
    qToBigEndian<quint16>(quint16(60000), missingText.data() + first + 8);
    const QStringList paths = {write(u"past-the-file.mobi"_qs, pastTheFile), write(u"missing-text.mobi"_qs, missingText),
                               importFixture(u"book.mobi"_qs)};
    EXPECT_EQ(import(paths), (QList<int>{3, 2, 1}));
    const QList<ImportErrorLog> failures = logs();
    ASSERT_EQ(failures.size(), 2);
    QStringList reasons;
    for (const ImportErrorLog& log : failures) {
        reasons << log.fileName + u": "_qs + log.reason;
    }
    // Sorting by file name makes the checks independent of the log's order: "missing-text" comes
    // before "past-the-file".
    reasons.sort();
    EXPECT_TRUE(reasons[0].startsWith(u"missing-text.mobi: "_qs) && reasons[0].endsWith(u"Missing MOBI text records"_qs))
        << reasons[0].toStdString();
    EXPECT_TRUE(reasons[1].startsWith(u"past-the-file.mobi: "_qs) && reasons[1].endsWith(u"Invalid Palm record offsets"_qs))
        << reasons[1].toStdString();
    EXPECT_EQ(allBooks().size(), 1);
}

// Handed-over copies leave the inbox however their import ends: an encrypted PDF imported
// with a typed password, one whose prompt is cancelled.
TEST_F(LibraryImportTest, HandedOverCopiesOfEncryptedPdfsLeaveTheInboxHoweverTheImportEnds)
{
    const auto inboxOnly = [](const QString& path) { return SharedFilesInbox::contains(path); };
    // The first round types the right password and imports; the second has no answer, which
    // cancels the prompt and fails the file.
    for (const std::optional<QString>& typed : {std::optional<QString>(u"secret-user"_qs), std::optional<QString>()}) {
        typedPassword = typed;
        const QStringList copies = runTask(SharedFilesInbox::receive({importFixture(u"encrypted.pdf"_qs)}));
        ASSERT_EQ(copies.size(), 1);
        const auto result = runTask(library().importExternalAsNovel(copies, inboxOnly, false));
        EXPECT_EQ(result[2], typed ? 1 : 0);
        EXPECT_FALSE(QFileInfo::exists(copies[0])) << copies[0].toStdString();
    }
    // The inbox has to be wholly empty, so a folder left behind by a removed copy would fail this
    // too.
    EXPECT_TRUE(QDir(SharedFilesInbox::dir()).isEmpty());
}

// What a killed import left (an inbox copy from an earlier run, an extraction folder) goes
// at start-up; a copy this run made stays.
TEST_F(LibraryImportTest, StartUpSweepsCopiesAndWorkFoldersNoImportOwns)
{
    // value(0) gives an empty string when nothing was received, which the assertion below reports
    // instead of an index out of range.
    const QString stale = runTask(SharedFilesInbox::receive({importFixture(u"story.txt"_qs)})).value(0);
    const QString fresh = runTask(SharedFilesInbox::receive({importFixture(u"notes.md"_qs)})).value(0);
    ASSERT_FALSE(stale.isEmpty());
    // As an earlier run would have left it: a day old.
    const struct timeval dayOld[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    // The copy sits in a folder of its own inside the inbox, and both get the old time, 86400
    // seconds back. The pair holds access and modification time.
    for (const QString& path : {stale, QFileInfo(stale).absolutePath()}) {
        ASSERT_EQ(utimes(QFile::encodeName(path).constData(), dayOld), 0);
    }
    const QString work = documents() + u"/temp_archive_extraction/sub"_qs;
    ASSERT_TRUE(QDir().mkpath(work));
    QFile page(work + u"/1.png"_qs);
    page.open(QIODevice::WriteOnly);
    page.write("junk");
    page.close();

    ComicConversionFiles::removeStaleWorkFolders();
    // Just the old copy is counted, and its folder goes with it; the copy made a moment ago is
    // left alone.
    EXPECT_EQ(SharedFilesInbox::sweepStale(), 1);
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(stale).absolutePath()));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_FALSE(QFileInfo::exists(documents() + u"/temp_archive_extraction"_qs));
    SharedFilesInbox::remove(fresh);
}

// The overlay's cancel button, pressed while the first of three files imports (here from
// its password prompt): that file finishes, the others are not begun.
TEST_F(LibraryImportTest, CancellingTheOverlayStopsTheRunBeforeItsNextFile)
{
    // Replaces the fixture's prompt for this case; TearDown clears whichever handler is set.
    FilePasswordService::setPromptForTesting([this](const QString&, const QString&) {
        EXPECT_TRUE(main().loadingOnCancel());
        // A failed EXPECT does not stop the handler, so the callback is checked again before it is
        // called. The first pair of brackets fetches it, the second runs it.
        if (main().loadingOnCancel()) {
            main().loadingOnCancel()();
        }
        // The password is still given after the cancel, so the file already begun can finish.
        return std::optional<QString>(u"secret-user"_qs);
    });
    // The first count covers only the files that were begun: 1, not the 3 handed over.
    EXPECT_EQ(import({importFixture(u"encrypted.pdf"_qs), importFixture(u"book.epub"_qs), importFixture(u"book.mobi"_qs)}),
              (QList<int>{1, 0, 1}));
    EXPECT_EQ(allBooks().size(), 1);
    EXPECT_FALSE(main().isLoading());
    EXPECT_EQ(import({importFixture(u"book.epub"_qs)}), (QList<int>{1, 0, 1})) << "the next run starts afresh";
}
