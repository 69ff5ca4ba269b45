// The comic reader's vertical scroll model, contents, bookmarks, precache sets and splice
// pairs, on real comic folders and a real library database.
#include "app/page_controller/comic_reader/comic_page_precache.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/model/reader_scroll_controller.h"
#include "app/model/reader_scroll_position.h"
#include "tests/support/comic_test_library.h"

#include <QImage>

namespace {

// A controller over `count` images of the given sizes, without a folder on disk: the model
// only needs paths and sizes.
void fill(ComicReadPageController& c, const QList<ImageDimension>& sizes, const QStringList& paths = {})
{
    // With no paths given, image 7 becomes /comic/007.png. When paths are given there must be at
    // least one for each size, because paths[i] is read unchecked.
    c.imagePaths.clear();
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        c.imagePaths.append(paths.isEmpty() ? QStringLiteral("/comic/%1.png").arg(i, 3, 10, QLatin1Char('0')) : paths[i]);
    }
    // The source lists get the same content as the shown lists, so the controller starts from a
    // consistent state with nothing split or spliced yet.
    c.sourceImagePaths = c.imagePaths;
    c.imageDimensions = sizes;
    c.sourceImageDimensions = sizes;
    // These two calls come last because they work on the lists filled above. Modes, split flags
    // and the blank first page are therefore set before fill() by the tests that need them.
    c.rebuildPageMapping();
    c.clearHeightCache();
}

QList<ImageDimension> repeated(int count, ImageDimension size)
{
    // An empty size, as in repeated(4, {}), stands for images whose dimensions are not known yet.
    return QList<ImageDimension>(count, size);
}

// Runs "after the next frame" steps only when the test says so.
struct Frames {
    QList<std::function<void()>> queued;
    void install(ComicReadPageController& c)
    {
        // The hook captures this object by pointer, so a Frames must stay where it is for as long
        // as the controller can still schedule steps.
        c.afterFrame = [this](std::function<void()> step) { queued.append(std::move(step)); };
    }
    int run()
    {
        int steps = 0;
        // Runs until no step schedules another one. A correction that rescheduled itself without
        // end would hang here rather than fail an expectation.
        while (!queued.isEmpty()) {
            // The queue is emptied before its steps run, because a step may append the next one.
            // Those land in the fresh list and run in the next pass, as they would in a later
            // frame, and the list being iterated never changes.
            const QList<std::function<void()>> now = std::exchange(queued, {});
            for (const auto& step : now) {
                step();
                ++steps;
            }
        }
        return steps;
    }
};

} // namespace

TEST(ComicScrollModel, ItemExtentsFollowImageSizesPixelRatioAndSplitting)
{
    struct Case {
        const char* name;
        ImageDimension size;
        double pageWidth;
        double ratio;
        bool split;
        ReadMode mode;
        double extent;
    };
    // Vertical extents are page width times height over width: 800 * 1500 / 1000 = 1200. Split
    // halves are 500 x 1500, so each is 2400 tall at 800 wide, and two make 4800. At ratio 1.5,
    // 333.333 is 499.9995 physical pixels, rounded to 500 and divided back. A horizontal strip
    // takes the 600 as its height: 600 * 1000 / 1500 = 400. Ratio 0 switches the rounding off.
    const Case cases[] = {
        {"exact", {1000, 1500}, 800, 2, false, ReadMode::verticalScroll, 1200},
        {"split halves stacked", {1000, 1500}, 800, 2, true, ReadMode::verticalScroll, 4800},
        {"snapped to physical pixels", {1000, 1001}, 333, 1.5, false, ReadMode::verticalScroll, 500 / 1.5},
        {"horizontal strip: width for the height", {1000, 1500}, 600, 1, false, ReadMode::horizontalScroll, 400},
        {"no ratio: unsnapped", {1000, 3000}, 333, 0, false, ReadMode::verticalScroll, 999},
    };
    for (const Case& c : cases) {
        ComicReadPageController controller;
        controller.readMode = c.mode;
        controller.splitPage = c.split;
        // With smart splitting on, a portrait image such as 1000 x 1500 would stay whole and the
        // split case would not give two halves.
        controller.smartSplit = false;
        fill(controller, {c.size});
        // The default of 1120 matches none of the expected extents, so a fallback to it cannot
        // pass for a computed size.
        controller.setDefaultItemHeight(1120, c.ratio, c.pageWidth);
        EXPECT_NEAR(controller.getItemHeight(0), c.extent, 1e-9) << c.name;
        EXPECT_TRUE(controller.hasExactDimension(0)) << c.name;
    }
}

