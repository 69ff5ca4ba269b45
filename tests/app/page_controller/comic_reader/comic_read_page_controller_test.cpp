/*
 * Tests the comic page controller from opening a book to recording progress, against a real test
 * library and its database. An opened book yields image paths, sizes and split flags; from these
 * comes a map between images and virtual pages, the numbers that lastRead, jumps and the pager
 * work with. The map tests fill a bare controller by hand and need no files. Some writes and page
 * landings finish only in the event loop, so those checks poll instead of reading at once.
 * Settings must be stored before the controller is opened, because opening reads them.
 */
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/service/archive/comic_file_sorter.h"
#include "app/model/pager_controller.h"
#include "tests/support/comic_test_library.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Keeps the order and drops the folders, so expected lists can be written without the test
// library's location.
QStringList fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths) {
        names << QFileInfo(path).fileName();
    }
    return names;
}

// A failed assertion here leaves only this helper, not the calling test. The file is closed, and
// its bytes written out, when the local object goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

class ComicControllerTest : public ComicLibraryTest {
protected:
    // Returns only after initData has run to its end. Work that initData starts without waiting,
    // such as saving the order file, can still be under way.
    std::unique_ptr<ComicReadPageController> open(const Book& book, int entryPage = 0)
    {
        auto controller = std::make_unique<ComicReadPageController>();
        runTask(controller->initData(documents(), book, entryPage));
        return controller;
    }
    // Must name the same file as the controller does, since tests both read its cache here and
    // plant one for it.
    QString cachePath(qint64 bookId) const
    {
        return documents() + QStringLiteral("/dimension_cache/") + QString::number(bookId) + QStringLiteral(".json");
    }
};

// ---- opening ---------------------------------------------------------------------------

TEST_F(ComicControllerTest, ComicsMadeByEachToolOpenInReadingOrderAndKeepTheOrderFile)
{
    // The info folder shows that names are ordered by number: 10.png comes after 2.png, where a
    // plain text sort would put it second.
    struct Case {
        Fixture fixture;
        QStringList order;
    };
    const Case cases[] = {
        {Fixture::cbz, {"01.png", "02.png", "03.jpg", "04.png", "05.png"}},
        {Fixture::sevenZip, {"01.png", "02.png", "03.jpg", "04.png", "05.png"}},
        {Fixture::infoFolder, {"1.png", "2.png", "10.png"}},
    };
    for (const Case& c : cases) {
        const Book book = addComic(c.fixture);
        auto controller = open(book);
        EXPECT_EQ(fileNames(controller->imagePaths), c.order);
        EXPECT_EQ(controller->sourceImagePaths, controller->imagePaths);
        EXPECT_FALSE(controller->isLoading);
        EXPECT_FALSE(controller->isInitializing);
        const QString folder = documents() + QStringLiteral("/book/") + QString::number(book.bookId);
        // Written without waiting.
        std::optional<QStringList> saved;
        // Loading gives no value until the order file exists, so the check is repeated while
        // events run and the save can finish.
        EXPECT_TRUE(processEventsUntil([&] {
            saved = runTask(ComicFileSorter::loadImagePathIndex(folder));
            return saved.has_value();
        }));
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(fileNames(*saved), c.order);
    }
}

TEST_F(ComicControllerTest, AStoredOrderFileDecidesTheOrder)
{
    const Book book = addComic(Fixture::infoFolder);
    const QString folder = documents() + QStringLiteral("/book/") + QString::number(book.bookId);
    // The order 10, 1, 2 is neither the numeric order nor the text order, so it can come only from
    // the stored file. It has to be saved before the book is opened.
    runTask(ComicFileSorter::saveImagePathIndex(folder, {folder + "/10.png", folder + "/1.png", folder + "/2.png"}));
    auto controller = open(book);
    EXPECT_EQ(fileNames(controller->imagePaths), (QStringList{"10.png", "1.png", "2.png"}));
}

TEST_F(ComicControllerTest, AFolderWithoutImagesFailsTheOpening)
{
    Book book = addComic(Fixture::infoFolder);
    // The database row stays and only the pictures go, so the error must come from opening the
    // book and not from a missing record.
    QDir(documents() + QStringLiteral("/book/") + QString::number(book.bookId)).removeRecursively();
    ComicReadPageController controller;
    EXPECT_THROW(runTask(controller.initData(documents(), book, 0)), StateError);
}

