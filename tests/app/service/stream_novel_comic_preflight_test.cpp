// Whether a remote EPUB or MOBI about to open as text looks like a comic: the counts of
// content sections, pictures and text against their thresholds, the limits that make an
// odd book a plain "no", real EPUBs, and the preference that switches the check off.
#include "app/service/stream_novel_comic_preflight.h"

#include "platform/preferences_store.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/epub/epub_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Probe = StreamNovelComicPreflight::Probe;

// `pages` sections of `pageBytes` each, and as many pictures of `imageBytes`.
Probe snpEpub(int pages, qint64 pageBytes, int pictures, qint64 imageBytes)
{
    Probe probe;
    probe.format = Probe::Format::epub;
    for (int i = 0; i < pages; ++i) {
        // The inner braces are the resource: href, media type, size in bytes and properties. After
        // it come whether the section is linear and its landmark types. By default each section
        // counts as content.
        probe.sections.append({{QStringLiteral("p%1.xhtml").arg(i), "application/xhtml+xml", pageBytes, {}}, true, {}});
    }
    for (int i = 0; i < pictures; ++i) {
        // Pictures are listed in the manifest only, and the sections are not repeated there.
        probe.manifest.append({QStringLiteral("p%1.jpg").arg(i), "image/jpeg", imageBytes, {}});
    }
    return probe;
}

// A MOBI document of `pictures` images and a text of `characters` letters.
std::unique_ptr<ReaderDocument> snpMobiDocument(int pictures, int characters)
{
    ReaderNode::Children children;
    for (int i = 0; i < pictures; ++i) {
        children.push_back(ReaderNode::element(QStringLiteral("img"), {}));
    }
    if (characters > 0) {
        // The white space around the letters must not count: with 200 letters the text node is 203
        // characters long, yet the limit of 200 still lets it through.
        children.push_back(ReaderNode::text(QStringLiteral("  ") + QString(characters, QLatin1Char('a')) + QStringLiteral("\n")));
    }
    ReaderNode::Children html;
    html.push_back(ReaderNode::element(QStringLiteral("body"), std::move(children)));
    return std::make_unique<ReaderDocument>(QStringLiteral("part0.html"), ReaderNode::element(QStringLiteral("html"), std::move(html)));
}

TEST(StreamNovelComicPreflight, EpubsArePicturePagesOnlyWhenTheirCountsSaySo)
{
    Probe withTextPage = snpEpub(10, 300, 10, 200 * 1024);
    // One changed section in an otherwise clear comic, so that it alone turns the answer to no.
    withTextPage.sections[3].resource.size = 100 * 1024;
    Probe unknownSize = snpEpub(10, 300, 10, 200 * 1024);
    // Size 0 stands for unknown. One such section is enough for a no, however clear the other nine
    // are.
    unknownSize.sections[5].resource.size = 0;
    // Three sections of 90000 bytes are added, each left out for its own reason: the cover
    // landmark, the nav property, and not being linear. The 4 small pages and 4 pictures that
    // remain are just enough for a yes.
    Probe coverAndNav = snpEpub(4, 300, 4, 50 * 1024);
    coverAndNav.sections.prepend({{"cover.xhtml", "application/xhtml+xml", 90000, {}}, true, {"cover"}});
    coverAndNav.sections.prepend({{"nav.xhtml", "application/xhtml+xml", 90000, {"nav"}}, true, {}});
    coverAndNav.sections.append({{"notes.xhtml", "application/xhtml+xml", 90000, {}}, false, {}});
    Probe coverOnlyPictures = snpEpub(4, 300, 4, 50 * 1024);
    // Leaving out the cover takes the 4 pictures down to 3, below the least number.
    coverOnlyPictures.coverHref = "p0.jpg";
    Probe svgPictures = snpEpub(4, 300, 4, 50 * 1024);
    for (auto& resource : svgPictures.manifest) {
        resource.mediaType = "image/svg+xml";
    }
    // One section over the limit; apart from that count it has the pictures of the first row.
    Probe tooManySections = snpEpub(StreamNovelComicPreflight::maxItems + 1, 300, 10, 200 * 1024);

    // The first row is the plain yes, and the others mostly move one count across its limit.
    // Pictures of 4095 bytes fall one short of 4096, and 4 pictures for 9 pages are less than
    // half, since twice 4 is 8.
    const QList<std::tuple<const char*, Probe, bool>> rows{
        {"ten 300-byte pages of 200 KB pictures", snpEpub(10, 300, 10, 200 * 1024), true},
        {"one page of 100 KB of text", withTextPage, false},
        {"a section of unknown size", unknownSize, false},
        {"nav, cover landmark and non-linear sections do not count", coverAndNav, true},
        {"the cover picture is not a page", coverOnlyPictures, false},
        {"vector pictures are not pages", svgPictures, false},
        {"pictures under 4096 bytes are not pages", snpEpub(4, 300, 4, 4095), false},
        {"fewer than four pictures", snpEpub(3, 300, 3, 200 * 1024), false},
        {"half as many pictures as pages at least", snpEpub(9, 300, 4, 200 * 1024), false},
        {"more than 10000 sections", tooManySections, false},
        {"no sections", snpEpub(0, 300, 4, 200 * 1024), false},
    };
    for (const auto& [what, probe, comic] : rows) {
        // An EPUB is judged from the probe alone, so no document is passed.
        EXPECT_EQ(StreamNovelComicPreflight::isLikelyComic(probe, nullptr), comic) << what;
    }
    // The same counts as the first row, so only the format can make this a no.
    Probe other = snpEpub(10, 300, 10, 200 * 1024);
    other.format = Probe::Format::other;
    EXPECT_FALSE(StreamNovelComicPreflight::isLikelyComic(other, nullptr)) << "only EPUB and MOBI";
}