TEST(ComicScrollModel, UnknownSizesTakeTheDefaultThenTheAverageOfKnownOnes)
{
    ComicReadPageController c;
    c.readMode = ReadMode::verticalScroll;
    fill(c, repeated(4, {}));
    c.setDefaultItemHeight(1120, 1, 800);
    EXPECT_FALSE(c.hasStableVerticalItemExtents());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.getItemHeight(i), 1120);
    }
    // cumulativeOffset(n) is the summed extent of the first n items, which is also where item n
    // starts. Passing the item count gives the length of the whole strip.
    EXPECT_EQ(c.cumulativeOffset(4), 4 * 1120);
    // One size arrives: the others take the mean of the known extents.
    c.imageDimensions[1] = {1000, 2000};
    // The size was written straight into the list, so the extents cached by the checks above would
    // still be served without this. The new extent is 800 * 2000 / 1000 = 1600, and as the only
    // known one it is also the mean.
    c.clearHeightCache();
    EXPECT_EQ(c.getItemHeight(1), 1600);
    EXPECT_EQ(c.getItemHeight(0), 1600);
    EXPECT_EQ(c.cumulativeOffset(4), 4 * 1600);
    for (int i = 0; i < 4; ++i) {
        c.imageDimensions[i] = {1000, 2000};
    }
    // The strip counts as stable here because every image has a size; with none known the same
    // call gave false above.
    EXPECT_TRUE(c.hasStableVerticalItemExtents());
}

TEST(ComicScrollModel, OffsetLookupsAsATable)
{
    // Items of 100, 200, 300, 400 and 500 px in an 800 px column with a 300 px viewport.
    ComicReadPageController c;
    c.readMode = ReadMode::verticalScroll;
    // The images are as wide as the column, so extents equal their heights. The items start at 0,
    // 100, 300, 600 and 1000, and the strip ends at 1500.
    fill(c, {{800, 100}, {800, 200}, {800, 300}, {800, 400}, {800, 500}});
    c.setDefaultItemHeight(1120, 1, 800);
    ReaderScrollPosition position(ReaderAxisDirection::down);
    position.setViewportDimension(300);
    // The largest scroll offset is the strip less one viewport, 1200, since the offset marks the
    // top edge of what is on show.
    position.setExtents(0, 1500 - 300);
    c.verticalScrollController()->attach(&position);

    struct Lookup {
        double offset;
        int item;
    };
    // An item owns its start but not its end: 99.9 is still item 0 and 100 is already item 1.
    // Offsets before the strip or past its end are clamped to the first or last item.
    const Lookup items[] = {{0, 0}, {99.9, 0}, {100, 1}, {299, 1}, {300, 2}, {599.5, 2}, {600, 3},
                            {999, 3}, {1000, 4}, {1499, 4}, {1500, 4}, {99999, 4}, {-5, 0}};
    for (const Lookup& l : items) {
        EXPECT_EQ(c.estimateItemAtOffset(l.offset), l.item) << "offset " << l.offset;
    }
    // Image 4 starts at 1000 but its target is 1200, the furthest the strip can scroll. Indexes
    // outside the list are clamped too, so -1 gives 0 and 9 gives 1200.
    struct Target {
        int index;
        double offset;
    };
    // The first image starts at 0, the last one is the end of the strip, not its start.
    const Target targets[] = {{0, 0}, {1, 100}, {2, 300}, {3, 600}, {4, 1200}, {-1, 0}, {9, 1200}};
    for (const Target& t : targets) {
        EXPECT_EQ(c.verticalPageTargetOffset(t.index), t.offset) << "image " << t.index;
    }
    // This value is worked out from the item extents and the viewport, and has to agree with the
    // extent given to the position by hand above.
    EXPECT_EQ(c.computedMaxScrollExtent(), 1200);
    EXPECT_EQ(c.cumulativeOffset(-3), 0);
    EXPECT_EQ(c.cumulativeOffset(99), 1500);
    // The position is a local declared after the controller and is destroyed first, so it is
    // detached before the scope ends and the controller is not left holding it.
    c.verticalScrollController()->detach(&position);
}

