// The two series pages of a mount: a book server's (over a Komga stand-in on 127.0.0.1)
// and a flat library's (over the stream tables), each through its real page.
#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/stream_library/stream_metadata_loads.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_page/flat_stream_series_page.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_page/komga_series_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_page/edit_series_page.h"
#include "app/user_widget/series_tag_setting_sheet.h"
#include "app/user_widget/series_widget/series_header.h"
#include "app/user_widget/series_widget/series_read_button.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/image_bytes.h"
#include "tests/support/fake_stream_cloud.h"
#include "tests/support/recording_user_notice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QScrollArea>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using Reply = ScriptedHttpServer::Reply;
using Request = ScriptedHttpServer::Request;
using SspOps = DatabaseControllerStreamLibraryOperations;

// Arrays and objects need different QJsonDocument constructors, hence the choice. A value of any
// other kind goes through toObject() and becomes an empty object.
Reply sspJson(const QJsonValue& value)
{
    const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson() : QJsonDocument(value.toObject()).toJson();
    return {200, {{"Content-Type", "application/json"}}, body, -1};
}

QJsonObject sspBook(const QString& id, const QString& title, std::optional<double> number)
{
    QJsonObject metadata{{"title", title}};
    // Without a number the field is left out altogether, instead of being sent as null or zero.
    if (number) {
        metadata.insert("numberSort", *number);
    }
    return QJsonObject{{"id", id}, {"seriesId", "S"}, {"libraryId", "L1"}, {"name", id + ".cbz"}, {"sizeBytes", 100},
                       {"media", QJsonObject{{"mediaType", "application/zip"}, {"pagesCount", 20}}}, {"metadata", metadata}};
}

// Sets up what both kinds of series page share: English strings, the database, a registered stream
// controller and a recorder for notices. It also holds a hand-moved clock, so that scroll timing
// can be tested without depending on real time.
class StreamSeriesPagesTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // The strings must be loaded first, because the tests compare visible text such as
        // "Continue Reading" and the toasts.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        runTask(DatabaseController::instance().database());
        library();
        // The registry takes ownership; the test keeps a plain pointer that is good while the
        // controller stays registered.
        stream = ControllerRegistry::instance().put(std::make_unique<StreamBookController>());
        stream->setDocumentsPath(documents());
        notice = RecordingUserNotice::install();
    }
    void TearDown() override
    {
        notice->uninstall();
        LibraryTest::TearDown();
    }
    // A failed assertion returns from this helper alone, so the calling test carries on after a
    // timeout. It also lets functions that return a value wait, which a direct ASSERT would not
    // allow.
    static void waitUntil(const std::function<bool()>& condition) { ASSERT_TRUE(processEventsUntil(condition)); }
    static QString readLabel(QWidget* page, const char* name)
    {
        // The result has the form "title|subtitle". "Start Reading|" therefore means a button
        // without a subtitle, while an empty string means there is no button.
        auto* button = page->findChild<SeriesReadButton*>(QString::fromLatin1(name));
        return button ? button->title() + QLatin1Char('|') + button->subtitle().value_or(QString()) : QString();
    }

    // Scrolls a series page's view on a stepped clock: its loads wait from the first move
    // and go once the offset has held still and the controller's 150 ms have passed.
    void expectScrollHoldsTheLoads(QScrollBar* bar, int to)
    {
        StreamMetadataLoads& loads = stream->metadataLoads();
        // The clock reads the member at each call, so for the controller time stands still until
        // the test adds to it.
        loads.setClock([this]() { return clockNow; });
        // The loads must be idle on entry, otherwise an earlier scroll could satisfy the checks
        // that follow.
        ASSERT_FALSE(loads.isInteracting());
        // The target must differ from the bar's present value, because a scroll bar signals only a
        // change.
        bar->setValue(to);
        EXPECT_TRUE(loads.isInteracting()) << "the page told the controller of its scroll";
        EXPECT_TRUE(loads.isPaused()) << "a scroll's first step holds the loads";
        QTest::qWait(100); // the page's checks run, but a standing clock never ends a scroll
        EXPECT_TRUE(loads.isPaused());
        // The scroll ends in two steps. From a clock at 1000, moving to 1130 lets the page see
        // that the offset has held still, which lifts the pause; moving on to 1280 lets the
        // controller's own 150 ms run out, which ends the interaction.
        clockNow += 130;
        waitUntil([&loads]() { return !loads.isPaused(); });
        EXPECT_TRUE(loads.isInteracting()) << "the controller waits 150 ms after the end";
        clockNow += 150;
        waitUntil([&loads]() { return !loads.isInteracting(); });
    }

    // Not owned here; the registry holds the controller.
    StreamBookController* stream = nullptr;
    std::shared_ptr<RecordingUserNotice> notice;
    // Milliseconds of test time. It moves only where a test adds to it, and only counts once it
    // has been installed with setClock.
    qint64 clockNow = 1000;
};

// Checks the static sort by itself, with no server or page. The input order, none, two, one,
// matches neither numeric result, so a sort that did nothing would fail.
TEST_F(StreamSeriesPagesTest, BookServerBooksSortByNumberAndNoNumberGoesLast)
{
    QList<CloudFileInfo> books;
    for (const auto& [id, number] : {std::pair<QString, std::optional<double>>{"none", std::nullopt}, {"two", 2.0}, {"one", 1.0}}) {
        CloudFileInfo book{id + ".cbz", "/books/" + id + "/file.cbz", false, 10, {}};
        book.serverTitle = id;
        // The optional is passed on as it is, so the first book really has no number, rather than
        // a zero that would sort it to the front.
        book.numberSort = number;
        books.append(book);
    }
    const auto order = [](const QList<CloudFileInfo>& list) {
        QStringList titles;
        for (const CloudFileInfo& book : list) {
            titles << book.serverTitle;
        }
        return titles.join(' ');
    };
    KomgaSeriesPage::sortBooks(books, "number", true);
    EXPECT_EQ(order(books), "one two none");
    KomgaSeriesPage::sortBooks(books, "number", false);
    // Descending is the exact reverse: a missing number ranks above every number, so it comes last
    // going up and first going down.
    EXPECT_EQ(order(books), "none two one");
    KomgaSeriesPage::sortBooks(books, "name", true);
    // By name the numbers play no part: "none", "one" and "two" are simply in alphabetical order.
    EXPECT_EQ(order(books), "none one two");
}

