/*
 * Opens books through MobiPublication, the asynchronous layer above MobiBook, and checks metadata,
 * contents, locations, loaded documents and the document cache. Two tests read stored sample
 * books; the others build their bytes here, write them to a temporary folder and open that file.
 * runTask() carries a task to its result, so a test reads as a sequence of steps even where
 * loading depends on a worker's reply. Locations come in several spellings, such as epubcfi,
 * kindle:pos, filepos and mobi/ links, and resolve() takes each of them to a section and a point
 * in its tree.
 */
#include "platform/tarvo_error.h"
#include "reader_core/src/location/document_cfi.h"
#include "reader_core/src/document/markup_bounds.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/publication/publication_loader.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include "tests/reader_core/src/mobi/mobi_test_support.h"

#include <gtest/gtest.h>

namespace {

using mobi_test::errorMessage;
using mobi_test::fixture;



TEST(MobiPublication, OpensKf8WithContentsLocationsAndCache)
{
    auto publication = runTask(MobiPublication::open(fixture("sample.azw3")));
    EXPECT_EQ(publication->metadata().title, QStringLiteral("Tarvo Sample"));
    EXPECT_EQ(publication->metadata().rendition.value(QStringLiteral("layout")), QStringLiteral("reflowable"));
    const auto sections = publication->sections();
    ASSERT_FALSE(sections.isEmpty());
    // Section i sits at CFI step 2 * i + 2, because even steps address elements; section 0 is
    // therefore /6/2.
    EXPECT_EQ(sections.at(0).baseCfi->toString(), QStringLiteral("epubcfi(/6/2)"));
    EXPECT_EQ(sections.at(0).resource.mediaType, QStringLiteral("application/xhtml+xml"));
    ASSERT_EQ(publication->toc().size(), 3);

    // A contents entry resolves to its heading, and the location text round-trips.
    const PublicationTocItem chapterTwo = publication->toc().at(1);
    const PublicationPosition position = runTask(publication->resolve(*chapterTwo.href->href));
    EXPECT_TRUE(position.start.point.node()->textContent().contains(QStringLiteral("Chapter Two")));
    const QString location = publication->locationFor(position.start.section, position.range());
    EXPECT_TRUE(location.startsWith(QStringLiteral("epubcfi(/6/%1!").arg(2 * position.start.section + 2)));
    const PublicationPosition again = runTask(publication->resolve(location));
    // Comparing node pointers works because both calls resolve into the same cached tree; a
    // reloaded section would give equal text in other nodes.
    EXPECT_EQ(again.start.point.node(), position.start.point.node());
    // A highlight's location names a range: it resolves to that range, not to its start,
    // or the page has nothing to colour.
    const ReaderNode* heading = position.start.point.node();
    // Character offsets need a text node, so the loop goes down through first children until it
    // finds one.
    while (heading && !heading->isText())
        heading = heading->firstChild();
    ASSERT_NE(heading, nullptr);
    ASSERT_GE(heading->maxOffset(), 7);
    const SourceRange words(SourcePoint(heading, 0), SourcePoint(heading, 7));
    const PublicationPosition highlight = runTask(publication->resolve(publication->locationFor(position.start.section, words)));
    EXPECT_EQ(highlight.start.point, SourcePoint(heading, 0));
    EXPECT_EQ(highlight.end.point, SourcePoint(heading, 7));
    EXPECT_EQ(runTask(publication->sectionRange(QStringLiteral("epubcfi(/6/2)"))), std::make_pair(0, 0));

    // Step 3 is odd and so matches no section, and /4 isn't the step under which the sections are
    // numbered.
    for (const char* bad : {"epubcfi(/6/3)", "epubcfi(/4/2)"})
        EXPECT_EQ(errorMessage<FormatError>([&] { runTask(publication->resolve(QString::fromLatin1(bad))); }),
                  QStringLiteral("Invalid MOBI CFI section"));
    if (sections.size() > 1) {
        const ReaderDocumentPtr first = runTask(publication->loadSection(0));
        // The range lies in section 0's tree while the call names section 1. Without this check
        // the result would be a location that points into the wrong section.
        const SourceRange range(SourcePoint(first->body(), 0), SourcePoint(first->body(), 0));
        EXPECT_EQ(errorMessage<ArgumentError>([&] { publication->locationFor(1, range); }),
                  QStringLiteral("Location does not belong to the requested MOBI section"));
    }
    const QVariantMap progress = runTask(publication->sourceProgressFor({*chapterTwo.href->href}));
    EXPECT_GT(progress.value(*chapterTwo.href->href).toDouble(), 0.0);
    EXPECT_FALSE(runTask(publication->readResource(QStringLiteral("kindle:flow:1"))).isEmpty());

    // Closing twice must be harmless; afterwards loading reports the closed state even for a
    // section loaded before.
    runTask(publication->close());
    runTask(publication->close());
    EXPECT_EQ(errorMessage<StateError>([&] { runTask(publication->loadSection(0)); }),
              QStringLiteral("MOBI publication is closed"));
}

TEST(MobiPublication, LegacyBookThroughTheLoaderKeepsFourDocuments)
{
    auto opened = runTask(PublicationLoader::open(fixture("sample.mobi")));
    auto* publication = dynamic_cast<MobiPublication*>(opened.get());
    ASSERT_NE(publication, nullptr);
    EXPECT_EQ(publication->version(), 6);
    EXPECT_EQ(publication->sections().at(0).resource.mediaType, QStringLiteral("text/html"));
    const int count = int(publication->sections().size());
    for (int i = 0; i < count; ++i)
        runTask(publication->loadSection(i));
    // The sample may have fewer than four sections, so the size is an upper bound; the section
    // loaded last must be at the end.
    EXPECT_LE(publication->cachedSections().size(), 4);
    EXPECT_EQ(publication->cachedSections().last(), count - 1);

    const PublicationPosition start = runTask(publication->resolve(QStringLiteral("epubcfi(/6/2)")));
    EXPECT_EQ(start.start.section, 0);
    const PublicationPosition filepos = runTask(publication->resolve(QStringLiteral("filepos:0000000321")));
    // The anchor id repeats the link's digits, leading zeros included.
    EXPECT_EQ(filepos.start.point.node()->attribute(u"id"), QStringLiteral("filepos0000000321"));
    runTask(opened->close());
}

}