TEST(ComicScrollModel, JumpsLandOnTheImageAndFollowSizesThatArriveMeanwhile)
{
    ComicReadPageController c;
    c.readMode = ReadMode::verticalScroll;
    Frames frames;
    // Installed before the first jump, so that its correction steps wait in the queue and the test
    // can change sizes in between.
    frames.install(c);
    fill(c, repeated(10, {}));
    c.setDefaultItemHeight(1000, 1, 800);
    ReaderScrollPosition position(ReaderAxisDirection::down);
    position.setViewportDimension(500);
    position.setExtents(0, 10 * 1000 - 500);
    c.verticalScrollController()->attach(&position);

    // The jump itself does not wait for a frame: the flag, the page and the offset 6 * 1000 are
    // all in place when the call returns. Only the corrections are deferred.
    c.jumpToVerticalPage(6);
    EXPECT_TRUE(c.isVerticalJumping);
    EXPECT_EQ(c.lastRead, 6);
    EXPECT_EQ(position.pixels(), 6000);
    // Sizes arrive before the next frame: images 0..5 turn out half as tall.
    for (int i = 0; i < 6; ++i) {
        c.imageDimensions[i] = {800, 500};
    }
    c.clearHeightCache();
    // No layout runs here, so the new scroll range is set by hand, after the cache was cleared.
    // Images 0 to 5 are now 500 tall and the unknown ones take that mean, so the strip is 5000
    // long and image 6 starts at 3000 instead of 6000.
    position.setExtents(0, c.cumulativeOffset(10) - 500);
    // Two steady frames end the corrections: one moved step, then three more.
    const int steps = frames.run();
    EXPECT_EQ(position.pixels(), c.cumulativeOffset(6));
    // The bounds leave the exact number of steps open. The upper one shows that the corrections
    // come to an end, the lower one that more than a single step was run.
    EXPECT_LE(steps, 18);
    EXPECT_GE(steps, 2);

    // A newer jump makes an older one stop at its next step.
    c.jumpToVerticalPage(2);
    // The serial grows with each jump, which is how a queued step can tell that its jump is
    // outdated. Both jumps precede run(), so a surviving step of the first would drag the strip
    // back to image 2 at 1000, away from image 8 at 4000.
    const int first = c.verticalJumpSerial();
    c.jumpToVerticalPage(8);
    EXPECT_GT(c.verticalJumpSerial(), first);
    frames.run();
    EXPECT_EQ(c.lastRead, 8);
    EXPECT_EQ(position.pixels(), c.cumulativeOffset(8));
    c.verticalScrollController()->detach(&position);
}

TEST(ComicScrollModel, ScrollingSetsThePageAndSliderAndFractionMovesWaitForAFling)
{
    ComicReadPageController c;
    c.readMode = ReadMode::verticalScroll;
    fill(c, repeated(5, {800, 1000}));
    c.setDefaultItemHeight(1120, 1, 800);
    ReaderScrollPosition position(ReaderAxisDirection::down);
    position.setViewportDimension(1000);
    position.setExtents(0, 4000);
    c.verticalScrollController()->attach(&position);
    position.jumpTo(2500);
    // The page follows the top edge of the viewport: 2500 lies in image 2, which spans 2000 to
    // 3000. The slider is the offset over the scroll range, 2500 / 4000 = 0.625, not over the
    // strip length of 5000.
    c.onVerticalScroll();
    EXPECT_EQ(c.lastRead, 2);
    EXPECT_DOUBLE_EQ(c.progressSliderValue, 2500.0 / 4000.0);
    EXPECT_TRUE(c.scrollForward);
    position.jumpTo(100);
    // The direction comes from comparing with the offset seen at the previous call, so going from
    // 2500 to 100 turns it backward.
    c.onVerticalScroll();
    EXPECT_EQ(c.lastRead, 0);
    EXPECT_FALSE(c.scrollForward);

    // The fraction is of the viewport, not of the strip: 100 + 0.5 * 1000 = 600.
    c.scrollByPageFraction(0.5);
    EXPECT_EQ(position.pixels(), 600);
    // While the position reports that it is scrolling, a fraction move is dropped, so the same
    // call leaves the offset at 600.
    position.setScrolling(true);
    c.scrollByPageFraction(0.5);
    EXPECT_EQ(position.pixels(), 600);
    c.verticalScrollController()->detach(&position);
}

TEST(ComicScrollModel, TheLargeScreenCapNarrowsOnlyTheVerticalStrip)
{
    ComicReadPageController c;
    c.readMode = ReadMode::verticalScroll;
    c.largeScreenScrollOptimization = true;
    c.scrollOptimizationWidth = 1000;
    // The setting is an upper limit and not a fixed width: 2500 is cut to 1000, while 700 passes
    // unchanged.
    EXPECT_EQ(c.verticalScrollPageWidth(2500), 1000);
    EXPECT_EQ(c.verticalScrollPageWidth(700), 700);
    c.largeScreenScrollOptimization = false;
    EXPECT_EQ(c.verticalScrollPageWidth(2500), 2500);
}

// ---- with a library -----------------------------------------------------------------------

class ComicScrollLibraryTest : public ComicLibraryTest {
protected:
    // A stored comic of plain pages: names relative to the comic folder.
    Book addGeneratedComic(const QStringList& names, QSize size = QSize(40, 60))
    {
        QList<QImage> pictures;
        for (qsizetype i = 0; i < names.size(); ++i) {
            QImage image(size, QImage::Format_RGB32);
            // Steps of 37 degrees give neighbouring pictures clearly different hues, and the
            // remainder keeps the hue below 360, the range fromHsv accepts. Picture 10 gets 370 %
            // 360 = 10.
            image.fill(QColor::fromHsv(static_cast<int>(i * 37 % 360), 200, 200));
            pictures.append(image);
        }
        // A folder part in a name, as in "a/1.png", is what makes a chapter in the tests below.
        return addPictureComic(pictures, names);
    }
    std::unique_ptr<ComicReadPageController> open(const Book& book, int entry = 0)
    {
        auto c = std::make_unique<ComicReadPageController>();
        // Set before initData so that loading already sees a fixed 300 x 400 window and needs no
        // real one.
        c->windowSize = [] { return QSize(300, 400); };
        // The controller is returned once its loading task has finished, but image sizes may still
        // be on their way. Tests that depend on sizes wait for them with processEventsUntil.
        runTask(c->initData(documents(), book, entry));
        return c;
    }
};

