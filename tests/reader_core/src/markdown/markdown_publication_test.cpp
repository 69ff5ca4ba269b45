/*
 * Opens Markdown files as publications and reads them back through the same interface as other
 * books: metadata, sections, contents and positions. Real README files serve as input, so the
 * counts and labels below depend on the fixture texts and change with them. Opening, loading,
 * resolving and closing are asynchronous, and each is run to its end before the next step uses its
 * result.
 */
#include "reader_core/src/markdown/markdown_publication.h"

#include "reader_core/src/markdown/markdown_book_builder.h"

#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "reader_core/src/publication/publication_loader.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

QStringList labels(const QList<PublicationTocItem>& items)
{
    QStringList out;
    for (const PublicationTocItem& item : items) {
        // An entry without a target reads as "label=". Children are not visited, so nested entries
        // need a call of their own.
        out << item.label + QLatin1Char('=') + (item.href ? item.href->toString() : QString());
    }
    return out;
}

} // namespace

TEST(MarkdownPublication, OpensARealReadmeAsAnEpub)
{
    // Text before the first heading is chapter 0; there is no h1, so the file name is the title.
    auto book = runTask(PublicationLoader::open(fixturePath(QStringLiteral("markdown/zstd-README.md"))));
    EXPECT_EQ(book->metadata().title, QStringLiteral("zstd-README"));
    EXPECT_TRUE(book->metadata().identifier.startsWith(QLatin1String("urn:sha256:")));
    const auto sections = book->sections();
    ASSERT_EQ(sections.size(), 15); // the text before the first heading, then 14 headings
    EXPECT_EQ(sections[1].resource.path, QStringLiteral("chapter-1.xhtml"));
    // EPUB CFI numbers child elements in even steps: section 0 is /2 and section 1 is /4, inside
    // the spine at /6.
    EXPECT_EQ(sections[1].startLocation(), QStringLiteral("epubcfi(/6/4)"));
    const auto toc = book->toc();
    // The 14 headings give only 7 top entries, as the deeper ones nest under them.
    ASSERT_EQ(toc.size(), 7);
    EXPECT_EQ(labels(toc).first(), QStringLiteral("Benchmarks=chapter-1.xhtml#benchmarks"));
    EXPECT_EQ(labels(toc[1].children).first(), QStringLiteral("Dictionary compression How To:=chapter-3.xhtml#dictionary-compression-how-to"));

    // The benchmark table and a contents target survive the round trip through the EPUB reader.
    const ReaderDocumentPtr benchmarks = runTask(book->loadSection(1));
    const auto tables = benchmarks->root().elementsNamed(QStringLiteral("table"));
    EXPECT_NE(tables.begin(), tables.end());
    // Takes an address straight from the contents and follows it to a section number and a node,
    // which proves that the ids in the contents and in the chapter agree.
    const PublicationPosition position = runTask(book->resolve(toc[1].children[0].href->toString()));
    EXPECT_EQ(position.start.section, 3);
    EXPECT_EQ(position.start.point.node()->attribute(u"id"), QStringLiteral("dictionary-compression-how-to"));
    runTask(book->close());
}

TEST(MarkdownPublication, TakesTheTitleFromTheFirstH1AndPassesErrorsOn)
{
    auto book = runTask(MarkdownPublication::open(fixturePath(QStringLiteral("markdown/glib-README.md"))));
    EXPECT_EQ(book->metadata().title, QStringLiteral("GLib"));
    // One top entry with seven children accounts for all 8 sections, so this file has no text
    // before its first heading.
    EXPECT_EQ(book->sections().size(), 8);
    ASSERT_EQ(book->toc().size(), 1);
    EXPECT_EQ(book->toc()[0].children.size(), 7);
    runTask(book->close());

    // The loader knows the longer ending in any case.
    const TempDirectory folder = TempDirectory::create(QStringLiteral("markdown"));
    // The copy is needed for its name: a capital ending that the loader must still recognise. The
    // title stays "GLib", since a first-level heading wins over the file name "Notes".
    const QString copy = folder.filePath(QStringLiteral("Notes.MARKDOWN"));
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("markdown/glib-README.md")), copy));
    auto loaded = runTask(PublicationLoader::open(copy));
    EXPECT_EQ(loaded->metadata().title, QStringLiteral("GLib"));
    runTask(loaded->close());

    // Any error text passes; only success is ruled out.
    EXPECT_NE(failureOf(MarkdownPublication::open(QStringLiteral("/nonexistent/x.md"))), QStringLiteral("(succeeded)"));
}

TEST(MarkdownPublication, WritesChaptersThatReadAsXhtml)
{
    // Raw HTML, void elements, entities and task lists all come out well-formed.
    for (const char* name : {"markdown/zstd-README.md", "markdown/glib-README.md"}) {
        const auto files = MarkdownBookBuilder::buildFile(fixturePath(QString::fromLatin1(name)));
        // Checks the package, container and contents files as well as the chapters, since all of
        // them are XML.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QXmlStreamReader reader(it.value());
            // The reader also reports its end after an error, so malformed input cannot loop
            // forever. A named entity that XML does not know would count as an error too.
            while (!reader.atEnd()) {
                reader.readNext();
            }
            EXPECT_FALSE(reader.hasError()) << name << " " << it.key().toStdString() << ": "
                                            << reader.errorString().toStdString();
        }
    }
}
