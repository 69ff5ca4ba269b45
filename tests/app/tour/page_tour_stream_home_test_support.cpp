// Tour rows of a flat library's home: the sections under their headers, a section's own
// page from its header, and the series page from a series tile.
#include "tests/app/tour/page_tour_test_support.h"

#include "app/database_controller/database_controller.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/main_controller.h"
#include "app/ui/library/cover_cell_grid.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/stream_home_covers.h"
#include "app/ui/library/stream_home_sections.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/category_book_page.h"
#include "app/user_page/flat_stream_series_page.h"
#include "app/user_page/main_page.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <QApplication>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>

#include <gtest/gtest.h>

using namespace tour;

namespace {

// Null when the top page of tab 0 is absent or is not a BookRoomPage, so callers test the result
// before they ask it for streamView(). The category rows work on tab 1 and do not come through
// here.
BookRoomPage* tourHomeLibrary(TourApp& app)
{
    return qobject_cast<BookRoomPage*>(app.mainPage->topPage(0));
}

// Draws the cover in memory and hands back its PNG bytes. The 12 pixel inset on each side leaves
// 276 by 396 of the 300 by 420 pixels for the title, and word wrap breaks a long one such as "The
// Atlas of Small Islands" over several lines.
QByteArray tourHomeCover(QColor colour, const QString& text)
{
    QImage image(300, 420, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(44);
    painter.setFont(font);
    painter.drawText(image.rect().adjusted(12, 12, -12, -12), Qt::AlignCenter | Qt::TextWordWrap, text);
    // The painter lets go of the image before it is encoded; save() must not read an image that is
    // still being painted on.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The tour library's first folder-tree mount as a flat library that was scanned: four
// loose books, a series of three, covers stored for most.
QWidget* tourFlatHome(TourApp& app)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
    std::optional<CloudMount> chosen;
    // Takes the first mount that passes both tests. The numeric id matters as much as the type: it
    // is dereferenced further down for the books and the series without being tested again.
    for (const CloudMount& offered : mounts->activatedMounts()) {
        if (StreamBookController::isFileTreeType(offered.type) && offered.numericId()) {
            chosen = offered;
            break;
        }
    }
    if (!chosen) {
        ADD_FAILURE() << "the tour's library offers no folder-tree mount";
        return nullptr;
    }
    // Set on the copy held here, not on the controller's mount. This same copy has to go to
    // selectStreamMount() and connectToMount(), or the library would not be opened as a flat one.
    chosen->flatMode = true;
    auto cloud = std::make_shared<FakeStreamCloud>();
    // The fake store answers the library's root, "/" when no path is set, with an empty folder.
    // The books of this row therefore come from the database rows written below and not from a
    // listing.
    cloud->putFolder(chosen->libraryPath.isEmpty() ? QStringLiteral("/") : chosen->libraryPath, {});
    fakeStreamMounts().anyMount = cloud;
    PreferencesStore& prefs = MainController::cachedPrefs();
    // Both preferences end in the mount's scan identity, so they speak for this mount alone. They
    // are written before the connect, with the present time in milliseconds as the last automatic
    // scan, so that the library is opened as one scanned a moment ago.
    const QString identity = StreamFlatLibrary::scanIdentity(*chosen);
    runTask(prefs.setString(QStringLiteral("flatScanInitialized_") + identity, QStringLiteral("true")));
    runTask(prefs.setString(QStringLiteral("flatLastAutoScan_") + identity, QString::number(QDateTime::currentMSecsSinceEpoch())));

    using Ops = DatabaseControllerStreamLibraryOperations;
    const QString covers = QDir(stream->documentsPath().isEmpty() ? AppPaths::documentsDir() : stream->documentsPath())
                               .filePath(QStringLiteral("stream_covers"));
    // Creates missing parent folders too and succeeds when the folder exists. Without the folder
    // the file opens below would fail, and the books would silently go without covers.
    QDir().mkpath(covers);
    // One row of the table below. A null series makes a loose book, a default QColor (which is not
    // valid) a book without a cover, and a percent of 100 a book stored as read.
    struct Shelved {
        const char* name;
        const char* series;
        QColor colour;
        int percent;
    };
    const Shelved shelved[] = {
        {"Dune", nullptr, QColor(0xC0, 0x7A, 0x2C), 35},
        {"Emma", nullptr, QColor(0x6A, 0x2C, 0xC0), 0},
        {"The Atlas of Small Islands", nullptr, QColor(0x2C, 0x8A, 0x6E), 100},
        {"Notes", nullptr, QColor(), 0},
        {"Harbour, Part One", "Harbour Tales", QColor(0x2C, 0x6E, 0xC0), 100},
        {"Harbour, Part Two", "Harbour Tales", QColor(0x3C, 0x5E, 0xB0), 20},
        {"Harbour, Part Three", "Harbour Tales", QColor(0x4C, 0x4E, 0xA0), 0},
    };
    QList<qint64> seriesBooks;
    // Each book takes off 3600000 ms before it is stored, so the times lie one hour apart and fall
    // down the table: Dune gets 1739996400000 and the seventh book 1739974800000. No two books tie
    // when they are ordered by time.
    qint64 modified = 1740000000000;
    for (const Shelved& s : shelved) {
        StreamBook book;
        book.remotePath = QStringLiteral("/tour-home/") + QString::fromUtf8(s.name) + QStringLiteral(".epub");
        // Made from the mount's address, the path and the account. The same id names the cover
        // file and finds the stored row again for the series, so all three uses must keep to this
        // one value.
        book.uniqueId = StreamBook::generateUniqueId(chosen->identityUrl(), book.remotePath, chosen->identityAccount());
        book.mountId = *chosen->numericId();
        book.name = QString::fromUtf8(s.name);
        book.author = QStringLiteral("Ann Writer");
        book.type = QStringLiteral("epub");
        book.readPercent = s.percent;
        book.readStatus = s.percent >= 100 ? QStringLiteral("read") : QStringLiteral("unread");
        book.modifiedAt = (modified -= 3600000);
        runTask(Ops::insertStreamBook(book.toMap()));
        // "Notes" is the one book with no valid colour, so it is shown without a stored cover.
        if (s.colour.isValid()) {
            QFile file(QDir(covers).filePath(book.uniqueId + QStringLiteral(".png")));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(tourHomeCover(s.colour, book.name));
            }
        }
        if (s.series) {
            // The series is stored by row ids, which the book built here does not have. The row is
            // read back by its unique id after the insert; a book that yields no id is left out,
            // and the count of three in tourHomeSeries would show it.
            const std::optional<StreamBook> stored = runTask(stream->library().ensureStreamBookInDatabase(book.uniqueId));
            if (stored && stored->streamBookId) {
                seriesBooks << *stored->streamBookId;
            }
        }
    }
    if (!runTask(Ops::insertStreamSeries(*chosen->numericId(), QStringLiteral("Harbour Tales"), seriesBooks))) {
        ADD_FAILURE() << "the series was not stored";
        return nullptr;
    }
    // The switch to tab 0 is asked for inside the condition, so it is repeated on each try until
    // the page on top is visible.
    QWidget* page = waitFor(QStringLiteral("the library page"), [&app]() -> QWidget* {
        ControllerRegistry::instance().find<MainController>()->changePage(0);
        QWidget* top = app.mainPage->topPage(0);
        return top && top->isVisible() ? top : nullptr;
    });
    // Selecting and connecting come after the inserts, so the rows are there when the library is
    // listed. The events are drained before the sections are read, to let the page take in the new
    // listing.
    mounts->selectStreamMount(*chosen);
    runTask(stream->connectToMount(*chosen));
    drainEvents();
    BookRoomPage* room = tourHomeLibrary(app);
    StreamHomeSections* sections = room && room->streamView() ? room->streamView()->homeSections() : nullptr;
    // An expectation and not a return: the row still goes on and gives back the page, so the tour
    // can look at what is drawn even when a section is missing.
    EXPECT_TRUE(sections && sections->covers(HomeLibrarySection::series) &&
                sections->covers(HomeLibrarySection::randomRecommendations))
        << "the flat library shows its series and its random books";
    // Seven books were stored and three went into the series, so four should be listed on their
    // own. A count of seven would mean that the series' books are still listed as loose ones.
    const qint64 loose = std::count_if(stream->listing().entries().cbegin(), stream->listing().entries().cend(), [](const CloudFileInfo& file) {
        return file.path.startsWith(QLatin1String("/tour-home/"));
    });
    EXPECT_EQ(loose, 4) << "the series' books are in their series";
    // Looked at from the bottom: the books' rows, the random and the recently added
    // books and "Edit home".
    if (room && room->streamView()) {
        QScrollBar* bar = room->streamView()->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
    // Looked at once the covers in view are decoded.
    for (int round = 0; room && room->streamView() && round < 10; ++round) {
        // The repaint comes first, as painting is what brings up the covers in view; then the
        // decoding is waited for and its results are delivered. The next round paints with them.
        // Ten rounds is a fixed bound, with no test for covers still to come.
        room->repaint();
        room->streamView()->covers().waitForDone();
        drainEvents();
    }
    return page;
}

// Undoes tourFlatHome. The series is matched by its name alone and the books by their path prefix,
// so anything else stored under "Harbour Tales" or "/tour-home/" goes with them. tryFind lets the
// cleanup pass when a controller is no longer registered.
void tourLeaveFlatHome(TourApp&)
{
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(QStringLiteral("DELETE FROM StreamSeries WHERE series_name = 'Harbour Tales'")));
    runTask(db->execute(QStringLiteral("DELETE FROM StreamBooks WHERE remote_path LIKE '/tour-home/%'")));
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        mounts->selectStreamMount(std::nullopt);
    }
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        stream->disconnect();
    }
    drainEvents();
}

