/*
 * Starts from one sound KF8 book, damages a single part of it per case, and checks which call
 * refuses the result and with what message. Some faults stop MobiBook::open(), while others
 * surface when a section, position or resource is read. The expected values depend on the byte
 * lengths of the three constants below, which sound() joins into the book's text, so tests take
 * sizes and offsets from the constants.
 */
#include "platform/tarvo_error.h"
#include "platform/temp_directory.h"
#include "reader_core/src/mobi/mobi_book.h"
#include "tests/support/mobi_test_book.h"

#include <QFile>

#include "tests/reader_core/src/mobi/mobi_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace mobi_test;

const QByteArray kSkeleton = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body></body></html>";
const QByteArray kFragment = "<p id=\"a\">Hello</p><p>no anchor after this</p>";
const QByteArray kStyle = "p { margin: 0 }";

// One section of one fragment, a style sheet as the second flow, and one contents entry.
Kf8BookSpec sound()
{
    Kf8BookSpec book;
    book.text = kSkeleton + kFragment + kStyle;
    // The first flow ends where the style sheet begins: 63 bytes of skeleton and 46 of fragment
    // give flow 0 as 0 to 109 and flow 1 as 109 to 124.
    const auto html = quint32(kSkeleton.size() + kFragment.size());
    book.skeletons = {kf8Skeleton(1, 0, quint32(kSkeleton.size()))};
    // The insertion offset counts from the start of the skeleton, here 49, just before the closing
    // body tag.
    book.fragments = {kf8Fragment(kSkeleton.indexOf("</body>"), 0, 0, quint32(kFragment.size()))};
    book.contents = {kf8Contents(0, 0, 0, 0)};
    book.contentsStrings = cncxStrings({"Start"});
    book.fdst = fdstRecord({{0, html}, {html, quint32(book.text.size())}});
    book.flowCount = 2;
    book.resources = {QByteArray("\x89PNG....", 8)};
    return book;
}

using CraftedKf8Test = CraftedBookTest;

TEST_F(CraftedKf8Test, SoundBookAssemblesItsSectionFlowsAndContents)
{
    auto book = MobiBook::open(write(kf8Book(sound())));
    ASSERT_EQ(book->sections().size(), 1);
    EXPECT_EQ(book->sectionText(0), QString::fromLatin1(kSkeleton).replace(
                                        QStringLiteral("</body>"), QString::fromLatin1(kFragment) + QStringLiteral("</body>")));
    EXPECT_EQ(book->resource(QStringLiteral("kindle:flow:1")), kStyle);
    const QVariantList toc = book->manifest().value("toc").toList();
    ASSERT_EQ(toc.size(), 1);
    EXPECT_EQ(toc.at(0).toMap().value("label").toString(), QStringLiteral("Start"));
    const QVariantMap target = book->target(MobiBook::makeKindlePosition(0, 0));
    EXPECT_EQ(target.value("attribute").toString(), QStringLiteral("id"));
    EXPECT_EQ(target.value("value").toString(), QStringLiteral("a"));
}

TEST_F(CraftedKf8Test, BrokenStructuresFailOpeningWithTheirMessages)
{
    using Edit = std::function<void(Kf8BookSpec&)>;
    // Rows by what they break: 40 starts before the previous flow ends at 50, and 30 to 20 runs
    // backwards. A fragment's label is its insertion offset in decimal, so x44 fails. Tag 1 of a
    // skeleton is its fragment count: 2 asks for a fragment that isn't there, while a second
    // fragment under a count of 1 belongs to no skeleton. Tag 21 names the parent entry, so 0 on
    // entry 0 makes it its own parent.
    const struct {
        Edit edit;
        const char* message;
    } cases[] = {
        {[](Kf8BookSpec& b) { b.fdst = QByteArray("XDST") + b.fdst->mid(4); }, "Invalid KF8 FDST signature"},
        {[](Kf8BookSpec& b) { b.fdst = fdstRecord({{0, 50}, {40, 60}}); }, "Invalid KF8 flow offsets"},
        {[](Kf8BookSpec& b) { b.fdst = fdstRecord({{30, 20}, {30, 60}}); }, "Invalid KF8 flow offsets"},
        {[](Kf8BookSpec& b) { b.skeletons[0].tags.remove(1); }, "Missing MOBI index tag 1"},
        {[](Kf8BookSpec& b) { b.skeletons[0].tags.remove(6); }, "Missing MOBI index tag 6"},
        {[](Kf8BookSpec& b) { b.fragments[0].tags.remove(4); }, "Missing MOBI index tag 4"},
        {[](Kf8BookSpec& b) { b.fragments[0].tags.remove(6); }, "Missing MOBI index tag 6"},
        {[](Kf8BookSpec& b) { b.fragments[0].label = "x44"; }, "Invalid KF8 fragment insertion offset"},
        {[](Kf8BookSpec& b) { b.skeletons[0].tags[1] = {2}; }, "KF8 skeleton references missing fragments"},
        {[](Kf8BookSpec& b) { b.fragments.append(b.fragments[0]); }, "Unassigned KF8 fragments"},
        {[](Kf8BookSpec& b) { b.contents[0].tags.insert(21, {0}); }, "Cyclic KF8 navigation"},
        {[](Kf8BookSpec& b) { b.contents[0].tags.remove(6); }, "Missing KF8 navigation position"},
        {[](Kf8BookSpec& b) {
             // A chain of contents entries each inside the one before.
             for (quint32 k = 1; k < 5000; ++k)
                 b.contents.append(kf8Contents(0, 1, 0, 0, k - 1));
         },
         "KF8 navigation is nested too deeply"},
    };
    for (const auto& c : cases) {
        // A fresh book per case keeps one edit from leaking into the next.
        Kf8BookSpec spec = sound();
        c.edit(spec);
        const QString path = write(kf8Book(spec));
        EXPECT_EQ(errorMessage<FormatError>([&] { MobiBook::open(path); }), QString::fromLatin1(c.message)) << c.message;
    }
}

