/*
 * Checks the scrolled flow of a session, section by section and as one seamless strip, mainly by
 * comparing the lines it shows with a separate layout of the same book. bookLines builds the
 * expected text, readToTheEnd pages through a live session and notes a line when it first shows
 * whole, and both get their lines from linesOf, which flattens a page's fragment tree. Other tests
 * send direct scroll requests and check clamping, outdated layouts and generations, the window of
 * placed sections, and vertical text that scrolls sideways.
 */
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/layout/page_layout/reader_clipped_fragment.h"
#include "reader_core/src/layout/page_layout/reader_group_fragment.h"
#include "reader_core/src/layout/page_layout/reader_text_fragment.h"
#include "reader_core/src/layout/page_layout/reader_vertical_fragment.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

// The viewport is not set here, yet the tests below count on 450 by 650.
ReaderLayoutSettings scrollSettings(bool seamless)
{
    ReaderLayoutSettings settings = session_test::bookSettings();
    settings.flowMode = QStringLiteral("scrolled");
    settings.seamlessChapters = seamless;
    return settings;
}

QString bookPath() { return fixturePath("reader_session/pandoc-book.epub"); }

// The save callback captures this, so the object must stay where it was built; the unique_ptr
// member and the declared destructor rule out copies and moves.
struct ScrolledBook {
    std::shared_ptr<ReaderPublication> publication;
    std::unique_ptr<NativeReaderSession> session;
    std::vector<ReaderLocation> saved;

    explicit ScrolledBook(bool seamless, const QString& path = bookPath())
    {
        publication = runTask(PublicationLoader::open(path));
        ReaderSessionCallbacks callbacks;
        callbacks.saveLocation = [this](ReaderLocation location) -> QCoro::Task<> {
            saved.push_back(location);
            co_return;
        };
        session = std::make_unique<NativeReaderSession>(publication, scrollSettings(seamless), callbacks);
        runAwait(session->open());
    }
    // Closing in the destructor body means a location saved during close still reaches the saved
    // list, as members are destroyed after the body has run.
    ~ScrolledBook() { runAwait(session->close()); }
};

// A text line of a page, with where it shows and the clip it shows through.
struct ShownLine {
    // Points into the fragment tree of the page, so it is usable only while that tree lives. Both
    // rectangles are in page coordinates.
    const ReaderTextFragment* line;
    QRectF bounds;
    QRectF clip;
};

void collectLines(const ReaderPaintFragment& fragment, std::function<QRectF(QRectF)> map, QRectF clip,
                  std::vector<ShownLine>& out)
{
    // Walks the fragment tree. The map takes a rectangle from the current fragment's coordinates
    // to the page's, while the clip is already in page coordinates. Fragments of other kinds are
    // passed over.
    if (const auto* text = dynamic_cast<const ReaderTextFragment*>(&fragment)) {
        out.push_back({text, map(text->bounds()), clip});
    } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(&fragment)) {
        for (const auto& child : group->children()) {
            // The group's transform runs first and the outer map second. If the group shifts by 10
            // and the outer map by 100, a line at x 5 goes to 15 and then to 115.
            collectLines(*child, [map, group](QRectF r) { return map(group->transform(r)); }, clip, out);
        }
    } else if (const auto* clipped = dynamic_cast<const ReaderClippedFragment*>(&fragment)) {
        // The clip rectangle is in local coordinates and has to be mapped before it is
        // intersected. The child keeps the same map, because clipping moves nothing, and nested
        // clips can only shrink the visible area.
        collectLines(clipped->child(), map, clip.intersected(map(clipped->clipRect())), out);
    } else if (const auto* vertical = dynamic_cast<const ReaderVerticalFragment*>(&fragment)) {
        // Recurses into the content that the vertical fragment wraps, adding its transform, so its
        // lines end up in the same page coordinates as horizontal ones.
        collectLines(*ReaderLayoutPage::wrapped(fragment), [map, vertical](QRectF r) { return map(vertical->transform(r)); },
                     clip, out);
    }
}