#include "platform/temp_directory.h"
#include "reader_core/src/mobi/mobi_book.h"
#include "tests/support/mobi_test_book.h"

#include <QFile>

namespace {

// Pads to ten digits, the length of a placeholder: 321 becomes 0000000321. Replacing one therefore
// moves no byte after it.
QByteArray digits(qint64 offset)
{
    return QByteArray::number(offset).rightJustified(10, '0');
}

TEST(MobiPublication, LegacyContentsComeFromTheContentsPage)
{
    // Offsets are written with ten digits, so placeholders keep every position.
    QByteArray text = "<html><head><guide><reference type=\"other toc\" title=\"Contents\" filepos=@@@@@@@@@1 />"
                      "</guide></head><body><p>Cover</p>"
                      "<mbp:pagebreak/><blockquote><p><a filepos=@@@@@@@@@2>One</a></p>"
                      "<blockquote><p><a filepos=@@@@@@@@@3> One.A </a></p></blockquote>"
                      "<p><a filepos=@@@@@@@@@4>Two &amp; more</a></p></blockquote>"
                      "<mbp:pagebreak/><p>Chapter one</p><p>Part A</p>"
                      "<mbp:pagebreak/><p>Chapter two</p></body></html>";
    // These offsets are taken before the placeholders are filled in and stay right because the
    // text keeps its length. The page breaks make four sections: cover, contents page, chapter one
    // with Part A, and chapter two.
    const qint64 contents = text.indexOf("<mbp:pagebreak/>");
    const qint64 one = text.indexOf("<mbp:pagebreak/>", contents + 1);
    const qint64 partA = text.indexOf("<p>Part A");
    const qint64 two = text.indexOf("<mbp:pagebreak/>", one + 1);
    text.replace("@@@@@@@@@1", digits(contents));
    text.replace("@@@@@@@@@2", digits(one));
    text.replace("@@@@@@@@@3", digits(partA));
    text.replace("@@@@@@@@@4", digits(two));

    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_toc_"));
    const QString path = folder.filePath(QStringLiteral("legacy.mobi"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    mobi_test::MobiHeaderSpec spec;
    // Entry 122 set to true turns the layout into pre-paginated, and entities in the title are
    // decoded.
    spec.exth = {{122, "true"}, {503, "Tom &amp; Jerry"}};
    file.write(mobi_test::legacyBook(text, {}, spec));
    // Closing flushes the buffered bytes; the publication opens the same path next and might
    // otherwise find a short file.
    file.close();

    auto publication = runTask(MobiPublication::open(path));
    EXPECT_EQ(publication->metadata().title, QStringLiteral("Tom & Jerry"));
    EXPECT_EQ(publication->metadata().rendition.value(QStringLiteral("layout")), QStringLiteral("pre-paginated"));
    const auto toc = publication->toc();
    // Nesting follows the blockquotes: the inner one makes One.A a child of the entry before it.
    // Labels lose their outer spaces and have entities decoded.
    ASSERT_EQ(toc.size(), 2);
    EXPECT_EQ(toc.at(0).label, QStringLiteral("One"));
    ASSERT_EQ(toc.at(0).children.size(), 1);
    EXPECT_EQ(toc.at(0).children.at(0).label, QStringLiteral("One.A"));
    EXPECT_EQ(toc.at(1).label, QStringLiteral("Two & more"));

    // A contents link lands on its anchor in the right section.
    const PublicationPosition partPosition = runTask(publication->resolve(*toc.at(0).children.at(0).href->href));
    EXPECT_EQ(partPosition.start.section, 2);
    EXPECT_EQ(partPosition.start.point.node()->attribute(u"id"), QStringLiteral("filepos") + QString::fromLatin1(digits(partA)));
    // The offset of a page-break tag counts as the section that the break opens, here 3, not the
    // one it ends.
    EXPECT_EQ(runTask(publication->sectionRange(QStringLiteral("filepos:") + QString::fromLatin1(digits(two)))),
              std::make_pair(3, 3));
    EXPECT_EQ(errorMessage<FormatError>([&] { runTask(publication->resolve(QStringLiteral("mobi/1#nothing"))); }),
              QStringLiteral("Missing MOBI fragment"));
    runTask(publication->close());
}

}

namespace {

// The file is closed when it goes out of scope, so the bytes are on disk before the caller opens
// the returned path.
QString writeBook(const TempDirectory& folder, const char* name, const QByteArray& bytes)
{
    const QString path = folder.filePath(QString::fromLatin1(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
}

TEST(MobiPublication, KeepsTheFourLatestDocumentsAndSharesALoadInFlight)
{
    QByteArray text = "<html><body><p>s0</p>";
    // Five breaks after the opening paragraph give six sections, two more than the cache keeps.
    for (int i = 1; i < 6; ++i)
        text += "<mbp:pagebreak/><p>s" + QByteArray::number(i) + "</p>";
    text += "</body></html>";
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_cache_"));
    auto publication = runTask(MobiPublication::open(writeBook(folder, "six.mobi", mobi_test::legacyBook(text))));
    ASSERT_EQ(publication->sections().size(), 6);

    const ReaderDocumentPtr first = runTask(publication->loadSection(0));
    for (int i = 1; i < 4; ++i)
        runTask(publication->loadSection(i));
    EXPECT_EQ(publication->cachedSections(), (QList<int>{0, 1, 2, 3}));
    const ReaderDocumentPtr one = runTask(publication->loadSection(1));
    EXPECT_EQ(runTask(publication->loadSection(1)), one) << "a cached document is handed out again";
    // The list runs from oldest use to newest. Reading 1 moves it to the end, which leaves 0 as
    // the oldest, so loading 4 drops 0 and keeps 1.
    EXPECT_EQ(publication->cachedSections(), (QList<int>{0, 2, 3, 1}));
    runTask(publication->loadSection(4));
    EXPECT_EQ(publication->cachedSections(), (QList<int>{2, 3, 1, 4}));

    // Section 0 fell out, so loading it asks the worker for a new tree.
    const ReaderDocumentPtr again = runTask(publication->loadSection(0));
    // The test still holds the first tree, so its address can't be reused and unequal pointers
    // prove that a new one was built.
    EXPECT_NE(again, first);
    EXPECT_EQ(again->root().textContent(), first->root().textContent());
    EXPECT_EQ(publication->cachedSections(), (QList<int>{3, 1, 4, 0}));

    // Two loads before the reply share one request and one tree.
    auto a = publication->loadSection(5);
    auto b = publication->loadSection(5);
    const ReaderDocumentPtr fromA = runTask(std::move(a));
    EXPECT_EQ(runTask(std::move(b)), fromA);
    EXPECT_EQ(publication->cachedSections(), (QList<int>{1, 4, 0, 5}));
    runTask(publication->close());
}

TEST(MobiPublication, DeepSectionsArriveWhole)
{
    constexpr int depth = 5000;
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_deep_"));

    // A KF8 section nested 5,000 deep, its only anchor at the bottom.
    const QByteArray open = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body>" + QByteArray("<div>").repeated(depth);
    const QByteArray skeleton = open + QByteArray("</div>").repeated(depth) + "</body></html>";
    const QByteArray fragment = "<p id=\"deep\">bottom</p>";
    mobi_test::Kf8BookSpec spec;
    // The fragment is stored after the whole skeleton and inserted at open.size(), the point
    // between the last opening div and the first closing one.
    spec.text = skeleton + fragment;
    spec.skeletons = {mobi_test::kf8Skeleton(1, 0, quint32(skeleton.size()))};
    spec.fragments = {mobi_test::kf8Fragment(open.size(), 0, 0, quint32(fragment.size()))};
    auto kf8 = runTask(MobiPublication::open(writeBook(folder, "deep.azw3", mobi_test::kf8Book(spec))));
    const PublicationPosition bottom = runTask(kf8->resolve(MobiBook::makeKindlePosition(0, 0)));
    EXPECT_EQ(bottom.start.point.node()->attribute(u"id"), QStringLiteral("deep"));
    EXPECT_EQ(bottom.start.point.node()->textContent(), QStringLiteral("bottom"));
    // The divs past the depth the reader keeps give up their tags, not their content.
    int levels = 0;
    // Counts the divs above the anchor up to the root; the 5,000 in the source must have shrunk to
    // the depth limit or less.
    for (const ReaderNode* up = bottom.start.point.node()->parent(); up; up = up->parent())
        levels += up->localName() == u"div" ? 1 : 0;
    EXPECT_LE(levels, MarkupBounds::kMaxDepth);
    runTask(kf8->close());
}

// A section past the element bound says why in its place; the sections around it read.
TEST(MobiPublication, ASectionTooLargeToLayOutLeavesTheOthersReadable)
{
    // One line break more than the element limit is enough to cross it, at four bytes apiece and
    // with no nesting, so the depth limit plays no part.
    const QByteArray text = "<html><body><p>s0</p><mbp:pagebreak/>" +
                            QByteArray("<br>").repeated(int(MarkupBounds::kMaxElements) + 1) +
                            "<mbp:pagebreak/><p>s2</p></body></html>";
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_large_"));
    auto publication = runTask(MobiPublication::open(writeBook(folder, "large.mobi", mobi_test::legacyBook(text))));
    ASSERT_EQ(publication->sections().size(), 3);
    // Loading the oversized section succeeds and returns a document whose body is the message, so
    // a caller needs no special path for it.
    EXPECT_EQ(runTask(publication->loadSection(1))->body()->textContent(),
              QStringLiteral("This chapter cannot be shown: The section has more elements than the reader can lay out"));
    EXPECT_EQ(runTask(publication->loadSection(2))->body()->textContent(), QStringLiteral("s2"));
    runTask(publication->close());
}

TEST(MobiPublication, LegacyContentsStopAtTheirDepthLimit)
{
    // A contents page whose links sit ever deeper.
    TempDirectory folder = TempDirectory::create(QStringLiteral("tarvo_mobi_deep_"));
    // Offset 0 makes the book's single section its own contents page.
    QByteArray text = "<html><head><guide><reference type=\"toc\" filepos=0000000000 /></guide></head><body>";
    // The blockquotes stay open, so each link sits one level below the one before, down to three
    // times the limit.
    for (int i = 0; i < 3 * PublicationTocItem::depthLimit; ++i)
        text += "<blockquote><a filepos=0000000000>x</a>";
    text += "</body></html>";
    auto legacy = runTask(MobiPublication::open(writeBook(folder, "deep.mobi", mobi_test::legacyBook(text))));
    const QList<PublicationTocItem> toc = legacy->toc();
    int tocDepth = 0;
    // Follows the last child on each level. The pointers lead into toc, which must outlive the
    // loop, hence the named copy above. Equality also catches a list that is cut too early.
    for (const QList<PublicationTocItem>* level = &toc; !level->isEmpty(); level = &level->last().children)
        ++tocDepth;
    EXPECT_EQ(tocDepth, PublicationTocItem::depthLimit);
    runTask(legacy->close());
}

}
