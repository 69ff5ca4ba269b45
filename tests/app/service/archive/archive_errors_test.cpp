/*
 * Tests how a comic archive's type is found and how archive failures are worded. Detection looks
 * at the leading bytes first and falls back on the file extension; it is tried on plain headers,
 * on files and on a remote source read by byte range. The remote source is a small fake that
 * records the requested range and returns a fixed reply. The last tests fix the technical text and
 * the user-facing message for archive exceptions.
 */
#include "app/service/archive/archive_error_message.h"
#include "app/service/archive/comic_archive_format.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/seven_zip_password_exception.h"

#include "platform/file_system_error.h"
#include "platform/temp_directory.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// The lengths are given because the RAR signatures end in a zero byte, where a plain C string
// would stop and lose it.
const QByteArray rar4("Rar!\x1A\x07\x00", 7);
const QByteArray rar5("Rar!\x1A\x07\x01\x00", 8);
const QByteArray zipLocal("PK\x03\x04", 4);
const QByteArray zipEmpty("PK\x05\x06", 4);
const QByteArray zipSpan("PK\x07\x08", 4);

} // namespace

TEST(ComicArchiveFormat, SignaturesDecideBeforeTheExtension)
{
    struct Case {
        QByteArray header;
        QString name;
        bool isRar;
    };
    // A known signature beats the name in both directions. Without one the last extension decides,
    // ignoring case: "a.rar.pdf" is not RAR, and neither is "rar", which has no dot. Six bytes of
    // the RAR signature are too few to count, so that case falls back to .cbz.
    const std::vector<Case> cases = {
        {rar5 + "rest", "book.cbz", true},
        {rar4, "book.zip", true},
        {zipLocal + "rest", "book.cbr", false},
        {zipEmpty, "book.RAR", false},
        {zipSpan, "book.rar", false},
        {"abcde", "book.cbr", true},
        {"abcde", "book.CBR", true},
        {"abcde", "book.cbz", false},
        {"", "/a/b/book.rar", true},
        {"Rar!\x1A\x07", "book.cbz", false},
        {"%PDF-1.7", "a.rar.pdf", false},
        {"%PDF-1.7", "rar", false},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(ComicArchiveFormat::isRarHeader(item.header, item.name), item.isRar) << item.name.toStdString();
    }
}

TEST(ComicArchiveFormat, ArchivesGoToTheReaderTheirSignatureNames)
{
    using Kind = ComicArchiveFormat::Kind;
    const QByteArray sevenZip("7z\xBC\xAF\x27\x1C\x00\x04", 8);
    struct Case {
        QByteArray header;
        QString name;
        Kind kind;
    };
    // The same rule with three outcomes. ZIP is also the answer for an extension that names no
    // archive, as with "book.pdf".
    const std::vector<Case> cases = {
        {sevenZip, "book.cbz", Kind::sevenZip}, {sevenZip, "book.cb7", Kind::sevenZip},
        {rar5, "book.cb7", Kind::rar},          {zipLocal, "book.cb7", Kind::zip},
        {"abcde", "book.CB7", Kind::sevenZip},  {"abcde", "book.cbr", Kind::rar},
        {"abcde", "book.cbz", Kind::zip},       {"", "book.pdf", Kind::zip},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(ComicArchiveFormat::kindOfHeader(item.header, item.name), item.kind) << item.name.toStdString();
    }
    // Tar by its magic or its extension: refused with its own text, never read as ZIP.
    EXPECT_THROW(ComicArchiveFormat::kindOfHeader("abcde", "book.cbt"), UnsupportedError);
    EXPECT_THROW(runTask(ComicArchiveFormat::kindOfFile(fixturePath(QStringLiteral("archive/pages.cbt")))),
                 UnsupportedError);
    auto folder = TempDirectory::create(QStringLiteral("tarvo_probe_"));
    const QString renamed = folder.filePath(QStringLiteral("pages.cbz"));
    // Under a .cbz name only the content can give the tar away, so this covers the magic and not
    // the extension.
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("archive/pages.cbt")), renamed));
    EXPECT_THROW(runTask(ComicArchiveFormat::kindOfFile(renamed)), UnsupportedError);
    // The path ends in .cbz although the content is 7z; the signature has to win for a file on
    // disk too.
    const QString cb7 = folder.filePath(QStringLiteral("book.cbz"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("7z/stored.7z")), cb7));
    EXPECT_EQ(runTask(ComicArchiveFormat::kindOfFile(cb7)), Kind::sevenZip);
}

TEST(ComicArchiveFormat, IsRarFileReadsTheFirstBytes)
{
    auto folder = TempDirectory::create(QStringLiteral("tarvo_probe_"));
    const QString disguised = folder.filePath(QStringLiteral("rar.cbz"));
    QFile file(disguised);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(rar5 + QByteArray(100, 'x'));
    file.close();
    EXPECT_TRUE(runTask(ComicArchiveFormat::isRarFile(disguised)));
    // A missing file raises an error; its .cbr extension is not used as an answer.
    EXPECT_THROW(runTask(ComicArchiveFormat::isRarFile(folder.filePath(QStringLiteral("missing.cbr")))),
                 FileSystemError);
}