TEST_F(CraftedKf8Test, ReadsRefuseWhatLiesOutsideTheBook)
{
    Kf8BookSpec spec = sound();
    // The only fragment claims an insertion point past the end of its skeleton.
    spec.fragments[0].label = QByteArray::number(kSkeleton.size() + 1);
    // Opening accepts the number, since it parses; the bounds check happens when the section text
    // is assembled.
    auto broken = MobiBook::open(write(kf8Book(spec)));
    EXPECT_EQ(errorMessage<FormatError>([&] { broken->sectionText(0); }),
              QStringLiteral("KF8 fragment exceeds skeleton or raw section"));

    auto book = MobiBook::open(write(kf8Book(sound())));
    // An offset of 2^63 in base 32 once turned negative and passed the length check.
    const QString huge = QStringLiteral("kindle:pos:fid:0000:off:8000000000000");
    // The second paragraph starts at offset 19, past the one id in the fragment, so no element is
    // left there to name as target.
    const QString late = MobiBook::makeKindlePosition(0, quint64(kFragment.indexOf("<p>no")));
    // The book has one fragment and two flows, numbered from 0, so fragment 7 and flow 2 are
    // missing. An offset one past the fragment's length is already too far.
    const struct {
        std::function<void()> call;
        const char* message;
    } cases[] = {
        {[&] { book->target(huge); }, "Kindle position exceeds fragment"},
        {[&] { book->target(MobiBook::makeKindlePosition(0, quint64(kFragment.size()) + 1)); },
         "Kindle position exceeds fragment"},
        {[&] { book->target(MobiBook::makeKindlePosition(7, 0)); }, "Missing Kindle fragment"},
        {[&] { book->target(QStringLiteral("kindle:pos:fid:0000")); }, "Invalid Kindle position"},
        {[&] { book->target(late); }, "Kindle position has no source element"},
        {[&] { book->resource(QStringLiteral("kindle:flow:2")); }, "Missing Kindle flow"},
        {[&] { book->resource(QStringLiteral("kindle:page:1")); }, "Invalid Kindle resource"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(errorMessage<FormatError>(c.call), QString::fromLatin1(c.message)) << c.message;
    // kindle:embed numbers count from 1; 0 once read the record before the resources.
    EXPECT_EQ(errorMessage<RangeError>([&] { book->resource(QStringLiteral("kindle:embed:0")); }),
              QStringLiteral("Invalid resource number: -1"));
    EXPECT_EQ(book->resource(QStringLiteral("kindle:embed:1")), QByteArray("\x89PNG....", 8));

    // Twenty nines don't fit in 64 bits, so the number can't be parsed into an offset and must not
    // wrap to a valid one.
    const QString overflow = QStringLiteral("filepos:99999999999999999999");
    // sourceProgress() doesn't throw for a bad link: its error text takes the place of the
    // fraction, and the other links still get theirs.
    const QVariantMap progress =
        book->sourceProgress({overflow, huge, QStringLiteral("filepos:0"), MobiBook::makeKindlePosition(0, 0)});
    EXPECT_EQ(progress.value(overflow).toString(), QStringLiteral("FormatException: MOBI position is outside the book"));
    EXPECT_EQ(progress.value(huge).toString(), QStringLiteral("FormatException: Kindle position exceeds fragment"));
    EXPECT_EQ(progress.value(QStringLiteral("filepos:0")).toDouble(), 0.0);
    // The fragment is stored after the skeleton, so its start is 63 of 109 bytes, about 0.58. The
    // style sheet doesn't count towards the total.
    const double start = double(kSkeleton.size()) / double(kSkeleton.size() + kFragment.size());
    EXPECT_DOUBLE_EQ(progress.value(MobiBook::makeKindlePosition(0, 0)).toDouble(), start);
}

TEST_F(CraftedKf8Test, ComboBoundaryPastTheFileEndIsRefused)
{
    MobiHeaderSpec spec;
    // Entry 121 places the second book of a combined file at record 99, far past the few records
    // written here.
    spec.exth = {{121, QByteArray("\x00\x00\x00\x63", 4)}};
    const QString path = write(legacyBook("<p>x</p>", {}, spec));
    EXPECT_EQ(errorMessage<FormatError>([&] { MobiBook::open(path); }), QStringLiteral("Missing MOBI text records"));
}

}
