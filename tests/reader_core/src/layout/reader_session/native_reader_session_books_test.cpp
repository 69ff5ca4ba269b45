#include "reader_core/src/layout/reader_session/native_reader_session.h"

#include "platform/gbk_codec.h"
#include "reader_core/src/document/reader_document_release.h"
#include "reader_core/src/epub/epub_publication.h"
#include "reader_core/src/layout/page_layout/native_page_layout.h"
#include "reader_core/src/location/txt_location.h"
#include "reader_core/src/mobi/mobi_publication.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_view/reader_page_painter.h"
#include "reader_core/src/publication/publication_loader.h"
#include "reader_core/src/publication/reader_publication.h"
#include "tests/reader_core/src/layout/reader_session/reader_session_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/test_paths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <map>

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
        processEventsUntil([this] {
            return session->pagination().phase() == ReaderPaginationPhase::ready
                || session->pagination().phase() == ReaderPaginationPhase::failed;
        });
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

// A Chinese plain-text book without a line the chapter rules take as a heading is one
// section; read page by page, its last page holds its last line, in every encoding.
TEST(ReaderSessionBooks, AChinesePlainTextBookOfOneSectionReadsToItsLastLine)
{
    QString text;
    for (int i = 1; i <= 2000; ++i) {
        text += QStringLiteral("第%1行：白日依山尽，黄河入海流。\n").arg(i);
        if (i % 4 == 0) {
            text += QLatin1Char('\n');
        }
    }
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"utf8", text.toUtf8()},
        {"utf16le", QByteArray("\xFF\xFE") + QStringEncoder(QStringEncoder::Utf16LE)(text)},
        {"utf16be", QByteArray("\xFE\xFF") + QStringEncoder(QStringEncoder::Utf16BE)(text)},
        {"gbk", GbkCodec::encodeStrict(text)},
    };
    QTemporaryDir dir;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        const QString path = dir.filePath(QStringLiteral("cjk-%1.txt").arg(QLatin1String(file.name)));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.bytes);
        out.close();
        OpenBook book(path);
        ASSERT_EQ(book.publication->sections().size(), 1);
        // As the reading page turns: it asks whether the book ends before turning on.
        int pages = 1;
        while (!book.session->atBookEnd()) {
            ASSERT_TRUE(runAwait(book.session->nextPage())) << "page " << pages;
            ASSERT_LT(++pages, 5000);
        }
        // The last page's range ends at the last line's full stop (its line feeds left).
        const TxtLocation range = TxtLocation::parse(book.session->location()->rangeLocation);
        ASSERT_TRUE(range.endByteOffset().has_value());
        EXPECT_GE(*range.endByteOffset(), file.bytes.size() - 6) << pages << " pages";
        EXPECT_DOUBLE_EQ(book.session->location()->bookFraction, 1.0);
        ASSERT_TRUE(book.waitForPagination());
        EXPECT_EQ(book.session->pagination().totalPages(), pages);
    }
}

