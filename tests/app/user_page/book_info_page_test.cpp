#include "app/generated/l10n.h"
#include "app/page_controller/book_info_page_controller.h"
#include "app/page_controller/book_notes_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/page_controller/stream_library/stream_book_open_service.h"
#include "app/service/book_info_stream_services.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/user_page/book_info_page.h"
#include "app/user_page/book_info_page_layout.h"
#include "app/user_widget/book_detail_content.h"
#include "app/user_widget/book_detail_scroll_view.h"
#include "app/user_widget/book_detail_style.h"
#include "app/user_widget/book_note_card.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/small_widget/book_info_data.h"
#include "platform/animation_clock.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/keep_screenshot.h"
#include "tests/support/test_paths.h"
#include "tests/support/toast_recorder.h"

#include <qcoro/qcorofuture.h>

#include <QApplication>
#include <QFile>
#include <QFutureInterface>
#include <QMenu>
#include <QFileInfo>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

namespace {

// The details page over a real library database: books made by pandoc and calibre, with
// notes, tags and a series, as the library page opens them.
class BookInfoPageTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        host = std::make_unique<QWidget>();
        host->resize(900, 700);
        host->show();
    }
    void TearDown() override
    {
        host.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        BookInfoPage::setLinkOpener(nullptr);
        LibraryTest::TearDown();
    }
    Book book(qint64 id) { return Book::fromMap(rows("SELECT * FROM Books WHERE book_id = ?", {id}).front()); }
    qint64 addBookFile(const QString& fixture, QVariantMap columns)
    {
        const qint64 id = addBook(columns);
        const QString type = columns.value("type").toString();
        QFile::copy(fixturePath(fixture), documents() + QStringLiteral("/book/%1.%2").arg(id).arg(type));
        return id;
    }
    void addNotes(qint64 bookId, int count)
    {
        for (int i = 0; i < count; ++i) {
            sql("INSERT INTO Annotations (book_id, cfi, type, color, description, note, title, percent)"
                " VALUES (?, ?, 'highlight', 'yellow', ?, ?, 'Chapter', ?)",
                {bookId, QStringLiteral("epubcfi(/6/%1)").arg(i), QStringLiteral("Highlight %1").arg(i),
                 i % 2 ? QStringLiteral("thought") : QString(), 90 - i * 10});
        }
    }
    // A page as the library opens it, once its loads have ended; `sync` fetches what the
    // backend holds.
    std::unique_ptr<BookInfoPage> open(qint64 id, SyncServiceController* sync = nullptr)
    {
        BookInfoPage::Input input;
        input.documentsPath = documents();
        input.book = book(id);
        input.host = host.get();
        input.sync = sync;
        auto page = std::make_unique<BookInfoPage>(input, host.get());
        page->resize(900, 560);
        page->show();
        settle(*page);
        return page;
    }
    void settle(BookInfoPage& page)
    {
        EXPECT_TRUE(processEventsUntil([&page]() { return page.pendingLoads() == 0; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static BookDetailContent* content(BookInfoPage& page)
    {
        return page.scrollView()->widget()->findChild<BookDetailContent*>();
    }
    static QStringList panelValues(BookInfoPage& page)
    {
        QStringList values;
        auto* strip = page.scrollView()->widget()->findChild<BookInfoData*>();
        for (BookInfoMetric* panel : strip ? strip->panels() : QList<BookInfoMetric*>{}) {
            values.append(panel->value());
        }
        return values;
    }

    std::unique_ptr<QWidget> host;
};

TEST_F(BookInfoPageTest, SectionsPanelsAndLinksFollowEachBook)
{
    setting("enableBookRating", "true");
    const qint64 forest = addSeries("Forest");
    const qint64 pandoc = addBookFile("reader_session/pandoc-book.epub",
                                      {{"name", "Pandoc Book"}, {"type", "epub"}, {"author", "A/B C"},
                                       {"describe", "<p>First line</p><p>Second line</p>"}, {"review", "Loved it"},
                                       {"rating", 7.5}, {"seriesId", QString::number(forest)}, {"readTime", 3661},
                                       {"readStatus", "reading"}, {"wordCount", 12345}});
    const qint64 calibre = addBookFile("reader_session/calibre-book.epub",
                                       {{"name", "The Lantern Keeper"}, {"type", "epub"}, {"describe", "   "},
                                        {"review", "   "}, {"rating", -2}, {"seriesId", "null"}, {"readTime", 59}});
    const qint64 mobi = addBookFile("mobi/sample.mobi", {{"name", "Tarvo Sample"}, {"type", "mobi"}, {"author", " "},
                                                         {"seriesId", "999"}, {"readStatus", "read"}});
    const qint64 txt = addBookFile("reader_session/book.txt", {{"name", "Plain"}, {"type", "txt"}, {"readTime", 60}});
    const qint64 comic = addBook({{"name", "Strips"}, {"type", "Comic"}, {"readTime", 90000}});
    addNotes(pandoc, 8);
    addNotes(txt, 2);
    addNotes(comic, 3);
    addTag(1, {pandoc, mobi});
    addTag(2, {pandoc});
    const S& s = S::texts();

    const struct {
        qint64 id;
        QStringList sections;
        int cards;
        int tags;
        std::optional<QString> series;
        double rating;
        QStringList panels;
    } cases[] = {
        {pandoc, {s.describe(), s.note(), s.review(), s.label()}, 5, 2, QStringLiteral("Forest"), 5,
         {"1 h 1 min", "ePub", "12K words", s.reading()}},
        {calibre, {s.describe()}, 0, 0, std::nullopt, 0, {"59 s", "ePub", s.wordCountCalculate(), s.unread()}},
        {mobi, {s.describe(), s.label()}, 0, 1, std::nullopt, 0, {"0 s", "mobi", s.wordCountCalculate(), s.read()}},
        {txt, {s.describe(), s.note()}, 2, 0, std::nullopt, 0, {"1 min 0 s", "txt", s.wordCountCalculate(), s.unread()}},
        {comic, {s.describe()}, 0, 0, std::nullopt, 0, {"25 h 0 min", "Comic", s.unread()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(book(c.id).name.toStdString());
        std::unique_ptr<BookInfoPage> page = open(c.id);
        EXPECT_EQ(content(*page)->sectionTitles(), c.sections);
        EXPECT_EQ(content(*page)->findChildren<BookNoteCard*>().size(), c.cards);
        EXPECT_EQ(page->bookTags().size(), c.tags);
        EXPECT_EQ(page->seriesLink() ? std::optional<QString>(page->seriesLink()->seriesName) : std::nullopt, c.series);
        EXPECT_DOUBLE_EQ(page->rating(), c.rating);
        EXPECT_EQ(panelValues(*page), c.panels);
        ASSERT_NE(page->pageController(), nullptr);
        EXPECT_EQ(BookInfoPageController::registered(c.id), page->pageController());
        page.reset();
        EXPECT_EQ(BookInfoPageController::registered(c.id), nullptr) << "the controller leaves with its page";
    }

    // The first book in detail: the description keeps its lines, notes come newest first.
    std::unique_ptr<BookInfoPage> page = open(pandoc);
    const QList<BookNoteCard*> cards = content(*page)->findChildren<BookNoteCard*>();
    ASSERT_EQ(cards.size(), 5);
    EXPECT_EQ(cards.front()->note().description, "Highlight 7") << "the newest first";
    EXPECT_EQ(page->notesController()->notes().size(), 8);
    std::unique_ptr<BookInfoPage> blank = open(calibre);
    const QList<QLabel*> texts = content(*blank)->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&s](QLabel* l) { return l->text() == s.noDescribe(); }));
    EXPECT_EQ(content(*blank)->findChildren<QFrame*>("bookDetailDivider").size(), 0);

    // Links: the author's books by the trimmed, encoded name; the series page by id.
    QStringList opened;
    BookInfoPage::setLinkOpener([&opened](QWidget*, const QString& route, const QVariantMap&) { opened.append(route); });
    auto* author = page->scrollView()->widget()->findChild<QWidget*>("book-detail-author");
    ASSERT_NE(author, nullptr);
    QTest::mouseClick(author, Qt::LeftButton);
    EXPECT_EQ(opened, QStringList{"/author-books/local/A%2FB%20C"});
    std::unique_ptr<BookInfoPage> spaces = open(mobi);
    EXPECT_EQ(spaces->scrollView()->widget()->findChild<QWidget*>("book-detail-author"), nullptr)
        << "an author of spaces shows no link";
    runTask(page->openSeriesLink());
    EXPECT_EQ(opened.last(), QStringLiteral("/series/%1").arg(forest));
}

TEST_F(BookInfoPageTest, RatingsOffHideTheReviewAndComicsLoadNoNotes)
{
    const qint64 id = addBook({{"name", "Kept"}, {"type", "epub"}, {"review", "Stored review"}});
    std::unique_ptr<BookInfoPage> page = open(id);
    EXPECT_EQ(content(*page)->sectionTitles(), QStringList{S::texts().describe()});
    EXPECT_EQ(page->review(), "Stored review");
}

TEST_F(BookInfoPageTest, AFailedNotesLoadSaysSo)
{
    const qint64 id = addBook({{"name", "Broken notes"}, {"type", "epub"}});
    sql("DROP TABLE Annotations");
    ToastRecorder recorder;
    std::unique_ptr<BookInfoPage> page = open(id);
    ASSERT_TRUE(processEventsUntil([&recorder]() {
        return std::any_of(recorder.lines.begin(), recorder.lines.end(),
                           [](const QString& line) { return line.contains("Load Failed: "); });
    }));
    EXPECT_EQ(content(*page)->sectionTitles(), QStringList{S::texts().describe()});
}

TEST_F(BookInfoPageTest, TheTitleTogglesOnlyWhenItOverflows)
{
    const qint64 shortTitle = addBook({{"name", "Short"}, {"type", "epub"}});
    const qint64 longTitle = addBook({{"name", QString("A very long title that goes on ").repeated(8)}, {"type", "epub"}});
    for (const auto& [id, toggles] : {std::pair{shortTitle, false}, std::pair{longTitle, true}}) {
        std::unique_ptr<BookInfoPage> page = open(id);
        for (int tap = 1; tap <= 2; ++tap) {
            QWidget* title = page->scrollView()->widget()->findChild<QWidget*>("bookDetailTitle");
            ASSERT_NE(title, nullptr);
            QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(5, 5));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            EXPECT_EQ(page->titleExpanded(), toggles && tap == 1) << id << " tap " << tap;
        }
    }
}

TEST_F(BookInfoPageTest, CountingWordsFillsThePanelFromTheBookFile)
{
    const qint64 id = addBookFile("reader_session/pandoc-book.epub", {{"name", "Count me"}, {"type", "epub"}});
    const qint64 remote =
        addBook({{"name", "Elsewhere"}, {"type", "epub"}, {"syncStatus", "remote"}});
    std::unique_ptr<BookInfoPage> page = open(id);
    auto* panel = page->scrollView()->widget()->findChild<BookWordCountData*>();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(panel->isTappable());
    QTest::mouseClick(panel, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&page]() { return page->pageController()->wordCount().has_value(); }));
    const qint64 words = *page->pageController()->wordCount();
    EXPECT_GT(words, 100);
    EXPECT_EQ(rows("SELECT wordCount FROM Books WHERE book_id = ?", {id}).front().value("wordCount").toLongLong(), words);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* shown = page->scrollView()->widget()->findChild<BookWordCountData*>();
    EXPECT_EQ(shown->value(), BookWordCountData::formatCount(words, QStringLiteral("en_US")));
    EXPECT_FALSE(shown->isTappable());

    // A book whose file is only on the sync backend offers no way to count.
    std::unique_ptr<BookInfoPage> away = open(remote);
    auto* elsewhere = away->scrollView()->widget()->findChild<BookWordCountData*>();
    EXPECT_EQ(elsewhere->value(), S::texts().wordCountDownloadFirst());
    EXPECT_FALSE(elsewhere->isTappable());
}