// Takes one page through its life against a scripted HTTP server: load, mark, set a cover, open a
// book, scroll, fail and retry. The steps share the server, the controller and its cached rows, so
// later expectations rest on what earlier steps left behind.
TEST_F(StreamSeriesPagesTest, ABookServerSeriesPageLoadsContinuesMarksAndRetries)
{
    // Both switches are captured by reference, which lets the test change the server's answers
    // midway. They are declared before the server so that they outlive it.
    bool failBooks = false;
    QSet<QString> failing;
    ScriptedHttpServer server([&failBooks, &failing](const Request& request) {
        // Taking the path alone drops the query, so a route matches whatever paging or filter
        // parameters the request carries.
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        // Writes are answered before the GET routes are looked at. A path listed in the failing
        // set gets 500 and any other write 204.
        if (request.method == "PATCH" || request.method == "DELETE") {
            return failing.contains(path) ? Reply{500, {}, {}, -1} : Reply{204, {}, {}, -1};
        }
        // Matched by its ending, so series and book covers share one generated picture.
        if (path.endsWith(QLatin1String("/thumbnail"))) {
            return Reply{200, {{"Content-Type", "image/png"}}, pngBytes(8, 12, Qt::darkCyan), -1};
        }
        if (path == QLatin1String("/api/v1/libraries")) {
            return sspJson(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}});
        }
        if (path == QLatin1String("/api/v1/series")) {
            return sspJson(QJsonObject{{"content", QJsonArray{QJsonObject{{"id", "S"}, {"libraryId", "L1"}, {"booksCount", 3},
                                                                          {"metadata", QJsonObject{{"title", "Saga"}}}}}}});
        }
        if (path == QLatin1String("/api/v1/series/S")) {
            return sspJson(QJsonObject{{"id", "S"}, {"libraryId", "L1"}, {"metadata", QJsonObject{{"title", "Saga"}}}});
        }
        if (path == QLatin1String("/api/v1/series/S/books")) {
            if (failBooks) {
                return Reply{500, {}, {}, -1};
            }
            // The books are sent as 3, 1, 2 so that the order seen on the page has to come from
            // its own sorting.
            return sspJson(QJsonObject{{"content", QJsonArray{sspBook("b3", "Three", 3.0), sspBook("b1", "One", 1.0),
                                                              sspBook("b2", "Two", 2.0)}}});
        }
        if (path == QLatin1String("/api/v1/books/list")) {
            // This list names Two alone, which the page takes as the book to go on with; that is
            // where "Continue Reading|Two" comes from.
            return sspJson(QJsonObject{{"content", QJsonArray{sspBook("b2", "Two", 2.0)}}});
        }
        return Reply{404, {}, {}, -1};
    });
    const std::shared_ptr<CloudInterface> komga = createCatalogueConnector(QStringLiteral("komga"));
    ASSERT_TRUE(runTask(komga->connect(server.baseAddress(), QString(), QStringLiteral("api-key"))));
    // The connector is connected first and then handed to the fake mounts, so that connectToMount
    // works with this one.
    fakeStreamMounts().anyMount = komga;
    CloudMount mount{QStringLiteral("4"), QStringLiteral("Komga"), QStringLiteral("komga")};
    mount.url = server.baseAddress();
    mount.libraryPath = QStringLiteral("/libraries/L1");
    ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    // Fatal on purpose: the pages below take the first entry, which must exist.
    ASSERT_EQ(stream->listing().entries().size(), 1);

    // The last member selects the books: nullopt shows the whole series, while a list of ids, used
    // further down, narrows the page to those books.
    KomgaSeriesPage page(*stream, {stream->listing().entries().first(), mount, std::nullopt});
    page.resize(1000, 800);
    page.show();
    // The page loads asynchronously; its books, button and grid are checked only after it reports
    // that it has finished.
    waitUntil([&page]() { return !page.isLoading(); });
    QStringList titles;
    for (const CloudFileInfo& book : page.books()) {
        titles << book.serverTitle;
    }
    EXPECT_EQ(titles, QStringList({"One", "Two", "Three"})) << "by the server's numbers";
    EXPECT_EQ(readLabel(&page, "komgaSeriesRead"), "Continue Reading|Two");
    ASSERT_NE(page.grid(), nullptr);
    EXPECT_EQ(page.grid()->count(), 3);

    // Read, then unread: the row follows and the server hears of both.
    runTask(page.markBook(0, true));
    const auto row = [this](const QString& id) {
        // The cached row is found by a key made from the book's path, so "b1" becomes
        // "/books/b1/file.cbz" first. The result can be empty, which is why it is asserted before
        // being dereferenced.
        return stream->getCachedMetadata(stream->bookKey("/books/" + id + "/file.cbz"));
    };
    ASSERT_TRUE(row("b1"));
    EXPECT_EQ(row("b1")->readStatus, "read");
    EXPECT_FALSE(row("b1")->finishedDate.isEmpty());
    // The progress write is flushed here so that the read mark is with the server before the
    // unread mark follows. The request list below depends on that order.
    runTask(stream->bookServer().flushReadProgress());
    runTask(page.markBook(0, false));
    EXPECT_EQ(row("b1")->readStatus, "unread");
    QList<QByteArray> writes;
    for (const Request& request : server.requests()) {
        // Loads and covers add GET requests of their own, so only the writes are kept for
        // comparison.
        if (request.method == "PATCH" || request.method == "DELETE") {
            writes << request.method + ' ' + QUrl(QString::fromUtf8(request.target)).path().toUtf8();
        }
    }
    // The comparison is exact: one PATCH and then one DELETE, with no repeated write and none for
    // another book.
    EXPECT_EQ(writes, (QList<QByteArray>{"PATCH /api/v1/books/b1/read-progress", "DELETE /api/v1/books/b1/read-progress"}));

    // A tile's menu; its book's cover becomes the series' cover.
    QStringList keys;
    for (const LongPressMenuItem& item : page.bookMenu(0)) {
        keys << item.key;
    }
    EXPECT_EQ(keys, QStringList({"viewDetails", "setCover", "refetchInfo", "editCover", "markRead", "markUnread"}));
    // Earlier toasts are dropped so that the wait can end only on the one this action raises.
    notice->toasts.clear();
    // Index 1 is "setCover", as the key list just checked shows.
    page.bookMenu(0)[1].onTap();
    waitUntil([this]() { return !notice->toasts.isEmpty(); });
    EXPECT_EQ(notice->toasts.last(), "Cover Set Successfully");
    // The series points at the same cover path as book b1, which is the first tile after sorting.
    EXPECT_EQ(stream->folderCovers().path(page.seriesKey()), stream->getCoverPath(stream->bookKey("/books/b1/file.cbz")));

    // Opening a book: the shown books, in the page's order, are what reading goes on through.
    int loads = 0;
    // Connected after the first load, so the counter sees only loads caused by what follows.
    QObject::connect(&page, &KomgaSeriesPage::loaded, &page, [&loads]() { ++loads; });
    // Clearing the context first means that a value found afterwards comes from this opening.
    ContinuousReadingService::reset();
    page.openBook(1, false);
    waitUntil([]() { return ContinuousReadingService::current().has_value(); });
    // A copy is taken, so the checks do not depend on the service's state while the detail route
    // opens and closes.
    const ContinuousReadingContext context = *ContinuousReadingService::current();
    EXPECT_EQ(context.sourceKey, "komga_series_" + page.seriesKey());
    // Index 1 is Two in the page's sorted order; in the server's order it would have been One.
    EXPECT_EQ(context.currentIndex, 1);
    QStringList continued;
    for (const ContinuousReadingItem& item : context.items) {
        continued << item.title;
    }
    EXPECT_EQ(continued, QStringList({"One", "Two", "Three"}));
    detail::BookCoverDetailRoute* details = nullptr;
    // The assignment inside the condition both waits for the route and keeps the pointer once it
    // turns up. The search starts at the window because the route need not be a child of the page
    // itself.
    waitUntil([&]() { return (details = page.window()->findChild<detail::BookCoverDetailRoute*>()) != nullptr; });
    details->pop();
    waitUntil([&loads]() { return loads > 0; }); // the page loads again for the new progress

    // The header scrolls away with the books, which have no scrolling of their own.
    page.resize(300, 420);
    QApplication::processEvents();
    ASSERT_NE(page.scrollArea(), nullptr);
    QScrollBar* bar = page.scrollArea()->verticalScrollBar();
    // The scroll range exists only after the smaller size has been laid out; with a maximum of
    // zero the checks below would prove nothing.
    waitUntil([bar]() { return bar->maximum() > 0; });
    // A zero range means the grid is laid out at its full height, leaving all scrolling to the
    // page's area.
    EXPECT_EQ(page.grid()->verticalScrollBar()->maximum(), 0);
    auto* header = page.scrollArea()->widget()->findChild<SeriesHeader*>();
    ASSERT_NE(header, nullptr);
    // The top is measured in page coordinates before the scroll. If the header moves with the
    // content it must end up higher by exactly the distance scrolled.
    const int headerTop = header->mapTo(&page, QPoint()).y();
    stream->metadataLoads().setClock([this]() { return clockNow; });
    bar->setValue(bar->maximum());
    EXPECT_EQ(header->mapTo(&page, QPoint()).y(), headerTop - bar->maximum());
    // The page tells the controller of its scrolling, so the loads wait for it.
    waitUntil([this]() {
        // Each poll adds 20 ms, so this first scroll runs out by itself. The helper called next
        // needs the loads to be idle when it starts.
        clockNow += 20;
        return !stream->metadataLoads().isInteracting();
    });
    // The bar stands at its maximum here, so going to 0 is a real move.
    expectScrollHoldsTheLoads(bar, 0);

    // The library's series tile marks every book of the series; one the server refuses is named.
    StreamLibraryView library(*stream, &main());
    library.resize(800, 600);
    library.show();
    waitUntil([&library]() { return !library.cellRect(0).isEmpty(); }); // the library's series is a tile to tap
    QStringList seriesKeys;
    for (const BookMenuEntry& entry : library.menuEntries(0)) {
        seriesKeys << entry.key;
    }
    EXPECT_EQ(seriesKeys, QStringList({"refetchInfo", "markRead", "markUnread"}));
    // Only b3 is made to fail. The other two books of the series are still accepted, which gives
    // the "1 of 3" in the toast.
    failing.insert("/api/v1/books/b3/read-progress");
    notice->toasts.clear();
    // Index 1 is "markRead" in the library tile's own menu, which is shorter than the book menu
    // above.
    library.menuEntries(0)[1].action();
    waitUntil([this]() { return !notice->toasts.isEmpty(); });
    EXPECT_EQ(notice->toasts.last(), "1 of 3 books could not be marked");
    EXPECT_EQ(stream->getCachedMetadata(stream->bookKey("/books/b2/file.cbz"))->readStatus, "read");
    // A refused write leaves the cached row unread, so the cache does not claim progress that the
    // server never took.
    EXPECT_EQ(stream->getCachedMetadata(stream->bookKey("/books/b3/file.cbz"))->readStatus, "unread");
    failing.clear();

    // A page of a tag's books: the server's latest read book is not among them.
    KomgaSeriesPage tagged(*stream, {stream->listing().entries().first(), mount, QStringList{"b3"}});
    // This page holds b3 alone. The server still answers that Two was read last, and since Two is
    // not shown, the button offers a fresh start without a subtitle.
    waitUntil([&tagged]() { return !tagged.isLoading(); });
    EXPECT_EQ(tagged.books().size(), 1);
    EXPECT_EQ(readLabel(&tagged, "komgaSeriesRead"), "Start Reading|");

    // A failed listing shows its reason and Retry, which loads again.
    failBooks = true;
    runTask(page.loadBooks());
    ASSERT_TRUE(page.error());
    // A failed load empties the list instead of leaving the old books under the error.
    EXPECT_TRUE(page.books().isEmpty());
    // The server must recover before Retry is pressed, or the second load would fail as well.
    failBooks = false;
    page.findChild<QPushButton*>("komgaSeriesRetry")->click();
    waitUntil([&page]() { return !page.isLoading() && !page.error() && page.books().size() == 3; });

    // A page closed leaves the list below it free to load its covers again.
    {
        // The inner scope destroys the page before the check, which makes its destructor part of
        // what is tested.
        KomgaSeriesPage closing(*stream, {stream->listing().entries().first(), mount, std::nullopt});
        waitUntil([&closing]() { return !closing.isLoading(); });
    }
    EXPECT_FALSE(stream->metadataLoads().isPaused());
}