TEST_F(ComicControllerTest, TheEntryPageIsClampedAndPlacesThePager)
{
    // The last two numbers differ in two-page mode: lastRead counts pages while the pager counts
    // spreads. Page 3 lies in spread 3 / 2 = 1 and page 4 in spread 2. With five images the entry
    // 99 is cut to the last index, 4, and bookStart ignores the entry altogether.
    struct Case {
        const char* mode;
        const char* style;
        const char* entryPosition;
        int entry;
        int lastRead;
        int pagerPage;
    };
    const Case cases[] = {
        {"singlePage", "smooth", "lastRead", 3, 3, 3},
        {"singlePage", "smooth", "lastRead", 99, 4, 4},
        {"singlePage", "smooth", "bookStart", 3, 0, 0},
        {"doublePage", "smooth", "lastRead", 3, 3, 1},
        {"doublePage", "none", "lastRead", 4, 4, 2},
        // The curl view has no pager: the one made with the controller stays at 0.
        {"singlePage", "simulated", "lastRead", 3, 3, 0},
    };
    const Book book = addComic(Fixture::cbz);
    for (const Case& c : cases) {
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        setting(QStringLiteral("pageTurnStyle"), QLatin1String(c.style));
        setting(QStringLiteral("bookEntryPosition"), QLatin1String(c.entryPosition));
        auto controller = open(book, c.entry);
        EXPECT_EQ(controller->lastRead, c.lastRead) << c.mode << " " << c.style << " " << c.entry;
        // Checked for the curl style as well: a pager object exists there too, although it does
        // not follow the entry page.
        ASSERT_NE(controller->pageController(), nullptr);
        EXPECT_EQ(controller->pageController()->initialPage(), c.pagerPage) << c.mode << " " << c.style;
    }
}

// ---- settings ----------------------------------------------------------------------------

TEST_F(ComicControllerTest, SettingsAreReadLenientlyAndABadStoredValueFallsBackToItsDefault)
{
    const Book book = addComic(Fixture::infoFolder);
    // Numbers that can be read but lie out of range are moved to the nearest limit: 9 becomes 5
    // and -3 becomes 0 in the checks below. Unknown names give the default instead.
    setting(QStringLiteral("waifu2xPreloadCount"), QStringLiteral("9"));
    setting(QStringLiteral("streamPreloadCount"), QStringLiteral("-3"));
    setting(QStringLiteral("smoothFilterAlgorithm"), QStringLiteral("mipmap"));
    setting(QStringLiteral("readPageMode"), QStringLiteral("sideways"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("simulated"));
    setting(QStringLiteral("readDirection"), QStringLiteral("rtl"));
    setting(QStringLiteral("edgeTrimColor"), QStringLiteral("black"));
    // Not readable: each must give its default instead of failing the opening.
    setting(QStringLiteral("comicScrollOptimizationWidth"), QStringLiteral("wide"));
    setting(QStringLiteral("comicImageEffects"), QStringLiteral("[not an object"));
    auto controller = open(book);
    EXPECT_EQ(controller->waifu2xPreloadCount, 5);
    EXPECT_EQ(controller->streamPreloadCount, 0);
    EXPECT_EQ(controller->smoothFilterAlgorithm, ResampleAlgorithm::lanczos);
    EXPECT_EQ(controller->readMode, ReadMode::autoMode);
    EXPECT_EQ(controller->pageTurnStyle, PageTurnStyle::simulated);
    EXPECT_TRUE(controller->isRightToLeft);
    EXPECT_TRUE(controller->edgeTrimBlack);
    EXPECT_EQ(controller->scrollOptimizationWidth, 1000);
    EXPECT_TRUE(controller->imageEffects.map().isEmpty());
    // The unreadable values did not stop the opening halfway: all three pictures of the folder are
    // there.
    EXPECT_EQ(controller->imagePaths.size(), 3);

    struct Case {
        const char* key;
        const char* stored;
        int count;
        int width;
    };
    // Settings stay stored from row to row, so the count remains 2 because "abc" is still in
    // place, and the first row's width is the default for the "wide" stored above. The width is
    // kept within 320 to 3840. The leading space in " 800" makes it unreadable, so it gives the
    // default 1000 and not 800.
    const Case more[] = {{"waifu2xPreloadCount", "abc", 2, 1000}, {"comicScrollOptimizationWidth", "100", 2, 320},
                         {"comicScrollOptimizationWidth", "9000", 2, 3840}, {"comicScrollOptimizationWidth", " 800", 2, 1000}};
    for (const Case& c : more) {
        setting(QLatin1String(c.key), QLatin1String(c.stored));
        ComicReadPageController fresh;
        // Reading the settings needs no opened book, so a bare controller per row is enough.
        runTask(fresh.initSettings());
        EXPECT_EQ(fresh.waifu2xPreloadCount, c.count) << c.key << "=" << c.stored;
        EXPECT_EQ(fresh.scrollOptimizationWidth, c.width) << c.key << "=" << c.stored;
    }
}

TEST_F(ComicControllerTest, TheBookStyleOverridesTheGlobalSetting)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    auto style = std::make_shared<BookStyleMap>();
    style->set(QStringLiteral("readPageMode"), QStringLiteral("doublePage"));
    int owner = 0;
    // The style is shared with the main controller, which the page controller asks before it uses
    // the global value. Both name the page mode here, so the result shows which one wins.
    main().activateReaderStyle(1, false, style, &owner, nullptr);
    ComicReadPageController controller;
    runTask(controller.initSettings());
    EXPECT_EQ(controller.readMode, ReadMode::doublePage);
    // Ends the style while its owner, a local variable, still exists.
    main().deactivateBookStyle();
}

