/*
 * Checks how EPUB files are read out of a ZIP, and how pictures embedded as data URIs are moved
 * out of XHTML documents and served under paths of their own. The cache tests hand documents
 * straight to the inline image cache, while the store tests go through tasks that runTask drives
 * to their result or failureOf turns into an error text. Pictures are numbered from 0 across the
 * documents read through one cache or store, so the order of reads in a test decides the expected
 * paths. Closing ends that state, and a store read after it must fail.
 */
#include "platform/app_paths.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/xml_format_error.h"
#include "reader_core/src/epub/epub_inline_image_cache.h"
#include "reader_core/src/epub/zip_publication_resources.h"
#include "reader_core/src/publication/memory_publication_resources.h"
#include "tests/support/allocation_count.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

QString zipEpub(const char* name)
{
    return fixturePath(QStringLiteral("epub/") + QString::fromLatin1(name));
}

// Every node in document order: its depth, kind, name, attributes and text.
QString treeOf(const QByteArray& bytes)
{
    // The strict XML parse may give no document. The text then goes through the general parser, so
    // both sides of a comparison still yield a tree.
    auto document = ReaderDocument::parseUtf8Xml(bytes, QStringLiteral("c.xhtml"), QStringLiteral("application/xhtml+xml"));
    if (!document) {
        document = ReaderDocument::parse(QString::fromUtf8(bytes), QStringLiteral("c.xhtml"));
    }
    QString dump;
    for (const ReaderNode* node : document->root().descendants()) {
        // Depth is the number of ancestors, written as that many leading spaces. Without it, two
        // trees with the same nodes in the same order but nested differently would dump alike.
        int depth = 0;
        for (const ReaderNode* up = node->parent(); up; up = up->parent()) {
            ++depth;
        }
        dump += QString(depth, QLatin1Char(' '));
        if (node->isText()) {
            dump += QStringLiteral("\"%1\"\n").arg(node->text());
            continue;
        }
        dump += node->namespaceUri() + QLatin1Char(' ') + node->name();
        for (const auto& [name, value] : node->attributes()) {
            dump += QStringLiteral(" %1=\"%2\"").arg(name, value);
        }
        dump += QLatin1Char('\n');
    }
    return dump;
}

// The defaults make a document that comes back unchanged when its body allows it. What follows the
// root matters too: a lone newline keeps the bytes, while a comment or text there sends the
// document through the rewrite.
QByteArray xhtmlWith(const QByteArray& body, const QByteArray& afterRoot = "\n", const QByteArray& doctype = "<!DOCTYPE html>")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + doctype
           + "\n<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
             "<head><title>t</title></head><body>"
           + body + "</body></html>" + afterRoot;
}

} // namespace

// Each case is read twice: once as given, to see whether its bytes come back untouched, and once
// with a broken picture spliced in, which forces a rewrite whose tree can be compared with the
// source.
TEST(EpubInlineImageCache, documents_without_pictures_come_back_as_they_are_and_read_as_their_rewrite)
{
    // A broken data URI stays as it was but still sends the document through the rewrite,
    // which must read the same as the bytes it was given for the fast way to be right.
    const QByteArray broken = "<img src=\"data:image/png;base64,@@@\" alt=\"x\"/>";
    struct Case {
        const char* name;
        QByteArray document;
        // Whether readDocument must return exactly the bytes it was given.
        bool kept;
    };
    // A data URI that is no picture, such as data:text/plain, does not force a rewrite. Carriage
    // returns do, both as bytes and as references: XML turns a raw CR LF into a single LF, but
    // keeps the CR of &#13;.
    const std::vector<Case> cases{
        {"entities and references", xhtmlWith("<p>caf&#233;&nbsp;&amp;&lt;b&gt; &#x1F600; &mdash;&quot;</p>"), true},
        {"cdata, comments, instructions",
         xhtmlWith("<p>a<![CDATA[<b>x</b> & y]]>b<!-- note -->c<?pi data?>d</p><pre>  two\n\tlines  </pre>"), true},
        {"declared entity", xhtmlWith("<p>&me; said</p>", "\n", "<!DOCTYPE html [<!ENTITY me \"Ann &amp; Bo\">]>"), true},
        {"namespaces and attributes",
         xhtmlWith("<p epub:type=\"note\" title=\"a&#10;b&#9;c &quot;q&quot; &lt;\" data-x='it&apos;s'>t</p>"
                   "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                   "<image xlink:href=\"data:text/plain,hi\"/></svg>"),
         true},
        {"a byte order mark and characters of every width", "\xEF\xBB\xBF" + xhtmlWith("<p>\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80</p>"), true},
        {"carriage returns in references", xhtmlWith("<p title=\"a&#13;b\">x&#13;y&#xD;z</p>"), false},
        {"carriage returns in bytes", xhtmlWith("<p>x\r\ny</p>"), false},
        {"a comment after the root", xhtmlWith("<p>x</p>", "\n<!-- after -->\n"), false},
        {"text after the root", xhtmlWith("<p>x</p>", "\ntrailing"), false},
        {"a picture", xhtmlWith("<p>x</p>" + broken), false},
    };
    EpubInlineImageCache cache({QStringLiteral("OPS/c.xhtml")});
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const QByteArray given = cache.readDocument(QString::fromLatin1(test.name), test.document).join();
        EXPECT_EQ(given == test.document, test.kept);
        // The last closing body tag is the real one, so the picture lands inside the body even
        // when text or a comment follows the root.
        const int bodyEnd = test.document.lastIndexOf("</body>");
        const QByteArray withPicture = test.document.left(bodyEnd) + broken + test.document.mid(bodyEnd);
        // The added plus sign gives the second document a path of its own, so the shared cache
        // never sees one path with two different contents.
        const QByteArray rewritten = cache.readDocument(QString::fromLatin1(test.name) + QStringLiteral("+"), withPicture).join();
        EXPECT_NE(rewritten, withPicture);
        // Only kept documents need the comparison, because they are the ones that skip the
        // rewrite; the others have just been shown to go through it.
        if (test.kept) {
            EXPECT_EQ(treeOf(rewritten), treeOf(withPicture));
        }
    }
    // Neither the undecodable picture nor the text/plain URI may be counted as a moved-out image.
    EXPECT_TRUE(cache.imageSizes().isEmpty());
}