// A Kindle book says its reading direction in EXTH 527, as its EPUB twin does in the spine.
TEST(ReaderSessionBooks, AKindleBookTurnsTheWayItDeclares)
{
    const struct {
        const char* file;
        bool rtl;
    } cases[] = {{"mobi/vertical-rtl.azw3", true}, {"epub/vertical-ruby.epub", true}, {"mobi/sample.azw3", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        OpenBook book(fixturePath(QString::fromLatin1(c.file)));
        EXPECT_EQ(book.publication->metadata().declaredDirection,
                  c.rtl ? std::optional<QString>(QStringLiteral("rtl")) : std::nullopt);
        EXPECT_EQ(book.session->rightToLeft(), c.rtl);
    }
}

// One chapter too large to open (64 MiB of NUL bytes) used to fail the whole book: it is
// read past, its page saying why, and the chapters nested 100,000 deep after it read too.
TEST(ReaderSessionBooks, ABookReadsPastAChapterTooLargeToOpen)
{
    OpenBook book(fixturePath("epub/hostile-sections.epub"));
    ASSERT_EQ(book.session->phase(), ReaderSessionPhase::ready);
    std::map<int, QString> excerpts;
    do {
        excerpts.emplace(book.session->sectionIndex(), book.session->location()->excerpt);
        ASSERT_LT(excerpts.size(), 10u);
    } while (runAwait(book.session->nextPage()));
    ASSERT_EQ(excerpts.size(), 4u);
    EXPECT_EQ(excerpts[1], "This chapter cannot be shown: The section is larger than the reader can open (65 MB)");
    EXPECT_EQ(excerpts[3], "Deep spans");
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

// Counting frees the trees it parsed for itself on the release thread, never one that a
// page shows: the shown section reads and selects as before, and a section whose tree went
// is parsed again with the pages the count gave it.
TEST(ReaderSessionBooks, CountingFreesItsParsedSectionsAsideAndTheShownOnesStayWhole)
{
    for (const QString& path : {fixturePath("reader_session/calibre-book.epub"), fixturePath("mobi/sample.mobi")}) {
        SCOPED_TRACE(path.toStdString());
        const quint64 before = documentsReleasedAside();
        OpenBook book(path);
        const ReaderLayoutPage shownPage = *book.session->page();
        ASSERT_TRUE(book.waitForPagination());
        EXPECT_EQ(book.session->pagination().totalPages(), countedPages(path));
        waitForDocumentReleases();

        int linear = 0;
        for (const PublicationSection& section : book.publication->sections()) {
            linear += section.linear ? 1 : 0;
        }
        const std::vector<int> shown = book.session->cachedSections();
        EXPECT_GE(documentsReleasedAside() - before, quint64(linear) - shown.size());

        // Every node of the shown trees is read: a tree freed under the page fails here.
        int characters = 0;
        for (const auto& [section, document] : book.session->visibleDocuments()) {
            for (const ReaderNode* node : document->nodes()) {
                characters += node->isText() ? int(node->text().size()) : 0;
            }
        }
        EXPECT_GT(characters, 0);
        const std::optional<SourceRange> source = shownPage.source();
        ASSERT_TRUE(source);
        EXPECT_FALSE(book.session->select(*source).text.isEmpty());

        // The last section parsed only to be counted, shown now, has the pages of its count
        // (the MOBI's sections are all shown or blank).
        if (!dynamic_cast<EpubPublication*>(book.publication.get())) {
            continue;
        }
        const auto numbers = book.session->pagination().pageNumbers();
        int last = int(book.publication->sections().size()) - 1;
        while (last > 0 && (!numbers.count(last) || numbers.at(last).empty() || std::count(shown.begin(), shown.end(), last))) {
            --last;
        }
        ASSERT_GT(last, 0);
        runAwait(book.session->goToSectionFraction(last, 0));
        ASSERT_EQ(book.session->sectionIndex(), last);
        ASSERT_TRUE(processEventsUntil([&] { return !book.session->layout()->partial(); }));
        EXPECT_EQ(book.session->layout()->pages().size(), numbers.at(last).size());
    }
}

namespace {

// The engine, with its pass held at every checkpoint once `holdWhen` says so, until the
// test releases it; it notes each handover of early pages.
class HeldEngine : public ReaderSectionLayouter {
public:
    HeldEngine(std::shared_ptr<ReaderPublication> publication, std::shared_ptr<ReaderAssets> assets)
        : inner_(std::move(publication), std::move(assets))
    {
    }
    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint) override
    {
        return inner_.layout(std::move(document), std::move(settings), std::move(checkpoint));
    }
    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint, ReaderEarlyPages early) override
    {
        ReaderEarlyPages noted;
        if (early) {
            noted = [this, early](std::shared_ptr<ReaderLayout> partial) {
                ++handovers;
                handed.push_back(partial);
                early(std::move(partial));
            };
            noted.wanted = early.wanted;
        }
        ReaderLayoutCheckpoint held = [this, checkpoint]() -> std::optional<QCoro::Task<>> {
            if (holdWhen && holdWhen() && !released.isCompleted()) {
                ++heldCheckpoints;
                return waitFor(released.future());
            }
            return checkpoint ? checkpoint() : std::nullopt;
        };
        return inner_.layout(std::move(document), std::move(settings), std::move(held), std::move(noted));
    }
    QCoro::Task<std::vector<int>> countPages(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                             ReaderLayoutCheckpoint checkpoint) override
    {
        if (holdCountOf && holdCountOf(*document)) {
            checkpoint = [this, checkpoint]() -> std::optional<QCoro::Task<>> {
                if (!countReleased.isCompleted()) {
                    ++heldCountCheckpoints;
                    return waitFor(countReleased.future());
                }
                return checkpoint ? checkpoint() : std::nullopt;
            };
        }
        return inner_.countPages(std::move(document), std::move(settings), std::move(checkpoint));
    }

    std::function<bool()> holdWhen;
    Completer<void> released;
    int handovers = 0;
    std::vector<std::weak_ptr<ReaderLayout>> handed;
    int heldCheckpoints = 0;
    // Counting of the sections it names waits at its checkpoints until countReleased.
    std::function<bool(const ReaderDocument&)> holdCountOf;
    Completer<void> countReleased;
    int heldCountCheckpoints = 0;

private:
    static QCoro::Task<> waitFor(SharedFuture<void> gate) { co_await gate; }
    NativeSectionLayouter inner_;
};

// The long-chapter book in a session whose sections a HeldEngine lays out.
struct LongChapterSession {
    explicit LongChapterSession(ReaderSessionCallbacks callbacks = {})
        : publication(runTask(PublicationLoader::open(fixturePath("reader_session/long-chapter.epub"))))
        , assets(std::make_shared<ReaderAssets>(publication))
        , engine(std::make_shared<HeldEngine>(publication, assets))
    {
        ReaderSessionServices services;
        services.layouter = engine;
        session = std::make_unique<NativeReaderSession>(publication, bookSettings(), std::move(callbacks), services);
    }

    std::shared_ptr<ReaderPublication> publication;
    std::shared_ptr<ReaderAssets> assets;
    std::shared_ptr<HeldEngine> engine;
    std::unique_ptr<NativeReaderSession> session;
};

std::optional<QString> tocHref(const QList<PublicationTocItem>& toc, const QString& label)
{
    for (const PublicationTocItem& top : toc) {
        if (top.label == label && top.href) {
            return top.href->toString();
        }
        for (const PublicationTocItem* entry : top.descendants()) {
            if (entry->label == label && entry->href) {
                return entry->href->toString();
            }
        }
    }
    return std::nullopt;
}

} // namespace

