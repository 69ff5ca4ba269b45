/*
 * Runs NativeBookMetadataService::parseFile on book files from disk and checks the metadata or the
 * error that comes back through runTask. The first test reads prepared fixtures and compares
 * title, author, series, cover and tags across the formats. The second writes small bad files into
 * a temporary directory and expects a TarvoError with an exact message for each of them.
 */
#include "reader_core/src/metadata/book_metadata_parser.h"
#include "reader_core/src/metadata/native_book_metadata_service.h"

#include "platform/tarvo_error.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

QString fixture(const QString& name)
{
    return fixturePath(u"import/"_qs + name);
}

} // namespace

TEST(NativeBookMetadataService, ReadsEveryNovelFormat)
{
    struct Case {
        const char* file;
        const char* title;
        // The Markdown fixture expects 未知, Chinese for "unknown", as its author, which is why the
        // expected texts are decoded as UTF-8 below.
        const char* author;
        bool series;
        bool cover;
    } cases[] = {
        {"book.epub", "The Stormy Night", "Ann Writer", true, true},
        {"book.mobi", "The Stormy Night", "Ann Writer", false, true},
        {"book.azw3", "The Stormy Night", "Ann Writer", false, true},
        {"notes.md", "Garden Notes", "未知", false, true},
    };
    for (const Case& c : cases) {
        const NativeBookMetadata metadata =
            runTask(NativeBookMetadataService::parseFile(fixture(QString::fromLatin1(c.file))));
        EXPECT_EQ(metadata.title, QString::fromUtf8(c.title)) << c.file;
        EXPECT_EQ(metadata.author, QString::fromUtf8(c.author)) << c.file;
        EXPECT_EQ(metadata.series.has_value(), c.series) << c.file;
        // Leaves the test on a mismatch, because the next step dereferences the optional.
        ASSERT_EQ(metadata.coverBytes.has_value(), c.cover) << c.file;
        if (c.cover) {
            EXPECT_TRUE(BookMetadataParser::detectImageType(*metadata.coverBytes)) << c.file;
        }
    }
    const NativeBookMetadata epub = runTask(NativeBookMetadataService::parseFile(fixture(u"book.epub"_qs)));
    EXPECT_EQ(epub.series, u"Weather Tales"_qs);
    EXPECT_EQ(epub.seriesIndex, 2.0);
    EXPECT_EQ(epub.tags, (QStringList{u"Drama"_qs, u"Mystery"_qs}));
    EXPECT_TRUE(runTask(NativeBookMetadataService::parseFile(fixture(u"notes.md"_qs))).tags.isEmpty());
    // calibre writes one EXTH 100 record per author: the library gets them all, as from an EPUB.
    EXPECT_EQ(runTask(NativeBookMetadataService::parseFile(fixturePath(u"mobi/vertical-rtl.azw3"_qs))).author,
              u"Ada Writer, Roland Mas"_qs);
}

TEST(NativeBookMetadataService, RefusesOtherFormatsAndBrokenFiles)
{
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QByteArray bytes;
        // The unsupported-format message ends in the lower-case extension: Book.PDF gives .pdf,
        // and a name without a dot leaves nothing after the colon.
        const char* message; // empty: any format error
    } cases[] = {
        {"Book.PDF", "%PDF-1.4", "Unsupported novel metadata format: .pdf"},
        {"noextension", "x", "Unsupported novel metadata format: "},
        {"noise.mobi", QByteArray(4096, '\x7f'), "Invalid MOBI file"},
        {"short.azw3", "BOOKMOBI", "Invalid MOBI file"},
    };
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(c.bytes);
        // Closing flushes the buffered bytes, so parseFile finds the whole content at this path.
        file.close();
        try {
            runTask(NativeBookMetadataService::parseFile(path));
            // Reached when nothing was thrown. It records the failure and lets the remaining cases
            // run.
            ADD_FAILURE() << c.name;
        } catch (const TarvoError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message)) << c.name;
        }
    }
    EXPECT_THROW(runTask(NativeBookMetadataService::parseFile(fixture(u"broken.epub"_qs))), TarvoError);
}