TEST_F(BookInfoPageTest, ControllerKeepsItsCountUnlessTheFileChanged)
{
    const qint64 id = addBook({{"name", "Counted"}, {"type", "epub"}, {"md5", "aaa"}, {"wordCount", 500}});
    BookInfoPageController controller(book(id), documents());
    controller.onInit();
    // Events of other books change nothing; this book's count replaces the number.
    BookWordCountService::instance().events().add({QStringLiteral("%1:bbb:epub").arg(id), 9});
    BookWordCountService::instance().events().add({BookWordCountService::keyFor(book(id)), 700});
    ASSERT_TRUE(processEventsUntil([&controller]() { return controller.wordCount() == 700; }));
    // A reload of the same file without a stored count keeps the count; a new file drops it.
    sql("UPDATE Books SET wordCount = NULL WHERE book_id = ?", {id});
    runTask(controller.updateData());
    EXPECT_EQ(controller.wordCount(), 700);
    sql("UPDATE Books SET md5 = 'ccc' WHERE book_id = ?", {id});
    runTask(controller.updateData());
    EXPECT_EQ(controller.wordCount(), std::nullopt);
    controller.onClose();
    BookWordCountService::instance().events().add({BookWordCountService::keyFor(controller.book()), 5});
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.wordCount(), std::nullopt) << "a closed controller ignores events";
}

