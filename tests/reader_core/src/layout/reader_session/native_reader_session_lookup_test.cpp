/*
 * Opens fixture books in a reader session and checks streamed text search, notes behind links,
 * text selection and the image index. SearchBook holds a publication with an open session on it,
 * so a test body can start querying at once. Work that needs several awaits sits in small
 * coroutines, which runTask drives to completion from plain test code. The expected counts and
 * strings come from the fixture books and change with them.
 */
#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/image_index/reader_image_index.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"
#include "platform/tarvo_error.h"

#include <gtest/gtest.h>

namespace {

using Stream = QCoro::AsyncGenerator<ReaderSearchMatch>;

// Members are destroyed in reverse order, so the session goes before this struct gives up its
// share of the publication.
struct SearchBook {
    std::shared_ptr<ReaderPublication> publication;
    std::unique_ptr<NativeReaderSession> session;

    explicit SearchBook(const QString& fixture, ReaderLayoutSettings settings = {})
    {
        publication = runTask(PublicationLoader::open(fixturePath(fixture)));
        // Set after the caller's settings arrive, so a viewport passed in is overwritten.
        settings.viewport = QSizeF(450, 650);
        session = std::make_unique<NativeReaderSession>(publication, settings, ReaderSessionCallbacks{});
        runAwait(session->open());
    }
    // The image index test closes the session itself before this runs, so close has to accept a
    // second call.
    ~SearchBook() { runAwait(session->close()); }
};

// Takes the stream by reference, so the caller must keep it alive until the task is done;
// searchAll does so with a local. The loop is written out because both begin and the increment
// have to be awaited, which a range-based for cannot do.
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
    // The query is in capitals while the matches are compared in lower case, so these 34 hits also
    // show that case is ignored.
    const std::vector<ReaderSearchMatch> hits = searchAll(*book.session, QStringLiteral("THE PROGRAM"));
    ASSERT_EQ(hits.size(), 34u);
    QString previous;
    for (const ReaderSearchMatch& hit : hits) {
        EXPECT_EQ(hit.excerpt.mid(hit.matchOffset, hit.matchLength).toLower(), QStringLiteral("the program"));
        // "the program" has 11 characters, which leaves up to 36 of context on either side: 83 at
        // most.
        EXPECT_LE(hit.excerpt.size(), 36 + 11 + 36);
        // Compares neighbours, so two hits in a row may not share a location.
        EXPECT_NE(hit.location, previous);
        previous = hit.location;
        const PublicationPosition position = runTask(book.publication->resolve(hit.location));
        EXPECT_EQ(position.start.section, 1) << hit.location.toStdString();
        // The location must lead back to the match itself: a text node, with the offset on the
        // first letter of "the". Three characters are compared, so a match that runs on into
        // another node would pass too.
        const SourcePoint start = position.start.point;
        ASSERT_TRUE(start.node()->isText()) << hit.location.toStdString();
        EXPECT_EQ(start.node()->text().mid(start.offset(), 3).toLower(), QStringLiteral("the"));
    }
    // Cached indexes serve the next query.
    EXPECT_EQ(searchAll(*book.session, QStringLiteral("licensor")).size(), 4u);
    // An empty query gives an empty stream instead of matching everywhere.
    EXPECT_TRUE(searchAll(*book.session, QString()).empty());
}

// Returns how many hits were taken from the first stream, and whether the second found something
// while the first came to its end.
QCoro::Task<std::pair<int, bool>> supersede(NativeReaderSession& session)
{
    Stream first = session.search(QStringLiteral("program"));
    auto it = co_await first.begin();
    int taken = 0;
    // Stops with the iterator on a fourth hit. "the program" alone occurs 34 times in this book,
    // so the first stream still has results left when the second search starts, and reaching its
    // end later cannot come from running out.
    while (it != first.end() && taken < 3) {
        ++taken;
        co_await ++it;
    }
    // A second search ends the first as soon as it is listened to.
    Stream second = session.search(QStringLiteral("licensor"));
    auto other = co_await second.begin();
    const bool secondRuns = other != second.end();
    // The first stream is parked on a hit it has already delivered, so it has to be resumed before
    // its end can be seen.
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
    // Session and stream come in as parameters because the captures of a coroutine lambda live in
    // the closure object, not in the coroutine frame.
    auto cancelled = [](NativeReaderSession& session, Stream& stream) -> QCoro::Task<bool> {
        auto it = co_await stream.begin();
        session.cancelSearch();
        co_await ++it;
        co_return it == stream.end();
    };
    EXPECT_TRUE(runTask(cancelled(*book.session, stream)));
}