// Works on the home that tourFlatHome left open. The click goes to the header widget itself, as
// the section's page is reached from there, and a missing header is reported here rather than as a
// page that never came.
QWidget* tourHomeSectionPage(TourApp& app)
{
    BookRoomPage* room = tourHomeLibrary(app);
    QWidget* header = room && room->streamView() ? room->streamView()->homeSections()->header(HomeLibrarySection::books) : nullptr;
    if (!header) {
        ADD_FAILURE() << "the books have no header";
        return nullptr;
    }
    return pageAfter(app, [header]() { click(header); }, QStringLiteral("the books' own page"));
}

// Opens the first tile of the series section through activate() instead of a mouse click. The
// overlay is what the tour looks at, so it is returned even when a check on the page inside it
// fails.
QWidget* tourHomeSeries(TourApp& app)
{
    BookRoomPage* room = tourHomeLibrary(app);
    StreamHomeCovers* tiles =
        room && room->streamView() ? room->streamView()->homeSections()->covers(HomeLibrarySection::series) : nullptr;
    if (!tiles || tiles->count() == 0) {
        ADD_FAILURE() << "the home shows no series tile";
        return nullptr;
    }
    QWidget* sheet = overlayAfter(app, [tiles]() { tiles->activate(0); }, QStringLiteral("the series from its tile"));
    auto* page = sheet ? sheet->findChild<FlatStreamSeriesPage*>() : nullptr;
    EXPECT_TRUE(page) << "the tile opens the flat series page";
    // The books can be counted only once loading has ended. A missing page ends the wait at once,
    // since the expectation above has already reported it.
    processEventsUntil([page]() { return !page || !page->isLoading(); });
    EXPECT_TRUE(page && page->books().size() == 3) << "the series shows its three books";
    return sheet;
}

