/*
 * Builds comic folders on disk and checks the page order that ComicFileSorter derives from them.
 * The order comes from file names or from metadata: ComicInfo.xml, an OPF spine or HTML pages,
 * with links between HTML pages tested through a call of their own. Most order checks flatten the
 * sorted tree and compare paths relative to the folder. The ComicImageIndex tests save such a list
 * as JSON, load it again, and check when a stored list is refused.
 */
#include "app/service/archive/comic_file_sorter.h"

#include "platform/temp_directory.h"
#include "tests/support/async_test.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Owns a temporary folder and everything written to it, so absolute paths taken from it are meant
// for use while the object lives.
class ComicFolder {
public:
    ComicFolder() : dir_(TempDirectory::create(QStringLiteral("tarvo_comic_test_"))) {}

    QString path(const QString& relative = {}) const
    {
        return relative.isEmpty() ? dir_.path() : dir_.path() + u'/' + relative;
    }

    // Creates missing parent folders and returns the absolute path. Writing a name again replaces
    // the earlier content, which the index tests use to swap JSON files.
    QString write(const QString& relative, const QByteArray& content = "img")
    {
        const QString target = path(relative);
        QDir().mkpath(QFileInfo(target).path());
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return target;
    }

    // Paths of the flattened sorted tree, relative to the folder.
    QStringList order() const
    {
        // Flattening walks the tree in its given order, so this list shows both the order of nodes
        // and the place of sub-folders.
        return relative(ComicFileSorter::flattenImagePaths(
            runTask(ComicFileSorter::getSortedDirectoryContents(path()))));
    }

    QStringList relative(const QStringList& paths) const
    {
        QStringList result;
        for (const QString& p : paths) {
            result.append(QDir(path()).relativeFilePath(p));
        }
        return result;
    }

private:
    TempDirectory dir_;
};

} // namespace

TEST(ComicFileSorter, TellsImagesAndCoversByName)
{
    // The extension is matched without regard to case and only the last one counts, so x.jpeg.txt
    // is no image. A name needs something before the extension, "._" files are refused, and so is
    // anything below __MACOSX, in either case and with either slash.
    const std::vector<std::pair<QString, bool>> images = {
        {"a/PAGE01.JPG", true},  {"a/page01.tif", false},       {"a/._001.jpg", false},
        {"__MACOSX/a/001.jpg", false}, {"a\\__macosx\\001.png", false}, {"a/.jpg", false},
        {"a/x.webp", true},      {"a/x.tiff", true},            {"a/x.jpeg.txt", false},
    };
    for (const auto& [path, expected] : images) {
        EXPECT_EQ(ComicFileSorter::isImageFile(path), expected) << path.toStdString();
    }
    // The cover words match anywhere in the name, which is why discover.jpg counts as a cover.
    for (const QString& cover : QStringList{"Cover01.jpg", "back_cover.png", "frontispiece.jpg", "discover.jpg", u"封面.jpg"_qs}) {
        EXPECT_TRUE(ComicFileSorter::isCoverFile(cover)) << cover.toStdString();
    }
    EXPECT_FALSE(ComicFileSorter::isCoverFile("001.jpg"));
}

TEST(ComicFileSorter, NaturalOrderPutsCoversFirstAndSubFoldersBeforeOwnImages)
{
    ComicFolder comic;
    for (const char* name : {"002.jpg", "cover.jpg", "001.jpg", "back_cover.jpg", "notes.txt", "chapter 10/1.jpg",
                             "chapter 2/10.png", "chapter 2/9.png", "__MACOSX/chapter 2/._9.png", "empty/readme.txt"}) {
        comic.write(name);
    }
    // Digits compare as numbers, so 9 comes before 10 and chapter 2 before chapter 10. Covers lead
    // only among the images of their own folder; the chapters still come before them.
    EXPECT_EQ(comic.order(), QStringList({"chapter 2/9.png", "chapter 2/10.png", "chapter 10/1.jpg", "back_cover.jpg",
                                          "cover.jpg", "001.jpg", "002.jpg"}));
    const QVariantList tree = runTask(ComicFileSorter::getSortedDirectoryContents(comic.path()));
    // Three folders and four images make the seven nodes; notes.txt and the __MACOSX folder give
    // none.
    ASSERT_EQ(tree.size(), 7);
    EXPECT_EQ(tree[0].toMap().value("name"), "chapter 2");
    EXPECT_EQ(tree[2].toMap().value("type"), "directory");
    EXPECT_TRUE(tree[2].toMap().value("children").toList().isEmpty()) << "a folder without images stays a node";
    // A node's name drops the file extension.
    EXPECT_EQ(tree[3].toMap().value("name"), "back_cover");
    // The search goes down into the first folder instead of taking the first image at the top
    // level.
    EXPECT_EQ(ComicFileSorter::findFirstImagePath(tree), comic.path("chapter 2/9.png"));
    // A missing folder yields an empty tree, not an exception, and an empty tree in turn has no
    // first image.
    EXPECT_TRUE(runTask(ComicFileSorter::getSortedDirectoryContents(comic.path("missing"))).isEmpty());
    EXPECT_FALSE(ComicFileSorter::findFirstImagePath({}));
}

