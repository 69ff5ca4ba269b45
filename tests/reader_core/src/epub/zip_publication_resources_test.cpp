#include "platform/app_paths.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/xml_format_error.h"
#include "reader_core/src/epub/epub_inline_image_cache.h"
#include "reader_core/src/epub/zip_publication_resources.h"
#include "reader_core/src/publication/memory_publication_resources.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

QString zipEpub(const char* name)
{
    return fixturePath(QStringLiteral("epub/") + QString::fromLatin1(name));
}

} // namespace

TEST(ZipPublicationResources, lists_file_entries_and_reads_them_checked)
{
    auto store = runTask(ZipPublicationResources::open(zipEpub("handmade-epub2.epub")));
    const auto entries = store->entries();
    EXPECT_TRUE(entries.contains(QStringLiteral("OPS/book.opf")));
    EXPECT_FALSE(entries.contains(QStringLiteral("OPS/images/"))) << "directories are no entries";
    const QByteArray png = runTask(store->read(QStringLiteral("OPS/img/cover.png")));
    EXPECT_EQ(png.size(), entries.value(QStringLiteral("OPS/img/cover.png")));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    EXPECT_EQ(runTask(store->readDocument(QStringLiteral("OPS/c1.xhtml"))), runTask(store->read(QStringLiteral("OPS/c1.xhtml"))));
    EXPECT_TRUE(failureOf(store->read(QStringLiteral("OPS/images/"))).contains(QStringLiteral("Missing EPUB resource")));
    EXPECT_TRUE(failureOf(store->read(QStringLiteral("../etc/passwd"))).contains(QStringLiteral("Missing EPUB resource")));

    runTask(store->close());
    EXPECT_EQ(failureOf(store->read(QStringLiteral("OPS/book.opf"))), QStringLiteral("Bad state: Publication resources are closed"));
    runTask(store->close());
}

TEST(ZipPublicationResources, crc_mismatch_fails_that_read_only)
{
    auto store = runTask(ZipPublicationResources::open(zipEpub("crc-mismatch.epub")));
    // The worker's error crosses as itself: one kind, one prefix.
    EXPECT_EQ(failureOf(store->read(QStringLiteral("OPS/c1.xhtml"))), QStringLiteral("FormatException: Corrupt EPUB resource\nOPS/c1.xhtml"));
    EXPECT_EQ(failureOf(store->readDocument(QStringLiteral("OPS/c1.xhtml"))),
              QStringLiteral("FormatException: Corrupt EPUB resource\nOPS/c1.xhtml"));
    EXPECT_FALSE(runTask(store->read(QStringLiteral("OPS/c2.xhtml"))).isEmpty());
    runTask(store->close());
}

TEST(ZipPublicationResources, repairs_zero_padding_after_extra_fields_and_refuses_other_bytes)
{
    auto padded = runTask(ZipPublicationResources::open(zipEpub("padded-directory.epub")));
    EXPECT_FALSE(runTask(padded->read(QStringLiteral("OPS/book.opf"))).isEmpty());
    runTask(padded->close());
    const QString failure = failureOf(ZipPublicationResources::open(zipEpub("bad-extra-field.epub")));
    EXPECT_TRUE(failure.contains(QStringLiteral("Invalid EPUB ZIP extra field: incomplete header"))) << failure.toStdString();
    EXPECT_TRUE(failureOf(ZipPublicationResources::open(zipEpub("src/book.md"))).startsWith(QStringLiteral("Bad state: ")));
}

