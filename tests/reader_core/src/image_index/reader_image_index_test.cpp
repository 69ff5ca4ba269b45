/*
 * Checks that scanning a book for images gives each one once in reading order, and that a scan can
 * stop, resume, fail, wait or be cancelled. An in-memory book builds its sections from short XHTML
 * bodies and counts how often they are loaded. The index scans that book as an asynchronous
 * stream, which one helper collects up to a limit and another records while the scan is still
 * running. What the index has found outlives a single scan, so several tests scan the same index
 * repeatedly and depend on the order of those calls.
 */
#include "reader_core/src/image_index/reader_image_index.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

// Sections from XHTML bodies, by path; "bad" parses as a format error. A location is
// "<section>:<node index>".
class BodiesBook : public ReaderPublication {
public:
    explicit BodiesBook(std::vector<std::pair<QString, QString>> bodies) : bodies_(std::move(bodies)) {}

    const PublicationMetadata& metadata() const override { return metadata_; }
    QList<PublicationSection> sections() const override
    {
        // Only the number of sections matters here, so they are blank. The list is built anew on
        // each call, which lets sections appended later show up.
        QList<PublicationSection> out;
        for (size_t i = 0; i < bodies_.size(); ++i) {
            out.append(PublicationSection{});
        }
        return out;
    }
    QList<PublicationTocItem> toc() const override { return {}; }
    QCoro::Task<ReaderDocumentPtr> loadSection(int index) override
    {
        // Counted before the body is looked at, so a section that fails to parse counts as a load
        // too.
        ++loads;
        // These are references into the vector, which an append could move. They hold because
        // nothing suspends before their last use.
        const auto& [path, body] = bodies_.at(static_cast<size_t>(index));
        if (body == u"bad") {
            throw FormatError(QStringLiteral("Broken section"), path);
        }
        // The head carries two references to head.png that no expected list contains, so an index
        // that looked outside the body would fail. The xlink prefix is declared here for the
        // bodies to use.
        co_return ReaderDocument::parse(
            QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">"
                           "<head><link href=\"head.png\"/><img src=\"head.png\"/></head><body>%1</body></html>")
                .arg(body),
            path);
    }
    QCoro::Task<QByteArray> readResource(QString) override { co_return QByteArray(); }
    // Without a co_ keyword this is no coroutine: the error leaves the call itself instead of
    // being stored in the task.
    QCoro::Task<PublicationPosition> resolve(QString) override { throw UnsupportedError(QStringLiteral("No positions")); }
    QString locationFor(int section, const SourceRange& range) const override
    {
        return QStringLiteral("%1:%2").arg(section).arg(range.start().node()->documentIndex());
    }
    QCoro::Task<> close() override { co_return; }
    // While `indexing` is set and open, the book is still growing, as a TXT book does.
    QCoro::Task<> waitForIndex() override
    {
        if (indexing && !indexing->isCompleted()) {
            co_await indexing->future();
        }
    }
    void append(QString path, QString body) { bodies_.emplace_back(std::move(path), std::move(body)); }

    // Lets a test tell a replay of known images from a fresh load.
    int loads = 0;
    std::optional<Completer<void>> indexing;

private:
    std::vector<std::pair<QString, QString>> bodies_;
    PublicationMetadata metadata_{QString(), QStringList()};
};

QCoro::Task<std::vector<ReaderImageEntry>> take(ReaderImageIndex& index, size_t limit = SIZE_MAX,
                                                bool skipUnreadable = false)
{
    std::vector<ReaderImageEntry> out;
    auto stream = index.scan(skipUnreadable);
    auto it = co_await stream.begin();
    while (it != stream.end() && out.size() < limit) {
        out.push_back(*it);
        // Leaves before advancing, because the next step would drive the scan on to another image.
        // With a limit of 1, the stream is dropped right after the first image, which is how the
        // tests get a half-finished scan.
        if (out.size() == limit) {
            break;
        }
        co_await ++it;
    }
    co_return out;
}

QStringList pathsOf(const std::vector<ReaderImageEntry>& entries)
{
    QStringList out;
    for (const ReaderImageEntry& entry : entries) {
        // A drawing has the path of its section, so the suffix tells it apart from an image file,
        // as in "a/two.xhtml#svg".
        out << entry.path + (entry.svgMarkup ? QStringLiteral("#svg") : QString());
    }
    return out;
}