TEST_F(ComicControllerTest, PageFitFollowsFillSettingsAndMode)
{
    struct Case {
        bool fill;
        const char* fillMode;
        ReadMode mode;
        BoxFit fit;
    };
    // The fill mode counts only while filling is switched on, so the first row gives contain
    // despite "crop". Vertical scrolling gives contain even with filling on.
    const Case cases[] = {{false, "crop", ReadMode::singlePage, BoxFit::contain},
                          {true, "crop", ReadMode::singlePage, BoxFit::cover},
                          {true, "stretch", ReadMode::doublePage, BoxFit::fill},
                          {true, "crop", ReadMode::verticalScroll, BoxFit::contain}};
    for (const Case& c : cases) {
        ComicReadPageController controller;
        controller.fillEntirePage = c.fill;
        controller.pageFillMode = QLatin1String(c.fillMode);
        controller.readMode = c.mode;
        EXPECT_EQ(controller.pageFit(), c.fit);
    }
}

// ---- image sizes -------------------------------------------------------------------------

TEST_F(ComicControllerTest, ImageSizesAreMeasuredOnceAndCached)
{
    const Book book = addComic(Fixture::cbz);
    {
        // The controller lives in a block of its own, so the cache file is read after it is gone.
        auto controller = open(book);
        ASSERT_EQ(controller->sourceImageDimensions.size(), 5);
        EXPECT_EQ(controller->sourceImageDimensions[1], (ImageDimension{120, 80}));
    }
    QFile file(cachePath(book.bookId));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject cached = QJsonDocument::fromJson(file.readAll()).object();
    // The cache is an object keyed by image index, with width and height as a two-element list.
    // Image 1, at 120 by 80, is the wide picture that later split tests rely on.
    EXPECT_EQ(cached.size(), 5);
    EXPECT_EQ(cached.value("1").toVariant().toList(), (QVariantList{120, 80}));
}

TEST_F(ComicControllerTest, LongImagesAreReadAsTheirPartsWhenTheSettingIsOn)
{
    const Book book = addComic(Fixture::infoFolder);
    const QString folder = documents() + QStringLiteral("/book/") + QString::number(book.bookId);
    const QString tall = folder + QStringLiteral("/2.png");
    // The old picture must go first, as QFile::copy does not overwrite an existing file.
    ASSERT_TRUE(QFile::remove(tall));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_TEST_FIXTURES "/image_headers/tall.png"), tall));
    setting(QStringLiteral("longImageSegment"), QStringLiteral("true"));
    auto controller = open(book);
    // The tall picture takes nine pages: 1 + 9 + 1 = 11. The source list still has one entry per
    // picture.
    ASSERT_EQ(controller->imagePaths.size(), 11);
    EXPECT_EQ(controller->sourceImagePaths.size(), 3);
    EXPECT_TRUE(controller->imagePaths[1].startsWith(documents() + QStringLiteral("/segment_cache/")));
    EXPECT_EQ(controller->displayToOriginalIndex(0), 0);
    // Pages 1 to 9 are parts of picture 1, so page 9 is its last part and page 10 is already
    // picture 2.
    EXPECT_EQ(controller->displayToOriginalIndex(9), 1);
    EXPECT_EQ(controller->displayToOriginalIndex(10), 2);
    EXPECT_EQ(controller->findDisplayIndexForOriginal(2), 10);
    // The opening may return before the source sizes are known, so they are waited for before the
    // sizes of the parts are checked.
    ASSERT_TRUE(processEventsUntil([&] { return controller->sourceImageDimensions.size() == 3; }));
    ASSERT_EQ(controller->imageDimensions.size(), 11);
    EXPECT_EQ(controller->imageDimensions[1], (ImageDimension{690, 1334}));
    // The last part takes what is left of the height and is therefore a little shorter than the
    // first.
    EXPECT_EQ(controller->imageDimensions[9], (ImageDimension{690, 1328}));
}

TEST_F(ComicControllerTest, SwitchingSegmentsWhileReadingKeepsThePictureAndStoresTheSwitch)
{
    const Book book = addComic(Fixture::infoFolder);
    const QString tall = documents() + QStringLiteral("/book/") + QString::number(book.bookId) + QStringLiteral("/2.png");
    ASSERT_TRUE(QFile::remove(tall));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TARVO_TEST_FIXTURES "/image_headers/tall.png"), tall));
    auto controller = open(book);
    ASSERT_EQ(controller->imagePaths.size(), 3);
    // Chosen behind the tall picture, so that cutting it up has to move the page number.
    controller->lastRead = 2;

    runTask(controller->enableLongImageSegment());
    EXPECT_FALSE(controller->isSegmenting);
    EXPECT_TRUE(controller->longImageSegment);
    EXPECT_EQ(controller->imagePaths.size(), 11);
    EXPECT_EQ(controller->totalPages(), 11);
    // Still on the third picture, now the eleventh page.
    EXPECT_EQ(controller->lastRead, 10);
    EXPECT_EQ(controller->imageDimensions.size(), 11);
    // Switching on has stored the setting by the time its task ends. Switching off returns at once
    // and stores later, which is why its check below polls.
    EXPECT_EQ(MainController::cachedPrefs().value(QStringLiteral("longImageSegment")).toString(), "true");

    controller->disableLongImageSegment();
    EXPECT_FALSE(controller->longImageSegment);
    EXPECT_EQ(controller->imagePaths, controller->sourceImagePaths);
    EXPECT_EQ(controller->totalPages(), 3);
    // Going back undoes the shift: page 10 of 11 is picture 2 again, so the place is kept in both
    // directions.
    EXPECT_EQ(controller->lastRead, 2);
    ASSERT_TRUE(processEventsUntil([] {
        return MainController::cachedPrefs().value(QStringLiteral("longImageSegment")).toString() == QLatin1String("false");
    }));
}