// Adds a fake cloud, one connected mount and direct access to the stream tables. Tests put their
// books and series in as rows first and then open the page, which reads them back through the
// controller.
class FlatSeriesPageTest : public StreamSeriesPagesTest {
protected:
    void SetUp() override
    {
        StreamSeriesPagesTest::SetUp();
        // A fatal failure in the base set-up returns only from that function, so it has to be
        // asked for here before going on.
        if (HasFatalFailure()) {
            return;
        }
        // The root is an empty folder, so connecting finds no books and the tables hold just what
        // a test inserts.
        cloud->putFolder("/", {});
        fakeStreamMounts().anyMount = cloud;
        mount = CloudMount{QStringLiteral("1"), QStringLiteral("Shelf"), QStringLiteral("webdav")};
        mount.url = QStringLiteral("https://dav.example/");
        mount.account = QStringLiteral("ann");
        ASSERT_TRUE(runTask(stream->connectToMount(mount)));
    }
    qint64 addBook(const QString& name, const QString& lastTime = QStringLiteral("000000"))
    {
        StreamBook book;
        // In a folder of its own: relisting the root leaves it alone.
        book.remotePath = QStringLiteral("/Saga/") + name + QStringLiteral(".epub");
        // The unique id is derived from the path, so the path has to be set first; "Alpha" gives
        // "/Saga/Alpha.epub".
        book.uniqueId = stream->bookKey(book.remotePath);
        book.mountId = 1;
        book.name = name;
        book.type = QStringLiteral("epub");
        // The default "000000" stands for a book that has not been read, and the date parser
        // rejects it.
        book.lastTime = lastTime;
        runTask(SspOps::insertStreamBook(book.toMap()));
        // The new row's id is looked up by name, so names must be unique within a test.
        return sqlValue("SELECT stream_book_id FROM StreamBooks WHERE name = ?", {name}).toLongLong();
    }
    QVariant sqlValue(const QString& statement, QVariantList arguments = {})
    {
        const SqlRows found = rows(statement, arguments);
        // With no matching row the result is an invalid QVariant, so isValid() serves as a test
        // for whether the row exists.
        return found.isEmpty() ? QVariant() : found.front().first();
    }
    std::unique_ptr<FlatStreamSeriesPage> openPage(qint64 series)
    {
        FlatStreamSeriesPage::Options options;
        options.seriesId = series;
        // Counts how often the page reports a change to its opener. Tests compare this count, so
        // it rises even when the page itself looks the same.
        options.onChanged = [this]() { ++changes; };
        auto page = std::make_unique<FlatStreamSeriesPage>(*stream, options);
        page->resize(1000, 800);
        page->show();
        waitUntil([&page]() { return !page->isLoading(); });
        return page;
    }
    static QStringList names(const QList<StreamBook>& books)
    {
        QStringList found;
        for (const StreamBook& book : books) {
            found << book.name;
        }
        return found;
    }