// The long-press menu of a book in the home's random row: the grid's tile menu.
QWidget* tourHomeBookMenu(TourApp& app)
{
    BookRoomPage* room = tourHomeLibrary(app);
    StreamHomeCovers* row = room && room->streamView()
                                ? room->streamView()->homeSections()->covers(HomeLibrarySection::randomRecommendations)
                                : nullptr;
    if (!row || row->count() == 0) {
        ADD_FAILURE() << "the home shows no random book";
        return nullptr;
    }
    auto* holder = row->findChild<LongPressMenuHolder*>();
    // The centre is in the row's own coordinates. The event carries that point and its global
    // counterpart, and both must mean the same cell.
    const QPoint at = row->cellRect(0).center().toPoint();
    QContextMenuEvent press(QContextMenuEvent::Mouse, at, row->mapToGlobal(at));
    // sendEvent delivers before it returns, which is why the event can live on the stack.
    QApplication::sendEvent(row, &press);
    // The overlay is asked of the holder on each try, because it may not exist until the press has
    // been handled; the menu counts as open only when its box is visible.
    return waitFor(QStringLiteral("the home book's menu"), [holder]() -> QWidget* {
        auto* overlay = holder ? holder->overlay() : nullptr;
        return overlay && overlay->menuBox()->isVisible() ? overlay : nullptr;
    });
}