std::vector<ShownLine> linesOf(const ReaderLayoutPage& page)
{
    std::vector<ShownLine> out;
    // The page rectangle is the outermost clip, so a line that sticks out of the page does not
    // count as whole even without a clipping fragment.
    const QRectF whole(QPointF(), page.size);
    for (const auto& fragment : page.fragments) {
        collectLines(*fragment, [](QRectF r) { return r; }, whole, out);
    }
    return out;
}

bool wholeInside(const ShownLine& line)
{
    // Allows half a unit on each side for rounding. With a clip from 0 to 650, a line that ends at
    // 650.4 is whole and one that ends at 650.6 is not.
    return line.clip.adjusted(-0.5, -0.5, 0.5, 0.5).contains(line.bounds);
}

// The text of every line of the book's linear sections, laid out on their own.
std::vector<QString> bookLines(const QString& path, const ReaderLayoutSettings& settings)
{
    auto publication = runTask(PublicationLoader::open(path));
    runTask(publication->waitForIndex());
    auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine(publication, assets);
    std::vector<QString> out;
    const QList<PublicationSection> sections = publication->sections();
    for (int i = 0; i < sections.size(); ++i) {
        // Paging through the session is expected to pass over non-linear sections, so their lines
        // must stay out of the expected list.
        if (!sections[i].linear) {
            continue;
        }
        auto layout = runTask(engine.layout(runTask(publication->loadSection(i)), settings));
        // The continuous page carries the section in one piece, so no line is split or repeated at
        // a window edge.
        for (const ShownLine& line : linesOf(*layout->continuousPage())) {
            // The text is stored before the layout is disposed, so the result does not depend on
            // the fragments.
            out.push_back(line.line->displayedText());
        }
        layout->dispose();
    }
    assets->dispose();
    runTask(publication->close());
    return out;
}

// Steps through the book and returns the lines in the order they first showed whole.
std::vector<QString> readToTheEnd(NativeReaderSession& session, std::vector<std::pair<int, double>>& positions,
                                  bool seamless)
{
    // Lines are told apart by fragment, not by text, since the same words may occur twice in a
    // book. Overlapping windows then count a line once, provided the session keeps showing the
    // same fragment objects while it scrolls.
    std::set<const ReaderTextFragment*> seen;
    std::vector<QString> lines;
    const auto look = [&] {
        // Seamless offsets run on across sections, while plain offsets start again in each section
        // and need the section index beside them.
        positions.push_back({session.sectionIndex(), seamless ? session.seamlessOffset() : session.scrollOffset()});
        for (const ShownLine& line : linesOf(*session.page())) {
            if (wholeInside(line) && seen.insert(line.line).second) {
                lines.push_back(line.line->displayedText());
            }
        }
    };
    look();
    while (runAwait(session.nextPage())) {
        look();
        // Keeps a session that never reports the end from looping forever.
        if (positions.size() > 3000) {
            break;
        }
    }
    return lines;
}

} // namespace