TEST_F(ComicScrollLibraryTest, ProgressFromTheOffsetIsStoredWithItsStatus)
{
    // Stored before open(), so that the controller finds the vertical mode when it loads.
    setting(QStringLiteral("readPageMode"), QStringLiteral("verticalScroll"));
    QStringList names;
    for (int i = 1; i <= 6; ++i) {
        names << QStringLiteral("%1.png").arg(i, 2, 10, QLatin1Char('0'));
    }
    const Book book = addGeneratedComic(names);
    auto c = open(book);
    // The length is checked first so that element 0 is not read from an empty list. Waiting for
    // one size is enough: all pictures are 40 x 60, so an image still unknown takes the mean,
    // which is the same 450 at a width of 300.
    ASSERT_TRUE(processEventsUntil([&] { return c->imageDimensions.size() == 6 && c->imageDimensions[0].isKnown(); }));
    c->setDefaultItemHeight(420, 1, 300);
    ReaderScrollPosition position(ReaderAxisDirection::down);
    position.setViewportDimension(400);
    // Six images of 450 make 2700, less the 400 viewport leaves a scroll range of 2300.
    position.setExtents(0, c->cumulativeOffset(6) - 400);
    c->verticalScrollController()->attach(&position);

    // At offset 0 the comic is stored as being read with 0 percent; opening it is not treated as
    // unread.
    c->onVerticalScroll();
    runTask(c->persistVerticalProgress());
    QVariantMap stored = row(QStringLiteral("SELECT * FROM Books WHERE book_id = ?"), {book.bookId});
    EXPECT_EQ(stored.value(QStringLiteral("readPercent")).toInt(), 0);
    EXPECT_EQ(stored.value(QStringLiteral("readStatus")).toString(), QStringLiteral("reading"));

    // The end of the scroll range, not the start of the last image, is what counts as 100 percent
    // and turns the status to read with a finish date.
    position.jumpTo(position.maxScrollExtent());
    c->onVerticalScroll();
    runTask(c->persistVerticalProgress());
    stored = row(QStringLiteral("SELECT * FROM Books WHERE book_id = ?"), {book.bookId});
    EXPECT_EQ(stored.value(QStringLiteral("readPercent")).toInt(), 100);
    EXPECT_EQ(stored.value(QStringLiteral("readStatus")).toString(), QStringLiteral("read"));
    EXPECT_EQ(stored.value(QStringLiteral("lastRead")).toString(), QString::number(c->lastRead));
    EXPECT_FALSE(stored.value(QStringLiteral("finishedDate")).toString().isEmpty());
    c->verticalScrollController()->detach(&position);
}

TEST_F(ComicScrollLibraryTest, TheContentsTreeHasFolderNodesAndImageNodes)
{
    const Book book = addGeneratedComic({"cover.png", "a.b/01.png", "a.b/02.png", "c/03.png"});
    auto c = open(book);
    runTask(c->updateToc());
    const QList<ComicTocNode>& top = c->chapterTree.children;
    ASSERT_EQ(top.size(), 3);
    // The reading order puts folders before the loose cover.
    QStringList dump;
    // Writes a node as key, title and index, indented two spaces per level, so one comparison
    // covers nesting, order and content. In the expected lines a folder key has its dot replaced
    // by an underscore while the title keeps it, and a folder's index is that of its first image.
    const auto line = [](const ComicTocNode& n, int depth) {
        return QString(depth * 2, QLatin1Char(' ')) + n.key + QLatin1Char(' ') + n.title + QLatin1Char(' ') + QString::number(n.index);
    };
    for (const ComicTocNode& n : top) {
        dump << line(n, 0);
        for (const ComicTocNode& child : n.children) {
            dump << line(child, 1);
        }
    }
    EXPECT_EQ(dump, QStringList({"dir_a_b a.b 0", "  img_0 01 0", "  img_1 02 1", "dir_c c 2", "  img_2 03 2", "img_3 cover 3"}));
}