// The flat library's tag "Harbour" over its loose books and its series, in the Categories
// destination: the books as the grid's tiles, the series merged into one tile.
constexpr qint64 kTourStreamTagId = 9132;

// Runs on top of the flat home, whose mount and books it uses: with no mount open there is no
// library id to hang the tag on. The style is set first, so the cells are painted in it from the
// start.
QWidget* tourFlatCategoryTag(TourApp& app, const QString& style)
{
    setTourCoverStyle(style);
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    const std::optional<qint64> library = stream->mount() ? stream->mount()->numericId() : std::nullopt;
    if (!library) {
        ADD_FAILURE() << "no flat library is open";
        return nullptr;
    }
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(QStringLiteral("INSERT OR IGNORE INTO StreamTags (tag_id, library_id, tag_name) VALUES (?, ?, 'Harbour')"),
                        {kTourStreamTagId, *library}));
    // Tags whatever lies under "/tour-home/" in one statement: the four loose books and the three
    // of the series. OR IGNORE in both inserts leaves a row that is already there as it is, so a
    // second run does not fail on the fixed tag id.
    runTask(db->execute(QStringLiteral("INSERT OR IGNORE INTO StreamBookTags (stream_book_id, tag_id) SELECT stream_book_id, ? "
                                       "FROM StreamBooks WHERE remote_path LIKE '/tour-home/%'"),
                        {kTourStreamTagId}));
    if (auto* tags = ControllerRegistry::instance().tryFind<TagBookPageController>()) {
        // The inserts went straight to the database, past this controller, so it has to read its
        // data again before the tag's tile can be looked for.
        runTask(tags->initData());
    }
    ControllerRegistry::instance().find<MainController>()->changePage(1);
    QWidget* page = waitFor(QStringLiteral("the categories"), [&app]() { return app.mainPage->topPage(1); });
    QWidget* tile = page ? waitFor(QStringLiteral("the stream tag's tile"),
                                   [page]() { return child(page, QStringLiteral("tagTile-%1").arg(kTourStreamTagId)); })
                         : nullptr;
    if (!tile) {
        return nullptr;
    }
    click(tile);
    // Two things must hold, the body in its "stream" state and the grid findable, before the page
    // is taken as ready. The page is returned and not the grid, so the tour looks at everything
    // around the cells too.
    QWidget* shown = waitFor(QStringLiteral("the tag's stream cells"), [page]() {
        auto* books = page->findChild<CategoryBookPage*>();
        return books && books->bodyState() == QLatin1String("stream") && child(page, QStringLiteral("categoryBooksGrid")) ? page
                                                                                                                        : nullptr;
    });
    // Looked at once the covers in view are decoded.
    for (int round = 0; shown && round < 10; ++round) {
        shown->repaint();
        CoverImageCache::shared().waitForDone();
        drainEvents();
    }
    return shown;
}