TEST_F(ComicControllerTest, DimensionCacheFilesAreUsedOnlyWhenWhole)
{
    struct Case {
        // The used flag is judged by image 0 alone: 7 by 7 can come only from the planted file,
        // while 60 by 90 is its measured size.
        const char* name;
        QByteArray content;
        bool used;
    };
    // Wrong sizes on purpose, so a used cache shows in the result.
    const Case cases[] = {
        {"whole", R"({"0":[7,7],"1":[8,8],"2":[9,9]})", true},
        {"skips a bad key and a three-element value",
         R"({"0":[7,7],"x":[1,1],"1":[8,8,8],"2":[9,9]})", true},
        {"one entry short", R"({"0":[7,7],"1":[8,8]})", false},
        {"two texts make it unusable", R"({"0":[7,7],"1":["a","b"],"2":[9,9]})", false},
        {"not an object", R"([[7,7]])", false},
        {"an index beyond any comic", R"({"0":[7,7],"99999999999":[1,1],"1":[8,8],"2":[9,9]})", true},
    };
    for (const Case& c : cases) {
        const Book book = addComic(Fixture::infoFolder);
        // The file must be in place before the opening, which is when the cache is consulted. It
        // is named after the book id, so the book is added first.
        writeFile(cachePath(book.bookId), c.content);
        auto controller = open(book);
        // Three sizes are expected whether or not the cache was used; a far too large index, which
        // does not fit in 32 bits, must not stretch the list.
        ASSERT_EQ(controller->sourceImageDimensions.size(), 3) << c.name;
        const ImageDimension first = controller->sourceImageDimensions[0];
        EXPECT_EQ(first == (ImageDimension{7, 7}), c.used) << c.name;
        if (!c.used) {
            EXPECT_EQ(first, (ImageDimension{60, 90})) << c.name;
        }
    }
}

// ---- virtual pages ------------------------------------------------------------------------

class ComicPageMapTest : public ::testing::Test {
protected:
    // Three images, the middle one wide; split pages under smart split, two-page view.
    void SetUp() override
    {
        // These names belong to no files: with the sizes given by hand, the map needs nothing from
        // the disk. It is left unbuilt here, and a test that wants it calls rebuildPageMapping
        // itself.
        c.imagePaths = {"a", "b", "c"};
        c.sourceImagePaths = c.imagePaths;
        c.imageDimensions = {{60, 90}, {120, 80}, {60, 90}};
        c.splitPage = true;
        c.smartSplit = true;
        c.readMode = ReadMode::doublePage;
    }
    ComicReadPageController c;
};

TEST_F(ComicPageMapTest, SplitHalvesAndTheBlankFirstPageMapToImages)
{
    struct Case {
        bool solo;
        ReadMode mode;
        bool rtl;
        // The first virtual page of each image, plus one closing entry for the end. Image 1 is
        // split and takes two pages, which gives 0, 1, 3, 4. The blank first page is not counted
        // in, so the total is the closing entry, plus one when that page is shown.
        QList<int> pageStarts;
        int total;
        QList<int> images;      // per virtual page
        QList<bool> leftHalves; // per virtual page
        QList<bool> split;      // per virtual page
    };
    // With the blank page, virtual page 0 answers with image 0, and so does page 1, which really
    // shows it. Read from right to left, the right half comes first, so the two half flags of
    // image 1 swap. A page that is not split reports the left half.
    const Case cases[] = {
        {true, ReadMode::doublePage, false, {0, 1, 3, 4}, 5, {0, 0, 1, 1, 2}, {true, true, true, false, true},
         {false, false, true, true, false}},
        {true, ReadMode::doublePage, true, {0, 1, 3, 4}, 5, {0, 0, 1, 1, 2}, {true, true, false, true, true},
         {false, false, true, true, false}},
        {false, ReadMode::singlePage, false, {0, 1, 3, 4}, 4, {0, 1, 1, 2}, {true, true, false, true},
         {false, true, true, false}},
        // No blank page outside two-page view even with first-page-solo on.
        {true, ReadMode::singlePage, true, {0, 1, 3, 4}, 4, {0, 1, 1, 2}, {true, false, true, true},
         {false, true, true, false}},
        // Split pages never apply to the horizontal strip.
        {false, ReadMode::horizontalScroll, false, {0, 1, 2, 3}, 3, {0, 1, 2}, {true, true, true},
         {false, false, false}},
    };
    for (const Case& k : cases) {
        c.firstPageSolo = k.solo;
        c.readMode = k.mode;
        c.isRightToLeft = k.rtl;
        // One controller serves all rows, so the map has to be rebuilt once the new values are in.
        c.rebuildPageMapping();
        EXPECT_EQ(c.pageStarts, k.pageStarts);
        ASSERT_EQ(c.totalPages(), k.total);
        for (int v = 0; v < k.total; ++v) {
            EXPECT_EQ(c.virtualToOriginal(v), k.images[v]) << "page " << v;
            EXPECT_EQ(c.showLeftHalf(v), k.leftHalves[v]) << "page " << v << " rtl " << k.rtl;
            EXPECT_EQ(c.isSplitAtVirtual(v), k.split[v]) << "page " << v;
        }
        EXPECT_EQ(c.isBlankPage(0), k.solo && k.mode == ReadMode::doublePage);
        // A page past the end is held at the last image instead of giving an index outside the
        // list.
        EXPECT_EQ(c.virtualToOriginal(k.total + 5), 2);
        // The index one past the last image is allowed and gives the total, blank page included: 4
        // + 1 = 5 in the first row.
        EXPECT_EQ(c.originalToVirtual(3), k.total);
    }
}