TEST(ReaderSessionScroll, ScrollsThroughEveryLineOfTheBookOnceInBothModes)
{
    for (const QString& path : {bookPath(), fixturePath("reader_session/calibre-book.epub"),
                                fixturePath("reader_session/book.txt")}) {
        for (const bool seamless : {false, true}) {
            SCOPED_TRACE(path.toStdString() + (seamless ? " seamless" : " per section"));
            // One expected list, laid out without the seamless setting, serves both modes: joining
            // sections must not change their lines.
            const std::vector<QString> expected = bookLines(path, scrollSettings(false));
            // Guards against a comparison of two empty or nearly empty lists, which would pass
            // without proving much.
            ASSERT_GT(expected.size(), 50u);
            ScrolledBook book(seamless, path);
            ASSERT_TRUE(book.session->scrolled());
            EXPECT_EQ(book.session->seamlessScroll(), seamless);
            EXPECT_TRUE(book.session->atBookStart());
            std::vector<std::pair<int, double>> positions;
            const std::vector<QString> lines = readToTheEnd(*book.session, positions, seamless);
            EXPECT_EQ(lines, expected);
            for (size_t i = 1; i < positions.size(); ++i) {
                if (seamless) {
                    ASSERT_GT(positions[i].second, positions[i - 1].second) << i;
                    ASSERT_GE(positions[i].first, positions[i - 1].first) << i;
                } else {
                    // Pairs compare by section first, so (2, 0) comes after (1, 4000) although the
                    // offset has dropped.
                    ASSERT_TRUE(positions[i] > positions[i - 1]) << i;
                }
            }
            EXPECT_TRUE(book.session->atBookEnd());
            EXPECT_GT(book.session->location()->bookFraction, 0.9);
            const bool chapters = book.publication->sections().size() > 1;
            if (chapters) {
                EXPECT_NE(positions.front().first, positions.back().first);
            }
            if (seamless && chapters) {
                // The window holds every section end to end.
                const auto sections = book.session->scrollSections();
                ASSERT_GT(sections.size(), 2u);
                // Offsets count from the section the window was opened on, here the first one, so
                // the strip begins at 0 and each start equals the end before it.
                EXPECT_EQ(sections.front().start, 0);
                for (size_t i = 1; i < sections.size(); ++i) {
                    EXPECT_DOUBLE_EQ(sections[i].start, sections[i - 1].end());
                }
                EXPECT_DOUBLE_EQ(book.session->seamlessOffset(), book.session->maxScrollPosition());
            }
            // And back to the start.
            int steps = 0;
            // The work is done in the condition. A refused step ends the loop at the start of the
            // book, and the count caps it at 3000 steps.
            while (runAwait(book.session->previousPage()) && ++steps < 3000) {
            }
            EXPECT_TRUE(book.session->atBookStart());
            EXPECT_EQ(book.session->sectionIndex(), positions.front().first);
        }
    }
}

TEST(ReaderSessionScroll, ScrollToMovesInsideTheSectionAndIgnoresTinyMovesAndOldLayouts)
{
    ScrolledBook book(false);
    runAwait(book.session->goToSectionFraction(1, 0));
    auto layout = book.session->layout();
    // The section must be longer than the move to 100 below, or that offset would be clamped.
    ASSERT_GT(layout->maxScrollOffset(), 100);
    const size_t published = book.saved.size();

    // A move this small is dropped entirely: no location is saved for it.
    runAwait(book.session->scrollTo(layout, 0.005));
    EXPECT_EQ(book.saved.size(), published);
    runAwait(book.session->scrollTo(layout, 100));
    EXPECT_EQ(book.session->scrollOffset(), 100);
    EXPECT_EQ(book.saved.size(), published + 1);
    EXPECT_EQ(book.session->page()->size, QSizeF(450, 650));

    // Within half a pixel of the end the last window is the current page.
    runAwait(book.session->scrollTo(layout, 1e9));
    EXPECT_EQ(book.session->scrollOffset(), layout->maxScrollOffset());
    EXPECT_EQ(book.session->pageIndex(), int(layout->pages().size()) - 1);
    EXPECT_TRUE(book.session->atSectionEnd());
    EXPECT_DOUBLE_EQ(book.session->sectionFraction(), 1.0);

    // NaN cannot be clamped, so it throws and leaves the session in the failed phase. The jump
    // that follows shows that the session can still be used afterwards.
    EXPECT_THROW(runAwait(book.session->scrollTo(layout, std::nan(""))), ArgumentError);
    EXPECT_EQ(book.session->phase(), ReaderSessionPhase::failed);

    runAwait(book.session->goToSectionFraction(2, 0.5));
    const double offset = book.session->scrollOffset();
    EXPECT_GT(offset, 0);
    // This layout belongs to section 1 while the session now shows section 2. Without the check on
    // the layout, the request would move the wrong section to offset 10.
    runAwait(book.session->scrollTo(layout, 10));
    EXPECT_EQ(book.session->scrollOffset(), offset);
    EXPECT_EQ(book.session->sectionIndex(), 2);
}

