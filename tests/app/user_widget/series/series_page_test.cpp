/*
 * Checks a series' reading time, artwork and book selection as plain calculations, then drives the
 * series page and the move-to-series flow against a test library. The page tests fill the database
 * first, open the page or start the action, wait on the event loop until the result shows, and
 * then read the page, the toasts or the rows. The fixture supplies a visible host widget over
 * which dialogs and sheets open, and clears any replaced sheet provider afterwards. Actions that
 * stop for the user are started as coroutines, answered through the real widgets, and awaited
 * last.
 */
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/page_controller/series_page_controller.h"
#include "app/service/series_reading_time.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/library/join_series_sheet.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_page/book_info_page.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/user_page/category_book_page.h"
#include "app/user_page/series_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/settings/capsule_search_box.h"
#include "app/user_widget/series_widget/color_blend_background.h"
#include "app/user_widget/series_widget/series_book_actions.h"
#include "app/user_widget/series_widget/series_book_selection.h"
#include "app/user_widget/series_widget/stacked_image_preview.h"
#include "platform/locale_code.h"
#include "tests/app/page_controller/library_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/toast_recorder.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Answers the join-series sheet with a fixed choice, as a person would pick it.
class ChosenSeriesSheets : public LibraryPageSheets {
public:
    // Set before each move. An id with the flag false names an existing series; no id with the
    // flag true asks for a new one of the given name.
    std::optional<SelectedSeriesResult> answer;
    std::optional<qint64> excluded;
    QCoro::Task<std::optional<SelectedSeriesResult>> joinSeries(QPointer<QWidget>, QPointer<BookRoomPageController>, bool,
                                                                std::optional<qint64> except) override
    {
        excluded = except;
        const std::optional<SelectedSeriesResult> given = answer;
        co_return given;
    }
};

// Fixture for tests that need both a library and a window. Sheets and dialogs are looked up by the
// host they lie over, so an action and its lookup must be given the same host.
class SeriesPageTest : public LibraryTest {
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // Expected labels and toasts are compared with S::texts(), so the English texts must be
        // loaded before a test body runs.
        runAwait(S::load(LocaleCode(QStringLiteral("en"))));
        host = std::make_unique<QWidget>();
        host->resize(1000, 800);
        host->show();
    }
    void TearDown() override
    {
        // The host goes before the library is torn down, so the widgets it owns do not outlive the
        // data they show.
        host.reset();
        // A fixed-choice provider must not leak into later tests: the last test here waits for the
        // real join-series sheet to open.
        LibraryPageSheets::setInstance(nullptr);
        LibraryTest::TearDown();
    }
    // Waits for the confirmation dialog and clicks the button whose visible text matches, so
    // callers pass the localized label. A failed check in here ends this helper but not the
    // calling test, which carries on to its next line.
    void answerDialog(const QString& button)
    {
        ASSERT_TRUE(processEventsUntil([&]() { return DesktopDialog::topmostOver(host.get()) != nullptr; }));
        for (QPushButton* action : DesktopDialog::topmostOver(host.get())->actions()) {
            if (action->text() == button) {
                QTest::mouseClick(action, Qt::LeftButton);
                // Leaving right after the click avoids both the FAIL below and any further use of
                // a dialog that the click may have closed.
                return;
            }
        }
        FAIL() << "no button " << button.toStdString();
    }
    std::unique_ptr<QWidget> host;
};

} // namespace