TEST(ReaderSessionSearch, FindsConvertedScriptsAndSkipsStyledHiddenText)
{
    ReaderLayoutSettings settings;
    // The query and the expected excerpt below are both written in simplified characters, the form
    // this setting asks for.
    settings.chineseConversion = QStringLiteral("simplified");
    SearchBook book(QStringLiteral("search/scripts.epub"), settings);
    const auto hits = searchAll(*book.session, QString::fromUtf8("头发后来"));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits.front().excerpt, QString::fromUtf8("头发后来变白了。"));
    EXPECT_TRUE(searchAll(*book.session, QString::fromUtf8("藏起")).empty());
    EXPECT_TRUE(searchAll(*book.session, QStringLiteral("masked")).empty());
    // Shows that this book's ordinary text can be found, so the empty results above are not just a
    // search that finds nothing.
    EXPECT_EQ(searchAll(*book.session, QStringLiteral("seen text")).size(), 1u);
}

} // namespace

namespace {

QCoro::Task<std::optional<ReaderFootnote>> tapLink(NativeReaderSession& session, const ReaderNode* link)
{
    // Passes the node inside the link along with the href, because the href alone does not decide
    // the result: two links to "#n1" in the calibre book give different answers.
    co_return co_await session.footnote(link->attribute(u"href"), link->firstChild());
}

std::optional<QString> noteText(NativeReaderSession& session, const ReaderNode* link)
{
    const std::optional<ReaderFootnote> note = runTask(tapLink(session, link));
    // A missing note stays nullopt and so differs from a note with empty text. Outer whitespace is
    // trimmed, so the expected strings need not copy the markup's spacing.
    return note ? std::optional(note->root->textContent().trimmed()) : std::nullopt;
}

const ReaderNode* linkTo(const ReaderDocument& document, const QString& href, int nth = 0)
{
    for (const ReaderNode* link : document.root().elementsNamed(QStringLiteral("a"))) {
        // The count drops only on a matching href, since && skips the decrement otherwise. For
        // "#n1" with nth 1, the first match compares 1 with 0 and leaves 0, and the second match
        // is returned. Too few matches give null.
        if (link->attribute(u"href") == href && nth-- == 0) {
            return link;
        }
    }
    return nullptr;
}

TEST(ReaderSessionFootnotes, PandocNoteReferencesOpenTheirNoteAndBacklinksDoNot)
{
    SearchBook book(QStringLiteral("epub/pandoc-epub3.epub"));
    const ReaderDocumentPtr chapter = runTask(book.publication->loadSection(1));
    const ReaderNode* reference = linkTo(*chapter, QStringLiteral("#fn1"));
    ASSERT_NE(reference, nullptr);
    const std::optional<ReaderFootnote> note = runTask(tapLink(*book.session, reference));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->root->attribute(u"id"), QStringLiteral("fn1"));
    EXPECT_EQ(noteText(*book.session, linkTo(*chapter, QStringLiteral("#fnref1"))), std::nullopt);
}

TEST(ReaderSessionFootnotes, CalibreLinksCountAsNotesOnlyWhenRaised)
{
    SearchBook book(QStringLiteral("footnote/calibre-notes.epub"));
    const ReaderDocumentPtr chapter = runTask(book.publication->loadSection(0));
    struct Case {
        const char* href;
        int nth;
        std::optional<QString> note;
    };
    // The first and third rows share an href and differ in nth, so how the link is set, not where
    // it points, makes the difference.
    const Case cases[] = {
        {"#n1", 0, QStringLiteral("First note text.")},  // inside sup
        {"#n2", 0, QStringLiteral("Second note text.")}, // raised by its style
        {"#n1", 1, std::nullopt},                        // an ordinary link
        {"#top", 0, std::nullopt},                       // a heading
        {"https://example.org/", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        const ReaderNode* link = linkTo(*chapter, QString::fromLatin1(c.href), c.nth);
        ASSERT_NE(link, nullptr) << c.href;
        EXPECT_EQ(noteText(*book.session, link), c.note) << c.href << " " << c.nth;
    }
    // No target and no inline note: nothing to show.
    EXPECT_FALSE(runTask(book.session->footnote(std::nullopt, chapter->body())));
}

TEST(ReaderSessionFootnotes, InlineNoteImagesBecomeAParagraphOfTheirOwn)
{
    SearchBook book(QStringLiteral("footnote/calibre-notes.epub"));
    // This page is parsed on its own and is not part of the open book. With no target given, the
    // note has to come from the image's alt text, trimmed and placed under a new p root. The image
    // is a raw pointer into this document, which therefore stays in scope.
    const ReaderDocumentPtr page = ReaderDocument::parse(
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x<a class=\"duokan-footnote\">"
                       "<img alt=\"  An inline note. \"/></a></p></body></html>"),
        QStringLiteral("notes.html"));
    const ReaderNode* image = page->root().elementsNamed(QStringLiteral("img")).first();
    const std::optional<ReaderFootnote> note = runTask(book.session->footnote(std::nullopt, image));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->root->localName(), u"p");
    EXPECT_EQ(note->root->textContent(), QStringLiteral("An inline note."));
}