// A count stopped while the next section is parsed ahead waits for that parse, and then
// lets go of it: nothing counts that section any more.
TEST(ReaderSessionBooks, AStoppedCountLetsGoOfTheSectionParsedAhead)
{
    auto publication = runTask(PublicationLoader::open(fixturePath("reader_session/calibre-book.epub")));
    auto* epub = dynamic_cast<EpubPublication*>(publication.get());
    ASSERT_TRUE(epub);
    const QList<PublicationSection> sections = publication->sections();
    ASSERT_GE(sections.size(), 8);
    // Far from the shown first section, so that no preload lays out the two.
    const int held = int(sections.size()) - 2;
    const int ahead = held + 1;
    auto assets = std::make_shared<ReaderAssets>(publication);
    auto engine = std::make_shared<HeldEngine>(publication, assets);
    const QString heldPath = sections[held].resource.path;
    engine->holdCountOf = [heldPath](const ReaderDocument& document) { return document.path() == heldPath; };
    // The run after the stop finds a stored count and parses nothing.
    std::optional<ReaderPageSpanMap> stored;
    ReaderSessionCallbacks callbacks;
    callbacks.loadPagination = [&stored]() -> QCoro::Task<std::optional<ReaderPageSpanMap>> { co_return stored; };
    ReaderSessionServices services;
    services.layouter = engine;
    auto session = std::make_unique<NativeReaderSession>(publication, bookSettings(), callbacks, services);
    runAwait(session->open());
    ASSERT_TRUE(processEventsUntil([&] { return engine->heldCountCheckpoints > 0 && epub->cachedSections().contains(ahead); }))
        << engine->heldCountCheckpoints << " checkpoints held";

    ReaderPageSpanMap everySection;
    for (int i = 0; i < sections.size(); ++i) {
        if (sections[i].linear) {
            everySection[i] = {1};
        }
    }
    stored = everySection;
    ReaderLayoutSettings larger = bookSettings();
    larger.fontSize += 4;
    SharedFuture<void> changed = session->updateSettings(larger);
    engine->countReleased.complete();
    runAwait(changed);
    ASSERT_TRUE(processEventsUntil([&] { return session->pagination().phase() == ReaderPaginationPhase::ready; }));
    const std::vector<int> shown = session->cachedSections();
    ASSERT_FALSE(std::count(shown.begin(), shown.end(), ahead));
    EXPECT_FALSE(epub->cachedSections().contains(ahead)) << "the section parsed ahead stays parsed";
    EXPECT_FALSE(epub->cachedSections().contains(held));
    runAwait(session->close());
}