TEST(SeriesArtwork, ReadingTimeBlendAndStackFollowTheirRules)
{
    runAwait(S::load(LocaleCode(QStringLiteral("en"))));
    // The rows sit on both sides of each unit change: 59 s has no minutes, while 60 s shows
    // minutes and a zero second part. Hours do not roll over into days: 90061 = 25 × 3600 + 60 + 1
    // gives "25 h 1 min 1 s".
    const struct {
        qint64 seconds;
        const char* text;
    } times[] = {{0, "0 s"},        {59, "59 s"},           {60, "1 min 0 s"},          {3599, "59 min 59 s"},
                 {3600, "1 h 0 min 0 s"}, {3725, "1 h 2 min 5 s"}, {90061, "25 h 1 min 1 s"}};
    for (const auto& t : times) {
        EXPECT_EQ(SeriesReadingTime::format(t.seconds, S::texts()), QString::fromUtf8(t.text)) << t.seconds;
    }
    EXPECT_EQ(SeriesReadingTime::totalSeconds({}), 0);
    EXPECT_EQ(SeriesReadingTime::totalSeconds({3000, 725}), 3725);

    // 50 × 30 is 3 × 2 squares of 20; the last ones reach past the edges.
    const QList<QColor> two = {QColor(Qt::red), QColor(Qt::blue)};
    const QImage field = ColorBlendBackground::paintField(two, QSize(50, 30));
    const QList<QPoint> cornersOfSquares = {{0, 0}, {20, 0}, {40, 0}, {0, 20}, {20, 20}, {40, 20}};
    for (const QPoint& p : cornersOfSquares) {
        // Column j and row i drive the blend. The square at (40, 20) has j = 2 and i = 1, so t =
        // (sin 0.4 + cos 0.2) / 2 + 0.5, about 1.18. As t can pass 1, interpolate has to cope with
        // values beyond the last colour.
        const int j = p.x() / 20;
        const int i = p.y() / 20;
        const double t = (std::sin(j * 0.2) + std::cos(i * 0.2)) / 2 + 0.5;
        // The field holds 8 bits a channel; the blend is exact, so compare at the field's precision.
        EXPECT_EQ(field.pixel(p), ColorBlendBackground::interpolate(two, t).rgba()) << p.x() << "," << p.y();
        // The far corner of a square must match its near one, which shows the square is filled
        // evenly. For the cut-off square at (40, 20) the offsets shrink to min(19, 9) = 9, so the
        // probe lands on (49, 29), the last pixel of the image.
        EXPECT_EQ(field.pixelColor(p + QPoint(std::min(19, 49 - p.x()), std::min(19, 29 - p.y()))), field.pixelColor(p));
    }
    // Edge cases of the blend: no colours give gray, a single colour ignores t, and a t above 1
    // stays at the last colour.
    EXPECT_EQ(ColorBlendBackground::interpolate({}, 0.5), QColor(Qt::gray));
    EXPECT_EQ(ColorBlendBackground::interpolate({QColor(Qt::green)}, 0.7), QColor(Qt::green));
    EXPECT_EQ(ColorBlendBackground::interpolate(two, 1.2), QColor(Qt::blue));

    // The width grows in steps of 90 rather than with each cover: 2 and 3 covers share 240, and 5
    // and 7 share 330. No covers take no room.
    const struct {
        int n;
        double width;
    } boxes[] = {{0, 0}, {1, 150}, {2, 240}, {3, 240}, {5, 330}, {7, 330}};
    for (const auto& b : boxes) {
        EXPECT_DOUBLE_EQ(StackedImagePreview::boxSize(b.n).width(), b.width) << b.n;
    }
    EXPECT_EQ(StackedImagePreview::coverRect(0, 1), QRectF(0, 0, 150, 200));
    // Covers fan out to alternate sides of the first. With five, index 3 touches the left edge at
    // 0 and index 4 ends at the right edge, 330, while index 2 lies to the right of index 0.
    EXPECT_LT(StackedImagePreview::coverRect(1, 2).left(), StackedImagePreview::coverRect(0, 2).left());
    EXPECT_DOUBLE_EQ(StackedImagePreview::coverRect(3, 5).left(), 0);
    EXPECT_DOUBLE_EQ(StackedImagePreview::coverRect(4, 5).right(), 330);
    EXPECT_GT(StackedImagePreview::coverRect(2, 5).left(), StackedImagePreview::coverRect(0, 5).left());
}