TEST_F(ComicPageMapTest, TheSplitRuleUsesSizesOrSplitsUnknownLocalImages)
{
    // One size for each outcome: upright, not yet known, and square. Only a width greater than the
    // height counts as wide.
    c.imageDimensions = {{60, 90}, {0, 0}, {80, 80}};
    c.rebuildPageMapping();
    EXPECT_EQ(c.splitFlags, (QList<bool>{false, true, false})) << "unknown splits, a square does not";
    c.smartSplit = false;
    c.rebuildPageMapping();
    // Without smart split the sizes no longer matter, so even the upright images are cut in two.
    EXPECT_EQ(c.splitFlags, (QList<bool>{true, true, true}));
    c.splitPage = false;
    c.rebuildPageMapping();
    EXPECT_EQ(c.splitFlags, (QList<bool>{false, false, false}));
}

TEST_F(ComicPageMapTest, TheMapIsNotBuiltBeforeTheFirstRebuild)
{
    // Until the first rebuild, splitting simply doubles: three images give 6 pages, page 5 is
    // image 5 / 2 = 2, image 2 starts at page 4, and the odd page 3 is a right half.
    EXPECT_EQ(c.totalPages(), 6);
    EXPECT_EQ(c.virtualToOriginal(5), 2);
    EXPECT_EQ(c.originalToVirtual(2), 4);
    EXPECT_FALSE(c.showLeftHalf(3));
    ComicReadPageController empty;
    // Without images the lookups still give 0, so a caller must check the total before using that
    // as an index.
    EXPECT_EQ(empty.totalPages(), 0);
    EXPECT_EQ(empty.virtualToOriginal(3), 0);
    EXPECT_EQ(empty.virtualToOriginalImage(3), 0);
}

TEST_F(ComicPageMapTest, SwitchingFirstPageSoloKeepsTheImageOnScreen)
{
    c.rebuildPageMapping();
    c.lastRead = 2; // right half of image 1
    // The change is made inside the callback so that the controller can note the image on screen
    // under the old map and find it again under the new one.
    c.updatePageMapSetting([this] { c.firstPageSolo = true; });
    // The number stays 2 but its meaning moves: the blank page pushes image 1 from pages 1-2 to
    // pages 2-3, so page 2 is now its left half. Adding the blank page to the old number would
    // have given 3.
    EXPECT_EQ(c.lastRead, 2);
    EXPECT_EQ(c.virtualToOriginal(c.lastRead), 1);
    // With five pages, numbered 0 to 4, page 2 is halfway.
    EXPECT_DOUBLE_EQ(c.progressSliderValue, 0.5);
}

TEST_F(ComicPageMapTest, AutoModeFollowsTheWindowShape)
{
    c.readMode = ReadMode::autoMode;
    c.firstPageSolo = true;
    QSize window(800, 600);
    // Reads the local window by reference, so changing that variable acts as a resize.
    c.windowSize = [&window] { return window; };
    c.rebuildPageMapping();
    EXPECT_TRUE(c.isLandscape());
    EXPECT_EQ(c.totalPages(), 5);
    window = QSize(600, 600);
    EXPECT_FALSE(c.isLandscape()) << "a square window is not landscape";
    // The total follows the window without another rebuild: the blank page belongs to the two-page
    // view, which a square window does not get, so 5 becomes 4.
    EXPECT_EQ(c.totalPages(), 4);
}

// ---- progress ----------------------------------------------------------------------------