// Reads a plain document before and after a pictured one. It must neither use up a picture number
// nor come back changed by what the cache has stored meanwhile.
TEST(EpubInlineImageCache, documents_without_pictures_leave_no_trace_between_documents)
{
    ZipArchive archive = ZipArchive::open(zipEpub("inline-cache.zip"));
    QStringList names;
    std::optional<ZipEntry> utf16;
    for (const ZipEntry& entry : archive.entries()) {
        names << entry.name;
        if (entry.name == QLatin1String("OPS/utf16.xhtml")) {
            utf16 = entry;
        }
    }
    ASSERT_TRUE(utf16);
    const QByteArray plain = xhtmlWith("<p>x</p>");
    EpubInlineImageCache cache(names);
    EXPECT_EQ(cache.readDocument(QStringLiteral("OPS/plain.xhtml"), plain).join(), plain);
    const QByteArray pictured = cache.readDocument(utf16->name, archive.extract(*utf16)).join();
    EXPECT_TRUE(pictured.contains("src=\"/___tarvo_inline__/0\"")) << "numbering starts where no plain document was";
    EXPECT_EQ(cache.readDocument(QStringLiteral("OPS/plain.xhtml"), plain).join(), plain);
    // Reading the pictured document again must repeat the same path, and the count below stays at
    // one, so no second copy was registered under number 1.
    EXPECT_EQ(cache.readDocument(utf16->name, archive.extract(*utf16)).join(), pictured);
    EXPECT_EQ(cache.imageSizes().size(), 1);
    cache.close();
}

// Compares growth rather than totals. Going from 1000 to 3000 paragraphs cancels fixed costs, and
// subtracting the bare reader's growth leaves what the cache adds. Each paragraph holds two
// elements, p and em, so a single extra allocation per element would add 4000 and break the limit
// of 200.
TEST(EpubInlineImageCache, a_document_without_pictures_costs_no_allocation_beyond_the_xml_readers)
{
    if (!test_allocations::allocationCounting()) {
        GTEST_SKIP() << "needs the address sanitizer's malloc hook";
    }
    const auto paragraphs = [](int count) {
        QByteArray body;
        for (int i = 0; i < count; ++i) {
            body += "<p class=\"body\" id=\"p" + QByteArray::number(i) + "\">Some <em>text</em> &amp; more.</p>\n";
        }
        return xhtmlWith(body);
    };
    const QByteArray small = paragraphs(1000);
    const QByteArray large = paragraphs(3000);
    EpubInlineImageCache cache({});
    const auto cacheReading = [&](const QByteArray& bytes) {
        // The equality check inside the measured call also proves that the document took the
        // unchanged path; counting a rewrite here would measure something else.
        return test_allocations::allocationsOf([&] { EXPECT_EQ(cache.readDocument(QStringLiteral("c"), bytes).join(), bytes); });
    };
    // Qt's reader makes a few of its own for each element, which any read of the XML pays.
    const auto xmlReading = [](const QByteArray& bytes) {
        return test_allocations::allocationsOf([&] {
            QXmlStreamReader reader(bytes);
            while (!reader.atEnd()) {
                reader.readNext();
                // The attributes are fetched though nothing uses them, so the baseline carries
                // that cost as well.
                const QXmlStreamAttributes attributes = reader.attributes();
            }
            EXPECT_FALSE(reader.hasError());
        });
    };
    // A discarded first read takes the one-time costs. The two operands of the subtraction below
    // may run in either order, so a first-use allocation could otherwise fall on either side.
    cacheReading(small);
    const long long cacheExtra = cacheReading(large) - cacheReading(small);
    const long long xmlExtra = xmlReading(large) - xmlReading(small);
    // The rewrite made a few more for each element, attribute and text.
    EXPECT_LT(cacheExtra - xmlExtra, 200) << "for 2,000 more paragraphs, " << xmlExtra << " of them the reader's";
}