// A jump into a long chapter shows its page from the chapter's first pages while the rest
// is still laid out; the whole layout then takes their place with the same page and
// location, and a turn past the early pages waits for it instead of leaving the chapter.
TEST(ReaderSessionBooks, AJumpIntoALongChapterShowsItsPageBeforeTheRestIsLaidOut)
{
    std::vector<ReaderLocation> saved;
    ReaderSessionCallbacks callbacks;
    callbacks.saveLocation = [&saved](ReaderLocation location) -> QCoro::Task<> {
        saved.push_back(location);
        co_return;
    };
    LongChapterSession book(callbacks);
    auto& [publication, assets, engine, session] = book;
    // No preload: the chapter must be laid out for the jump, not before it.
    const std::function<void()> resume = session->pausePrefetch();
    runAwait(session->open());
    ASSERT_EQ(session->sectionIndex(), 0);
    const std::optional<QString> middle = tocHref(publication->toc(), QStringLiteral("The middle"));
    ASSERT_TRUE(middle);

    // The pass stops for good once the session shows early pages: the jump cannot have
    // waited for the whole chapter.
    engine->holdWhen = [&] { return session->layout() && session->layout()->partial(); };
    runAwait(session->goTo(*middle));
    const std::shared_ptr<ReaderLayout> early = session->layout();
    ASSERT_TRUE(early->partial()) << engine->handovers << " handovers";
    // With preloading held, the rest waits: the pass hands nothing more over.
    const int handed = engine->handovers;
    session_test::settle();
    EXPECT_EQ(engine->handovers, handed);
    EXPECT_EQ(session->sectionIndex(), 1);
    const int page = session->pageIndex();
    const ReaderLocation shown = *session->location();
    EXPECT_GT(page, 4) << "the middle of the chapter, not its start";
    EXPECT_LT(page, int(early->pages().size()) - 1);
    EXPECT_EQ(shown.chapterTitle, QStringLiteral("The middle"));

    // Turning to the last early page stays inside them; the next turn waits for the rest.
    while (session->pageIndex() + 1 < int(early->pages().size())) {
        ASSERT_TRUE(runAwait(session->nextPage()));
        ASSERT_EQ(session->sectionIndex(), 1);
    }
    SharedFuture<bool> beyond = session->nextPage();
    session_test::settle();
    EXPECT_FALSE(beyond.isDone());
    engine->released.complete();
    EXPECT_TRUE(runAwait(beyond));
    EXPECT_EQ(session->sectionIndex(), 1);
    EXPECT_EQ(session->pageIndex(), int(early->pages().size()));
    const std::shared_ptr<ReaderLayout> whole = session->layout();
    ASSERT_FALSE(whole->partial());
    ASSERT_GT(whole->pages().size(), early->pages().size() + 2);
    for (size_t i = 0; i < early->pages().size(); ++i) {
        ASSERT_EQ(early->pages()[i].source(), whole->pages()[i].source()) << "page " << i;
    }

    // Jumping again, the whole layout answers, and the place is the one the early pages gave.
    runAwait(session->goTo(*middle));
    EXPECT_EQ(session->layout(), whole);
    EXPECT_EQ(session->pageIndex(), page);
    EXPECT_EQ(session->location()->location, shown.location);
    EXPECT_EQ(session->location()->pageCount, int(whole->pages().size()));
    EXPECT_GE(engine->handovers, 1);
    resume();
    runAwait(session->close());
    assets->dispose();
}

