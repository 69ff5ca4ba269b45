/*
 * Runs text searches through a NativeReaderSession over EPUB fixtures and checks the matches, the
 * locations they carry and how a running search ends. SearchBook loads and opens a book when
 * constructed and closes it when destroyed. searchAll drains a search's async generator into a
 * vector, while the superseding and cancelling tests step the generator by hand. Those two depend
 * on the order in which streams are started and advanced.
 */
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

namespace {

using Stream = QCoro::AsyncGenerator<ReaderSearchMatch>;

struct SearchBook {
    // Members are destroyed in reverse order, so the session goes before this reference to its
    // publication.
    std::shared_ptr<ReaderPublication> publication;
    std::unique_ptr<NativeReaderSession> session;

    explicit SearchBook(const QString& fixture, ReaderLayoutSettings settings = {})
    {
        publication = runTask(PublicationLoader::open(fixturePath(fixture)));
        // The viewport is fixed here, over anything the caller passed, so a test can vary the
        // other settings only.
        settings.viewport = QSizeF(450, 650);
        session = std::make_unique<NativeReaderSession>(publication, settings, ReaderSessionCallbacks{});
        runAwait(session->open());
    }
    // Closing is asynchronous and has to finish before the session is destroyed, so the destructor
    // waits for it.
    ~SearchBook() { runAwait(session->close()); }
};

// Holds the stream by reference across suspensions, so the caller must keep it alive until the
// task is done.
QCoro::Task<std::vector<ReaderSearchMatch>> collect(Stream& stream)
{
    std::vector<ReaderSearchMatch> matches;
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        matches.push_back(*it);
        co_await ++it;
    }
    co_return matches;
}

std::vector<ReaderSearchMatch> searchAll(NativeReaderSession& session, const QString& query)
{
    Stream stream = session.search(query);
    return runTask(collect(stream));
}

// Counts as a grep of the same text finds them (tests/fixtures/search/README.md).
TEST(ReaderSessionSearch, StreamsEveryHitOfARealBookWithLocationsThatResolve)
{
    SearchBook book(QStringLiteral("search/gpl-3.epub"));
    const std::vector<ReaderSearchMatch> hits = searchAll(*book.session, QStringLiteral("THE PROGRAM"));
    ASSERT_EQ(hits.size(), 34u);
    QString previous;
    for (const ReaderSearchMatch& hit : hits) {
        EXPECT_EQ(hit.excerpt.mid(hit.matchOffset, hit.matchLength).toLower(), QStringLiteral("the program"));
        // At most 36 characters of context on either side of the 11 of "the program", 83 in all.
        EXPECT_LE(hit.excerpt.size(), 36 + 11 + 36);
        EXPECT_NE(hit.location, previous);
        previous = hit.location;
        const PublicationPosition position = runTask(book.publication->resolve(hit.location));
        EXPECT_EQ(position.start.section, 1) << hit.location.toStdString();
        const SourcePoint start = position.start.point;
        ASSERT_TRUE(start.node()->isText()) << hit.location.toStdString();
        // Comparing three characters rather than the whole phrase lets a match run on into another
        // text node.
        EXPECT_EQ(start.node()->text().mid(start.offset(), 3).toLower(), QStringLiteral("the"));
    }
    // Cached indexes serve the next query.
    EXPECT_EQ(searchAll(*book.session, QStringLiteral("licensor")).size(), 4u);
    EXPECT_TRUE(searchAll(*book.session, QString()).empty());
}

QCoro::Task<std::pair<int, bool>> supersede(NativeReaderSession& session)
{
    Stream first = session.search(QStringLiteral("program"));
    auto it = co_await first.begin();
    int taken = 0;
    while (it != first.end() && taken < 3) {
        // Counted before stepping on, so after three matches the iterator already stands past the
        // third.
        ++taken;
        co_await ++it;
    }
    // A second search ends the first as soon as it is listened to.
    Stream second = session.search(QStringLiteral("licensor"));
    auto other = co_await second.begin();
    const bool secondRuns = other != second.end();
    // The first stream is stepped only after the second has begun; this step must reach the end
    // instead of another match.
    co_await ++it;
    co_return std::pair{taken, secondRuns && it == first.end()};
}

TEST(ReaderSessionSearch, ANewSearchOrCancelEndsTheRunningStream)
{
    SearchBook book(QStringLiteral("search/gpl-3.epub"));
    const auto [taken, ended] = runTask(supersede(*book.session));
    EXPECT_EQ(taken, 3);
    EXPECT_TRUE(ended);

    Stream stream = book.session->search(QStringLiteral("program"));
    auto cancelled = [](NativeReaderSession& session, Stream& stream) -> QCoro::Task<bool> {
        auto it = co_await stream.begin();
        // Cancelled while the stream rests on a match, so the end can only show at the next step.
        session.cancelSearch();
        co_await ++it;
        co_return it == stream.end();
    };
    EXPECT_TRUE(runTask(cancelled(*book.session, stream)));
}

TEST(ReaderSessionSearch, FindsConvertedScriptsAndSkipsStyledHiddenText)
{
    ReaderLayoutSettings settings;
    // The queries below are in simplified script, and the excerpt is expected in it too, as the
    // reader would see the text.
    settings.chineseConversion = QStringLiteral("simplified");
    SearchBook book(QStringLiteral("search/scripts.epub"), settings);
    const auto hits = searchAll(*book.session, QString::fromUtf8("头发后来"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits.front().excerpt, QString::fromUtf8("头发后来变白了。"));
    EXPECT_TRUE(searchAll(*book.session, QString::fromUtf8("藏起")).empty());
    EXPECT_TRUE(searchAll(*book.session, QStringLiteral("masked")).empty());
    EXPECT_EQ(searchAll(*book.session, QStringLiteral("seen text")).size(), 1u);
}

} // namespace
