#include "platform/tarvo_error.h"
#include "reader_core/src/location/document_cfi.h"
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
    EXPECT_EQ(again.start.point.node(), position.start.point.node());
    EXPECT_EQ(runTask(publication->sectionRange(QStringLiteral("epubcfi(/6/2)"))), std::make_pair(0, 0));

    for (const char* bad : {"epubcfi(/6/3)", "epubcfi(/4/2)"})
        EXPECT_EQ(errorMessage<FormatError>([&] { runTask(publication->resolve(QString::fromLatin1(bad))); }),
                  QStringLiteral("Invalid MOBI CFI section"));
    if (sections.size() > 1) {
        const ReaderDocumentPtr first = runTask(publication->loadSection(0));
        const SourceRange range(SourcePoint(first->body(), 0), SourcePoint(first->body(), 0));
        EXPECT_EQ(errorMessage<ArgumentError>([&] { publication->locationFor(1, range); }),
                  QStringLiteral("Location does not belong to the requested MOBI section"));
    }
    const QVariantMap progress = runTask(publication->sourceProgressFor({*chapterTwo.href->href}));
    EXPECT_GT(progress.value(*chapterTwo.href->href).toDouble(), 0.0);
    EXPECT_FALSE(runTask(publication->readResource(QStringLiteral("kindle:flow:1"))).isEmpty());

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
    EXPECT_LE(publication->cachedSections().size(), 4);
    EXPECT_EQ(publication->cachedSections().last(), count - 1);

    const PublicationPosition start = runTask(publication->resolve(QStringLiteral("epubcfi(/6/2)")));
    EXPECT_EQ(start.start.section, 0);
    const PublicationPosition filepos = runTask(publication->resolve(QStringLiteral("filepos:0000000321")));
    EXPECT_EQ(filepos.start.point.node()->attribute(u"id"), QStringLiteral("filepos0000000321"));
    runTask(opened->close());
}

}