TEST_F(ComicControllerTest, RecordedPagesWriteProgressStatusAndFinishedDate)
{
    // The rows run in order on one open book. The percentage is the image index over the last
    // index, so image 1 gives 1 / 4 = 25. The last row goes back to the start after finishing, and
    // the status returns to reading.
    struct Case {
        QList<int> shown;
        int lastRead;
        int percent;
        const char* status;
        bool finished;
    };
    // Five images, so image 4 is 100 %.
    const Case cases[] = {
        {{1}, 1, 25, "reading", false},
        {{2, 3}, 3, 75, "reading", false},
        {{4}, 4, 100, "read", true},
        {{0}, 0, 0, "reading", false},
    };
    for (const bool openedAsRead : {false, true}) {
        Book book = addComic(Fixture::cbz, {{"readStatus", openedAsRead ? "read" : "unread"},
                                            {"finishedDate", openedAsRead ? "2020-01-01T00:00:00" : ""}});
        auto controller = open(book);
        // A fixed clock makes the finished date an exact text to compare.
        controller->clock = [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); };
        for (const Case& c : cases) {
            runTask(controller->updatePage(c.shown));
            const QVariantMap stored = row("SELECT * FROM Books WHERE book_id = ?", {book.bookId});
            EXPECT_EQ(controller->lastRead, c.lastRead);
            EXPECT_EQ(stored.value("lastRead").toString(), QString::number(c.lastRead));
            EXPECT_EQ(stored.value("readPercent").toInt(), c.percent);
            // A book opened as read keeps that status and its old finished date whatever page is
            // shown, even when the last page is reached again.
            const QString status = openedAsRead ? QStringLiteral("read") : QLatin1String(c.status);
            EXPECT_EQ(stored.value("readStatus").toString(), status) << c.lastRead;
            const QString finished = stored.value("finishedDate").toString();
            if (openedAsRead) {
                EXPECT_EQ(finished, "2020-01-01T00:00:00");
            } else if (c.finished) {
                EXPECT_EQ(finished, "2026-03-04T05:06:07.000");
            }
        }
    }
}

TEST_F(ComicControllerTest, ASingleImageComicIsReadAsSoonAsItShows)
{
    Book book = addComic(Fixture::infoFolder);
    const QString folder = documents() + QStringLiteral("/book/") + QString::number(book.bookId);
    QFile::remove(folder + "/2.png");
    QFile::remove(folder + "/10.png");
    auto controller = open(book);
    // With one picture the first index is also the last, so index over last index would be 0 / 0;
    // the result has to be 100 as a case of its own.
    runTask(controller->updatePage({0}));
    const QVariantMap stored = row("SELECT * FROM Books WHERE book_id = ?", {book.bookId});
    EXPECT_EQ(stored.value("readPercent").toInt(), 100);
    EXPECT_EQ(stored.value("readStatus").toString(), "read");
}

TEST_F(ComicControllerTest, BothHalvesOfASplitImageCountTheSameAndProgressSurvivesAReopen)
{
    setting(QStringLiteral("splitPage"), QStringLiteral("true"));
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    const Book book = addComic(Fixture::cbz);
    {
        auto controller = open(book);
        ASSERT_EQ(controller->totalPages(), 6); // image 1 is wide
        // Pages 1 and 2 are the halves of image 1. Progress counts images, so both give 1 / 4 = 25
        // per cent.
        runTask(controller->updatePage({1}));
        const int first = row("SELECT readPercent FROM Books WHERE book_id = ?", {book.bookId}).value("readPercent").toInt();
        runTask(controller->updatePage({2}));
        const int second = row("SELECT readPercent FROM Books WHERE book_id = ?", {book.bookId}).value("readPercent").toInt();
        EXPECT_EQ(first, 25);
        EXPECT_EQ(second, 25);
        // What is stored is the virtual page: 4 stands for 04.png, which is image 3, because the
        // split before it takes one page more.
        runTask(controller->updatePage({4}));
    }
    // Imitates a restart: the controllers go first, then the database they use is closed, and a
    // new main controller is put in place before the book is read back.
    ControllerRegistry::instance().clear();
    runTask(DatabaseController::instance().closeDatabase());
    ControllerRegistry::instance().put(std::make_unique<MainController>());
    const Book reopened = reload(book.bookId);
    EXPECT_EQ(reopened.lastRead, "4");
    // The stored number finds the same picture only because the split settings, and with them the
    // map, are the same as before.
    auto controller = open(reopened, reopened.lastRead.toInt());
    EXPECT_EQ(controller->lastRead, 4);
    EXPECT_EQ(QFileInfo(controller->imagePaths[controller->virtualToOriginal(4)]).fileName(), "04.png");
}

TEST_F(ComicControllerTest, ASpreadRecordsItsSecondPageUnlessAJumpAskedForTheFirst)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("doublePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    auto controller = open(addComic(Fixture::cbz));
    runTask(controller->updatePage({2, 3}));
    EXPECT_EQ(controller->lastRead, 3);
    // The wish holds for one update: page 2 is on the spread, so it is recorded in place of 3, and
    // the value is then cleared so that later turns record normally.
    controller->pendingChapterPage = 2;
    runTask(controller->updatePage({2, 3}));
    EXPECT_EQ(controller->lastRead, 2);
    EXPECT_FALSE(controller->pendingChapterPage.has_value());
}