TEST_F(BookInfoPageTest, ANoteOpensItsBookAtItsPlace)
{
    const qint64 id = addBookFile("reader_session/pandoc-book.epub", {{"name", "Noted"}, {"type", "epub"}});
    addNotes(id, 1);
    OpenedReaders readers;
    std::optional<QString> target;
    ReaderPages::setBuilder(ReaderPageRequest::Kind::text, [&target](const ReaderPageRequest& request) {
        target = request.targetLocation;
        return new QWidget;
    });
    std::unique_ptr<BookInfoPage> page = open(id);
    QCoro::Task<> shown = page->showBookNote(page->notesController()->notes().front());
    DefaultModalBottomSheet* sheet = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() { return (sheet = DefaultModalBottomSheet::openOver(page.get())) != nullptr; }));
    EXPECT_EQ(sheet->title(), S::texts().note());
    sheet->findChild<QPushButton*>("bookNoteOpen")->click();
    runTask(std::move(shown));
    ASSERT_TRUE(processEventsUntil([&target]() { return target.has_value(); }));
    EXPECT_EQ(*target, "epubcfi(/6/0)");
}

// Enter starts reading as the start button does, also with the keyboard on a button of
// the sheet that does not take Enter itself.
TEST_F(BookInfoPageTest, EnterStartsReadingTheBook)
{
    const qint64 id = addBookFile("reader_session/pandoc-book.epub", {{"name", "Keyed"}, {"type", "epub"}});
    const struct {
        const char* target; // the widget the key goes to; empty: the page
        Qt::Key key;
    } cases[] = {{"", Qt::Key_Return}, {"", Qt::Key_Enter}, {"bookDetailClose", Qt::Key_Return}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.key));
        OpenedReaders readers;
        std::unique_ptr<BookInfoPage> page = open(id);
        QWidget* target = *c.target ? page->findChild<QWidget*>(QLatin1String(c.target)) : page.get();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, c.key);
        ASSERT_TRUE(processEventsUntil([&readers]() { return !readers.bookIds.isEmpty(); }));
        EXPECT_EQ(readers.bookIds, QList<qint64>{id});
    }
}

TEST(BookInfoReadingProgress, LastReadTimesShowAsDayAndMinuteOrNeverRead)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    const QString never = S::texts().notStartRead();
    const struct {
        const char* lastTime;
        QString shown;
    } cases[] = {
        {"000000", never},
        {"", never},
        {"2024-5-7", never},
        {"2024-5-7-9:5", never},
        {"2024-x-7-9:5:0", never},
        {"2024-2-30-9:5:0", never}, // no such day
        {"2024-5-7-9:5:0", "2024/5/7 09:05"},
        {"2024-12-31-23:59:59", "2024/12/31 23:59"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BookInfoPage::formatLastReadTime(QString::fromLatin1(c.lastTime)), c.shown) << c.lastTime;
    }
    Book book;
    book.lastTime = QStringLiteral("2024-5-7-9:5:0");
    book.readPercent = 45;
    EXPECT_EQ(BookInfoPage::readProgressSubtitle(book), "2024/5/7 09:05 · Read 45 %");
}