TEST(ZipPublicationResources, lists_file_entries_and_reads_them_checked)
{
    auto store = runTask(ZipPublicationResources::open(zipEpub("handmade-epub2.epub")));
    const auto entries = store->entries();
    EXPECT_TRUE(entries.contains(QStringLiteral("OPS/book.opf")));
    EXPECT_FALSE(entries.contains(QStringLiteral("OPS/images/"))) << "directories are no entries";
    const QByteArray png = runTask(store->read(QStringLiteral("OPS/img/cover.png")));
    // The entry table maps each path to the size of its content as read, not to its size inside
    // the ZIP.
    EXPECT_EQ(png.size(), entries.value(QStringLiteral("OPS/img/cover.png")));
    EXPECT_TRUE(png.startsWith("\x89PNG"));
    // For a document with no picture to move out, both ways of reading must agree byte for byte.
    EXPECT_EQ(runTask(store->readDocument(QStringLiteral("OPS/c1.xhtml"))), runTask(store->read(QStringLiteral("OPS/c1.xhtml"))));
    EXPECT_TRUE(failureOf(store->read(QStringLiteral("OPS/images/"))).contains(QStringLiteral("Missing EPUB resource")));
    // Paths are matched against entry names, so one that climbs out of the archive fails just like
    // any other unknown name.
    EXPECT_TRUE(failureOf(store->read(QStringLiteral("../etc/passwd"))).contains(QStringLiteral("Missing EPUB resource")));

    runTask(store->close());
    EXPECT_EQ(failureOf(store->read(QStringLiteral("OPS/book.opf"))), QStringLiteral("Bad state: Publication resources are closed"));
    // Closing a second time must be harmless, although reads after the first close fail.
    runTask(store->close());
}

// The checksum is tested when an entry is read, not when the archive is opened: open succeeds, c1
// fails through both read methods, and c2 can still be read afterwards.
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
    // Here the error comes from open itself, so no store exists to be closed. The same holds for
    // the file below, which is no ZIP and fails as a bad state instead.
    const QString failure = failureOf(ZipPublicationResources::open(zipEpub("bad-extra-field.epub")));
    EXPECT_TRUE(failure.contains(QStringLiteral("Invalid EPUB ZIP extra field: incomplete header"))) << failure.toStdString();
    EXPECT_TRUE(failureOf(ZipPublicationResources::open(zipEpub("src/book.md"))).startsWith(QStringLiteral("Bad state: ")));
}