TEST_F(ComicControllerTest, TurningSplitPagesOnUnderSmartSplitKeepsTheSourceImage)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    for (const bool throughSetter : {true, false}) {
        // Reset in each round, since the setter of the first round has stored "true".
        setting(QStringLiteral("splitPage"), QStringLiteral("false"));
        auto controller = open(addComic(Fixture::cbz), 3); // 04.png
        if (throughSetter) {
            runTask(controller->setSplitPage(true));
        } else {
            // A setting changed elsewhere; the page notices and keeps the place.
            controller->splitPage = true;
            // Called after the flag has changed but before the map is rebuilt, so the old place
            // can still be worked out. Page 3 becomes 4 because one wide image lies before it.
            controller->keepImageAcrossSplitChange();
        }
        // Only image 1 is wide, so 04.png moves to page 4 (not 6, which doubling would give).
        EXPECT_EQ(controller->lastRead, 4);
        EXPECT_EQ(QFileInfo(controller->imagePaths[controller->virtualToOriginal(controller->lastRead)]).fileName(),
                  "04.png");
        EXPECT_EQ(controller->totalPages(), 6);
        if (throughSetter) {
            EXPECT_EQ(MainController::cachedPrefs().value(QStringLiteral("splitPage")).toString(), "true");
        }
    }
}

// ---- jumps --------------------------------------------------------------------------------

TEST_F(ComicControllerTest, PageNumbersOutsideTheBookAreRangeErrors)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("singlePage"));
    setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
    auto controller = open(addComic(Fixture::cbz));
    // Page numbers count from 1 here, unlike the indices elsewhere: 1 to 5 are valid for five
    // images, and number 5 is index 4.
    EXPECT_THROW(controller->goToPageNumber(0), RangeError);
    EXPECT_THROW(controller->goToPageNumber(6), RangeError);
    controller->goToPageNumber(1); // the page on screen: no jump-back page
    EXPECT_EQ(controller->jumpCount, 20);
    controller->goToPageNumber(5);
    EXPECT_EQ(controller->jumpBackPage, 0);
    // The jump only starts the move; lastRead changes when the landing is handled in the event
    // loop.
    EXPECT_TRUE(processEventsUntil([&] { return controller->lastRead == 4; }));
    EXPECT_EQ(controller->jumpCount, 1) << "reset by the jump, counted up by the landing";
}

TEST_F(ComicControllerTest, SliderJumpsAndJumpBackReturnToWhereTheJumpStarted)
{
    struct Case {
        const char* mode;
        double fraction;
        int landed;
    };
    // Fractions run over the last index: 0.74 x 4 = 2.96 rounds to page 3. In two-page mode they
    // run over spreads 0 to 2, so 0.5 is spread 1 with pages 2 and 3, of which the second is
    // recorded. The last spread holds page 4 alone.
    const Case cases[] = {{"singlePage", 0.74, 3}, {"doublePage", 1.0, 5 - 1}, {"doublePage", 0.5, 3}};
    for (const Case& c : cases) {
        setting(QStringLiteral("readPageMode"), QLatin1String(c.mode));
        setting(QStringLiteral("pageTurnStyle"), QStringLiteral("none"));
        // Opened at page 1 and not 0, so that returning to the start of the jump differs from
        // returning to the start of the book. It is also the second page of its spread, the one a
        // landing there records.
        auto controller = open(addComic(Fixture::cbz), 1);
        controller->jumpToProgress(c.fraction);
        EXPECT_TRUE(processEventsUntil([&] { return controller->lastRead == c.landed; })) << c.mode << " " << c.fraction;
        EXPECT_EQ(controller->jumpBackPage, 1) << c.mode;
        EXPECT_EQ(controller->jumpCount, 1) << "the landing counts as a page change";
        controller->jumpBack();
        // Set by the jump back itself, so it is checked before the landing, which comes later
        // through the event loop.
        EXPECT_EQ(controller->jumpCount, 20);
        EXPECT_TRUE(processEventsUntil([&] { return controller->lastRead == 1; })) << c.mode;
    }
}

TEST_F(ComicControllerTest, SliderFractionsMapToPages)
{
    setting(QStringLiteral("readPageMode"), QStringLiteral("doublePage"));
    auto controller = open(addComic(Fixture::cbz)); // 5 pages, 3 spreads
    // The answer is the last page of the chosen spread: fraction 0 is spread 0, hence page 1. For
    // 0.25 the position is 0.25 x 2 = 0.5, which rounds up to spread 1 and gives page 3.
    EXPECT_EQ(controller->progressBarPageForFraction(0.0), 1);
    EXPECT_EQ(controller->progressBarPageForFraction(0.25), 3) << "half rounds away from zero";
    // Fractions above 1 are held at the last spread. Its second page would be 5, which does not
    // exist, so the result is 4.
    EXPECT_EQ(controller->progressBarPageForFraction(1.5), 4);
    controller->readMode = ReadMode::singlePage;
    EXPECT_EQ(controller->progressBarPageForFraction(0.5), 2);
    EXPECT_EQ(controller->progressBarPageForFraction(-1), 0);
}