TEST(ReaderSessionScroll, SeamlessRequestsOfAnOlderGenerationAreIgnored)
{
    ScrolledBook book(true);
    const int opened = book.session->scrollGeneration();
    runAwait(book.session->scrollContinuouslyTo(opened, 300));
    EXPECT_EQ(book.session->seamlessOffset(), 300);

    ReaderLayoutSettings larger = scrollSettings(true);
    larger.fontSize = 20;
    runAwait(book.session->updateSettings(larger));
    const int relaid = book.session->scrollGeneration();
    EXPECT_GT(relaid, opened);
    // The same place in the new layout, which starts the window afresh.
    EXPECT_EQ(book.session->scrollSections().size(), 1u);
    EXPECT_EQ(book.session->scrollAnchorSection(), book.session->sectionIndex());
    const double kept = book.session->seamlessOffset();
    // The same offset is sent twice, first with the old generation and then with the current one,
    // so the generation alone decides whether it takes effect.
    runAwait(book.session->scrollContinuouslyTo(opened, kept + 500));
    EXPECT_EQ(book.session->seamlessOffset(), kept);
    runAwait(book.session->scrollContinuouslyTo(relaid, kept + 500));
    EXPECT_EQ(book.session->seamlessOffset(), kept + 500);

    // A jump starts a new generation at the target section.
    runAwait(book.session->goToSectionFraction(3, 0));
    EXPECT_GT(book.session->scrollGeneration(), relaid);
    EXPECT_EQ(book.session->scrollAnchorSection(), 3);
    EXPECT_EQ(book.session->seamlessOffset(), 0);

    // Scrolling back prepends the previous section at a negative start.
    runAwait(book.session->scrollContinuouslyTo(book.session->scrollGeneration(), -200));
    EXPECT_EQ(book.session->sectionIndex(), 2);
    // Section 3 keeps its start at 0, so offset -200 lies inside section 2, which is placed before
    // it and ends exactly at 0. The window therefore reaches below zero, and offsets handed out
    // earlier in this generation stay valid.
    EXPECT_LT(book.session->minScrollPosition(), -200);
    const auto sections = book.session->scrollSections();
    const auto previous = std::find_if(sections.begin(), sections.end(),
                                       [](const ReaderScrollSection& placed) { return placed.section == 2; });
    ASSERT_NE(previous, sections.end());
    EXPECT_LE(previous->start, -200);
    EXPECT_DOUBLE_EQ(previous->end(), 0);
    EXPECT_EQ(book.session->seamlessOffset(), -200);

    EXPECT_THROW(runAwait(book.session->scrollContinuouslyTo(book.session->scrollGeneration(), INFINITY)),
                 ArgumentError);
}

TEST(ReaderSessionScroll, TwoSectionsInTheViewportShowTheEndOfOneAndTheStartOfTheNext)
{
    ScrolledBook book(true);
    runAwait(book.session->goToSectionFraction(1, 0));
    // Read right after the jump, when section 1 is at the front of the window and starts at 0, so
    // its extent is also the offset where section 2 begins.
    const double length = book.session->scrollSections().front().extent;
    const int generation = book.session->scrollGeneration();
    // In a viewport 650 high this leaves 300 for the end of section 1 and 350 for the start of
    // section 2. The current section is still 1, as it holds the top edge.
    runAwait(book.session->scrollContinuouslyTo(generation, length - 300));
    EXPECT_EQ(book.session->sectionIndex(), 1);
    const auto visible = book.session->visibleDocuments();
    EXPECT_EQ(visible.size(), 2u);
    EXPECT_TRUE(visible.count(1) && visible.count(2));
    std::set<int> showing;
    for (const ShownLine& line : linesOf(*book.session->page())) {
        for (const auto& [section, document] : visible) {
            // A line is credited to the section whose document contains the node its source starts
            // in, which does not depend on where it is painted.
            if (wholeInside(line) && document->contains(line.line->source()->start().node())) {
                showing.insert(section);
            }
        }
    }
    EXPECT_EQ(showing, std::set<int>({1, 2}));
    // A jump past the section end lands in the next section.
    runAwait(book.session->scrollContinuouslyTo(generation, length + 10));
    EXPECT_EQ(book.session->sectionIndex(), 2);
    // The seamless offset is length + 10 and section 2 starts at length, so the offset within the
    // section is 10.
    EXPECT_DOUBLE_EQ(book.session->scrollOffset(), 10);
}