// Page indexes count the folder's own images in plain natural order, without moving covers to the
// front; otherwise index 0 would be zcover.jpg.
TEST(ComicFileSorter, ComicInfoPagesDecideThenTheRestFollowCoverFirst)
{
    ComicFolder comic;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "zcover.jpg", "sub/1.jpg"}) {
        comic.write(name);
    }
    // Indexes into the natural order a, b, c, zcover; 4 is out of range, -1 and x are skipped.
    comic.write("ComicInfo.xml", R"(<?xml version="1.0"?><ComicInfo><Pages>
        <Page Image="2"/><Page Image=" 0 "/><Page Image="4"/><Page Image="-1"/><Page Image="x"/><Page/>
        <Page Image="1"/><Page Image="2"/></Pages></ComicInfo>)");
    // Indexes 2, 0, 1, 2 give c, a, b, c: a page listed twice appears twice. The unlisted
    // zcover.jpg follows, and the sub-folder comes last.
    EXPECT_EQ(comic.order(), QStringList({"c.jpg", "a.jpg", "b.jpg", "c.jpg", "zcover.jpg", "sub/1.jpg"}));
}

TEST(ComicFileSorter, OpfSpineThenHtmlImagesWhenEarlierSourcesGiveNothing)
{
    ComicFolder comic;
    for (const char* name : {"img/p1.jpg", "img/p2.jpg", "img/p3.jpg", "p0.jpg"}) {
        comic.write(name);
    }
    // A ComicInfo without pages decides nothing, so the next source, the OPF file, gets its turn.
    comic.write("ComicInfo.xml", "<ComicInfo><Title>No pages</Title></ComicInfo>");
    // Spine entry c names an image directly, while page names an XHTML file whose images take its
    // place in order. The missing image, the path outside the comic and the unknown id are each
    // passed over without losing the rest.
    comic.write("content.opf", R"(<package><manifest>
        <item id="c" href="img/p3.jpg"/><item id="page" href="page.xhtml"/><item id="gone" href="img/missing.jpg"/>
        <item id="out" href="../outside.jpg"/></manifest>
        <spine><itemref idref="c"/><itemref idref="page"/><itemref idref="gone"/><itemref idref="out"/>
        <itemref idref="nothing"/></spine></package>)");
    // Both img forms must be found: lower case with double quotes, and upper case with single
    // quotes and no closing slash.
    comic.write("page.xhtml", R"(<html><body><img alt="x" src="img/p2.jpg"/><IMG SRC='img/p1.jpg'></body></html>)");
    // The metadata pages, the folder's other images, then the sub-folders as chapters,
    // less the pages the metadata placed already.
    EXPECT_EQ(comic.order(), QStringList({"img/p3.jpg", "img/p2.jpg", "img/p1.jpg", "p0.jpg"}));

    ComicFolder prefixed;
    // Natural order would put a.jpg first, so b.jpg at the front shows that metadata was used.
    prefixed.write("b.jpg");
    prefixed.write("a.jpg");
    prefixed.write("content.opf", R"(<opf:package><opf:manifest><opf:item id="b" href="b.jpg"/></opf:manifest>
        <opf:spine><opf:itemref idref="b"/></opf:spine></opf:package>)");
    prefixed.write("index.html", R"(<img src="b.jpg"><img src="a.jpg">)");
    EXPECT_EQ(prefixed.order(), QStringList({"b.jpg", "a.jpg"})) << "the prefixed OPF is no package; HTML decides";
}

