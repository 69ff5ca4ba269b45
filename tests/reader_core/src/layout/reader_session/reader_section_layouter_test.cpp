#include "reader_core/src/layout/reader_session/reader_section_layouter.h"

#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's allocator's count of the bytes allocated and not yet freed.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// The session caps its cache by this estimate: far above what a layout holds, the cache
// keeps fewer neighbours than it could; far below, it holds more heap than its cap says.
// Weighed against the bytes letting go of a real section's layout frees,
// for a book of long prose, one of short chapters and a converted one.
TEST(ReaderSectionLayouter, TheEstimateStaysNearWhatALayoutHolds)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs the address sanitizer's count of allocated bytes";
#else
    // Sections of tens of kilobytes and more: a page's few kilobytes are lost among the
    // caches the first pass of a process fills.
    const char* const books[] = {"reader_session/long-chapter.epub", "reader_session/pandoc-book.epub",
                                 "reader_session/calibre-book.epub"};
    for (const char* file : books) {
        SCOPED_TRACE(file);
        auto publication = runTask(PublicationLoader::open(fixturePath(QString::fromLatin1(file))));
        auto assets = std::make_shared<ReaderAssets>(publication);
        NativeSectionLayouter layouter(publication, assets);
        // The section with the most markup: the one whose estimate matters.
        const QList<PublicationSection> sections = publication->sections();
        int largest = 0;
        for (int index = 0; index < sections.size(); ++index) {
            if (sections[index].resource.size > sections[largest].resource.size) {
                largest = index;
            }
        }
        const ReaderDocumentPtr document = runTask(publication->loadSection(largest));
        // The count is the whole process's: another thread that allocates in the window
        // shows as a layout that freed nothing, and the section is measured again.
        double estimate = 0;
        double held = 0;
        std::size_t pages = 0;
        int painters = 0;
        for (int attempt = 0; attempt < 3 && held <= 0; ++attempt) {
            std::shared_ptr<ReaderLayout> layout = runTask(layouter.layout(document, session_test::bookSettings(), {}));
            estimate = double(layouter.bytesOf(*layout));
            pages = layout->pages().size();
            painters = layout->painterCount();
            // What letting go of the layout frees: caches the pass filled or emptied (fonts,
            // shaping, the sheet's) stay out of the count.
            waitForDocumentReleases();
            const qint64 holding = qint64(__sanitizer_get_current_allocated_bytes());
            layout->dispose();
            layout.reset();
            waitForDocumentReleases();
            held = double(holding - qint64(__sanitizer_get_current_allocated_bytes()));
        }
        ASSERT_GT(held, 0);
        // Alone in a process the long chapter frees about 1 MB against an estimate of 1.5;
        // after other tests it frees up to 4 times more, so the floor is loose.
        EXPECT_LE(estimate, 2 * held) << pages << " pages, " << painters << " painters";
        EXPECT_GE(estimate, held / 8) << pages << " pages, " << painters << " painters";
        runTask(publication->close());
    }
#endif
}