TEST(ReaderSessionScroll, PreloadingFillsTheWindowFromOneViewportBackToFourAhead)
{
    ScrolledBook book(true);
    runAwait(book.session->goToSectionFraction(2, 0.5));
    const double offset = book.session->seamlessOffset();
    const double extent = book.session->scrollViewportExtent();
    EXPECT_EQ(book.session->scrollSections().size(), 1u);
    runAwait(book.session->prefetchAdjacentSections());
    const auto sections = book.session->scrollSections();
    ASSERT_GT(sections.size(), 1u) << book.session->diagnostics().join("\n").toStdString();
    // Either the window reaches far enough or there is nothing more to place on that side. With an
    // offset of 1000 and an extent of 650 it should span from 350 to 3600.
    const bool reachesBack = sections.front().start <= offset - extent || sections.front().section <= 1;
    const bool reachesAhead = sections.back().end() >= offset + 4 * extent
        || sections.back().section == book.publication->sections().size() - 1;
    EXPECT_TRUE(reachesBack);
    EXPECT_TRUE(reachesAhead);
    // A section placed in the window has to stay in the cache, since the window still shows its
    // layout.
    const auto cached = book.session->cachedSections();
    for (const ReaderScrollSection& placed : sections) {
        EXPECT_NE(std::find(cached.begin(), cached.end(), placed.section), cached.end()) << placed.section;
    }
    EXPECT_TRUE(book.session->diagnostics().isEmpty()) << book.session->diagnostics().join("\n").toStdString();
}

TEST(ReaderSessionScroll, VerticalTextScrollsSidewaysFromTheRight)
{
    ScrolledBook book(true, fixturePath("epub/vertical-ruby.epub"));
    ASSERT_TRUE(book.session->scrolled());
    EXPECT_TRUE(book.session->horizontalScroll());
    EXPECT_TRUE(book.session->reverseScroll());
    // The extent follows the scroll axis: the width of 450, not the height of 650.
    EXPECT_EQ(book.session->scrollViewportExtent(), 450);
    // The start of the book sits at the right edge of the first page.
    const std::vector<ShownLine> first = linesOf(*book.session->page());
    ASSERT_FALSE(first.empty());
    double right = 0;
    for (const ShownLine& line : first) {
        // Cuts the line to its clip first, so a part that is not visible cannot push the edge
        // outwards.
        right = std::max(right, line.bounds.intersected(line.clip).right());
    }
    // Some visible line must reach past x 390, that is, within 60 of the right edge.
    EXPECT_GT(right, 450 - 60);
    std::vector<std::pair<int, double>> positions;
    const std::vector<QString> lines = readToTheEnd(*book.session, positions, true);
    EXPECT_EQ(lines, bookLines(fixturePath("epub/vertical-ruby.epub"), scrollSettings(true)));
    for (size_t i = 1; i < positions.size(); ++i) {
        // The offset grows in reading order even though the scroll direction is reversed, so
        // callers can treat both directions alike.
        EXPECT_GT(positions[i].second, positions[i - 1].second);
    }
    EXPECT_TRUE(book.session->atBookEnd());
}