TEST(BookInfoReadingProgress, ButtonShareAndColoursStayReadable)
{
    EXPECT_FALSE(BookInfoPage::buttonProgressValue(0, 0).has_value());
    EXPECT_DOUBLE_EQ(*BookInfoPage::buttonProgressValue(512, 1024), 0.5);
    EXPECT_DOUBLE_EQ(*BookInfoPage::buttonProgressValue(3000, 1024), 1.0);
    const struct {
        QColor page;
        QColor text, button;
        double panelLightness, fillSaturation, fillLightness;
    } cases[] = {
        {Qt::white, QColor(0, 0, 0, 150), QColor(0, 0, 0, 100), 0.93, 0.35, 0.40},
        {Qt::black, QColor(255, 255, 255, 200), QColor(255, 255, 255, 200), 0.08, 0.35, 0.60},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BookDetailStyle::panelTextColor(c.page), c.text) << c.page.name().toStdString();
        EXPECT_EQ(BookDetailStyle::contrastingButtonColor(c.page), c.button);
        EXPECT_NEAR(BookDetailStyle::progressPanelColor(c.page).lightnessF(), c.panelLightness, 0.005);
        const QColor fill = BookDetailStyle::buttonProgressColor(c.page).toHsl();
        EXPECT_NEAR(fill.hslSaturationF(), c.fillSaturation, 0.005);
        EXPECT_NEAR(fill.lightnessF(), c.fillLightness, 0.005);
    }
}

TEST_F(BookInfoPageTest, StartReadingFollowsTheRowAsItIsNow)
{
    const qint64 remote = addBook({{"name", "Far"}, {"type", "epub"}, {"syncStatus", "remote"},
                                   {"lastTime", "2024-5-7-9:5:0"}, {"readPercent", 45}});
    std::unique_ptr<BookInfoPage> page = open(remote);
    EXPECT_EQ(page->findChild<QLabel*>("bookDetailReadProgressTitle")->text(), S::texts().readProgress());
    EXPECT_EQ(page->findChild<QLabel*>("bookDetailReadProgressSubtitle")->text(), "2024/5/7 09:05 · Read 45 %");
    EXPECT_EQ(page->findChild<QPushButton*>("bookDetailStartRead")->text(), S::texts().downloadBook());

    // A row deleted while the details were open: said, and the library forgets it.
    BookRoomPageController& books = library();
    const qint64 gone = addBook({{"name", "Gone"}, {"type", "epub"}});
    runAwait(books.getBookList());
    const auto listed = [&books, gone]() {
        for (const Book& b : books.bookList()) {
            if (b.bookId == gone) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(listed());
    std::unique_ptr<BookInfoPage> stale = open(gone);
    EXPECT_EQ(stale->findChild<QPushButton*>("bookDetailStartRead")->text(), S::texts().startRead());
    EXPECT_EQ(stale->findChild<QLabel*>("bookDetailReadProgressSubtitle")->text(),
              S::texts().notStartRead() + " · Read 0 %");
    sql("DELETE FROM Books WHERE book_id = ?", {gone});
    ToastRecorder recorder;
    OpenedReaders readers;
    runAwait(stale->startLocalBook());
    EXPECT_TRUE(recorder.saw(S::texts().bookNotExist()));
    EXPECT_FALSE(listed());
    EXPECT_TRUE(readers.bookIds.isEmpty());
}

TEST_F(BookInfoPageTest, TheRatingSummaryOpensTheEditorAndShowsWhatWasSaved)
{
    setting("enableBookRating", "true");
    const qint64 id = addBook({{"name", "Rated"}, {"type", "epub"}, {"describe", "keep"}});
    std::unique_ptr<BookInfoPage> page = open(id);
    EXPECT_EQ(page->findChild<QLabel*>("bookDetailRatingText")->text(), S::texts().noRating());
    QCoro::Task<> editing = page->showRatingEditor();
    BookRatingEditor* editor = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
        return (editor = sheet ? sheet->findChild<BookRatingEditor*>() : nullptr) != nullptr;
    }));
    editor->setStars(2.5);
    editor->findChild<QPlainTextEdit*>("ratingReview")->setPlainText("  Slow start  ");
    editor->findChild<QPushButton*>("ratingSave")->click();
    runTask(std::move(editing));
    EXPECT_EQ(rows("SELECT rating FROM Books WHERE book_id = ?", {id}).front().value("rating").toDouble(), 2.5);
    EXPECT_EQ(rows("SELECT review FROM Books WHERE book_id = ?", {id}).front().value("review").toString(), "Slow start");
    EXPECT_EQ(rows("SELECT describe FROM Books WHERE book_id = ?", {id}).front().value("describe").toString(), "keep");
    EXPECT_EQ(page->rating(), 2.5);
    EXPECT_EQ(page->findChild<QLabel*>("bookDetailRatingText")->text(), "2.5");

    // Ratings off: no summary and no editor.
    setting("enableBookRating", "false");
    std::unique_ptr<BookInfoPage> plain = open(id);
    EXPECT_EQ(plain->findChild<QLabel*>("bookDetailRatingText"), nullptr);
    runAwait(plain->showRatingEditor());
    EXPECT_EQ(DefaultModalBottomSheet::openOver(plain.get()), nullptr);
}

// Answers every redownload with the outcome the test sets.
class AnsweringSync : public SyncServiceController {
public:
    bool answer = false;
    QStringList calls;
    QCoro::Task<bool> redownloadBook(Book book) override
    {
        calls.append("book " + book.name);
        co_return answer;
    }
    QCoro::Task<bool> redownloadCover(Book book) override
    {
        calls.append("cover " + book.name);
        co_return answer;
    }
};