TEST(SeriesSelection, TogglesReplacesAndDragsRangesAgainstTheBase)
{
    SeriesBookSelection selection;
    selection.toggle(4);
    EXPECT_TRUE(selection.selectedIds.isEmpty()); // not selecting
    selection.isSelecting = true;
    selection.toggle(4);
    selection.toggle(2);
    selection.toggle(4);
    // Each toggle flips one id: 4 goes in, 2 goes in, 4 comes out again, which leaves 2.
    EXPECT_EQ(selection.selectedIds, (QList<qint64>{2}));
    // Replacing drops the repeated 7 and keeps the order of first appearance.
    selection.replace({7, 8, 7});
    EXPECT_EQ(selection.selectedIds, (QList<qint64>{7, 8}));
    EXPECT_TRUE(selection.isSelecting);
    // Clearing also leaves selection mode, so a later toggle would be ignored until selecting is
    // switched on again.
    selection.clear();
    EXPECT_FALSE(selection.isSelecting);
    EXPECT_TRUE(selection.selectedIds.isEmpty());

    const QList<qint64> ids = {0, 1, 2, 3, 4, 5, 6, 7};
    // Drag results are compared as sets, since the order of the ids is not part of what is
    // checked.
    const auto asSet = [](const QList<qint64>& l) { return QSet<qint64>(l.begin(), l.end()); };
    // A drag flips every id between its two ends against the selection it started from. With base
    // {3} and the range 2 to 5, id 3 drops out and 2, 4 and 5 come in.
    EXPECT_EQ(asSet(seriesDragRange({3}, ids, 2, 5)), (QSet<qint64>{2, 4, 5}));
    // Pulling back to 3 works from the same base, not from the previous result, so 4 and 5
    // disappear again.
    EXPECT_EQ(asSet(seriesDragRange({3}, ids, 2, 3)), (QSet<qint64>{2}));
    EXPECT_EQ(asSet(seriesDragRange({3}, ids, 5, 2)), (QSet<qint64>{2, 4, 5})); // the other way
    // Negative speeds scroll up and positive ones down, growing to 8 at the very edge. In a height
    // of 600, 40 px from an edge gives half of that, and 76 px already gives 0. The last row shows
    // that a low view scales differently.
    const struct {
        double y, height, speed;
    } edges[] = {{560, 600, 4}, {40, 600, -4}, {76, 600, 0}, {300, 600, 0}, {0, 600, -8}, {600, 600, 8}, {30, 100, -3.2}};
    for (const auto& e : edges) {
        EXPECT_NEAR(seriesAutoScrollSpeed(e.y, e.height), e.speed, 1e-9) << e.y << " of " << e.height;
    }
}