// The links go before the tag they refer to. The books stay, as they belong to the flat home,
// whose own cleanup deletes them, and tab 0 is brought back because that home is shown there.
void tourLeaveFlatCategoryTag(TourApp&)
{
    setTourCoverStyle(QStringLiteral("modern"));
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(QStringLiteral("DELETE FROM StreamBookTags WHERE tag_id = ?"), {kTourStreamTagId}));
    runTask(db->execute(QStringLiteral("DELETE FROM StreamTags WHERE tag_id = ?"), {kTourStreamTagId}));
    ControllerRegistry::instance().find<MainController>()->changePage(0);
    drainEvents();
}

// A book cell's menu there: the grid's tile menu.
QWidget* tourFlatCategoryCellMenu(TourApp& app)
{
    QWidget* page = app.mainPage->topPage(1);
    auto* books = page ? page->findChild<CategoryBookPage*>() : nullptr;
    auto* grid = page ? page->findChild<CoverCellGrid*>(QStringLiteral("categoryBooksGrid")) : nullptr;
    int cell = -1;
    // The series' tile may come before a book, so the first cell of the book kind is searched for.
    // -1 stays when there is none, or when no category page was found.
    for (int i = 0; books && i < books->streamCells().size(); ++i) {
        if (books->streamCells()[i].kind == CategoryBookPage::StreamCell::Kind::book) {
            cell = i;
            break;
        }
    }
    if (!grid || cell < 0) {
        ADD_FAILURE() << "the tag shows no book cell";
        return nullptr;
    }
    // The index found in streamCells() is used as the grid's cell number, so this holds only while
    // both keep the same order.
    const QPoint at = grid->cellCenter(cell);
    QContextMenuEvent press(QContextMenuEvent::Mouse, at, grid->mapToGlobal(at));
    QApplication::sendEvent(grid, &press);
    LongPressMenuHolder* holder = grid->menuHolder();
    return waitFor(QStringLiteral("the cell's menu"), [holder]() -> QWidget* {
        auto* overlay = holder ? holder->overlay() : nullptr;
        return overlay && overlay->menuBox()->isVisible() ? overlay : nullptr;
    });
}

} // namespace

// The second string of a row is the route it starts from, and must match that route's name
// exactly. The rows under "mount/flat-home" count on its library being open; the cleanup given
// with a row undoes what its opening function stored.
void addStreamHomeTourRoutes(const std::function<void(TourRoute)>& add)
{
    add({"mount/flat-home", "mount", tourFlatHome, TourLeave::stays, {}, {}, tourLeaveFlatHome});
    add({"mount/flat-home/books", "mount/flat-home", tourHomeSectionPage, TourLeave::closeButton,
         QStringLiteral("librarySectionBack")});
    add({"mount/flat-home/series", "mount/flat-home", tourHomeSeries, TourLeave::closeButton, QStringLiteral("flatSeriesClose")});
    add({"mount/flat-home/book-menu", "mount/flat-home", tourHomeBookMenu, TourLeave::escape, QString(),
         QStringLiteral("longPressMenuBox")});
    // Gives two pages and two menus: "category-tag" for the modern style and
    // "category-tag-realistic" for the other, each with "/cell-menu" below it.
    for (const char* style : {"modern", "realistic"}) {
        const QString name = QString::fromLatin1(style);
        const QString route = QStringLiteral("mount/flat-home/category-tag") +
                              (name == QLatin1String("modern") ? QString() : QStringLiteral("-") + name);
        // The style's name is captured by value, as the route may run long after this turn of the
        // loop has ended.
        add({route, "mount/flat-home", [name](TourApp& app) { return tourFlatCategoryTag(app, name); }, TourLeave::stays, {}, {},
             tourLeaveFlatCategoryTag});
        // Its parent is the route just added, so the menu is opened over the page in the same
        // cover style.
        add({route + QStringLiteral("/cell-menu"), route, tourFlatCategoryCellMenu, TourLeave::escape, QString(),
             QStringLiteral("longPressMenuBox")});
    }
}