TEST_F(BookInfoPageTest, RedownloadSaysFinishedOnlyWhenTheFileCame)
{
    auto sync = std::make_unique<AnsweringSync>();
    const qint64 local = addBook({{"name", "Mine"}, {"type", "epub"}, {"syncStatus", "local"}});
    const qint64 synced = addBook({{"name", "Shared"}, {"type", "epub"}, {"syncStatus", "synced"}});
    EXPECT_EQ(open(synced, sync.get())->findChild<QToolButton*>("bookDetailRedownload"), nullptr); // sync off
    setting("syncState", "true");
    const struct {
        qint64 book;
        bool cover, answer;
        QStringList calls;
        bool started, finished;
    } cases[] = {
        {local, true, true, {}, false, false},
        {synced, true, false, {"cover Shared"}, true, false},
        {synced, false, true, {"book Shared"}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.calls.join(",").toStdString());
        std::unique_ptr<BookInfoPage> page = open(c.book, sync.get());
        EXPECT_NE(page->findChild<QToolButton*>("bookDetailRedownload"), nullptr);
        sync->answer = c.answer;
        sync->calls.clear();
        ToastRecorder recorder;
        runAwait(page->redownload(c.cover));
        EXPECT_EQ(sync->calls, c.calls);
        EXPECT_EQ(recorder.saw(S::texts().localBookHint()), c.book == local);
        EXPECT_EQ(recorder.saw(S::texts().startDownload()), c.started);
        EXPECT_EQ(recorder.saw(S::texts().downloadFinish()), c.finished);
    }
}