TEST(ComicContents, LargeComicsListASampleWithNumberedTitles)
{
    EXPECT_TRUE(ComicReadPageController::tocVisibleIndices(0, 0).isEmpty());
    EXPECT_EQ(ComicReadPageController::tocVisibleIndices(3, 1), QList<int>({0, 1, 2}));
    const QList<int> sample = ComicReadPageController::tocVisibleIndices(6000, 7);
    QList<int> expected;
    // 6000 images are thinned to every twelfth, which makes 500 entries. The last image 5999 and
    // the current image 7 are added; neither is a multiple of 12, so nothing is doubled and 502
    // remain.
    for (int i = 0; i < 6000; i += 12) {
        expected.append(i);
    }
    expected.append(5999);
    expected.append(7);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sample, expected);

    ComicReadPageController c;
    QStringList paths;
    for (int i = 0; i < 6000; ++i) {
        paths << QStringLiteral("/c/%1/%2.png").arg(i < 3000 ? "a" : "b").arg(i);
    }
    fill(c, repeated(6000, {}), paths);
    const QList<ComicTocNode> tree = c.buildTreeFromImagePaths(QStringLiteral("/c"), paths);
    ASSERT_EQ(tree.size(), 2);
    // The number in a title is the image's place in the whole comic counted from 1, not its place
    // in the sample: the second entry is image 12, hence "13. 12".
    EXPECT_EQ(tree[0].children.first().title, QStringLiteral("1. 0"));
    EXPECT_EQ(tree[0].children[1].title, QStringLiteral("13. 12"));
    EXPECT_EQ(tree[1].index, 3000);
    // The tree samples around the current image, 0 here, so 7 is not listed.
    EXPECT_EQ(tree[0].children.size() + tree[1].children.size(), expected.size() - 1);
}

TEST(ComicContents, ChapterTargetsAreTheNeighbouringFolders)
{
    ComicReadPageController c;
    fill(c, repeated(6, {}), {"/c/a/1.png", "/c/a/2.png", "/c/b/3.png", "/c/b/4.png", "/c/b/5.png", "/c/d/6.png"});
    struct Case {
        int page;
        std::optional<int> previous;
        std::optional<int> next;
    };
    // The folders start at images 0, 2 and 5. Going back from page 3 leads to 0, the start of the
    // folder before, and not to 2, the start of its own. The first and last folders have no target
    // on their outer side.
    const Case cases[] = {{0, std::nullopt, 2}, {1, std::nullopt, 2}, {3, 0, 5}, {5, 2, std::nullopt}};
    for (const Case& k : cases) {
        c.lastRead = k.page;
        EXPECT_EQ(c.chapterTargetPage(false), k.previous) << k.page;
        EXPECT_EQ(c.chapterTargetPage(true), k.next) << k.page;
    }
}