    // The dialog the page opened, once it shows.
    static DesktopDialog* openDialog(QWidget* page)
    {
        DesktopDialog* shown = nullptr;
        // Gives null if no dialog appears in time, so callers assert the pointer before using it.
        processEventsUntil([&]() { return (shown = DesktopDialog::topmostOver(page)) != nullptr; });
        return shown;
    }
    // Runs an action, confirming each dialog it opens, until it ends.
    static void runConfirming(QWidget* page, QCoro::Task<> task)
    {
        // The task is already under way when it arrives here, and may be suspended on a dialog.
        // Each poll presses Yes if one is shown and then asks whether the task has ended, so
        // several dialogs in a row are handled too.
        const bool ended = processEventsUntil([&]() {
            if (DesktopDialog* shown = DesktopDialog::topmostOver(page)) {
                if (auto* yes = shown->findChild<QPushButton*>("confirmation-yes")) {
                    yes->click();
                }
            }
            return task.isReady();
        });
        // Stops here if the task is still waiting, as running it to its end would then wait for an
        // answer nobody gives.
        ASSERT_TRUE(ended);
        runTask(std::move(task));
    }
    static QStringList menuKeys(const QList<LongPressMenuItem>& items, bool enabledOnly = false)
    {
        QStringList keys;
        for (const LongPressMenuItem& item : items) {
            // With enabledOnly set, entries that are shown but greyed out are left out of the
            // result.
            if (!enabledOnly || item.enabled) {
                keys << item.key;
            }
        }
        return keys;
    }
    static void tap(const QList<LongPressMenuItem>& items, const QString& key)
    {
        for (const LongPressMenuItem& item : items) {
            if (item.key == key) {
                // The first entry with the key is run whether or not it is enabled; tests of the
                // enabled state use menuKeys instead.
                item.onTap();
                return;
            }
        }
        ADD_FAILURE() << "no entry " << key.toStdString();
    }

    // Shared with the fake mounts, so the test can still inspect deletions while the controller
    // uses the same object.
    std::shared_ptr<FakeStreamCloud> cloud = std::make_shared<FakeStreamCloud>();
    CloudMount mount;
    int changes = 0;
};

// The sheets answer as the test says: a series, tags, a reading list.
class FlatSeriesSheets : public LibraryPageSheets {
public:
    // The answer for the series sheet, set before the action runs. Left empty, the sheet answers
    // with no choice.
    std::optional<SelectedSeriesResult> series;
    // The rows the page last offered, kept so that a test can check which series were left out.
    QList<QVariantMap> offered;
    std::optional<SelectedTagsResult> tags;
    // One list of ids for each call, so a repeated call would show as an extra element.
    QList<QList<qint64>> listed;

    QCoro::Task<std::optional<SelectedSeriesResult>> joinStreamSeries(QPointer<QWidget>, QList<QVariantMap> rows,
                                                                      std::optional<qint64>) override
    {
        offered = rows;
        std::optional<SelectedSeriesResult> answer = series;
        co_return answer;
    }
    QCoro::Task<std::optional<SelectedTagsResult>> joinStreamTags(QPointer<QWidget>, QPointer<TagBookPageController>,
                                                                  qint64) override
    {
        std::optional<SelectedTagsResult> answer = tags;
        co_return answer;
    }
    QCoro::Task<bool> pickReadingList(QPointer<QWidget>, ReadingListScope scope, QList<qint64> ids) override
    {
        // The books belong to mount 1, so the reading list must be asked for in that library's
        // scope.
        EXPECT_EQ(scope.libraryId, std::optional<qint64>(1));
        listed.append(ids);
        co_return true;
    }
};

// Covers three rules that depend on the stored rows: the order of the books, which one the button
// continues with, and which time strings count as a real reading time.
TEST_F(FlatSeriesPageTest, BooksComeInTheirSeriesOrderAndTheLastReadOneContinues)
{
    const qint64 a = addBook("Alpha");
    const qint64 b = addBook("Bravo", "2024-03-05-09:07:02");
    const qint64 c = addBook("Charlie", "2024-01-01"); // a date without a time: earliest, yet read
    const qint64 d = addBook("Delta");
    // The insert returns an optional id. It is dereferenced directly, because the test cannot go
    // on without the series.
    const qint64 series = *runTask(SspOps::insertStreamSeries(1, "Saga", {a, b, c, d}));
    // Levels 2, 0, 1, 0: the levelled books first, by level, then the rest in order.
    sql("UPDATE StreamBookSeries SET sort_order = 2 WHERE stream_book_id = ?", {a});
    sql("UPDATE StreamBookSeries SET sort_order = 0 WHERE stream_book_id IN (?, ?)", {b, d});
    sql("UPDATE StreamBookSeries SET sort_order = 1 WHERE stream_book_id = ?", {c});
    setting("sortMethod", "sort");
    auto page = openPage(series);
    // Charlie has level 1 and Alpha level 2, so they lead in that order. Bravo and Delta have 0,
    // which means no place was given, not first place, so they follow.
    EXPECT_EQ(names(page->books()), QStringList({"Charlie", "Alpha", "Bravo", "Delta"}));
    // Two books carry a date. Bravo's March time is later than Charlie's bare January date, so
    // Bravo is the one to continue.
    EXPECT_EQ(readLabel(page.get(), "flatSeriesRead"), "Continue Reading|Bravo");
    EXPECT_FALSE(page->subSeriesId()) << "no sub-series";
    // A missing sub-series is written into the key as the word "null", so a series and its
    // sub-series get separate reading contexts.
    EXPECT_EQ(FlatStreamSeriesPage::readingContextKey(series, page->subSeriesId()),
              QStringLiteral("flat_series_%1_null").arg(series));
    // Reading goes on through the series in the page's order.
    int loads = 0;
    QObject::connect(page.get(), &FlatStreamSeriesPage::loaded, page.get(), [&loads]() { ++loads; });
    ContinuousReadingService::reset();
    // Index 2 is Bravo in the sorted order, which is not its place in the order of insertion.
    page->openBook(page->books()[2], false);
    waitUntil([]() { return ContinuousReadingService::current().has_value(); });
    EXPECT_EQ(ContinuousReadingService::current()->sourceKey, QStringLiteral("flat_series_%1_null").arg(series));
    EXPECT_EQ(ContinuousReadingService::current()->currentIndex, 2);
    QStringList continued;
    for (const ContinuousReadingItem& item : ContinuousReadingService::current()->items) {
        continued << item.title;
    }
    EXPECT_EQ(continued, names(page->books()));
    detail::BookCoverDetailRoute* details = nullptr;
    waitUntil([&]() { return (details = page->window()->findChild<detail::BookCoverDetailRoute*>()) != nullptr; });
    details->pop();
    waitUntil([&loads]() { return loads > 0; });

    const struct {
        const char* text;
        bool valid;
    } times[] = {{"2024-03-05-09:07:02", true}, {"2024-03-05", false}, {"000000", false}, {"2024-13-40-10:00:00", false}};
    for (const auto& t : times) {
        // An invalid QDateTime has the year 0, so comparing with 2024 tells parsed from rejected.
        // A date without a time and one with month 13 are both rejected.
        EXPECT_EQ(FlatStreamSeriesPage::parseLastTime(QString::fromLatin1(t.text)).date().year() == 2024, t.valid) << t.text;
    }
}