TEST_F(BookInfoPageTest, TheSheetLaysTheDetailsOutForTheWindowWidth)
{
    setting("enableBookRating", "true");
    const qint64 saga = addSeries("Lantern Saga");
    const qint64 id = addBookFile("reader_session/calibre-book.epub",
                                  {{"name", "The Lantern Keeper"}, {"type", "epub"}, {"author", "Ada Writer"},
                                   {"describe", "<p>A keeper of lamps.</p><p>A long night.</p>"}, {"review", "Quiet and warm."},
                                   {"seriesId", QString::number(saga)}, {"readTime", 5430}, {"readStatus", "reading"},
                                   {"wordCount", 23456}, {"themeColor", "0xFF4A90D9"}, {"readPercent", 42}});
    addNotes(id, 3);
    addTag(1, {id});
    addTag(2, {id});
    sql("UPDATE Tags SET tag_color = 'amber' WHERE tag_id = 2");
    ManualAnimationClock clock;
    AnimationClock::setDefaultClock(&clock);
    for (const int width : {500, 900}) {
        SCOPED_TRACE(width);
        host->resize(width, 700);
        BookInfoPage::Input input;
        input.documentsPath = documents();
        input.book = book(id);
        input.host = host.get();
        BookCoverTransition::SheetOptions options;
        options.backgroundColor = QColor(Qt::transparent);
        QCoro::Task<std::optional<QVariant>> shown =
            BookCoverTransition::showSheet(host.get(), [input]() { return new BookInfoPage(input); }, options);
        clock.advance(1000);
        detail::BookCoverDetailRoute* route = detail::BookCoverDetailRoute::openOver(host.get());
        ASSERT_NE(route, nullptr);
        auto* page = route->findChild<BookInfoPage*>();
        settle(*page);
        clock.advance(1000);
        ASSERT_TRUE(processEventsUntil([&]() { return page->seriesLink().has_value() && page->bookTags().size() == 2; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        EXPECT_EQ(route->sheet()->height(), 560) << "0.8 of the window";
        auto* strip = page->scrollView()->widget()->findChild<BookInfoData*>();
        ASSERT_NE(strip, nullptr);
        EXPECT_EQ(strip->rows(), width < BookInfoData::twoRowWidth ? 2 : 1);
        auto* cover = page->scrollView()->widget()->findChild<QWidget*>("bookDetailCover");
        ASSERT_NE(cover, nullptr);
        EXPECT_LE(cover->width(), int(BookInfoPageLayout::wideCoverWidth(width - 56)));
        keepScreenshot(*host, QStringLiteral("book-details-%1").arg(width));
        page->scrollView()->verticalScrollBar()->setValue(page->scrollView()->verticalScrollBar()->maximum());
        keepScreenshot(*host, QStringLiteral("book-details-%1-content").arg(width));
        route->pop();
        clock.advance(1000);
        runTask(std::move(shown));
    }
    AnimationClock::setDefaultClock(nullptr);
}

// The remote-book services of the mounts, answering from memory.
class FakeStreamServices : public BookInfoStreamServices {
public:
    QList<QVariantMap> tags;
    std::optional<QVariantMap> series;
    QList<QVariantMap> rowsByUniqueId;
    QList<std::pair<qint64, QVariantMap>> updates;
    std::optional<QString> cached;
    QStringList colourUpdates;

    QCoro::Task<QList<QVariantMap>> getStreamTagsByBookId(qint64) override
    {
        QList<QVariantMap> answer = tags;
        co_return answer;
    }
    QCoro::Task<std::optional<QVariantMap>> getStreamSeriesByBookId(qint64) override
    {
        std::optional<QVariantMap> answer = series;
        co_return answer;
    }
    QCoro::Task<QList<QVariantMap>> queryStreamBookByUniqueId(QString) override
    {
        QList<QVariantMap> answer = rowsByUniqueId;
        co_return answer;
    }
    QCoro::Task<> updateStreamBook(qint64 id, QVariantMap values) override
    {
        updates.append({id, values});
        co_return;
    }
    std::optional<StreamBook> getCachedMetadata(const QString&) const override { return std::nullopt; }
    std::optional<QString> refreshCoverPath(const QString&) override { return std::nullopt; }
    void updateCachedThemeColor(const QString&, const QString& colour) override { colourUpdates.append(colour); }
    std::optional<QString> cachedFilePath(const QString&, const QString&) override { return cached; }
    QString defaultOpenModeForStreamFile(const CloudFileInfo&, const std::optional<CloudMount>&,
                                         const std::optional<StreamBook>&) override
    {
        return QStringLiteral("default");
    }
    QCoro::Task<std::optional<CloudFileInfo>> loadKomgaSeriesInfo(CloudFileInfo folder) override
    {
        folder.seriesTitle = QStringLiteral("Server Saga");
        std::optional<CloudFileInfo> answer = folder;
        co_return answer;
    }
};

TEST_F(BookInfoPageTest, RemoteBooksShowTheirRowTheirServerAndTheirFile)
{
    auto services = std::make_shared<FakeStreamServices>();
    services->tags = {{{"tag_id", 3}, {"tag_name", "Flat tag"}, {"tag_color", "teal"}, {"group_id", 0}}};
    services->series = QVariantMap{{"series_id", 4}, {"series_name", "Flat Saga"}};
    services->cached = QStringLiteral("/cache/x.epub");
    BookInfoStreamServices::install(services);

    StreamBook row = StreamBook::fromMap({{"stream_book_id", 11}, {"unique_id", "u1"}, {"type", "pdf"},
                                          {"open_mode", "comic"}, {"readTime", 3600}, {"fileSize", 2048},
                                          {"rating", 3.5}, {"review", "Remote review"}, {"themeColor", "null"}});
    row.streamBookId = 11;
    const struct {
        const char* fileName;
        const char* mountType;
        bool flat;
        bool streaming;
        QStringList modes;
        QString mode;
        QStringList tags;
        std::optional<QString> series;
        bool cache;
    } cases[] = {
        // A row's "comic" does not fit a PDF: the default mode applies.
        {"book.pdf", "webdav", true, true, {"pdf"}, "default", {"Flat tag"}, QStringLiteral("Flat Saga"), true},
        {"book.epub", "webdav", false, true, {"novel", "comic"}, "comic", {}, std::nullopt, true},
        {"book.cbz", "komga", false, true, {"comic"}, "comic", {"Action"}, QStringLiteral("Server Saga"), false},
        {"book.epub", "opds", false, true, {"novel", "comic"}, "comic", {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mountType);
        BookInfoPage::Input input;
        input.documentsPath = documents();
        input.book.name = QStringLiteral("Remote");
        input.book.type = QFileInfo(QString::fromLatin1(c.fileName)).suffix();
        input.host = host.get();
        CloudFileInfo file;
        file.name = QString::fromLatin1(c.fileName);
        file.path = QStringLiteral("/books/") + file.name;
        file.tagNames = {QStringLiteral(" Action "), QStringLiteral("Action"), QString()};
        file.seriesId = QStringLiteral("s9");
        input.remoteFile = file;
        CloudMount mount;
        mount.id = QStringLiteral("5");
        mount.type = QString::fromLatin1(c.mountType);
        mount.flatMode = c.flat;
        mount.streamEnabled = c.streaming;
        input.mount = mount;
        input.streamBook = row;
        BookInfoPage page(input, host.get());
        page.resize(900, 560);
        page.show();
        settle(page);
        EXPECT_EQ(page.availableModes(), c.modes);
        EXPECT_EQ(page.selectedOpenMode(), c.mode);
        QStringList tagNames;
        for (const QVariantMap& tag : page.bookTags()) {
            tagNames.append(tag.value("tag_name").toString());
        }
        EXPECT_EQ(tagNames, c.tags);
        EXPECT_EQ(page.seriesLink() ? std::optional<QString>(page.seriesLink()->seriesName) : std::nullopt, c.series);
        EXPECT_EQ(page.streamCached(), c.cache);
        EXPECT_EQ(page.scrollView()->widget()->findChild<QToolButton*>("bookDetailCacheButton") != nullptr, c.cache);
        EXPECT_DOUBLE_EQ(page.rating(), 3.5);
        EXPECT_EQ(page.review(), "Remote review");
        // No theme colour yet: the file type's.
        EXPECT_EQ(page.pageColor(), BookDetailStyle::colorForExtension(input.book.type));
        auto* strip = page.scrollView()->widget()->findChild<QWidget*>("bookStreamInfoData");
        ASSERT_NE(strip, nullptr);
        QStringList values;
        for (auto* metric : strip->findChildren<BookInfoMetric*>()) {
            values.append(metric->value());
        }
        EXPECT_EQ(values, (QStringList{"1 h 0 min", input.book.type.toUpper(), "2.0 KB"}));
    }
    EXPECT_TRUE(services->updates.isEmpty()) << "no cover, no colour written";
    BookInfoStreamServices::install(nullptr);
}


// A mount that answers the page's actions; each transfer waits for its gate when one is set.
class ActingStreamServices : public FakeStreamServices {
public:
    bool connected = true;
    std::optional<QFutureInterface<void>> gate;
    std::function<void()> failure; // raises inside the next transfer
    QStringList calls;
    QStringList forgotten;
    QStringList deleted;
    std::optional<CancelToken> lastToken;

    QCoro::Task<bool> ensureMountConnected(std::optional<CloudMount>) override
    {
        const bool answer = connected;
        co_return answer;
    }
    QCoro::Task<> startStreamRead(OpenRequest request) override
    {
        calls.append(QStringLiteral("open %1 as %2").arg(request.file.name, request.mode));
        const auto onProgress = request.onProgress;
        // Named first: g++ 12 destroys lambda temporaries of a co_await expression twice.
        const TransferProgress progress = [onProgress](qint64 done, qint64 total) { onProgress(done, total, std::nullopt); };
        co_await transfer(request.cancel, progress);
    }
    QCoro::Task<std::optional<StreamBook>> ensureStreamBook(CloudFileInfo file, std::optional<CloudMount>, QString mode) override
    {
        calls.append(QStringLiteral("row for %1 as %2").arg(file.name, mode));
        StreamBook made;
        made.streamBookId = 70;
        made.uniqueId = QStringLiteral("made");
        made.type = QStringLiteral("epub");
        std::optional<StreamBook> answer = made;
        co_return answer;
    }
    QCoro::Task<> downloadAndCache(StreamBook row, CancelToken cancel, TransferProgress onProgress) override
    {
        calls.append(QStringLiteral("cache ") + row.uniqueId);
        co_await transfer(cancel, onProgress);
    }
    QCoro::Task<> deleteCachedFile(QString uniqueId) override
    {
        deleted.append(uniqueId);
        co_return;
    }
    QCoro::Task<> forgetMissingStreamBook(StreamBook row) override
    {
        forgotten.append(row.uniqueId);
        co_return;
    }

private:
    QCoro::Task<> transfer(CancelToken cancel, TransferProgress onProgress)
    {
        lastToken = cancel;
        onProgress(512, 1024);
        if (gate) {
            const QFuture<void> held = gate->future();
            co_await held;
        }
        cancel.throwIfCancelled();
        if (failure) {
            std::exchange(failure, {})();
        }
        onProgress(1024, 1024);
    }
};

class BookInfoStreamActionsTest : public BookInfoPageTest {
protected:
    void SetUp() override
    {
        BookInfoPageTest::SetUp();
        services = std::make_shared<ActingStreamServices>();
        BookInfoStreamServices::install(services);
    }
    void TearDown() override
    {
        BookInfoStreamServices::install(nullptr);
        BookInfoPageTest::TearDown();
    }
    std::unique_ptr<BookInfoPage> openRemote(bool withRow)
    {
        BookInfoPage::Input input;
        input.documentsPath = documents();
        input.book.name = QStringLiteral("Remote");
        input.book.type = QStringLiteral("epub");
        input.host = host.get();
        CloudFileInfo file;
        file.name = QStringLiteral("remote.epub");
        file.path = QStringLiteral("/books/remote.epub");
        input.remoteFile = file;
        CloudMount mount;
        mount.id = QStringLiteral("5");
        mount.type = QStringLiteral("webdav");
        mount.streamEnabled = true;
        input.mount = mount;
        if (withRow) {
            StreamBook row = StreamBook::fromMap({{"stream_book_id", 11}, {"unique_id", "u1"}, {"type", "epub"}});
            row.streamBookId = 11;
            input.streamBook = row;
        }
        auto page = std::make_unique<BookInfoPage>(input, host.get());
        page->resize(900, 560);
        page->show();
        settle(*page);
        return page;
    }
    static QPushButton* startButton(BookInfoPage& page) { return page.findChild<QPushButton*>("bookDetailStartRead"); }
    static QToolButton* cacheButton(BookInfoPage& page) { return page.findChild<QToolButton*>("bookDetailCacheButton"); }
    void hold() { services->gate.emplace(); services->gate->reportStarted(); }
    void release()
    {
        services->gate->reportFinished();
        services->gate.reset();
    }

    std::shared_ptr<ActingStreamServices> services;
};

TEST_F(BookInfoStreamActionsTest, TheStartButtonOpensInTheChosenModeOnceAtATime)
{
    std::unique_ptr<BookInfoPage> page = openRemote(true);
    ASSERT_EQ(page->availableModes(), (QStringList{"novel", "comic"}));
    auto* selector = page->findChild<QToolButton*>("bookDetailOpenMode");
    ASSERT_NE(selector, nullptr) << "two modes: the selector follows the button";
    QAction* comic = selector->menu()->findChild<QAction*>("openMode_comic");
    ASSERT_NE(comic, nullptr);
    comic->trigger();
    EXPECT_EQ(page->selectedOpenMode(), "comic");
    EXPECT_TRUE(page->openModeChosen());

    hold();
    QCoro::Task<> opening = page->startStreamRead();
    EXPECT_TRUE(page->isStreamLoading());
    EXPECT_EQ(startButton(*page)->text(), "50%");
    EXPECT_FALSE(startButton(*page)->isEnabled());
    runAwait(page->startStreamRead()); // a second press while the first runs
    release();
    runAwait(std::move(opening));
    EXPECT_EQ(services->calls, QStringList{"open remote.epub as comic"});
    EXPECT_FALSE(page->isStreamLoading());

    // Failures: the mount does not connect, the file is gone, the transfer breaks.
    const struct {
        bool connected;
        bool missing;
        const char* error;
        QString toast;
    } cases[] = {
        {false, false, nullptr, S::texts().cloudNotConnected()},
        {true, true, nullptr, S::texts().bookNotExist()},
        {true, false, "socket closed", S::texts().loadFailed() + ": socket closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.toast.toStdString());
        services->connected = c.connected;
        if (c.missing) {
            services->failure = []() { throw StreamFileNotFoundError("404"); };
        } else if (c.error) {
            const std::string text = c.error;
            services->failure = [text]() { throw std::runtime_error(text); };
        }
        services->forgotten.clear();
        ToastRecorder recorder;
        runAwait(page->startStreamRead());
        EXPECT_TRUE(recorder.saw(c.toast));
        EXPECT_EQ(services->forgotten, c.missing ? QStringList{"u1"} : QStringList{});
        EXPECT_FALSE(page->isStreamLoading());
        EXPECT_TRUE(startButton(*page)->isEnabled());
    }
}

// Lists, notes, statistics and the speech player open a stored remote book through the one
// open service: no details page is made for it, the loading overlay shows its progress and
// its failures are told the same way as the start button's.
TEST_F(BookInfoStreamActionsTest, AStoredBookOpensWithoutADetailsPageUnderTheOverlay)
{
    const auto detailsPages = []() {
        int pages = 0;
        for (QWidget* widget : QApplication::allWidgets()) {
            pages += qobject_cast<BookInfoPage*>(widget) ? 1 : 0;
        }
        return pages;
    };
    StreamBookOpenCall call;
    call.context = host.get();
    call.row = StreamBook::fromMap({{"stream_book_id", 12},
                                    {"unique_id", "u2"},
                                    {"type", "epub"},
                                    {"name", "Listed"},
                                    {"remote_path", "/books/listed.epub"}});
    hold();
    QCoro::Task<> opening = StreamBookOpenService::openRow(call);
    EXPECT_EQ(detailsPages(), 0) << "no page is built to open a book";
    EXPECT_TRUE(main().isLoading());
    EXPECT_EQ(main().loadingFileName(), "Listed");
    EXPECT_EQ(main().loadingMessage(), "50%");
    release();
    runAwait(std::move(opening));
    EXPECT_EQ(services->calls, QStringList{"open listed.epub as novel"}) << "in the mode the row keeps";
    EXPECT_FALSE(main().isLoading());

    services->failure = []() { throw StreamFileNotFoundError("404"); };
    ToastRecorder recorder;
    runAwait(StreamBookOpenService::openRow(call));
    EXPECT_TRUE(recorder.saw(S::texts().bookNotExist()));
    EXPECT_EQ(services->forgotten, QStringList{"u2"}) << "a book gone from the server is forgotten";
    EXPECT_EQ(detailsPages(), 0);
    EXPECT_FALSE(main().isLoading());
}

TEST_F(BookInfoStreamActionsTest, TheCacheButtonDownloadsOnceAndDeletesAfterConfirming)
{
    std::unique_ptr<BookInfoPage> page = openRemote(false);
    ASSERT_NE(cacheButton(*page), nullptr);
    EXPECT_FALSE(page->streamCached());
    EXPECT_EQ(cacheButton(*page)->toolTip(), S::texts().downloadBook());
    hold();
    ToastRecorder recorder;
    QCoro::Task<> caching = page->downloadStreamBookCache();
    EXPECT_TRUE(page->isCaching());
    EXPECT_FALSE(cacheButton(*page)->isEnabled());
    EXPECT_EQ(cacheButton(*page)->text(), "50%");
    EXPECT_FALSE(startButton(*page)->isEnabled()) << "no opening while the cache fills";
    runAwait(page->downloadStreamBookCache());
    release();
    runAwait(std::move(caching));
    EXPECT_EQ(services->calls, (QStringList{"row for remote.epub as default", "cache made"})) << "one download";
    EXPECT_TRUE(page->streamCached());
    EXPECT_FALSE(page->isCaching());
    EXPECT_TRUE(recorder.saw(S::texts().downloadFinish()));
    EXPECT_EQ(cacheButton(*page)->toolTip(), S::texts().deleteLocalFile());

    runAwait(page->deleteStreamBookCache());
    EXPECT_EQ(services->deleted, QStringList{"made"});
    EXPECT_FALSE(page->streamCached());
    EXPECT_TRUE(cacheButton(*page)->isEnabled());
}

TEST_F(BookInfoStreamActionsTest, ClosingThePageCancelsItsCacheDownloadSilently)
{
    std::unique_ptr<BookInfoPage> page = openRemote(true);
    hold();
    ToastRecorder recorder;
    QCoro::Task<> caching = page->downloadStreamBookCache();
    ASSERT_TRUE(services->lastToken.has_value());
    page.reset();
    EXPECT_TRUE(services->lastToken->isCancelled());
    release();
    runAwait(std::move(caching));
    EXPECT_FALSE(recorder.saw(S::texts().downloadFinish()));
    EXPECT_FALSE(recorder.saw(S::texts().loadFailed()));
}

TEST_F(BookInfoPageTest, TheStartButtonShowsTheRunningTransferOfItsBook)
{
    auto sync = std::make_unique<SyncServiceController>();
    const qint64 id = addBook({{"name", "Far"}, {"type", "epub"}, {"syncStatus", "remote"}});
    std::unique_ptr<BookInfoPage> page = open(id, sync.get());
    const struct {
        qint64 book, progress, total;
        QString label;
    } cases[] = {
        {id, 0, 0, "0%"},
        {id, 512, 1024, "50%"},
        {id, 2048, 1024, "200%"},
        {id + 1, 512, 1024, S::texts().downloadBook()},
        {0, 0, 0, S::texts().downloadBook()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        sync->reportTransfer(c.book, c.progress, c.total);
        EXPECT_EQ(page->findChild<QPushButton*>("bookDetailStartRead")->text(), c.label);
    }
}

} // namespace