TEST_F(ComicScrollLibraryTest, TheChapterSliderSpansTheFolderAndJumpsBackToTheSpreadOnShow)
{
    // Chapters a (images 0-3), b (4-8) and c (9-11).
    QStringList paths;
    for (int i = 0; i < 12; ++i) {
        paths << QStringLiteral("/c/%1/%2.png").arg(i < 4 ? "a" : i < 9 ? "b" : "c").arg(i);
    }
    {
        // This block runs before the setting below is stored, so it sees the default slider.
        ComicReadPageController c;
        fill(c, repeated(12, {}), paths);
        c.lastRead = 5;
        EXPECT_EQ(c.progressBarRange(), ReaderProgressRange::full) << "the whole book unless the slider is per chapter";
    }
    setting(QStringLiteral("readerProgressBarType"), QStringLiteral("chapter"));
    struct Case {
        const char* name;
        ReadMode mode;
        bool blankFirst;
        int page;
        ReaderProgressRange range;
    };
    // Single pages and strips need one scale only. Spreads need a second: start and end count
    // pages, with a spread published as its last page, while bookStart and bookEnd count spreads,
    // which is what a jump uses.
    const std::optional<double> none;
    // Twelve pages give steps of 1/11 and six spreads steps of 1/5: chapter b covers spreads 2 and
    // 3, published as pages 5 and 7. A blank first page shifts image n to page n + 1, making 13
    // pages and seven spreads. Image 3 then shares spread [4, 5] with image 4 and falls to chapter
    // b, so chapter a ends at page 3.
    const Case cases[] = {
        {"single page", ReadMode::singlePage, false, 5, {4 / 11.0, 8 / 11.0, none, none}},
        // Page 9 opens the spread [8, 9]: it goes to the next chapter.
        {"spreads", ReadMode::doublePage, false, 5, {5 / 11.0, 7 / 11.0, 2 / 5.0, 3 / 5.0}},
        {"spreads, last chapter", ReadMode::doublePage, false, 11, {9 / 11.0, 1, 4 / 5.0, 1}},
        {"blank first page, first chapter", ReadMode::doublePage, true, 3, {1 / 12.0, 3 / 12.0, 0, 1 / 6.0}},
        {"blank first page, second chapter", ReadMode::doublePage, true, 7, {5 / 12.0, 9 / 12.0, 2 / 6.0, 4 / 6.0}},
    };
    for (const Case& k : cases) {
        ComicReadPageController c;
        c.readMode = k.mode;
        c.firstPageSolo = k.blankFirst;
        fill(c, repeated(12, {}), paths);
        c.lastRead = k.page;
        const ReaderProgressRange range = c.progressBarRange();
        EXPECT_NEAR(range.start, k.range.start, 1e-12) << k.name;
        EXPECT_NEAR(range.end, k.range.end, 1e-12) << k.name;
        // An assertion rather than an expectation, because both optionals are dereferenced below
        // once one of them is known to be set.
        ASSERT_EQ(range.bookStart.has_value(), k.range.bookStart.has_value()) << k.name;
        if (range.bookStart) {
            EXPECT_NEAR(*range.bookStart, *k.range.bookStart, 1e-12) << k.name;
            EXPECT_NEAR(*range.bookEnd, *k.range.bookEnd, 1e-12) << k.name;
        }
        // The published page, through the slider and back, is a jump to what is on show.
        const int total = c.totalPages();
        // For spreads at page 5: 5/11 is the start of the range, so local 0, which maps to book
        // 2/5. Times the last spread index, (12 + 1) / 2 - 1 = 5, that is spread 2, the same as 5
        // / 2 in whole numbers.
        const double jump = range.toBook(range.toLocal(double(k.page) / (total - 1)));
        const int landed = k.mode == ReadMode::doublePage ? int(std::lround(jump * ((total + 1) / 2 - 1)))
                                                          : int(std::lround(jump * (total - 1)));
        EXPECT_EQ(landed, k.mode == ReadMode::doublePage ? k.page / 2 : k.page) << k.name;
    }

    // A scroll strip: offsets of the chapter's first image and of its end less one screen,
    // over images of 100 to 500 px in a 300 px viewport.
    ComicReadPageController c;
    c.readMode = ReadMode::verticalScroll;
    fill(c, {{800, 100}, {800, 200}, {800, 300}, {800, 400}, {800, 500}},
         {"/c/a/0.png", "/c/a/1.png", "/c/b/2.png", "/c/b/3.png", "/c/c/4.png"});
    c.setDefaultItemHeight(1120, 1, 800);
    ReaderScrollPosition position(ReaderAxisDirection::down);
    position.setViewportDimension(300);
    position.setExtents(0, 1500 - 300);
    c.verticalScrollController()->attach(&position);
    c.lastRead = 2;
    // Chapter b holds images 2 and 3, from 300 to 1000. Its end is 1000 - 300 = 700, where its
    // last screen is fully shown, and both are taken over the range of 1200.
    EXPECT_EQ(c.progressBarRange(), (ReaderProgressRange{300 / 1200.0, 700 / 1200.0, none, none}));
    // The last chapter starts at 1000 and ends at 1500 - 300 = 1200, exactly the end of the
    // slider.
    c.lastRead = 4;
    EXPECT_EQ(c.progressBarRange(), (ReaderProgressRange{1000 / 1200.0, 1, none, none}));
    c.verticalScrollController()->detach(&position);
}

TEST_F(ComicScrollLibraryTest, AChapterButtonLandsOnTheFirstPageOfTheNextFolderWithAWayBack)
{
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    const Book book = addGeneratedComic({"a/1.png", "a/2.png", "b/3.png", "b/4.png", "c/5.png"});
    // The folders start at images 0, 2 and 4, and page 3 is the second page of b. The next chapter
    // is therefore 4, and going back from there visits 2 and then 0.
    auto c = open(book, 3);
    c->goToChapter(true);
    // The page change may complete only after events are processed, so each step waits for it
    // before the next button is pressed.
    EXPECT_TRUE(processEventsUntil([&] { return c->lastRead == 4; }));
    EXPECT_EQ(c->jumpBackPage, 3);
    c->goToChapter(false);
    EXPECT_TRUE(processEventsUntil([&] { return c->lastRead == 2; }));
    c->goToChapter(false);
    EXPECT_TRUE(processEventsUntil([&] { return c->lastRead == 0; }));
    c->goToChapter(false);
    EXPECT_EQ(c->lastRead, 0) << "nothing before the first chapter";
}