TEST(ZipPublicationResources, large_documents_come_back_with_pictures_moved_out)
{
    auto store = runTask(ZipPublicationResources::open(zipEpub("large-inline.epub")));
    const QByteArray first = runTask(store->readDocument(QStringLiteral("OPS/big1.xhtml")));
    EXPECT_LT(first.size(), 9400589 - 100);
    EXPECT_TRUE(first.contains("src=\"/__tarvo_inline__/0\""));
    EXPECT_TRUE(first.contains("xlink:href=\"/__tarvo_inline__/1\""));
    EXPECT_TRUE(first.contains("data:image/png;base64,@@@")) << "a broken data URI stays";
    EXPECT_TRUE(first.contains("data:text/plain,hi"));
    const QByteArray second = runTask(store->readDocument(QStringLiteral("OPS/big2.xhtml")));
    EXPECT_TRUE(second.contains("/__tarvo_inline__/2\"") && second.contains("/__tarvo_inline__/3\""));
    EXPECT_TRUE(store->isInlineImage(QStringLiteral("__tarvo_inline__/3")));
    EXPECT_TRUE(store->entries().contains(QStringLiteral("__tarvo_inline__/0")));
    const QByteArray png = runTask(store->read(QStringLiteral("__tarvo_inline__/2")));
    QFile original(zipEpub("src/red.png"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(png, original.readAll());
    // A second reading gives the same paths without moving the pictures out again.
    EXPECT_EQ(runTask(store->readDocument(QStringLiteral("OPS/big1.xhtml"))), first);
    // In pieces of a bounded size, for a parser that frees each once read.
    const QByteArrayList pieces = runTask(store->readDocumentPieces(QStringLiteral("OPS/big1.xhtml")));
    EXPECT_GT(pieces.size(), 4);
    for (const QByteArray& piece : pieces) {
        EXPECT_LE(piece.size(), 3 * 1024 * 1024);
    }
    EXPECT_EQ(pieces.join(), first);
    EXPECT_FALSE(store->isInlineImage(QStringLiteral("__tarvo_inline__/4")));
    runTask(store->close());
}

TEST(ZipPublicationResources, inline_cache_failures_name_the_entry_not_the_temporary_folder)
{
    auto store = runTask(ZipPublicationResources::open(zipEpub("large-inline.epub")));
    // A file where the temporary folder should be makes every folder creation fail.
    const QString temporary = AppPaths::temporaryDir();
    const QString aside = temporary + QStringLiteral(".aside");
    ASSERT_TRUE(QDir().rename(temporary, aside));
    {
        QFile blocker(temporary);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString failure = failureOf(store->readDocument(QStringLiteral("OPS/big1.xhtml")));
    QFile::remove(temporary);
    ASSERT_TRUE(QDir().rename(aside, temporary));
    EXPECT_EQ(failure, QStringLiteral("FileSystemException: Cannot create temporary directory, path = 'OPS/big1.xhtml'"));
    runTask(store->close());
}

TEST(EpubInlineImageCache, picks_a_prefix_no_entry_uses)
{
    EXPECT_EQ(EpubInlineImageCache::unusedPrefix({QStringLiteral("OPS/a.xhtml")}), QStringLiteral("__tarvo_inline__/"));
    EXPECT_EQ(EpubInlineImageCache::unusedPrefix({QStringLiteral("__tarvo_inline__/x"), QStringLiteral("___tarvo_inline__/y")}),
              QStringLiteral("____tarvo_inline__/"));
}

TEST(MemoryPublicationResources, copies_reads_and_closes)
{
    QByteArray bytes("abc");
    MemoryPublicationResources store({{QStringLiteral("a.txt"), bytes}});
    bytes[0] = 'x';
    EXPECT_EQ(runTask(store.read(QStringLiteral("a.txt"))), QByteArray("abc"));
    EXPECT_EQ(store.entries().value(QStringLiteral("a.txt")), 3);
    EXPECT_EQ(failureOf(store.read(QStringLiteral("b.txt"))), QStringLiteral("FormatException: Missing publication resource\nb.txt"));
    runTask(store.close());
    EXPECT_EQ(failureOf(store.read(QStringLiteral("a.txt"))), QStringLiteral("Bad state: Publication resources are closed"));
}

TEST(EpubInlineImageCache, rewrites_utf16_documents_to_utf8_and_cleans_up)
{
    ZipArchive archive = ZipArchive::open(zipEpub("inline-cache.zip"));
    QStringList names;
    std::optional<ZipEntry> utf16;
    std::optional<ZipEntry> broken;
    for (const ZipEntry& entry : archive.entries()) {
        names << entry.name;
        if (entry.name == QLatin1String("OPS/utf16.xhtml")) {
            utf16 = entry;
        } else if (entry.name == QLatin1String("OPS/broken.xhtml")) {
            broken = entry;
        }
    }
    ASSERT_TRUE(utf16 && broken);
    EpubInlineImageCache cache(names);
    EXPECT_EQ(cache.prefix(), QStringLiteral("___tarvo_inline__/"));
    const QByteArray rewritten = cache.readDocument(utf16->name, archive.extract(*utf16)).join();
    const QString text = QString::fromUtf8(rewritten);
    EXPECT_TRUE(text.contains(QStringLiteral("caf\u00e9 \u00a0"))) << rewritten.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("src=\"/___tarvo_inline__/0\"")));
    EXPECT_TRUE(cache.isImage(QStringLiteral("___tarvo_inline__/0")));
    EXPECT_TRUE(cache.readImage(QStringLiteral("___tarvo_inline__/0")).startsWith("\x89PNG"));
    EXPECT_THROW(cache.readDocument(broken->name, archive.extract(*broken)), XmlFormatError);
    EXPECT_EQ(cache.imageSizes().size(), 1);

    const QDir temporary(AppPaths::temporaryDir());
    const auto roots = [&] { return temporary.entryList({QStringLiteral("tarvo_epub_inline_*")}, QDir::Dirs).size(); };
    const auto before = roots();
    EXPECT_GE(before, 1);
    cache.close();
    EXPECT_EQ(roots(), before - 1);
    EXPECT_FALSE(cache.isImage(QStringLiteral("___tarvo_inline__/0")));
}