namespace {

// The range starts at -1, so an untouched fake differs from one asked for byte 0.
struct FakeRemote {
    QByteArray reply;
    int calls = 0;
    qint64 first = -1;
    qint64 last = -1;
};

// Takes a pointer to the fake, which must outlive the task since the body uses it when it runs.
// The range is recorded but does not shorten the reply, so a test can imitate a server that
// ignores ranges.
QCoro::Task<QByteArray> answer(FakeRemote* remote, qint64 first, qint64 last)
{
    ++remote->calls;
    remote->first = first;
    remote->last = last;
    QByteArray reply = remote->reply;
    co_return reply;
}

// The returned function refers to the fake, so the fake must live as long as the reader.
ComicArchiveFormat::RangeReader readerOf(FakeRemote& remote)
{
    return [&remote](qint64 first, qint64 last) { return answer(&remote, first, last); };
}

} // namespace

TEST(ComicArchiveFormat, ProbeAsksForTheFirstBytesAndKeepsAWholeReply)
{
    FakeRemote tiny{"abc"};
    // Both ends of the range are inclusive: a 3-byte file is asked for 0 to 2. The reply is the
    // whole file and is kept; having no signature, it counts as RAR by its extension.
    auto small = runTask(ComicArchiveFormat::probe("x.cbr", 3, readerOf(tiny)));
    EXPECT_EQ(tiny.first, 0);
    EXPECT_EQ(tiny.last, 2);
    EXPECT_EQ(small.fullResponse, QByteArray("abc"));
    EXPECT_TRUE(small.isRar);

    FakeRemote ranged{rar5};
    auto header = runTask(ComicArchiveFormat::probe("x.cbz", 100, readerOf(ranged)));
    // Eight bytes, 0 to 7, are enough for the longest signature. This reply is only a header of a
    // 100-byte file, so fullResponse stays empty.
    EXPECT_EQ(ranged.last, 7);
    EXPECT_TRUE(header.isRar);
    EXPECT_FALSE(header.fullResponse.has_value());

    // 4 + 96 = 100 bytes, the size passed to probe. A reply of that length is the complete file,
    // so it is kept and need not be fetched again.
    const QByteArray whole = zipLocal + QByteArray(96, 'z');
    FakeRemote ignoresRange{whole};
    auto full = runTask(ComicArchiveFormat::probe("x.cbr", 100, readerOf(ignoresRange)));
    EXPECT_FALSE(full.isRar);
    EXPECT_EQ(full.fullResponse, whole);
}

TEST(ComicArchiveFormat, ProbeRefusesEmptyFilesAndShortReplies)
{
    FakeRemote never{"x"};
    try {
        runTask(ComicArchiveFormat::probe("x.cbr", 0, readerOf(never)));
        FAIL() << "empty file accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "Empty comic archive");
    }
    // Size 0 is refused before the reader is called.
    EXPECT_EQ(never.calls, 0);

    // Five bytes are neither the eight asked for nor the whole 100, so the probe fails instead of
    // guessing from the .cbr name.
    FakeRemote shortReply{"abcde"};
    try {
        runTask(ComicArchiveFormat::probe("x.cbr", 100, readerOf(shortReply)));
        FAIL() << "short reply accepted";
    } catch (const FormatError& error) {
        EXPECT_EQ(error.message(), "Incomplete comic archive header");
    }
}

TEST(ArchiveErrors, TextFormsNameTheKind)
{
    EXPECT_EQ(rarErrorText(RarError::invalidArchive), "RarError.invalidArchive");
    // Pins the number itself; inserting or moving an enumerator ahead of this one breaks it.
    EXPECT_EQ(static_cast<int>(RarError::readFailed), 10);
    EXPECT_EQ(RarArchiveException(RarError::invalidArchive, "Truncated RAR").toString(),
              "RAR invalidArchive: Truncated RAR");
    // Without a message the text still ends in a colon and a space.
    EXPECT_STREQ(RarArchiveException(RarError::cancelled).what(), "RAR cancelled: ");
    EXPECT_EQ(SevenZipPasswordException(true).toString(), "7z password required");
    EXPECT_EQ(SevenZipPasswordException(false).toString(), "7z password is incorrect or encrypted data is corrupt");
}

TEST(ArchiveErrors, MessagesAreTheLocalizedTextsOfEachKind)
{
    // The exception's type chooses the message, not its wording: "password error" in a FormatError
    // or a runtime_error passes through as text and does not become "Enter Password". The RAR
    // detail "Truncated RAR" is replaced by the general sentence for its kind. Exceptions travel
    // as exception_ptr, so unrelated types fit in one table.
    const std::vector<std::pair<std::exception_ptr, QString>> cases = {
        {std::make_exception_ptr(RarArchiveException(RarError::invalidArchive, "Truncated RAR")),
         "The RAR archive is damaged or invalid."},
        {std::make_exception_ptr(RarArchiveException(RarError::cancelled)), "Cancel"},
        {std::make_exception_ptr(RarArchiveException(RarError::passwordRequired)), "Enter Password"},
        {std::make_exception_ptr(RarArchiveException(RarError::noImages)), "No images in this book"},
        {std::make_exception_ptr(RarArchiveException(RarError::readFailed)), "Load Failed"},
        {std::make_exception_ptr(RarArchiveException(RarError::multiVolume)),
         "Multi-volume RAR archives are not supported. Combine them into a single-volume archive first."},
        {std::make_exception_ptr(SevenZipPasswordException(true)), "Enter Password"},
        {std::make_exception_ptr(SevenZipPasswordException(false)),
         "The 7z password is incorrect or the encrypted file is damaged."},
        {std::make_exception_ptr(FormatError("password error")), "FormatException: password error"},
        {std::make_exception_ptr(FileSystemError("Cannot open file", "/x")),
         "FileSystemException: Cannot open file, path = '/x'"},
        {std::make_exception_ptr(std::runtime_error("password error")), "password error"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(archiveErrorMessage(error), text);
    }
}