// A turn into a chapter not laid out yet, and a slider drop inside it once its count is
// known, show their page from the chapter's first pages (the pass is held for good once
// they show, so neither move can have waited for the whole chapter); the whole layout then
// takes the place of whichever handover is shown.
TEST(ReaderSessionBooks, TurnsAndSliderDropsIntoAChapterShowItsPageBeforeTheRestIsLaidOut)
{
    LongChapterSession book;
    auto& [publication, assets, engine, session] = book;
    const std::function<void()> resume = session->pausePrefetch();
    runAwait(session->open());
    ASSERT_EQ(session->sectionIndex(), 0);
    runAwait(session->goToSectionFraction(0, 1.0));
    ASSERT_EQ(session->sectionIndex(), 0);

    engine->holdWhen = [&] { return session->layout() && session->layout()->partial(); };
    SharedFuture<bool> turned = session->nextPage();
    ASSERT_TRUE(processEventsUntil([&] { return turned.isDone(); })) << engine->handovers << " handovers";
    ASSERT_TRUE(runAwait(turned));
    EXPECT_EQ(session->sectionIndex(), 1);
    EXPECT_EQ(session->pageIndex(), 0);
    const std::shared_ptr<ReaderLayout> early = session->layout();
    ASSERT_TRUE(early->partial());
    // The pass gave way at the handover that holds the page: one, of two pages.
    EXPECT_EQ(engine->handovers, 1);
    const QString firstPage = session->location()->location;

    // The rest is background work: it follows once preloading may, and takes the early
    // pages' place on the same page.
    engine->released.complete();
    session_test::settle();
    EXPECT_TRUE(session->layout()->partial()) << "the rest ran while preloading was held";
    EXPECT_EQ(engine->handovers, 1);
    resume();
    ASSERT_TRUE(processEventsUntil([&] { return !session->layout()->partial(); }));
    session_test::settle();
    const int pages = int(session->layout()->pages().size());
    ASSERT_GT(pages, int(early->pages().size()) + 2);
    EXPECT_EQ(session->pageIndex(), 0);
    EXPECT_EQ(session->location()->location, firstPage);

    // A colour leaves the count standing but every layout goes; the slider's page in the
    // middle of the chapter is then known before the chapter is laid out again.
    const std::function<void()> resumeAgain = session->pausePrefetch();
    runAwait(session->goToSectionFraction(0, 0));
    ReaderLayoutSettings recoloured = bookSettings();
    recoloured.textColor = QColor(Qt::darkBlue);
    runAwait(session->updateSettings(recoloured));
    const std::vector<int> cached = session->cachedSections();
    ASSERT_FALSE(std::count(cached.begin(), cached.end(), 1));
    engine->released = Completer<void>();
    engine->handovers = 0;
    runAwait(session->goToSectionFraction(1, 0.3));
    EXPECT_EQ(session->sectionIndex(), 1);
    ASSERT_TRUE(session->layout()->partial()) << engine->handovers << " handovers";
    const int middle = int(std::lround(0.3 * (pages - 1)));
    EXPECT_EQ(session->pageIndex(), middle);
    engine->released.complete();
    resumeAgain();
    ASSERT_TRUE(processEventsUntil([&] { return !session->layout()->partial(); }));
    EXPECT_EQ(int(session->layout()->pages().size()), pages);
    EXPECT_EQ(session->pageIndex(), middle);
    runAwait(session->close());
    assets->dispose();
}

// A preload copies no early pages while nobody waits for them; a turn into the chapter
// while its preload runs still shows its first page from early pages handed over at the
// next page break, the same pages the whole layout then has.
TEST(ReaderSessionBooks, APreloadHandsPagesOverOnlyOnceATurnWaitsForThem)
{
    LongChapterSession book;
    auto& [publication, assets, engine, session] = book;
    runAwait(session->open());
    ASSERT_EQ(session->sectionIndex(), 0);

    // The chapter's preload is held a few hundred checkpoints in: pages enough for
    // several handovers are final by then.
    int checkpoints = 0;
    engine->holdWhen = [&] { return ++checkpoints > 300; };
    runAwait(session->goToSectionFraction(0, 1.0));
    ASSERT_TRUE(processEventsUntil([&] { return engine->heldCheckpoints > 0; }));
    EXPECT_EQ(engine->handovers, 0) << "pages copied for a preload nobody waits for";

    SharedFuture<bool> turned = session->nextPage();
    session_test::settle();
    EXPECT_FALSE(turned.isDone());
    Completer<void> preload = std::exchange(engine->released, Completer<void>());
    engine->holdWhen = [&] { return session->layout() && session->layout()->partial(); };
    preload.complete();
    ASSERT_TRUE(processEventsUntil([&] { return turned.isDone(); }));
    ASSERT_TRUE(runAwait(turned));
    EXPECT_EQ(session->sectionIndex(), 1);
    EXPECT_EQ(session->pageIndex(), 0);
    const std::shared_ptr<ReaderLayout> early = session->layout();
    ASSERT_TRUE(early->partial()) << "the turn waited for the whole chapter";
    EXPECT_EQ(engine->handovers, 1);

    engine->released.complete();
    ASSERT_TRUE(processEventsUntil([&] { return !session->layout()->partial(); }));
    const std::shared_ptr<ReaderLayout> whole = session->layout();
    ASSERT_GT(whole->pages().size(), early->pages().size());
    for (size_t i = 0; i < early->pages().size(); ++i) {
        ASSERT_EQ(early->pages()[i].source(), whole->pages()[i].source()) << "page " << i;
    }
    EXPECT_EQ(engine->handovers, 1);
    runAwait(session->close());
    assets->dispose();
}