TEST(ZipPublicationResources, large_documents_come_back_with_pictures_moved_out)
{
    auto store = runTask(ZipPublicationResources::open(zipEpub("large-inline.epub")));
    const QByteArray first = runTask(store->readDocument(QStringLiteral("OPS/big1.xhtml")));
    EXPECT_LT(first.size(), 9400589 - 100);
    // Documents refer to a moved picture with a leading slash, but the store's own methods take
    // the path without it. Both src and xlink:href are rewritten, and each picture gets the next
    // number.
    EXPECT_TRUE(first.contains("src=\"/__tarvo_inline__/0\""));
    EXPECT_TRUE(first.contains("xlink:href=\"/__tarvo_inline__/1\""));
    EXPECT_TRUE(first.contains("data:image/png;base64,@@@")) << "a broken data URI stays";
    EXPECT_TRUE(first.contains("data:text/plain,hi"));
    // Numbering carries on across documents: the first took 0 and 1, so this one gets 2 and 3.
    const QByteArray second = runTask(store->readDocument(QStringLiteral("OPS/big2.xhtml")));
    EXPECT_TRUE(second.contains("/__tarvo_inline__/2\"") && second.contains("/__tarvo_inline__/3\""));
    EXPECT_TRUE(store->isInlineImage(QStringLiteral("__tarvo_inline__/3")));
    // Moved-out pictures join the entry table and are read like ordinary entries, giving the
    // decoded bytes rather than the base64 text.
    EXPECT_TRUE(store->entries().contains(QStringLiteral("__tarvo_inline__/0")));
    const QByteArray png = runTask(store->read(QStringLiteral("__tarvo_inline__/2")));
    QFile original(zipEpub("src/red.png"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(png, original.readAll());
    // A second reading gives the same paths without moving the pictures out again.
    EXPECT_EQ(runTask(store->readDocument(QStringLiteral("OPS/big1.xhtml"))), first);
    // In pieces of a bounded size, for a parser that frees each once read.
    const QByteArrayList pieces = runTask(store->readDocumentPieces(QStringLiteral("OPS/big1.xhtml")));
    // Each piece may hold at most 3 * 1024 * 1024 = 3145728 bytes, and joined in order they must
    // equal what readDocument returned.
    EXPECT_GT(pieces.size(), 4);
    for (const QByteArray& piece : pieces) {
        EXPECT_LE(piece.size(), 3 * 1024 * 1024);
    }
    EXPECT_EQ(pieces.join(), first);
    // Number 4 was never handed out, which shows that the repeated readings of the first document
    // registered no further pictures.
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
        // Opening for writing creates the file, and the end of this block closes it, so that it
        // can be removed further down.
        QFile blocker(temporary);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    const QString failure = failureOf(store->readDocument(QStringLiteral("OPS/big1.xhtml")));
    // The real folder goes back before the message is checked, so a wrong message does not leave
    // later tests without a temporary folder.
    QFile::remove(temporary);
    ASSERT_TRUE(QDir().rename(aside, temporary));
    EXPECT_EQ(failure, QStringLiteral("FileSystemException: Cannot create temporary directory, path = 'OPS/big1.xhtml'"));
    runTask(store->close());
}

TEST(EpubInlineImageCache, picks_a_prefix_no_entry_uses)
{
    // With no clash the prefix starts with two underscores. Below, names already use two and
    // three, so another underscore is added until four gives a prefix that no entry starts with.
    EXPECT_EQ(EpubInlineImageCache::unusedPrefix({QStringLiteral("OPS/a.xhtml")}), QStringLiteral("__tarvo_inline__/"));
    EXPECT_EQ(EpubInlineImageCache::unusedPrefix({QStringLiteral("__tarvo_inline__/x"), QStringLiteral("___tarvo_inline__/y")}),
              QStringLiteral("____tarvo_inline__/"));
}

TEST(MemoryPublicationResources, copies_reads_and_closes)
{
    QByteArray bytes("abc");
    MemoryPublicationResources store({{QStringLiteral("a.txt"), bytes}});
    // QByteArray shares its data until one side writes. This write detaches the caller's array,
    // and the store must still hold "abc".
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
    // Three underscores rather than two: the prefix depends on the names in this archive, and
    // every path below is built on it.
    EXPECT_EQ(cache.prefix(), QStringLiteral("___tarvo_inline__/"));
    const QByteArray rewritten = cache.readDocument(utf16->name, archive.extract(*utf16)).join();
    const QString text = QString::fromUtf8(rewritten);
    EXPECT_TRUE(text.contains(QStringLiteral("caf\u00e9 \u00a0"))) << rewritten.constData();
    EXPECT_TRUE(text.contains(QStringLiteral("src=\"/___tarvo_inline__/0\"")));
    EXPECT_TRUE(cache.isImage(QStringLiteral("___tarvo_inline__/0")));
    EXPECT_TRUE(cache.readImage(QStringLiteral("___tarvo_inline__/0")).startsWith("\x89PNG"));
    // A document that fails to parse throws and must leave the image table as it was, with the one
    // picture from before.
    EXPECT_THROW(cache.readDocument(broken->name, archive.extract(*broken)), XmlFormatError);
    EXPECT_EQ(cache.imageSizes().size(), 1);

    const QDir temporary(AppPaths::temporaryDir());
    // Counts the folders afresh on each call. The checks compare before with before - 1 instead of
    // expecting zero, so folders belonging to other caches do not disturb them.
    const auto roots = [&] { return temporary.entryList({QStringLiteral("tarvo_epub_inline_*")}, QDir::Dirs).size(); };
    const auto before = roots();
    EXPECT_GE(before, 1);
    cache.close();
    EXPECT_EQ(roots(), before - 1);
    // Closing drops the table along with the folder, so a path that was valid a moment ago is no
    // longer an image.
    EXPECT_FALSE(cache.isImage(QStringLiteral("___tarvo_inline__/0")));
}