TEST_F(ComicScrollLibraryTest, BookmarksSurviveAReopenAndToggleOnTheSameRow)
{
    const Book book = addGeneratedComic({"01.png", "02.png", "03.png", "04.png", "05.png"});
    {
        auto c = open(book, 3);
        EXPECT_FALSE(c->currentBookmarkPage.has_value());
        runTask(c->toggleBookmark());
        EXPECT_EQ(c->currentBookmarkPage, 3);
        // Page and slider are set directly, so the current bookmark has to be refreshed by hand.
        // Otherwise it would still name page 3 while the toggle is meant for page 1. The slider
        // value 0.25 is 1 of 4 steps and is what gives the 25 percent read back later.
        c->lastRead = 1;
        c->progressSliderValue = 0.25;
        c->refreshCurrentBookmarkPage();
        runTask(c->toggleBookmark());
        // Adding again replaces the row.
        runTask(c->addBookmark(book.bookId, QStringLiteral("02"), QStringLiteral("1"), 25.0));
        ASSERT_EQ(c->bookmarks.size(), 2);
        // The list is ordered by page and not by time of adding: page 1 was marked after page 3
        // but comes first.
        EXPECT_EQ(c->bookmarks[0].value(QStringLiteral("bookmark_cfi")).toString(), QStringLiteral("1"));
        c->onClose();
    }
    // A new controller has only the database to read from, so titles and percentages checked here
    // were really stored.
    auto reopened = open(book, 3);
    ASSERT_EQ(reopened->bookmarks.size(), 2);
    EXPECT_EQ(reopened->bookmarks[0].value(QStringLiteral("title")).toString(), QStringLiteral("02"));
    EXPECT_EQ(reopened->bookmarks[0].value(QStringLiteral("percent")).toDouble(), 25.0);
    EXPECT_EQ(reopened->bookmarks[1].value(QStringLiteral("title")).toString(), QStringLiteral("04"));
    EXPECT_EQ(reopened->bookmarks[1].value(QStringLiteral("percent")).toDouble(), 75.0);
    EXPECT_EQ(reopened->currentBookmarkPage, 3);
    // The page opened already has a bookmark, so the toggle removes it. The row count below
    // confirms that in the database as well as in the list.
    runTask(reopened->toggleBookmark());
    EXPECT_FALSE(reopened->currentBookmarkPage.has_value());
    ASSERT_EQ(reopened->bookmarks.size(), 1);
    EXPECT_EQ(row(QStringLiteral("SELECT COUNT(*) AS n FROM Bookmarks WHERE book_id = ?"), {book.bookId}).value("n").toInt(), 1);
}

// ---- precaching ----------------------------------------------------------------------------

TEST(ComicPrecache, ImageSetsAroundThePageAndTurnTargets)
{
    struct Case {
        const char* name;
        int images;
        int page;
        PageTurnStyle style;
        QList<int> around;
    };
    // The current image comes first, then pairs moving outward with the next before the previous
    // one. Smooth turns reach two images each way, the curl four, which makes nine. Places beyond
    // either end are left out, so page 0 of three yields only 1 and 2 after itself.
    const Case cases[] = {
        {"first of three", 3, 0, PageTurnStyle::smooth, {0, 1, 2}},
        {"last of three", 3, 2, PageTurnStyle::smooth, {2, 1, 0}},
        {"curl radius four", 30, 10, PageTurnStyle::simulated, {10, 11, 9, 12, 8, 13, 7, 14, 6}},
    };
    for (const Case& k : cases) {
        ComicReadPageController c;
        c.readMode = ReadMode::singlePage;
        c.pageTurnStyle = k.style;
        fill(c, repeated(k.images, {100, 150}));
        c.lastRead = k.page;
        ComicPagePrecache precache(&c);
        EXPECT_EQ(precache.imagesAroundCurrentPage(), k.around) << k.name;
    }

    ComicReadPageController c;
    c.readMode = ReadMode::doublePage;
    // With the blank page in front, virtual page v shows image v - 1, and the spreads are [0, 1],
    // [2, 3], [4, 5] and [6].
    c.firstPageSolo = true;
    fill(c, repeated(6, {100, 150}));
    ComicPagePrecache precache(&c);
    // The blank page in front of the solo first page is skipped.
    EXPECT_EQ(precache.imagesOfVirtualPages({0, 1, 2}), QList<int>({0, 1}));
    // Page 3 belongs to spread [2, 3], so the targets are the whole spreads on either side. Page 6
    // is alone in the last one and has nothing ahead.
    c.lastRead = 3;
    EXPECT_EQ(precache.smoothTurnTargetVirtualPages(true), QList<int>({4, 5}));
    EXPECT_EQ(precache.smoothTurnTargetVirtualPages(false), QList<int>({0, 1}));
    c.lastRead = 6;
    EXPECT_EQ(precache.smoothTurnTargetVirtualPages(true), QList<int>());
    // The argument is a spread number, not a page: spread 1 itself comes first, then the one
    // before and the one after.
    EXPECT_EQ(precache.pagerNeighbourPages(1), QList<int>({2, 3, 0, 1, 4, 5}));

    // Before a page was laid out the width is the viewport's; a split image doubles it.
    c.readMode = ReadMode::singlePage;
    c.splitPage = true;
    c.smartSplit = true;
    fill(c, {{200, 100}, {100, 200}});
    precache.viewportPixels = [] { return QSize(301, 500); };
    EXPECT_EQ(precache.precacheWidth(), 301);
    // The 200 x 100 image is split in two and each half fills the page, so the whole is decoded at
    // 2 * 301 = 602. Smart splitting leaves the tall image whole at 301.
    EXPECT_EQ(precache.widthFor(0, 301), 602);
    EXPECT_EQ(precache.widthFor(1, 301), 301);
}