TEST_F(SeriesPageTest, APageDragsSelectionAcrossItsGridAndScrollsAtTheEdge)
{
    const qint64 series = addSeries(QStringLiteral("Long"));
    QList<qint64> books;
    for (int i = 0; i < 40; ++i) {
        // The zero-padded name and the level both rise with i, so the grid order equals the order
        // of `books`, on which the index lookup below depends.
        books << addBook({{"name", QStringLiteral("Book %1").arg(i, 2, 10, QLatin1Char('0'))},
                          {"seriesId", QString::number(series)},
                          {"seriesLevel", i + 1}});
    }
    library();
    SeriesPage page({series, std::nullopt, documents(), {}});
    page.resize(1000, 600);
    page.show();
    ASSERT_TRUE(processEventsUntil([&]() { return page.controller()->visibleBooks.size() == 40; }));
    // One more turn of the event loop lets pending layout work finish before cover positions are
    // read.
    QCoreApplication::processEvents();
    // A missing second value is written into the key as the word null.
    EXPECT_EQ(SeriesPage::readingContextKey(series, std::nullopt), QStringLiteral("local_series_%1_null").arg(series));
    // Ids in grid order: the index of a cover is its place in `books`.
    const auto selected = [&]() {
        QSet<qint64> indexes;
        for (qint64 id : page.selection().selectedIds) {
            // An id that is not in `books` would be entered as -1, so a stray selection makes the
            // comparison fail instead of passing unseen.
            indexes.insert(books.indexOf(id));
        }
        return indexes;
    };
    for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        SCOPED_TRACE(direction == Qt::LeftToRight ? "left to right" : "right to left");
        page.setLayoutDirection(direction);
        // Both directions use the same page, so the scroll position and selection left by the
        // first pass must be reset before the second.
        page.scrollArea()->verticalScrollBar()->setValue(0);
        page.clearSelection();
        page.startSelection();
        QCoreApplication::processEvents();
        const bool rtl = direction == Qt::RightToLeft;
        EXPECT_EQ(page.coverRect(0).center().x() > page.coverRect(1).center().x(), rtl);
        // Book 3 is the base for the drag. Going from cover 2 to cover 5 flips 2, 3, 4 and 5
        // against it, which removes 3 and adds the others.
        page.replaceSelection({books[3]});
        page.dragFrom(page.coverRect(2).center());
        page.dragTo(page.coverRect(5).center());
        EXPECT_EQ(selected(), (QSet<qint64>{2, 4, 5}));
        page.dragTo(page.coverRect(3).center());
        EXPECT_EQ(selected(), (QSet<qint64>{2}));
        // Ending the drag keeps its result, and that {2} is the base on which the next drag
        // builds.
        page.endDrag();
        EXPECT_EQ(selected(), (QSet<qint64>{2}));
        // Backwards, and through rows far out of view: the index is arithmetic.
        page.dragFrom(page.coverRect(39).center());
        page.dragTo(page.coverRect(36).center());
        EXPECT_EQ(selected(), (QSet<qint64>{2, 36, 37, 38, 39}));
        page.endDrag();
        // A drag that starts in the spacing after a cover selects nothing, even across covers.
        const QRect first = page.coverRect(0);
        // The spacing after a cover lies to its left in right-to-left layout and to its right
        // otherwise, so the start point is 3 px past the matching edge.
        page.dragFrom(QPoint(rtl ? first.left() - 3 : first.right() + 3, first.center().y()));
        page.dragTo(page.coverRect(9).center());
        EXPECT_EQ(selected(), (QSet<qint64>{2, 36, 37, 38, 39}));
        page.endDrag();
        // 40 px above the bottom of the view it scrolls 4 px a tick; in the middle not at all.
        const int viewHeight = page.scrollArea()->viewport()->height();
        page.dragFrom(page.coverRect(1).center());
        // Drag positions are in grid coordinates, which shift as the page scrolls, so a fixed
        // place in the view has to be converted first.
        page.dragTo(page.gridPointOfViewport(QPoint(100, viewHeight - 40)));
        EXPECT_NEAR(page.autoScrollSpeed(), 4, 1e-9);
        const int before = page.scrollArea()->verticalScrollBar()->value();
        // Waiting for 8 px means at least two ticks of 4 px, reached without another dragTo: the
        // page keeps scrolling while the pointer rests near the edge.
        ASSERT_TRUE(processEventsUntil([&]() { return page.scrollArea()->verticalScrollBar()->value() >= before + 8; }));
        page.dragTo(page.gridPointOfViewport(QPoint(100, viewHeight / 2)));
        EXPECT_EQ(page.autoScrollSpeed(), 0);
        page.endDrag();
    }
    // Bulk removal keeps at least one book of the series.
    ToastRecorder toasts;
    // Choosing all 40 books is refused with a toast, while the 39 left by mid(1) pass. The
    // recorder is created before the call so that it can catch the toast.
    EXPECT_FALSE(page.keepsOneBook(books));
    EXPECT_TRUE(toasts.saw(S::texts().bookRequire()));
    EXPECT_TRUE(page.keepsOneBook(books.mid(1)));
}