TEST(ReaderSessionSelection, SelectsShownTextAndRefusesOtherDocuments)
{
    SearchBook book(QStringLiteral("footnote/calibre-notes.epub"));
    const auto shown = book.session->visibleDocuments();
    ASSERT_FALSE(shown.empty());
    const ReaderDocument& document = *shown.begin()->second;
    const ReaderNode* heading = document.getElementById(QStringLiteral("top"));
    const ReaderNode* first = document.getElementById(QStringLiteral("n1"));
    ASSERT_TRUE(heading && first);
    // The end offset 5 lies just past "First", the opening word of the note, hence the endsWith
    // check below.
    const SourceRange range(SourcePoint(heading->firstChild(), 0), SourcePoint(first->firstChild(), 5));
    int changes = 0;
    QObject::connect(book.session.get(), &NativeReaderSession::changed, [&changes] { ++changes; });
    const ReaderSelection selection = book.session->select(range);
    EXPECT_TRUE(selection.text.startsWith(QStringLiteral("Chapter"))) << selection.text.toStdString();
    EXPECT_TRUE(selection.text.endsWith(QStringLiteral("First"))) << selection.text.toStdString();
    // The map key is the section index, which the publication needs to turn a range into a
    // location.
    EXPECT_EQ(selection.location, book.publication->locationFor(shown.begin()->first, range));
    ASSERT_TRUE(book.session->selection());
    EXPECT_GE(changes, 1);

    const ReaderDocumentPtr other = ReaderDocument::parse(
        QStringLiteral("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>elsewhere</p></body></html>"),
        QStringLiteral("other.html"));
    const SourcePoint outside(other->body()->firstChild()->firstChild(), 0);
    // The error depends on which end is foreign: a range wholly in a document that is not shown
    // gives StateError, while one that starts in the shown document and ends in another gives
    // ArgumentError.
    EXPECT_THROW(book.session->select(SourceRange::collapsed(outside)), StateError);
    EXPECT_THROW(book.session->select(SourceRange(SourcePoint(heading->firstChild(), 0), outside)), ArgumentError);
    EXPECT_EQ(book.session->selection()->text, selection.text);  // unchanged by the failures

    book.session->clearSelection();
    EXPECT_FALSE(book.session->selection());
}

TEST(ReaderSessionSelection, TurnsAndJumpsClearTheSelection)
{
    SearchBook book(QStringLiteral("footnote/calibre-notes.epub"));
    // Selects the first character of the first p element on show. The ASSERT macros return from
    // this lambda, not from the test around it.
    auto selectHeading = [&book] {
        const auto shown = book.session->visibleDocuments();
        ASSERT_FALSE(shown.empty());
        const ReaderNode* text = shown.begin()->second->body()->firstElement(u"p");
        ASSERT_TRUE(text && text->firstChild());
        book.session->select(SourceRange(SourcePoint(text->firstChild(), 0), SourcePoint(text->firstChild(), 1)));
        ASSERT_TRUE(book.session->selection());
    };
    const QString start = book.session->location()->location;

    selectHeading();
    const bool turned = runAwait(book.session->nextPage());
    // Either outcome of the turn is accepted, as long as the selection is gone exactly when the
    // page moved.
    EXPECT_EQ(bool(book.session->selection()), !turned) << "a turn clears, a refused turn keeps it";

    // Goes back to the opening position so that the jump to 0.99 starts from a fresh selection far
    // away from its target.
    runAwait(book.session->goTo(start));
    selectHeading();
    runAwait(book.session->goToFraction(0.99));
    EXPECT_FALSE(book.session->selection());
}

QCoro::Task<std::vector<ReaderImageEntry>> allImages(ReaderImageIndex& index)
{
    std::vector<ReaderImageEntry> out;
    auto stream = index.scan();
    for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
        out.push_back(*it);
    }
    co_return out;
}

TEST(ReaderSessionImages, TheSessionIndexFindsTheBookImagesAndClosesWithIt)
{
    auto book = std::make_unique<SearchBook>(QStringLiteral("epub/pandoc-epub3.epub"));
    // The index belongs to the session. It can still be read after close because the session
    // object itself lives on until book is destroyed; by then its entries are gone.
    ReaderImageIndex& index = book->session->imageIndex();
    const std::vector<ReaderImageEntry> images = runTask(allImages(index));
    ASSERT_FALSE(images.empty());
    const PublicationPosition position = runTask(book->publication->resolve(images.front().location));
    EXPECT_EQ(position.start.point.node()->localName(), u"img");
    runAwait(book->session->close());
    EXPECT_TRUE(index.entries().empty());
}

} // namespace