TEST_F(ComicScrollLibraryTest, PrecachedPagesAreDecodedAtTheirWidthWithinTheBudget)
{
    QStringList names;
    for (int i = 1; i <= 8; ++i) {
        names << QStringLiteral("%1.png").arg(i, 2, 10, QLatin1Char('0'));
    }
    const Book book = addGeneratedComic(names, QSize(200, 300));
    auto c = open(book, 3);
    // value(7) yields an unknown size while the list is still shorter, so this waits for the last
    // image without an index check.
    ASSERT_TRUE(processEventsUntil([&] { return c->imageDimensions.value(7).isKnown(); }));
    c->targetWidth = 100;
    DecodedImageCache& cache = DecodedImageCache::shared();
    cache.clear();
    // The cache is shared by the whole process, so its budget is remembered here and restored at
    // the end for the tests that follow.
    const qsizetype budget = cache.budget();
    ComicPagePrecache precache(c.get());
    runTask(precache.precacheAroundCurrentPage());
    EXPECT_EQ(precache.lastPrecached(), QList<int>({3, 4, 2, 5, 1}));
    for (int image : precache.lastPrecached()) {
        // The decode width is part of the cache key: the same path at another width would be a
        // different entry.
        EXPECT_TRUE(cache.contains({c->imagePaths[image], 100})) << image;
    }
    // Each picture is 100 x 150 x 4 = 60,000 bytes: a budget of four of them lets two in.
    cache.clear();
    cache.setBudget(4 * 60'000);
    runTask(precache.precacheAroundCurrentPage());
    // Two pictures take 120,000 bytes, half of the 240,000 allowed. Since the current page is
    // first in order, a tight budget drops the farther pages and not the one on show.
    EXPECT_EQ(precache.lastPrecached(), QList<int>({3, 4}));
    EXPECT_LE(cache.bytes(), cache.budget());
    cache.setBudget(budget);
    cache.clear();
}

// ---- splicing -----------------------------------------------------------------------------

TEST(ComicSplice, PairsAndOffersFollowTheLayoutAndDirection)
{
    struct Case {
        const char* name;
        ReadMode mode;
        bool rtl;
        int page;
        bool previous;
        int left;
        int right;
    };
    // A pair joins the edge of what is on show to its neighbour. For the spread [2, 3] that is 1
    // with 2 on the one side and 3 with 4 on the other. Right to left swaps the sides, so the
    // earlier image 1 stands on the right.
    const Case cases[] = {
        {"single, previous", ReadMode::singlePage, false, 2, true, 1, 2},
        {"single, next", ReadMode::singlePage, false, 2, false, 2, 3},
        {"right to left", ReadMode::singlePage, true, 2, true, 2, 1},
        {"spread, previous: the two before", ReadMode::doublePage, false, 3, true, 1, 2},
        {"spread, next", ReadMode::doublePage, false, 3, false, 3, 4},
    };
    for (const Case& k : cases) {
        ComicReadPageController c;
        c.readMode = k.mode;
        c.isRightToLeft = k.rtl;
        fill(c, repeated(6, {100, 150}));
        c.lastRead = k.page;
        const ComicReadPageController::SplicePair pair = c.splicePair(k.previous);
        EXPECT_EQ(pair.left, k.left) << k.name;
        EXPECT_EQ(pair.right, k.right) << k.name;
    }
    ComicReadPageController c;
    c.readMode = ReadMode::singlePage;
    fill(c, repeated(3, {100, 150}));
    // At either end of the comic there is no neighbour on the outer side, so the offer is
    // withdrawn there only.
    c.lastRead = 0;
    EXPECT_FALSE(c.canSpliceWithPrevious());
    EXPECT_TRUE(c.canSpliceWithNext());
    c.lastRead = 2;
    EXPECT_TRUE(c.canSpliceWithPrevious());
    EXPECT_FALSE(c.canSpliceWithNext());
}

TEST_F(ComicScrollLibraryTest, AFinishedComicKeepsTheDateItWasFirstFinished)
{
    const Book book = addGeneratedComic({"01.png", "02.png", "03.png"});
    auto c = open(book);
    QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
    // The clock reads the variable at each call, so changing it moves time forward without
    // waiting.
    c->clock = [&at] { return at; };
    runTask(c->updatePage({2}));
    at = at.addDays(2);
    // Leaving the last page and reaching it again two days later finishes the comic a second time.
    // Overwriting the date would store 2026-03-06 instead.
    runTask(c->updatePage({0}));
    runTask(c->updatePage({2}));
    const QVariantMap stored = row(QStringLiteral("SELECT * FROM Books WHERE book_id = ?"), {book.bookId});
    EXPECT_EQ(stored.value(QStringLiteral("finishedDate")).toString(), QStringLiteral("2026-03-04T05:06:07.000"));
}