TEST(StreamNovelComicPreflight, MobiDocumentsCountTheirImagesAndStopAtTheFirstTextOfSubstance)
{
    Probe mobi;
    mobi.format = Probe::Format::mobi;
    // The 2000 bytes of this one section stay well below the text allowance, so the images and
    // letters in the document decide the cases that share it.
    mobi.sections.append({{"part0", "text/html", 2000, {}}, true, {}});
    Probe fixed = mobi;
    fixed.fixedLayout = true;
    // Three images are one too few for an ordinary MOBI but enough for a fixed layout one; four
    // suffice for both.
    const auto three = snpMobiDocument(3, 0);
    const auto four = snpMobiDocument(4, 0);
    // Eight images are plenty, so only the one letter between 201 and 200 separates the next two
    // documents.
    const auto wordy = snpMobiDocument(8, 201);
    const auto captioned = snpMobiDocument(8, 200);
    EXPECT_FALSE(StreamNovelComicPreflight::isLikelyComic(mobi, three.get()));
    EXPECT_TRUE(StreamNovelComicPreflight::isLikelyComic(fixed, three.get())) << "fixed layout: one image suffices";
    EXPECT_TRUE(StreamNovelComicPreflight::isLikelyComic(mobi, four.get()));
    EXPECT_FALSE(StreamNovelComicPreflight::isLikelyComic(mobi, wordy.get())) << "201 characters";
    EXPECT_TRUE(StreamNovelComicPreflight::isLikelyComic(mobi, captioned.get())) << "200 characters";
    EXPECT_FALSE(StreamNovelComicPreflight::isLikelyComic(mobi, nullptr)) << "no document";
    Probe long_ = mobi;
    // Four images allow 4 times 4096, or 16384 bytes of text. This is 16385, and the same document
    // passed above with 2000.
    long_.sections[0].resource.size = 4096 * 4 + 1;
    EXPECT_FALSE(StreamNovelComicPreflight::isLikelyComic(long_, four.get())) << "more text than 4096 per image";
}

TEST(StreamNovelComicPreflight, RealEpubsAreReadThroughTheirPublication)
{
    const auto comic = runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/comic-pages.epub"))));
    // The probe is built from the opened publication, so this also covers how sizes, pictures and
    // landmarks are read from a real package.
    const Probe pages = StreamNovelComicPreflight::probeOf(*comic);
    ASSERT_EQ(pages.sections.size(), 5);
    EXPECT_TRUE(pages.sections[0].landmarkTypes.contains("cover")) << "from the guide";
    EXPECT_TRUE(StreamNovelComicPreflight::isLikelyComic(pages, nullptr));

    // EPUB 3 names its cover and contents pages in the navigation document's landmarks:
    // counted as content, the contents page's text would outweigh the pictures.
    const auto landmarked = runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/comic-landmarks.epub"))));
    const Probe named = StreamNovelComicPreflight::probeOf(*landmarked);
    ASSERT_EQ(named.sections.size(), 6);
    EXPECT_TRUE(named.sections[0].landmarkTypes.contains("cover"));
    EXPECT_TRUE(named.sections[1].landmarkTypes.contains("toc")) << "the href's fragment names the same page";
    EXPECT_TRUE(StreamNovelComicPreflight::isLikelyComic(named, nullptr));
    // A copy that differs only in its missing landmarks: the no below shows that the yes above
    // depends on them.
    Probe unnamed = named;
    unnamed.sections[0].landmarkTypes.clear();
    unnamed.sections[1].landmarkTypes.clear();
    EXPECT_FALSE(StreamNovelComicPreflight::isLikelyComic(unnamed, nullptr));

    // The opposite case, a real book of text, must not be taken for a comic.
    const auto novel = runTask(EpubPublication::open(fixturePath(QStringLiteral("epub/pandoc-epub3.epub"))));
    EXPECT_FALSE(StreamNovelComicPreflight::isLikelyComic(StreamNovelComicPreflight::probeOf(*novel), nullptr));
}

TEST(StreamNovelComicPreflight, SwitchedOffForGoodAndOnlyForRemoteBooks)
{
    QTemporaryDir folder;
    auto store = runTask(PreferencesStore::open(folder.filePath(QStringLiteral("p.ini"))));
    StreamNovelComicPreflight preflight(*store);
    // A probe known to give a yes, so the answers below depend only on the remote flag and the
    // preference.
    const Probe comic = snpEpub(10, 300, 10, 200 * 1024);
    EXPECT_TRUE(preflight.enabled());
    EXPECT_FALSE(preflight.shouldWarn(false, comic, nullptr)) << "local books are never checked";
    EXPECT_TRUE(preflight.shouldWarn(true, comic, nullptr));
    // Any stored text other than the exact word leaves the check on, so a stray value does not
    // silence it.
    runTask(store->setString(QStringLiteral("streamNovelComicPreflightDisabled"), QStringLiteral("yes")));
    EXPECT_TRUE(preflight.enabled()) << "only \"true\" switches it off";
    runTask(preflight.disable());
    // disable() overwrites the stray value with the one word that counts, under the same key, and
    // keeps it in the store and not just in the object.
    EXPECT_EQ(store->getString(QStringLiteral("streamNovelComicPreflightDisabled")), QStringLiteral("true"));
    EXPECT_FALSE(preflight.shouldWarn(true, comic, nullptr));
}

} // namespace