TEST_F(SeriesPageTest, MovingBooksGoesToAnExistingANewOrNoDuplicateSeries)
{
    const qint64 from = addSeries(QStringLiteral("From"));
    const qint64 to = addSeries(QStringLiteral("To"));
    QList<qint64> books;
    for (const char* name : {"A", "B", "C"}) {
        books << addBook({{"name", name}, {"seriesId", QString::number(from)}});
    }
    library();
    const LibraryParts parts{&library(), nullptr};
    auto sheets = std::make_unique<ChosenSeriesSheets>();
    // Ownership moves to LibraryPageSheets on the next line. The raw pointer lets the test change
    // the answer between moves and stays usable until TearDown replaces the instance.
    ChosenSeriesSheets* chosen = sheets.get();
    LibraryPageSheets::setInstance(std::move(sheets));
    const auto seriesOf = [&](qint64 book) {
        // Reads the database rather than the page, as text, because the checks compare seriesId
        // with ids turned into strings. front() needs the book's row to exist.
        return rows("SELECT seriesId FROM Books WHERE book_id = ?", {book}).front().value("seriesId").toString();
    };

    // An existing series, after the confirmation; declining first writes nothing.
    chosen->answer = SelectedSeriesResult{to, "To", false, std::nullopt, {}};
    // The task is started but not awaited yet, as it stops at the confirmation dialog. Awaiting it
    // before the dialog is answered would leave nobody to click the button.
    QCoro::Task<bool> declined = SeriesBookActions::moveSeriesBooks(host.get(), parts, {books[0]}, from, false);
    answerDialog(S::texts().cancel());
    EXPECT_FALSE(runTask(std::move(declined)));
    EXPECT_EQ(seriesOf(books[0]), QString::number(from));
    QCoro::Task<bool> moved = SeriesBookActions::moveSeriesBooks(host.get(), parts, {books[0]}, from, false);
    answerDialog(S::texts().sure());
    EXPECT_TRUE(runTask(std::move(moved)));
    EXPECT_EQ(seriesOf(books[0]), QString::number(to));

    // A new series takes the books at once; a taken name says so and moves nothing.
    chosen->answer = SelectedSeriesResult{std::nullopt, "Fresh", true, std::nullopt, {}};
    // No dialog has to be answered for a new series, so the task can be awaited directly.
    EXPECT_TRUE(runTask(SeriesBookActions::moveSeriesBooks(host.get(), parts, {books[1]}, from, false)));
    const QString fresh = rows("SELECT series_id FROM Series WHERE series_name = 'Fresh'").front().value("series_id").toString();
    EXPECT_EQ(seriesOf(books[1]), fresh);
    ToastRecorder toasts;
    // "To" exists already, so asking for it as a new series must return false and leave the book
    // in its old one.
    chosen->answer = SelectedSeriesResult{std::nullopt, "To", true, std::nullopt, {}};
    EXPECT_FALSE(runTask(SeriesBookActions::moveSeriesBooks(host.get(), parts, {books[2]}, from, false)));
    EXPECT_TRUE(toasts.saw(S::texts().seriesToast()));
    EXPECT_EQ(seriesOf(books[2]), QString::number(from));
}