// The state of a scan that runs in the background, readable while it is still going.
struct ScanRun {
    std::vector<ReaderImageEntry> found;
    bool ended = false;
    std::exception_ptr error;
};

// Holds references across suspensions, so the index and the run must outlive the task.
QCoro::Task<> scanInto(ReaderImageIndex& index, ScanRun& run)
{
    try {
        auto stream = index.scan();
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            run.found.push_back(*it);
        }
    } catch (...) {
        // The error is kept instead of passed on, so that ended is set however the scan finishes.
        run.error = std::current_exception();
    }
    run.ended = true;
}

// The rect makes this a drawing, indexed as a whole without listing i.png separately. An svg that
// merely wraps one image is indexed as that image instead.
const QString kDrawing = QStringLiteral("<svg><rect width=\"1\"/><image xlink:href=\"i.png\"/></svg>");

TEST(ReaderImageIndex, FindsEachDistinctImageOnceInReadingOrder)
{
    // In the first section s.png is skipped as script content, and obj.png counts once although
    // the object and its fallback both name it. In the second, ../a/orn.png resolves to the known
    // a/orn.png, the empty src is ignored, and the repeated drawing counts once. The third lists
    // that drawing again, since its i.png now means b/i.png, and then the circle once.
    auto book = std::make_shared<BodiesBook>(std::vector<std::pair<QString, QString>>{
        {"a/one.xhtml", "<p><img src=\"orn.png\" alt=\"Ornament\"/><script><img src=\"s.png\"/></script></p>"
                        "<object type=\"image/png\" data=\"obj.png\"><img src=\"obj.png\"/><img src=\"fb.png\"/></object>"
                        "<svg title=\"Wrapped\"><image xlink:href=\"wrap.png\"/></svg>"},
        {"a/two.xhtml", "<img src=\"../a/orn.png\"/><img src=\"\"/>" + kDrawing + kDrawing
                            + "<object type=\"text/html\" data=\"x.html\"><img src=\"inner.png\"/></object>"},
        {"b/three.xhtml", kDrawing + "<svg><circle r=\"1\"/></svg><div><svg><circle r=\"1\"/></svg></div>"},
    });
    ReaderImageIndex index(book);
    const std::vector<ReaderImageEntry> entries = runTask(take(index));
    EXPECT_EQ(pathsOf(entries), QStringList({"a/orn.png", "a/obj.png", "a/fb.png", "a/wrap.png", "a/two.xhtml#svg",
                                             "a/inner.png", "b/three.xhtml#svg", "b/three.xhtml#svg"}));
    EXPECT_EQ(entries[0].description, QStringLiteral("Ornament"));
    EXPECT_EQ(entries[3].description, QStringLiteral("Wrapped"));
    EXPECT_EQ(entries[0].location.section(u':', 0, 0), QStringLiteral("0"));
    // The markup must stand on its own, so the root declares the namespaces it had from the page,
    // and empty elements are written with a closing tag.
    EXPECT_EQ(*entries[4].svgMarkup, QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" "
                                                    "xmlns:xlink=\"http://www.w3.org/1999/xlink\"><rect width=\"1\">"
                                                    "</rect><image xlink:href=\"i.png\"></image></svg>"));
    // Everything is known: a second scan replays and loads nothing more.
    const int loads = book->loads;
    EXPECT_EQ(runTask(take(index)), entries);
    EXPECT_EQ(book->loads, loads);
    runTask(index.close());
    // A closed index gives an empty scan rather than an error.
    EXPECT_TRUE(runTask(take(index)).empty());
}