TEST(ComicFileSorter, MetadataPathsOutsideTheComicAreDropped)
{
    ComicFolder outer;
    // The image really exists, so its reference can only be dropped for lying outside the comic
    // folder.
    outer.write("secret.jpg");
    outer.write("comic/a.jpg");
    outer.write("comic/index.html", R"(<img src="../secret.jpg"><img src="a.jpg"><img src="/etc/passwd.jpg">)");
    // Links are left out as well, both the one to an image and the one to the parent folder, which
    // would lead back into the comic without end.
    ASSERT_TRUE(QFile::link(outer.path("secret.jpg"), outer.path("comic/link.jpg")));
    ASSERT_TRUE(QFile::link(outer.path(), outer.path("comic/loop")));
    const QStringList order = ComicFileSorter::flattenImagePaths(
        runTask(ComicFileSorter::getSortedDirectoryContents(outer.path("comic"))));
    EXPECT_EQ(order, QStringList({outer.path("comic/a.jpg")}));
}

TEST(ComicFileSorter, FollowsNextPageLinksAndAppendsTheOtherImages)
{
    ComicFolder comic;
    for (const char* name : {"i/1.jpg", "i/2.jpg", "i/3.jpg", "extra/10.jpg", "extra/9.jpg"}) {
        comic.write(name);
    }
    // This link counts as a next-page link through its class, matched without regard to case; its
    // text says nothing useful. The link in b.html counts through its text, with the spaces around
    // it ignored.
    comic.write("a.html", R"(<img src="i/2.jpg"><a href="b.html" class="btn Next-page">more</a>)");
    // The link leads back to the first page, so the walk has to stop at a page it has already
    // visited.
    comic.write("b.html", R"(<img src="i/1.jpg"><a href="a.html"> 下一页 </a>)");
    auto order = runTask(ComicFileSorter::getOrderFromHtmlNavigation(comic.path()));
    ASSERT_TRUE(order);
    // Pages reached by links come first. The images left over follow by number, with i/3.jpg ahead
    // of extra/9.jpg, so the folder name does not lead the comparison.
    EXPECT_EQ(comic.relative(*order), QStringList({"i/2.jpg", "i/1.jpg", "i/3.jpg", "extra/9.jpg", "extra/10.jpg"}));

    ComicFolder single;
    single.write("1.jpg");
    single.write("only.html", R"(<img src="1.jpg"><a class="next" href="p2.html#top">next</a>)");
    EXPECT_FALSE(runTask(ComicFileSorter::getOrderFromHtmlNavigation(single.path())))
        << "a link with a fragment has no HTML extension";

    ComicFolder dangling;
    dangling.write("1.jpg");
    dangling.write("2.jpg");
    // The next page does not exist, yet the order is still usable: the walk ends there and the
    // unreferenced 1.jpg is appended.
    dangling.write("p1.html", R"(<img src="2.jpg"><a href="gone.html">Next Page</a>)");
    order = runTask(ComicFileSorter::getOrderFromHtmlNavigation(dangling.path()));
    ASSERT_TRUE(order);
    EXPECT_EQ(dangling.relative(*order), QStringList({"2.jpg", "1.jpg"}));
    EXPECT_FALSE(runTask(ComicFileSorter::getOrderFromHtmlNavigation(dangling.path("missing"))));
}

TEST(ComicImageIndex, WritesTheMembersInOrderAndReadsThemBack)
{
    ComicFolder comic;
    // Deliberately not in natural order, so the test shows that the list is stored as given and
    // not sorted again.
    const QStringList images = {comic.write(u"第1话/001.jpg"_qs), comic.write("cover.jpg"), comic.write("002.png")};
    runTask(ComicFileSorter::saveImagePathIndex(comic.path(), images));
    QFile file(comic.path(".tarvo_comic_image_index.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    // The pattern fixes the member order and the compact layout, and allows three or six
    // fractional digits in the time. Paths are stored relative to the comic folder.
    EXPECT_TRUE(QRegularExpression(QStringLiteral(
                    R"(^\{"version":1,"createdAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?","count":3,)"
                    R"("paths":\["第1话/001.jpg","cover.jpg","002.png"\]\}$)"))
                    .match(text)
                    .hasMatch())
        << text.toStdString();
    // Loading turns the relative entries back into absolute paths.
    EXPECT_EQ(runTask(ComicFileSorter::loadImagePathIndex(comic.path())), images);
}

// The paths were made under one folder while the index belongs to another. The third argument
// names the old root, which is stripped so that the entries resolve below the final folder.
TEST(ComicImageIndex, PathsMadeInAMovedFolderFitTheFinalFolder)
{
    ComicFolder temp;
    const QStringList made = {temp.write("b/1.jpg"), temp.write("a.jpg")};
    ComicFolder final;
    // The files must exist here as well, because loading checks some of the listed paths on disk.
    final.write("b/1.jpg");
    final.write("a.jpg");
    runTask(ComicFileSorter::saveImagePathIndex(final.path(), made, temp.path()));
    EXPECT_EQ(runTask(ComicFileSorter::loadImagePathIndex(final.path())),
              QStringList({final.path("b/1.jpg"), final.path("a.jpg")}));
}

TEST(ComicImageIndex, RefusesFilesThatDoNotMatchTheFolder)
{
    ComicFolder comic;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg", "4.jpg"}) {
        comic.write(name);
    }
    // A missing or non-numeric count is ignored, but a numeric one must equal the number of paths.
    // One bad entry, such as a number, a non-image or a path leading out of the folder, refuses
    // the whole list instead of being skipped. Broken JSON gives no value, not an exception.
    const std::vector<std::pair<QByteArray, bool>> files = {
        {R"({"version":1,"count":4,"paths":["1.jpg","2.jpg","3.jpg","4.jpg"]})", true},
        {R"({"version":1,"paths":["1.jpg","2.jpg","3.jpg","4.jpg"]})", true},
        {R"({"version":1,"count":"x","paths":["1.jpg","2.jpg","3.jpg","4.jpg"]})", true},
        {R"({"version":2,"count":4,"paths":["1.jpg","2.jpg","3.jpg","4.jpg"]})", false},
        {R"({"version":1,"count":0,"paths":[]})", false},
        {R"({"version":1,"count":5,"paths":["1.jpg","2.jpg","3.jpg","4.jpg"]})", false},
        {R"({"version":1,"paths":["1.jpg",2,"3.jpg","4.jpg"]})", false},
        {R"({"version":1,"paths":["1.jpg","notes.txt"]})", false},
        {R"({"version":1,"paths":["1.jpg","../1.jpg"]})", false},
        {R"({"version":1,"paths":["1.jpg","missing.jpg"]})", false},
        {R"({"version":1,"paths":["missing.jpg","2.jpg","3.jpg"]})", false},
        // Position 1 is tested in none of the three spots (0, 2, 3).
        {R"({"version":1,"paths":["1.jpg","missing.jpg","3.jpg","4.jpg"]})", true},
        {R"([1,2])", false},
        {R"({"version":1,"paths":)", false},
    };
    for (const auto& [json, usable] : files) {
        comic.write(".tarvo_comic_image_index.json", json);
        EXPECT_EQ(runTask(ComicFileSorter::loadImagePathIndex(comic.path())).has_value(), usable) << json.constData();
    }
    EXPECT_FALSE(runTask(ComicFileSorter::loadImagePathIndex(comic.path("missing"))));
}

TEST(ComicImageIndex, AnEmptyListKeepsTheEarlierFileAndWritingNeverFails)
{
    ComicFolder comic;
    comic.write("1.jpg");
    runTask(ComicFileSorter::saveImagePathIndex(comic.path(), {comic.path("1.jpg")}));
    // Saving an empty list writes nothing, so the index from the line before stays loadable.
    runTask(ComicFileSorter::saveImagePathIndex(comic.path(), {}));
    EXPECT_EQ(runTask(ComicFileSorter::loadImagePathIndex(comic.path())), QStringList({comic.path("1.jpg")}));
    // The folder is missing, so nothing can be written. The call must neither throw nor create the
    // folder.
    runTask(ComicFileSorter::saveImagePathIndex(comic.path("missing/deeper"), {comic.path("1.jpg")}));
    EXPECT_FALSE(QFileInfo::exists(comic.path("missing/deeper")));
}