TEST_F(SeriesPageTest, BookMenusFollowTheModeAndTheSettings)
{
    const qint64 series = addSeries(QStringLiteral("Menus"));
    QList<qint64> books;
    for (const char* name : {"A", "B"}) {
        books << addBook({{"name", name}, {"seriesId", QString::number(series)}, {"syncStatus", "both"}});
    }
    addTag(5, books);
    // One row per menu. The keys are compared as a list, so their order counts as well as their
    // presence. The three switches of the second row add "bookRating", "private" and
    // "deleteLocalFile" to the nine ordinary entries; the third row has the same switches, but tag
    // mode cuts the menu to three.
    const struct Case {
        const char* name;
        bool tagMode;
        bool rating;
        bool sync;
        PrivacyState privacy;
        QStringList keys;
    } cases[] = {
        {"ordinary", false, false, false, {false, false},
         {"addToReadingList", "setCover", "editInformation", "editCover", "markRead", "markUnread", "removeFromSeries",
          "shareFile", "delete"}},
        {"ordinary, everything on", false, true, true, {true, false},
         {"addToReadingList", "bookRating", "setCover", "editInformation", "editCover", "markRead", "markUnread",
          "removeFromSeries", "private", "shareFile", "deleteLocalFile", "delete"}},
        {"tag series", true, true, true, {true, false}, {"addToReadingList", "bookRating", "removeTag"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings and privacy of the case are in place before the library and the page are
        // used, since the expected menu depends on them.
        setting("enableBookRating", c.rating ? "true" : "false");
        setting("syncState", c.sync ? "true" : "false");
        setPrivacy(c.privacy);
        library();
        SeriesPage::Options options{series, std::nullopt, documents(), {}};
        options.library = &library();
        // Tag mode is requested through the options, with the books to show and the tag they
        // share.
        if (c.tagMode) {
            options.bookIds = books;
            options.tagId = 5;
        }
        SeriesPage page(options);
        ASSERT_TRUE(processEventsUntil([&]() { return page.controller()->visibleBooks.size() == 2; }));
        QStringList keys;
        for (const LongPressMenuItem& item : page.bookMenu(page.controller()->visibleBooks.front())) {
            keys << item.key;
        }
        EXPECT_EQ(keys, c.keys);
    }
}

TEST_F(SeriesPageTest, APrivateBookLeavesTheSeriesAndARemovedTagLeavesThePage)
{
    setPrivacy({true, false});
    const qint64 series = addSeries(QStringLiteral("Hidden"));
    QList<qint64> books;
    for (const char* name : {"A", "B"}) {
        books << addBook({{"name", name}, {"seriesId", QString::number(series)}});
    }
    // Making the first book the stored cover means that hiding it has to choose a new cover as
    // well.
    sql("UPDATE Series SET cover_id = ? WHERE series_id = ?", {books[0], series});
    addTag(5, books);
    library();
    // Finds the book and its menu entry afresh on each call and runs the entry's action. The
    // return after onTap also ends the walk over visibleBooks, which the action may change.
    const auto tap = [](SeriesPage& page, qint64 bookId, const QString& key) {
        for (const Book& book : page.controller()->visibleBooks) {
            if (book.bookId == bookId) {
                for (const LongPressMenuItem& item : page.bookMenu(book)) {
                    if (item.key == key) {
                        item.onTap();
                        return;
                    }
                }
            }
        }
        FAIL() << "no " << key.toStdString() << " for " << bookId;
    };
    // Shared by the callbacks of both pages below, so the count runs on from one to the other.
    int changes = 0;
    {
        SeriesPage::Options shown{series, std::nullopt, documents(), [&]() { ++changes; }};
        shown.library = &library();
        SeriesPage page(shown);
        ASSERT_TRUE(processEventsUntil([&]() { return page.controller()->visibleBooks.size() == 2; }));
        // The cover book goes private: it leaves the series, the other one becomes the cover.
        tap(page, books[0], "private");
        // The tap starts work that finishes later; the change callback is the sign that the rows
        // can be read.
        ASSERT_TRUE(processEventsUntil([&]() { return changes == 1; }));
        const SqlRow first = rows("SELECT seriesId, isPrivate FROM Books WHERE book_id = ?", {books[0]}).front();
        // A book without a series stores the text "null" here, not an SQL NULL.
        EXPECT_EQ(first.value("seriesId").toString(), "null");
        EXPECT_EQ(first.value("isPrivate").toInt(), 1);
        EXPECT_EQ(rows("SELECT cover_id FROM Series WHERE series_id = ?", {series}).front().value("cover_id").toLongLong(), books[1]);
        // The last shown book stays.
        ToastRecorder toasts;
        tap(page, books[1], "private");
        // A refused action is awaited through its toast, because it reports no change. The count
        // therefore stays at 1.
        ASSERT_TRUE(processEventsUntil([&]() { return toasts.saw(S::texts().bookRequire()); }));
        EXPECT_EQ(rows("SELECT isPrivate FROM Books WHERE book_id = ?", {books[1]}).front().value("isPrivate").toInt(), 0);
    }
    // In tag-series mode "Remove" takes the tag off; the page closes once nothing is left.
    SeriesPage::Options tagOptions{series, std::nullopt, documents(), [&]() { ++changes; }, QList<qint64>{books[1]}, 5};
    tagOptions.library = &library();
    SeriesPage tagged(tagOptions);
    bool closed = false;
    // Connected before the tap so that the request cannot be missed. The page lives on the stack
    // here, so closing shows up as a signal.
    QObject::connect(&tagged, &SeriesPage::closeRequested, [&]() { closed = true; });
    ASSERT_TRUE(processEventsUntil([&]() { return tagged.controller()->visibleBooks.size() == 1; }));
    tap(tagged, books[1], "removeTag");
    ASSERT_TRUE(processEventsUntil([&]() { return closed; }));
    // One change from hiding the first book and one from removing the tag.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(rows("SELECT * FROM Book_Tags WHERE book_id = ? AND tag_id = 5", {books[1]}).isEmpty());
    // Removing the tag must leave the book in its series.
    EXPECT_EQ(rows("SELECT seriesId FROM Books WHERE book_id = ?", {books[1]}).front().value("seriesId").toString(),
              QString::number(series));
}

TEST_F(SeriesPageTest, ATagPageOpensTheSeriesOnItsBooksAndHearsOfChanges)
{
    const qint64 series = addSeries(QStringLiteral("Tagged"));
    QList<qint64> books;
    for (const char* name : {"A", "B", "C"}) {
        books << addBook({{"name", name}, {"seriesId", QString::number(series)}});
    }
    addTag(5, {books[0], books[2]});
    library();
    // The route a tag's page takes, with its reload as the change callback.
    AuthorBookPage::registerRoutes();
    int reloads = 0;
    // Declared with the callback's own type because QVariant::fromValue stores the exact type it
    // is given; a bare lambda would travel as a different one.
    const SeriesPageChanged reload = [&]() { ++reloads; };
    BookInfoPage::openLink(host.get(), QStringLiteral("/series/%1").arg(series),
                           {{"seriesId", series},
                            {"fromTag", true},
                            {"bookIds", QVariantList{books[0], books[2]}},
                            {"tagId", 5},
                            {"onChanged", QVariant::fromValue(reload)}});
    // The sheet owns the page, so this pointer is looked up anew on each poll and must not be used
    // after the sheet closes.
    SeriesPage* page = nullptr;
    ASSERT_TRUE(processEventsUntil([&]() {
        DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(host.get());
        page = sheet ? sheet->findChild<SeriesPage*>() : nullptr;
        return page && page->controller()->visibleBooks.size() == 2;
    }));
    EXPECT_TRUE(page->isTagSeriesMode());
    // The second book belongs to the series too but lacks the tag, so it must stay out.
    EXPECT_EQ(ids(page->controller()->visibleBooks), (QList<qint64>{books[0], books[2]}));
    // Taking the tag off one book: the page shows one book, the tag page reloads.
    for (const LongPressMenuItem& item : page->bookMenu(page->controller()->visibleBooks.front())) {
        if (item.key == "removeTag") {
            item.onTap();
        }
    }
    // The callback handed over through the route must run once for the removed tag, after which
    // one of the two books is left.
    ASSERT_TRUE(processEventsUntil([&]() { return reloads == 1; }));
    EXPECT_EQ(page->controller()->visibleBooks.size(), 1);
    // One close button, the header capsule's: the sheet adds no title row of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The posted deletions have been carried out just above, so the child searches that follow do
    // not count widgets already given up.
    DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(host.get());
    EXPECT_TRUE(sheet->findChildren<QToolButton*>("DefaultModalBottomSheetClose").isEmpty());
    const QList<QToolButton*> closers = page->findChildren<QToolButton*>("seriesPageClose");
    // Stops the test unless there is exactly one button, since front() below needs a non-empty
    // list.
    ASSERT_EQ(closers.size(), 1);
    QTest::mouseClick(closers.front(), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&]() { return DefaultModalBottomSheet::openOver(host.get()) == nullptr; }));
}