// Runs the tile actions one after another on the same two books, then tries the delete dialog with
// both answers. The cases build on each other and cannot be reordered.
TEST_F(FlatSeriesPageTest, TheTileMenusActionsChangeTheTablesAndTellTheOpener)
{
    const qint64 a = addBook("Alpha");
    const qint64 b = addBook("Bravo");
    const qint64 series = *runTask(SspOps::insertStreamSeries(1, "Saga", {a, b}));
    sql("UPDATE StreamBooks SET finishedDate = '2020-01-01' WHERE stream_book_id = ?", {b});
    auto page = openPage(series);
    ASSERT_EQ(page->books().size(), 2);
    // The book is looked up afresh for each case, because the page's list changes as the actions
    // run. A book no longer shown gives a default one without an id.
    const auto bookOf = [&page](qint64 id) {
        for (const StreamBook& book : page->books()) {
            if (book.streamBookId == id) {
                return book;
            }
        }
        return StreamBook();
    };
    const auto column = [this](const char* name, qint64 id) {
        // A column name cannot be bound as a parameter, so it is put into the text, while the id
        // is bound.
        return sqlValue(QStringLiteral("SELECT %1 FROM StreamBooks WHERE stream_book_id = ?").arg(QLatin1String(name)), {id});
    };
    const struct {
        const char* what;
        // Keeping the action as a function delays it until its turn, when the rows already show
        // the cases before it.
        std::function<QCoro::Task<>()> act;
        std::function<void()> check;
    } cases[] = {
        {"read keeps a finished date", [&]() { return page->markRead(bookOf(b), true); },
         [&]() {
             EXPECT_EQ(column("readStatus", b), "read");
             EXPECT_EQ(column("finishedDate", b), "2020-01-01");
         }},
        {"read sets one", [&]() { return page->markRead(bookOf(a), true); },
         [&]() { EXPECT_FALSE(column("finishedDate", a).toString().isEmpty()); }},
        {"unread clears it", [&]() { return page->markRead(bookOf(a), false); },
         [&]() {
             EXPECT_EQ(column("readStatus", a), "unread");
             EXPECT_EQ(column("finishedDate", a).toString(), "");
         }},
        {"set as cover", [&]() { return page->setAsCover(bookOf(b)); },
         [&]() { EXPECT_EQ(sqlValue("SELECT cover_id FROM StreamSeries WHERE series_id = ?", {series}).toLongLong(), b); }},
        {"remove from series", [&]() { return page->removeFromSeries(bookOf(a)); },
         [&]() { EXPECT_EQ(names(page->books()), QStringList{"Bravo"}); }},
        {"the last book stays", [&]() { return page->removeFromSeries(bookOf(b)); },
         [&]() {
             // Alpha went in the case before, so Bravo is the only book left. The removal is
             // refused with a toast and the list does not change.
             EXPECT_EQ(names(page->books()), QStringList{"Bravo"});
             EXPECT_EQ(notice->toasts.last(), "Please keep at least one book");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        runTask(c.act());
        c.check();
    }
    // Of the six actions, the three read marks and the refused removal do not notify the opener.
    EXPECT_EQ(changes, 2) << "the cover and the removal refresh the opener";
    EXPECT_EQ(notice->toasts.first(), "Cover Set Successfully");

    // Delete asks first; "Cancel" keeps the row, "Delete" with the box unticked removes it here only.
    const QList<StreamBook> bravo{bookOf(b)};
    // The call returns as soon as the dialog is waiting, so the task is kept, the dialog answered
    // and only then the task run to its end.
    QCoro::Task<> asked = page->confirmDeleteBooks(bravo);
    DesktopDialog* dialog = openDialog(page.get());
    ASSERT_NE(dialog, nullptr);
    auto* onServer = dialog->findChild<QCheckBox*>("flatSeriesDeleteOnServer");
    ASSERT_NE(onServer, nullptr);
    EXPECT_FALSE(onServer->isChecked()) << "the server's file stays unless asked";
    EXPECT_EQ(onServer->text(), "Also delete 1 file on the server");
    // The first action is Cancel; the task must still finish, and the row must still be there.
    dialog->actions().first()->click();
    runTask(std::move(asked));
    EXPECT_TRUE(sqlValue("SELECT stream_book_id FROM StreamBooks WHERE stream_book_id = ?", {b}).isValid());
    QCoro::Task<> deleting = page->confirmDeleteBooks(bravo);
    dialog = openDialog(page.get());
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QPushButton*>("confirmation-yes")->click();
    runTask(std::move(deleting));
    EXPECT_FALSE(sqlValue("SELECT stream_book_id FROM StreamBooks WHERE stream_book_id = ?", {b}).isValid());
    EXPECT_TRUE(cloud->deleted.isEmpty()) << "nothing on the server";
    // Deleting may empty the series, unlike removing a book from it, which insists on keeping one.
    EXPECT_TRUE(page->books().isEmpty());
}

// The box ticked, each file goes on the server first; the second refuses, so the run stops
// there and names it: the first is gone everywhere, the second and third stay with the
// selection.
TEST_F(FlatSeriesPageTest, DeletingWithTheServerBoxStopsAtTheFirstFileTheServerKeepsAndNamesIt)
{
    const qint64 a = addBook("Alpha");
    const qint64 b = addBook("Bravo");
    const qint64 c = addBook("Charlie");
    // The files are placed in the fake cloud under the same paths that addBook gives the rows, so
    // a deletion on the server has something to match.
    cloud->putFolder("/Saga/", {CloudFileInfo{"Alpha.epub", "/Saga/Alpha.epub", false, 10, {}},
                                CloudFileInfo{"Bravo.epub", "/Saga/Bravo.epub", false, 10, {}},
                                CloudFileInfo{"Charlie.epub", "/Saga/Charlie.epub", false, 10, {}}});
    // The refusal sits on the middle file, so the test can tell a run that stops from one that
    // skips the file and goes on to Charlie.
    cloud->refuseDelete.insert("/Saga/Bravo.epub");
    const qint64 series = *runTask(SspOps::insertStreamSeries(1, "Saga", {a, b, c}));
    setting("sortMethod", "sort");
    auto page = openPage(series);
    page->startSelection();
    for (const qint64 id : {a, b, c}) {
        page->toggleSelected(id);
    }
    ASSERT_EQ(names(page->selectedBooks()), QStringList({"Alpha", "Bravo", "Charlie"}));
    QCoro::Task<> deleting = page->confirmDeleteBooks(page->selectedBooks());
    DesktopDialog* dialog = openDialog(page.get());
    ASSERT_NE(dialog, nullptr);
    auto* onServer = dialog->findChild<QCheckBox*>("flatSeriesDeleteOnServer");
    EXPECT_EQ(onServer->text(), "Also delete 3 files on the server");
    // The box starts unticked, so removing the server's files has to be chosen explicitly.
    onServer->setChecked(true);
    dialog->findChild<QPushButton*>("confirmation-yes")->click();
    runTask(std::move(deleting));
    // Charlie was not refused by the server, so its absence here shows that the run ended at
    // Bravo.
    EXPECT_EQ(cloud->deleted, QStringList{"/Saga/Alpha.epub"});
    EXPECT_FALSE(sqlValue("SELECT stream_book_id FROM StreamBooks WHERE stream_book_id = ?", {a}).isValid());
    EXPECT_TRUE(sqlValue("SELECT stream_book_id FROM StreamBooks WHERE stream_book_id = ?", {b}).isValid());
    EXPECT_TRUE(sqlValue("SELECT stream_book_id FROM StreamBooks WHERE stream_book_id = ?", {c}).isValid());
    ASSERT_FALSE(notice->errors.isEmpty());
    EXPECT_EQ(notice->errors.last(), "1 file could not be deleted on the server: Bravo.epub");
    EXPECT_TRUE(page->selection().isSelecting);
    // Alpha leaves the selection along with its row, and the two books still there stay chosen,
    // ready for another attempt.
    EXPECT_EQ(names(page->selectedBooks()), QStringList({"Bravo", "Charlie"}));
}

// The selection's menu over the real page: which entries it offers where, the keep-one
// rule, and each action through the library's sheets on the stream tables.
TEST_F(FlatSeriesPageTest, TheSelectionMenuMovesTagsListsAndKeepsOneBookInTheSeries)
{
    auto owned = std::make_unique<FlatSeriesSheets>();
    // Ownership moves to the sheets' instance on the next line. This pointer, used to script the
    // answers, is good until the instance is reset at the end.
    FlatSeriesSheets* sheets = owned.get();
    LibraryPageSheets::setInstance(std::move(owned));
    const qint64 a = addBook("Alpha");
    const qint64 b = addBook("Bravo");
    const qint64 c = addBook("Charlie");
    const qint64 series = *runTask(SspOps::insertStreamSeries(1, "Saga", {a, b}));
    const qint64 other = *runTask(SspOps::insertStreamSeries(1, "Other", {c}));
    const qint64 tag = runTask(SspOps::insertStreamTag(1, "Loved"));
    setting("sortMethod", "sort");
    auto page = openPage(series);

    // The header scrolls with the covers.
    QApplication::processEvents(); // a rebuilt header shows on the next turn of the loop
    SeriesHeader* header = nullptr;
    for (SeriesHeader* shown : page->findChildren<SeriesHeader*>()) {
        // Keeps the last header that is not hidden, since a rebuilt page can hold more than one
        // for a while.
        header = shown->isHidden() ? header : shown; // the ones a rebuild put away are hidden
    }
    ASSERT_NE(header, nullptr);
    // Header and grid must both lie inside the scrolled widget, or one would stay put while the
    // other moves.
    EXPECT_TRUE(page->scrollArea()->widget()->isAncestorOf(header));
    EXPECT_TRUE(page->scrollArea()->widget()->isAncestorOf(page->grid()));

    page->startSelection();
    EXPECT_EQ(menuKeys(page->selectionMenu()),
              QStringList({"addTags", "addToReadingList", "moveToSeries", "removeFromSeries", "deleteSelected"}))
        << "no sub-series to move to";
    EXPECT_TRUE(menuKeys(page->selectionMenu(), true).isEmpty()) << "nothing chosen, nothing to act on";
    EXPECT_TRUE(page->bookMenu(0).isEmpty()) << "no tile menu while selecting";

    page->toggleSelected(a);
    page->toggleSelected(b);
    // Both books are chosen, so removing them would empty the series. The refusal keeps the
    // selection, and the first case below starts from it.
    runTask(page->removeSelectedFromSeries());
    EXPECT_EQ(notice->toasts.last(), "Please keep at least one book");
    EXPECT_EQ(page->allBooks().size(), 2);

    const struct {
        const char* what;
        std::function<void()> answer;
        std::function<QCoro::Task<>()> act;
        std::function<void()> check;
    } cases[] = {
        {"tags", [&]() { sheets->tags = SelectedTagsResult{{tag}, {"Loved"}}; },
         [&]() { return page->addSelectedTags(); },
         [&]() {
             // Two rows, because Alpha and Bravo are still selected from the refused removal when
             // this first case runs.
             EXPECT_EQ(sqlValue("SELECT COUNT(*) FROM StreamBookTags WHERE tag_id = ?", {tag}).toInt(), 2);
         }},
        {"reading list", []() {}, [&]() { return page->addSelectedToReadingList(); },
         [&]() { EXPECT_EQ(sheets->listed, QList<QList<qint64>>{QList<qint64>{a}}); }},
        {"another series", [&]() { sheets->series = SelectedSeriesResult{other, "Other", false, std::nullopt, {}}; },
         [&]() {
             // The selection was restarted with Alpha alone. Toggling Alpha takes it out and
             // toggling Bravo puts it in, so only Bravo moves and the source series keeps one
             // book.
             page->toggleSelected(a);
             page->toggleSelected(b);
             return page->moveSelectedToSeries();
         },
         [&]() {
             EXPECT_EQ(sheets->offered.size(), qsizetype(1)) << "the series the books leave is not offered";
             EXPECT_EQ(sqlValue("SELECT series_id FROM StreamBookSeries WHERE stream_book_id = ?", {b}).toLongLong(), other);
             EXPECT_EQ(names(page->allBooks()), QStringList{"Alpha"});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.answer();
        // Tagging ended the selection, so the later cases begin a new one holding just Alpha; that
        // is why the reading list receives a single id.
        if (!page->selection().isSelecting) {
            page->startSelection();
            page->toggleSelected(a);
        }
        // Some of these actions may ask before they act, so they are run by the helper that
        // answers Yes.
        runConfirming(page.get(), c.act());
        c.check();
        EXPECT_FALSE(page->selection().isSelecting) << "a change ends the selection";
    }
    // Drops the scripted sheets, so that a later test does not get their answers. The plain
    // pointer must not be used after this.
    LibraryPageSheets::setInstance(nullptr);
}

// The header's sort is stored on the series, or on the chosen sub-series; the series menu
// marks every book and disbands the series while its books stay.
TEST_F(FlatSeriesPageTest, TheHeaderSortAndTheSeriesMenuActOnTheWholeSeries)
{
    const qint64 a = addBook("Alpha");
    const qint64 b = addBook("Bravo");
    const qint64 series = *runTask(SspOps::insertStreamSeries(1, "Saga", {a, b}));
    sql("UPDATE StreamBooks SET finishedDate = '2020-01-01' WHERE stream_book_id = ?", {b});
    auto page = openPage(series);
    runTask(page->saveSort("sort", "false"));
    // Both columns are joined into one string so that a single comparison covers the method and
    // the direction, which is stored as text.
    EXPECT_EQ(sqlValue("SELECT sort_method || '/' || sort_ascending FROM StreamSeries WHERE series_id = ?", {series}), "sort/false");
    // The rows are read again so that the order checked below comes from the stored sort.
    runTask(page->loadData());
    EXPECT_EQ(names(page->books()), QStringList({"Bravo", "Alpha"}));

    EXPECT_EQ(menuKeys(page->seriesMenu()), QStringList({"seriesEdit", "seriesTags", "seriesMarkRead", "seriesMarkUnread",
                                                         "seriesDisband", "seriesDelete"}));
    runTask(page->setSeriesRead(true));
    EXPECT_EQ(sqlValue("SELECT COUNT(*) FROM StreamBooks WHERE readStatus = 'read'").toInt(), 2);
    // Marking the whole series read keeps a finished date that was already there, as marking one
    // book does.
    EXPECT_EQ(sqlValue("SELECT finishedDate FROM StreamBooks WHERE stream_book_id = ?", {b}), "2020-01-01");
    runTask(page->setSeriesRead(false));
    // Marking unread clears both dates, the one just set for Alpha and the older one of Bravo.
    EXPECT_EQ(sqlValue("SELECT COUNT(*) FROM StreamBooks WHERE finishedDate = ''").toInt(), 2);

    bool closed = false;
    QObject::connect(page.get(), &FlatStreamSeriesPage::closeRequested, [&closed]() { closed = true; });
    // The task waits on its confirmation dialog, so it is held here until Yes has been pressed.
    QCoro::Task<> disbanding = page->disbandSeries();
    DesktopDialog* ask = openDialog(page.get());
    ASSERT_NE(ask, nullptr);
    ask->findChild<QPushButton*>("confirmation-yes")->click();
    runTask(std::move(disbanding));
    EXPECT_FALSE(sqlValue("SELECT series_id FROM StreamSeries WHERE series_id = ?", {series}).isValid());
    EXPECT_EQ(sqlValue("SELECT COUNT(*) FROM StreamBooks").toInt(), 2) << "the books stay";
    // With the series gone the page has nothing left to show, so it asks its opener to close it.
    EXPECT_TRUE(closed);
}

// The series menu's editor and tag sheet write the stream series: its name, description
// and book order, and its tags onto its books; the page and its opener follow.
TEST_F(FlatSeriesPageTest, TheSeriesEditorAndTagSheetWriteTheStreamSeries)
{
    const qint64 a = addBook("Alpha");
    const qint64 b = addBook("Bravo");
    const qint64 series = *runTask(SspOps::insertStreamSeries(1, "Saga", {a, b}));
    const qint64 tag = runTask(SspOps::insertStreamTag(1, "Loved"));
    // Belongs to library 2, to check that the sheet offers only the tags of the series' own
    // library.
    runTask(SspOps::insertStreamTag(2, "Another library's"));
    auto page = openPage(series);
    // The argument only names the type to look for, which lets the lambda be called without
    // spelling out template arguments; its null value is never read.
    const auto sheetContent = [&page]<typename T>(T*) {
        T* content = nullptr;
        processEventsUntil([&]() {
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(page.get());
            // A closed sheet can still be found for a while, so it is skipped. Otherwise the
            // search for the tag sheet could settle on the editor that has just closed.
            content = sheet && !sheet->isClosed() ? sheet->findChild<T*>() : nullptr;
            return content != nullptr;
        });
        return content;
    };

    tap(page->seriesMenu(), "seriesEdit");
    EditSeriesPage* editor = sheetContent(static_cast<EditSeriesPage*>(nullptr));
    ASSERT_NE(editor, nullptr);
    waitUntil([editor]() { return !editor->isLoading(); });
    ASSERT_FALSE(editor->loadFailed());
    EXPECT_EQ(editor->nameField()->text(), "Saga");
    EXPECT_EQ(editor->groupBookIds(0), (QList<qint64>{a, b})) << "the books by their stream ids";
    // The outer spaces must be gone after saving: the stored name is "Saga II".
    editor->nameField()->setText(" Saga II ");
    editor->detailsField()->setPlainText("Both halves");
    // Moves Bravo from the second place to the first, giving the order Bravo, Alpha.
    editor->moveBook(1, 0);
    const int before = changes;
    editor->save();
    waitUntil([&page]() { return page->series().seriesName == "Saga II"; });
    EXPECT_EQ(sqlValue("SELECT series_name || '/' || description FROM StreamSeries WHERE series_id = ?", {series}),
              "Saga II/Both halves");
    // Saved positions count from 1, so Bravo gets 1 and Alpha 2. Zero is the value of a book that
    // has been given no place.
    EXPECT_EQ(sqlValue("SELECT sort_order FROM StreamBookSeries WHERE stream_book_id = ?", {b}).toInt(), 1);
    EXPECT_EQ(sqlValue("SELECT sort_order FROM StreamBookSeries WHERE stream_book_id = ?", {a}).toInt(), 2);
    // The opener is told separately from the page's own reload, so it gets a wait of its own.
    waitUntil([&]() { return changes > before; });
    EXPECT_EQ(names(page->books()), QStringList({"Bravo", "Alpha"}));

    tap(page->seriesMenu(), "seriesTags");
    SeriesTagSettingSheet* tags = sheetContent(static_cast<SeriesTagSettingSheet*>(nullptr));
    ASSERT_NE(tags, nullptr);
    waitUntil([tags]() { return !tags->isLoading(); });
    EXPECT_EQ(tags->chips().size(), qsizetype(2)) << "\"No Labels\" and the library's one tag, not another library's";
    QTest::mouseClick(tags->findChild<QAbstractButton*>(QStringLiteral("seriesTagChip-%1").arg(tag)), Qt::LeftButton);
    QTest::mouseClick(tags->confirmButton(), Qt::LeftButton);
    // The tag goes to both books of the series, hence two rows; the series keeps the tag's id as
    // well, in the bracketed list checked next.
    waitUntil([&]() { return sqlValue("SELECT COUNT(*) FROM StreamBookTags WHERE tag_id = ?", {tag}).toInt() == 2; });
    EXPECT_EQ(sqlValue("SELECT series_tag_ids FROM StreamSeries WHERE series_id = ?", {series}).toString(),
              QStringLiteral("[%1]").arg(tag));
}

// In selection mode a drag across the covers toggles them against the selection it began
// with; its release is no tap, a tap still toggles one book, and a drag from below the
// last cover selects nothing.
TEST_F(FlatSeriesPageTest, ADragAcrossTheCoversReplacesTheSelection)
{
    QList<qint64> added;
    for (int i = 0; i < 12; ++i) {
        // The number is padded to two digits, so that sorting by name gives 00 to 11 and not 0, 1,
        // 10, 11, 2.
        added << addBook(QStringLiteral("Book %1").arg(i, 2, 10, QLatin1Char('0')));
    }
    auto page = openPage(*runTask(SspOps::insertStreamSeries(1, "Saga", added)));
    QList<qint64> ids; // in the grid's order
    for (const StreamBook& book : page->books()) {
        // The drag works by position on the grid, so the ids are taken in the page's order and not
        // in that of insertion.
        ids << *book.streamBookId;
    }
    ASSERT_EQ(ids.size(), 12);
    page->startSelection();
    page->toggleSelected(ids[2]);
    QApplication::processEvents();
    QListWidget* grid = page->grid();
    ASSERT_NE(grid, nullptr);
    // Item rectangles are given in the viewport's coordinates, and the mouse events are sent to
    // the viewport as well.
    QWidget* surface = grid->viewport();
    const auto centre = [grid](int i) { return grid->visualItemRect(grid->item(i)).center(); };
    // Covers 0 to 3 must share a row, so that a drag from 1 to 3 crosses just cover 2.
    ASSERT_EQ(grid->visualItemRect(grid->item(3)).top(), grid->visualItemRect(grid->item(0)).top()) << "four in a row";
    const auto send = [surface](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
        // sendEvent delivers the event before it returns, so the selection can be checked right
        // after a move.
        QMouseEvent event(type, at, surface->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(surface, &event);
    };
    const auto selected = [&page]() {
        const QList<qint64> chosen = page->selection().selectedIds;
        // The list is copied once so that both iterators come from the same container. A set is
        // used because the order of selection does not matter here.
        return QSet<qint64>(chosen.begin(), chosen.end());
    };

    send(QEvent::MouseButtonPress, centre(1), Qt::LeftButton);
    send(QEvent::MouseMove, centre(1) + QPoint(30, 2), Qt::LeftButton);
    send(QEvent::MouseMove, centre(3), Qt::LeftButton);
    // Cover 2 was selected before the drag. The range 1 to 3 is toggled against that start: 1 and
    // 3 go on and 2 goes off.
    EXPECT_EQ(selected(), (QSet<qint64>{ids[1], ids[3]}));
    EXPECT_EQ(page->grid(), grid) << "the drag goes on over the same grid";
    send(QEvent::MouseMove, centre(2), Qt::LeftButton);
    // The range is now 1 to 2, worked out again from the start: 1 is on, 2 is off, and 3 is back
    // to unselected.
    EXPECT_EQ(selected(), (QSet<qint64>{ids[1]})) << "back over cover 2: the covers left behind are as they were";
    send(QEvent::MouseButtonRelease, centre(2), Qt::NoButton);
    QApplication::processEvents();
    EXPECT_EQ(selected(), (QSet<qint64>{ids[1]})) << "the release is no tap";
    // Each tile keeps its own selected flag under this role, so the check covers what is drawn as
    // well as the page's state.
    EXPECT_TRUE(grid->item(1)->data(Qt::UserRole + 1).toBool());
    EXPECT_FALSE(grid->item(2)->data(Qt::UserRole + 1).toBool()) << "the tiles show the selection";
    // With a book chosen, each entry of the selection menu is enabled.
    EXPECT_EQ(menuKeys(page->selectionMenu(), true).size(), page->selectionMenu().size());

    send(QEvent::MouseButtonPress, centre(7), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre(7), Qt::NoButton);
    waitUntil([&]() { return selected().contains(ids[7]); });
    EXPECT_EQ(selected(), (QSet<qint64>{ids[1], ids[7]})) << "a tap toggles its book";

    grid = page->grid(); // the tap built the page again
    surface = grid->viewport();
    const QRect last = grid->visualItemRect(grid->item(11));
    // Twelve covers in rows of four end in a full row, so the point lies beyond its right edge by
    // half a cover and 20 pixels; the next line confirms that no tile is there.
    const QPoint pastTheEnd(last.right() + last.width() / 2 + 20, last.center().y());
    ASSERT_EQ(grid->itemAt(pastTheEnd), nullptr);
    send(QEvent::MouseButtonPress, pastTheEnd, Qt::LeftButton);
    send(QEvent::MouseMove, pastTheEnd - QPoint(40, 0), Qt::LeftButton);
    send(QEvent::MouseMove, centre(0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre(0), Qt::NoButton);
    QApplication::processEvents();
    EXPECT_EQ(selected(), (QSet<qint64>{ids[1], ids[7]})) << "a drag from past the last cover selects nothing";
}

// The page's own scroll view tells the controller of its scrolling.
TEST_F(FlatSeriesPageTest, ScrollingThePageHoldsTheLoads)
{
    // Thirty books make the content taller than the page by more than the 400 pixels scrolled
    // below.
    QList<qint64> ids;
    for (int i = 0; i < 30; ++i) {
        ids << addBook(QStringLiteral("Book %1").arg(i));
    }
    auto page = openPage(*runTask(SspOps::insertStreamSeries(1, "Saga", ids)));
    QScrollBar* bar = page->scrollArea()->verticalScrollBar();
    waitUntil([bar]() { return bar->maximum() > 400; });
    // The bar starts at the top, so going to 400 is a real change and not clipped by the maximum.
    expectScrollHoldsTheLoads(bar, 400);
}

} // namespace