TEST(ReaderImageIndex, AStoppedScanResumesWithoutRepeatingAndUnreadableSectionsFailOrAreSkipped)
{
    auto book = std::make_shared<BodiesBook>(std::vector<std::pair<QString, QString>>{
        {"one.xhtml", "<img src=\"1.png\"/><img src=\"2.png\"/>"},
        {"two.xhtml", "bad"},
        {"three.xhtml", "<img src=\"3.png\"/>"},
    });
    ReaderImageIndex index(book);
    // Stops inside the first section, with 2.png still to come.
    EXPECT_EQ(pathsOf(runTask(take(index, 1))), QStringList({"1.png"}));
    EXPECT_THROW(runTask(take(index)), FormatError);
    // The failed scan had already passed 2.png before reaching the broken section. Both images
    // stay known, each listed once.
    EXPECT_EQ(pathsOf(index.entries()), QStringList({"1.png", "2.png"}));
    // Skipping replays the two known images, passes over the broken section and goes on to the
    // third.
    EXPECT_EQ(pathsOf(runTask(take(index, SIZE_MAX, true))), QStringList({"1.png", "2.png", "3.png"}));
}

TEST(ReaderImageIndex, DeepDrawingsSerialiseWithoutRecursion)
{
    QString deep;
    // These elements are never closed in the source; the parser has to close them. A serialiser
    // calling itself for each level would need a stack frame for every one kept.
    for (int i = 0; i < 20000; ++i) {
        deep += QStringLiteral("<g>");
    }
    auto book = std::make_shared<BodiesBook>(
        std::vector<std::pair<QString, QString>>{{"deep.xhtml", "<svg>" + deep + "<text>a&amp;b</text></svg>"}});
    ReaderImageIndex index(book);
    // The parser caps the depth it keeps; whatever tree it built serialises as one drawing.
    const auto entries = runTask(take(index));
    ASSERT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& entry) { return entry.svgMarkup.has_value(); }), 1);
    // The assertion above ends the test unless exactly one drawing exists, so the search result
    // can be dereferenced.
    const QString markup = *std::find_if(entries.begin(), entries.end(), [](const auto& entry) {
        return entry.svgMarkup.has_value();
    })->svgMarkup;
    EXPECT_TRUE(markup.startsWith(QStringLiteral("<svg ")));
    EXPECT_TRUE(markup.endsWith(QStringLiteral("</g></svg>")));
}

} // namespace

TEST(ReaderImageIndex, AScanOfABookStillIndexingWaitsForItOrForACancel)
{
    enum class Then { indexed, cancelled, failed };
    for (const Then then : {Then::indexed, Then::cancelled, Then::failed}) {
        auto book = std::make_shared<BodiesBook>(
            std::vector<std::pair<QString, QString>>{{"one.xhtml", "<img src=\"1.png\"/>"}});
        // Must be set before the scan starts, or the book would count as complete and the scan
        // would end without waiting.
        book->indexing.emplace();
        ReaderImageIndex index(book);
        ScanRun run;
        QCoro::Task<> scanning = scanInto(index, run);
        // Images of the sections already there must arrive before the wait. Draining the events
        // afterwards gives the scan every chance to end too early.
        ASSERT_TRUE(processEventsUntil([&] { return run.found.size() == 1; }));
        drainEvents();
        ASSERT_FALSE(run.ended) << "the scan waits for the rest of the book";

        switch (then) {
        case Then::indexed:
            // The section is added before the wait is completed, so it is already there when the
            // scan wakes and looks for more.
            book->append(QStringLiteral("two.xhtml"), QStringLiteral("<img src=\"2.png\"/>"));
            book->indexing->complete();
            break;
        case Then::cancelled:
            // The book's own wait stays open here, so the scan has to end through the cancel
            // alone, and without an error.
            index.cancel();
            break;
        case Then::failed:
            book->indexing->completeError(FormatError(QStringLiteral("Index failed"), QStringLiteral("book.txt")));
            break;
        }
        ASSERT_TRUE(processEventsUntil([&] { return run.ended; })) << "a waiting scan must notice";
        EXPECT_EQ(pathsOf(run.found),
                  then == Then::indexed ? QStringList({"1.png", "2.png"}) : QStringList({"1.png"}));
        EXPECT_EQ(bool(run.error), then == Then::failed);
        runTask(index.close());
        // Closing a book ends its index wait, as a TXT source does when it closes.
        if (!book->indexing->isCompleted()) {
            book->indexing->complete();
        }
        // Lets whatever was resumed by the completion finish before the book, index and run of
        // this round are destroyed.
        drainEvents();
    }
}