TEST_F(SeriesPageTest, MovingBooksNeverOffersTheSeriesTheyLeave)
{
    const qint64 from = addSeries(QStringLiteral("From"));
    addSeries(QStringLiteral("Toward"));
    const qint64 book = addBook({{"name", "A"}, {"seriesId", QString::number(from)}});
    library();
    const LibraryParts parts{&library(), nullptr};
    // Waits for an open sheet with its join-series content. The isClosed check matters on the
    // second use, when the sheet closed earlier may still be found over the host.
    const auto openSheet = [&]() {
        JoinSeriesSheet* content = nullptr;
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a lambda that
        // returns a value. If the wait runs out, the result is null.
        EXPECT_TRUE(processEventsUntil([&]() {
            DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(host.get());
            content = sheet && !sheet->isClosed() ? sheet->findChild<JoinSeriesSheet*>() : nullptr;
            return content != nullptr;
        }));
        return content;
    };
    const auto shownNames = [](JoinSeriesSheet* sheet) {
        QStringList names;
        for (int i = 0; i < sheet->grid()->count(); ++i) {
            names << sheet->grid()->cell(i).book.name;
        }
        return names;
    };
    // Left running while the sheet is inspected; it can finish once the sheet is closed.
    QCoro::Task<bool> moving = SeriesBookActions::moveSeriesBooks(host.get(), parts, {book}, from, false);
    JoinSeriesSheet* sheet = openSheet();
    EXPECT_EQ(DefaultModalBottomSheet::openOver(host.get())->title(), S::texts().moveToOtherSeries());
    // Both series exist in the library, yet just the target is listed: the one passed as the
    // source is filtered out.
    EXPECT_EQ(shownNames(sheet), QStringList{"Toward"});
    EXPECT_EQ(sheet->findChild<EmptyListState*>("joinSeriesEmpty"), nullptr);
    // Typing goes through the real search field. A text that matches no series empties the grid
    // and brings up the empty state, which was absent a moment before.
    QTest::keyClicks(sheet->findChild<CapsuleSearchBox*>("joinSeriesSearch")->field(), "nothing like it");
    ASSERT_NE(sheet->findChild<EmptyListState*>("joinSeriesEmpty"), nullptr);
    EXPECT_EQ(sheet->findChild<EmptyListState*>("joinSeriesEmpty")->message(), S::texts().noSearchResult());
    // Closing without a choice counts as giving up, so the move returns false.
    DefaultModalBottomSheet::openOver(host.get())->close();
    EXPECT_FALSE(runTask(std::move(moving)));

    // The only other series gone: there is nothing to move to.
    sql("DELETE FROM Series WHERE series_name = 'Toward'");
    QCoro::Task<bool> nowhere = SeriesBookActions::moveSeriesBooks(host.get(), parts, {book}, from, false);
    // The earlier content belongs to the closed sheet, so the pointer is fetched again.
    sheet = openSheet();
    EXPECT_TRUE(shownNames(sheet).isEmpty());
    // With no search typed, an empty list has its own message, distinct from the one for a search
    // without matches.
    EXPECT_EQ(sheet->findChild<EmptyListState*>("joinSeriesEmpty")->message(), S::texts().noAvailableSeries());
    DefaultModalBottomSheet::openOver(host.get())->close();
    EXPECT_FALSE(runTask(std::move(nowhere)));
}
