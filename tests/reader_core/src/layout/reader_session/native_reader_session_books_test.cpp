#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace {

using session_test::bookSettings;

struct OpenBook {
    std::shared_ptr<ReaderPublication> publication;
    std::unique_ptr<NativeReaderSession> session;
    std::vector<ReaderLocation> saved;

    explicit OpenBook(const QString& path, std::optional<QString> location = std::nullopt)
    {
        publication = runTask(PublicationLoader::open(path));
        ReaderSessionCallbacks callbacks;
        callbacks.saveLocation = [this](ReaderLocation location) -> QCoro::Task<> {
            saved.push_back(location);
            co_return;
        };
        session = std::make_unique<NativeReaderSession>(publication, bookSettings(), callbacks);
        runAwait(session->open(std::nullopt, location));
    }
    ~OpenBook() { runAwait(session->close()); }

    std::pair<int, int> position() const { return {session->sectionIndex(), session->pageIndex()}; }

    // Catches only a hang: counting a small book takes well under a second.
    bool waitForPagination()
    {
        QDeadlineTimer deadline(60'000);
        while (session->pagination().phase() != ReaderPaginationPhase::ready
               && session->pagination().phase() != ReaderPaginationPhase::failed && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return session->pagination().phase() == ReaderPaginationPhase::ready;
    }
};

// Pages of every linear section counted on their own, the way a reader would see them.
int countedPages(const QString& path)
{
    auto publication = runTask(PublicationLoader::open(path));
    runTask(publication->waitForIndex());
    auto assets = std::make_shared<ReaderAssets>(publication);
    NativePageLayout engine(publication, assets);
    int total = 0;
    QList<PublicationSection> sections = publication->sections();
    for (int i = 0; i < sections.size(); ++i) {
        if (!sections[i].linear) {
            continue;
        }
        auto document = runTask(publication->loadSection(i));
        for (int span : runTask(engine.countPages(document, bookSettings()))) {
            total += span > 0 ? 1 : 0;
        }
    }
    assets->dispose();
    runTask(publication->close());
    return total;
}

std::vector<QString> books()
{
    return {fixturePath("reader_session/pandoc-book.epub"), fixturePath("reader_session/calibre-book.epub"),
            fixturePath("reader_session/book.txt"), fixturePath("mobi/sample.mobi")};
}

} // namespace

TEST(ReaderSessionBooks, ReadsEveryBookToTheEndAndBackAndCountsTheSamePages)
{
    for (const QString& path : books()) {
        SCOPED_TRACE(path.toStdString());
        OpenBook book(path);
        ASSERT_EQ(book.session->phase(), ReaderSessionPhase::ready);
        EXPECT_TRUE(book.session->atBookStart());
        std::vector<std::pair<int, int>> forward{book.position()};
        std::set<int> sections{book.session->sectionIndex()};
        while (runAwait(book.session->nextPage())) {
            ASSERT_GT(book.position(), forward.back());
            forward.push_back(book.position());
            sections.insert(book.session->sectionIndex());
            ASSERT_LT(forward.size(), 2000u);
        }
        // Sections without content (the MOBI's last) are passed over, so the end is where
        // nothing comes next rather than the last section.
        EXPECT_FALSE(runAwait(book.session->previewPage<int>(true, [](const ReaderLayoutPage&) { return 0; })));
        EXPECT_GT(forward.size(), 3u);

        std::vector<std::pair<int, int>> backward{book.position()};
        while (runAwait(book.session->previousPage())) {
            backward.push_back(book.position());
            ASSERT_LT(backward.size(), 2000u);
        }
        std::reverse(backward.begin(), backward.end());
        EXPECT_EQ(backward, forward);
        EXPECT_TRUE(book.session->atBookStart());

        ASSERT_TRUE(book.waitForPagination());
        EXPECT_EQ(book.session->pagination().totalPages(), int(forward.size()));
        EXPECT_EQ(book.session->pagination().totalPages(), countedPages(path));
        EXPECT_EQ(book.session->bookPageNumber(), 1);
        for (size_t i = 0; i < book.saved.size(); ++i) {
            EXPECT_FALSE(book.saved[i].location.isEmpty());
            EXPECT_LE(book.saved[i].excerpt.size(), 160);
        }
    }
}

TEST(ReaderSessionBooks, FractionJumpsReachBothEndsAndAStoredLocationOpensOnTheSamePage)
{
    for (const QString& path : books()) {
        SCOPED_TRACE(path.toStdString());
        QString stored;
        std::pair<int, int> storedPosition;
        {
            OpenBook book(path);
            runAwait(book.session->goToFraction(1.0));
            EXPECT_FALSE(runAwait(book.session->nextPage()));
            EXPECT_DOUBLE_EQ(book.session->location()->bookFraction, 1.0) << "the last page is the whole book";
            runAwait(book.session->goToFraction(0.0));
            EXPECT_TRUE(book.session->atBookStart());
            EXPECT_DOUBLE_EQ(book.session->location()->bookFraction, 0.0);
            runAwait(book.session->goToFraction(0.6));
            runAwait(book.session->nextPage());
            stored = book.session->location()->location;
            storedPosition = book.position();
            EXPECT_FALSE(book.session->location()->chapterTitle.isEmpty());
        }
        OpenBook reopened(path, stored);
        EXPECT_EQ(reopened.position(), storedPosition);
        EXPECT_EQ(reopened.session->location()->location, stored);
    }
}

TEST(ReaderSessionBooks, ChapterTitlesFollowTheContents)
{
    OpenBook book(fixturePath("reader_session/pandoc-book.epub"));
    std::set<QString> titles;
    do {
        titles.insert(book.session->location()->chapterTitle);
    } while (runAwait(book.session->nextPage()));
    for (const char* title : {"Chapter 1: The Harbour", "Scene 1.2", "Chapter 4: A Bridge of Paper", "Scene 4.2"}) {
        EXPECT_TRUE(titles.count(QString::fromUtf8(title))) << title;
    }
    ASSERT_TRUE(book.session->currentTocItem().has_value());
    EXPECT_EQ(book.session->currentTocItem()->label, "Scene 4.2");
}

namespace {

struct SearchOutcome {
    int matches = 0;
    bool ended = false;
    QString error;
};

QCoro::Task<> consume(QCoro::AsyncGenerator<ReaderSearchMatch> stream, std::shared_ptr<SearchOutcome> outcome)
{
    try {
        for (auto it = co_await stream.begin(); it != stream.end(); co_await ++it) {
            ++outcome->matches;
        }
    } catch (...) {
        outcome->error = errorText(std::current_exception());
    }
    outcome->ended = true;
}

} // namespace

// The reading page closes the session and frees it while a search may still be loading
// sections; the search must end quietly, after the session, without touching it.
TEST(ReaderSessionBooks, ASearchStillLoadingEndsQuietlyWhenTheSessionClosesAndGoes)
{
    for (const QString& path : books()) {
        SCOPED_TRACE(path.toStdString());
        auto publication = runTask(PublicationLoader::open(path));
        auto session = std::make_unique<NativeReaderSession>(publication, bookSettings(), ReaderSessionCallbacks{});
        runAwait(session->open());
        auto outcome = std::make_shared<SearchOutcome>();
        QCoro::Task<> running = consume(session->search(QStringLiteral("harbour")), outcome);
        ASSERT_TRUE(processEventsUntil([&] { return outcome->matches > 0 || outcome->ended; }));
        runAwait(session->close());
        session.reset();
        publication.reset();
        ASSERT_TRUE(processEventsUntil([&] { return outcome->ended; }));
        EXPECT_EQ(outcome->error, QString());
    }
}

// Counting the whole book parses every section once; what it parsed for counting alone is
// let go again, so a long book is not held parsed in full.
TEST(ReaderSessionBooks, CountingTheBookKeepsOnlyShownSectionsParsed)
{
    for (const QString& path : {fixturePath("reader_session/calibre-book.epub"), fixturePath("mobi/sample.mobi")}) {
        SCOPED_TRACE(path.toStdString());
        OpenBook book(path);
        ASSERT_TRUE(book.waitForPagination());
        QList<int> parsed;
        if (auto* epub = dynamic_cast<EpubPublication*>(book.publication.get())) {
            parsed = epub->cachedSections();
        } else if (auto* mobi = dynamic_cast<MobiPublication*>(book.publication.get())) {
            parsed = mobi->cachedSections();
        }
        const std::vector<int> shown = book.session->cachedSections();
        for (int section : parsed) {
            EXPECT_TRUE(std::count(shown.begin(), shown.end(), section)) << "section " << section << " stays parsed";
        }
    }
}