TEST_F(ComicControllerTest, TheMenuToggles)
{
    ComicReadPageController controller;
    int notified = 0;
    QObject::connect(&controller, &ComicReadPageController::changed, [&notified] { ++notified; });
    controller.showMenu();
    EXPECT_TRUE(controller.menuVisible);
    // With both menus open, one call closes both and sends a single notice, which makes two
    // notices for the two calls.
    controller.autoPageTurnMenuVisible = true;
    controller.showMenu();
    EXPECT_FALSE(controller.menuVisible);
    EXPECT_FALSE(controller.autoPageTurnMenuVisible);
    EXPECT_EQ(notified, 2);
}

// ---- reading time ------------------------------------------------------------------------

TEST_F(ComicControllerTest, EachTickAddsReadingTimeAndANewDayOpensANewLogRow)
{
    const Book book = addComic(Fixture::cbz, {{"readTime", 100}});
    auto controller = open(book);
    QDateTime now(QDate(2026, 1, 5), QTime(23, 59, 30));
    controller->clock = [&now] { return now; };
    // Opens the log row that the ticks below add to, under the day the test clock shows.
    runTask(controller->createReadingLog());
    ASSERT_TRUE(controller->readingLogId.has_value());
    // Dates are written without leading zeros, and the queries below compare them as text, so
    // 2026-01-05 would find nothing.
    EXPECT_EQ(controller->readingLogDate, "2026-1-5");
    runTask(controller->fetchData());
    runTask(controller->fetchData());
    // Each tick adds 20, so two give 40 for the day. The book's own total starts from its stored
    // 100 and reaches 140.
    EXPECT_EQ(row("SELECT time FROM ReadTime WHERE date = '2026-1-5'").value("time").toInt(), 40);
    EXPECT_EQ(row("SELECT readTime FROM Books WHERE book_id = ?", {book.bookId}).value("readTime").toInt(), 140);
    EXPECT_EQ(row("SELECT duration FROM ReadingLog WHERE date = '2026-1-5'").value("duration").toInt(), 40);

    // Only ten seconds into the new day, yet the next tick's 20 is counted wholly for that day and
    // not divided at midnight.
    now = QDateTime(QDate(2026, 1, 6), QTime(0, 0, 10));
    runTask(controller->fetchData());
    EXPECT_EQ(controller->readingLogDate, "2026-1-6");
    EXPECT_EQ(row("SELECT time FROM ReadTime WHERE date = '2026-1-6'").value("time").toInt(), 20);
    EXPECT_EQ(row("SELECT duration FROM ReadingLog WHERE date = '2026-1-6'").value("duration").toInt(), 20);
    EXPECT_EQ(row("SELECT COUNT(*) AS n FROM ReadingLog").value("n").toInt(), 2);
    // The earlier day's row keeps its 40, which shows that the tick went to the new row alone.
    EXPECT_EQ(row("SELECT duration FROM ReadingLog WHERE date = '2026-1-5'").value("duration").toInt(), 40);
}

// ---- edge trimming ------------------------------------------------------------------------

TEST(ComicEdgeTrimTest, PagesAroundTheCurrentOneAreMeasuredOnceAndSplitPagesTrimByTheirHalf)
{
    ComicReadPageController c;
    const QString dir = QStringLiteral(TARVO_TEST_FIXTURES "/image_processing/");
    c.imagePaths = {dir + "white_margin.png", dir + "spread.png", dir + "photo.jpg"};
    c.sourceImagePaths = c.imagePaths;
    // The photo's size is given as upright so that only the spread splits.
    c.imageDimensions = {{400, 600}, {800, 600}, {400, 600}};
    c.splitPage = true;
    c.smartSplit = true;
    c.readMode = ReadMode::singlePage;
    c.rebuildPageMapping();
    ASSERT_EQ(c.totalPages(), 4); // the spread gives two pages
    c.edgeTrim = true;
    int notices = 0;
    QObject::connect(&c, &ComicReadPageController::changed, [&] { ++notices; });
    // Before any measuring, a page gets the empty rectangle and so is shown whole.
    EXPECT_EQ(c.trimRectForVirtualPage(0), TrimRect()); // not measured yet
    runTask(c.detectTrimBounds());
    EXPECT_EQ(notices, 1);
    // Three entries serve four pages: bounds are kept per image, and the two halves of the spread
    // take theirs from one entry.
    EXPECT_EQ(c.trimBoundsByImage().size(), 3);
    EXPECT_NEAR(c.trimRectForVirtualPage(0).left, 0.125, 0.01);
    EXPECT_NEAR(c.trimRectForVirtualPage(1).left, 0.2, 0.01); // the spread's left half
    EXPECT_NEAR(c.trimRectForVirtualPage(2).right, 0.1, 0.01); // and its right half
    EXPECT_EQ(c.trimRectForVirtualPage(3), TrimRect());         // a photo to its edges
    // A second run finds bounds for each image, so it measures nothing and sends no notice that
    // would cause a needless redraw.
    runTask(c.detectTrimBounds());
    EXPECT_EQ(notices, 1); // nothing left to measure

    c.edgeTrimBlack = true; // measured for white: not used for black
    EXPECT_EQ(c.trimRectForVirtualPage(0), TrimRect());
    c.edgeTrim = false;
    // The spread's bounds are still held, but with trimming switched off they are not applied.
    EXPECT_EQ(c.trimRectForVirtualPage(1), TrimRect());
}