// A passage selected on the early pages stays selected when the whole layout takes their
// place: the reader has not moved, so the annotation menu must still have its text.
TEST(ReaderSessionBooks, ASelectionOnTheEarlyPagesOutlastsTheWholeLayout)
{
    LongChapterSession book;
    auto& [publication, assets, engine, session] = book;
    const std::function<void()> resume = session->pausePrefetch();
    runAwait(session->open());
    const std::optional<QString> middle = tocHref(publication->toc(), QStringLiteral("The middle"));
    ASSERT_TRUE(middle);
    engine->holdWhen = [&] { return session->layout() && session->layout()->partial(); };
    runAwait(session->goTo(*middle));
    ASSERT_TRUE(session->layout()->partial());
    const QString place = session->location()->location;

    const std::optional<SourceRange> shown = fragmentRange(session->page()->fragments);
    ASSERT_TRUE(shown);
    const ReaderSelection selection = session->select(*shown);
    // The rest of the chapter is background work: it runs once preloading may.
    engine->released.complete();
    resume();
    QDeadlineTimer deadline(60'000);
    while (session->layout()->partial() && !deadline.hasExpired()) {
        session_test::settle();
    }
    ASSERT_FALSE(session->layout()->partial());
    session_test::settle();
    EXPECT_EQ(session->location()->location, place);
    ASSERT_TRUE(session->selection());
    EXPECT_EQ(session->selection()->location, selection.location);
    runAwait(session->close());
    assets->dispose();
}

// The early pages a move showed are let go of once the whole layout takes their place,
// freed a few pages a turn: every handover goes (none kept aside), while the whole layout
// now shown keeps its page, its painters and its text.
TEST(ReaderSessionBooks, TheEarlyPagesGoOnceTheWholeLayoutShowsAndItsPageStaysWhole)
{
    LongChapterSession book;
    auto& [publication, assets, engine, session] = book;
    const std::function<void()> resume = session->pausePrefetch();
    runAwait(session->open());
    const std::optional<QString> middle = tocHref(publication->toc(), QStringLiteral("The middle"));
    ASSERT_TRUE(middle);
    engine->holdWhen = [&] { return session->layout() && session->layout()->partial(); };
    runAwait(session->goTo(*middle));
    ASSERT_TRUE(session->layout()->partial());
    const int page = session->pageIndex();
    const QString place = session->location()->location;
    ASSERT_GE(engine->handed.size(), 1u);

    engine->released.complete();
    resume();
    ASSERT_TRUE(processEventsUntil([&] { return !session->layout()->partial(); }));
    ASSERT_TRUE(processEventsUntil([&] {
        return std::all_of(engine->handed.begin(), engine->handed.end(), [](const auto& early) { return early.expired(); });
    })) << "early pages kept after the whole layout took their place";
    session_test::settle();

    const std::shared_ptr<ReaderLayout> whole = session->layout();
    EXPECT_FALSE(whole->disposed());
    EXPECT_EQ(session->pageIndex(), page);
    EXPECT_EQ(session->location()->location, place);
    const std::optional<SourceRange> shown = fragmentRange(session->page()->fragments);
    ASSERT_TRUE(shown);
    EXPECT_FALSE(session->select(*shown).text.isEmpty());
    QImage image(bookSettings().viewport.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    {
        QPainter canvas(&image);
        ReaderPagePainter painter;
        painter.page = std::make_shared<ReaderLayoutPage>(*session->page());
        painter.paint(canvas, bookSettings().viewport);
    }
    int inked = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            inked += row[x] != qRgb(255, 255, 255) ? 1 : 0;
        }
    }
    EXPECT_GT(inked, 100) << "the shown page paints no text";
    runAwait(session->close());
    assets->dispose();
}
