// Tour rows of the mount import (More → "Import from Mount": the offer to add a mount when
// there is none, the mount choice, the import sheet naming the mount, the remote file
// picker), of a book server's series page and its library tile's menu, and of a flat
// library's series page with its sheets.
#include "tests/app/tour/page_tour_test_support.h"

#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/database_controller/database_controller.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/service/cloud/catalogue_connector_factory.h"
#include "app/ui/library/cloud_file_browser.h"
#include "app/ui/library/cloud_import_sheet.h"
#include "app/ui/library/stream_library_view.h"
#include "app/user_page/book_room_page.h"
#include "app/user_page/flat_stream_series_page.h"
#include "app/user_page/komga_series_page.h"
#include "app/user_page/main_page.h"
#include "app/user_widget/desktop_cloud_mount_list_item.h"
#include "app/user_page/edit_series_page.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_widget/more_menu_widget.h"
#include "app/user_widget/series_tag_setting_sheet.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "tests/app/service/scripted_http_server_test_support.h"
#include "tests/support/async_test.h"
#include "tests/support/fake_stream_cloud.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tour;

namespace {

// Null when tab 0 has no page on top or one of another class. The series pages and the offer to
// add a mount also take the result as the widget they open over.
BookRoomPage* tourSeriesLibrary(TourApp& app)
{
    return qobject_cast<BookRoomPage*>(app.mainPage->topPage(0));
}

// The store every mount of the tour connects to while the import rows run.
std::shared_ptr<FakeStreamCloud> tourImportCloud()
{
    // Built on the first call and kept for the rest of the run, so each import row meets the same
    // files.
    static const std::shared_ptr<FakeStreamCloud> cloud = []() {
        auto made = std::make_shared<FakeStreamCloud>();
        const auto file = [](const QString& path, qint64 size) {
            // The name is what follows the last slash: "/Dune.epub" becomes "Dune.epub".
            return CloudFileInfo{path.section(QLatin1Char('/'), -1), path, false, size, QDateTime(QDate(2025, 3, 1), QTime(9, 0))};
        };
        const auto folder = [](const QString& path) {
            // A folder's path ends in a slash, so its last section is empty and the name is the
            // one before it: "/Novels/" gives "Novels".
            return CloudFileInfo{path.section(QLatin1Char('/'), -2, -2), path, true, 0, {}};
        };
        // Only the root has a listing here. It mixes two folders with files of several types, a
        // long title, an image and a dot file, so that the sheet and the picker have unlike
        // entries to deal with.
        made->putFolder("/", {folder("/Novels/"), folder("/Comics/"), file("/Dune.epub", 700000),
                              file("/Atlas of Maps with a Rather Long Title.pdf", 5200000), file("/Notes.txt", 4000),
                              file("/Pages.cbz", 1200000), file("/cover.jpg", 90000), file("/.hidden.epub", 10)});
        return made;
    }();
    return cloud;
}

// Runs the entry's own handler without opening the menu on screen. When the More button is not
// found the list is empty, so that case ends in the same failure as an entry that is not offered.
QWidget* tourMoreItem(TourApp& app, const QString& key)
{
    auto* more = qobject_cast<MoreMenuWidget*>(child(tourSeriesLibrary(app), QStringLiteral("libraryMore")));
    const QList<MoreMenuItem> items = more ? more->items() : QList<MoreMenuItem>();
    const auto item = std::find_if(items.cbegin(), items.cend(), [&key](const MoreMenuItem& i) { return i.key == key; });
    if (item == items.cend()) {
        ADD_FAILURE() << "no " << key.toStdString() << " in the library's More menu";
        return nullptr;
    }
    // Set right before the tap, since the Komga and flat library rows put their own store in the
    // same place and may have run earlier.
    fakeStreamMounts().anyMount = tourImportCloud();
    const std::function<void()> tap = item->onTap;
    return surfaceAfter(app, tap, key);
}

// Waits for a widget by its object name anywhere in the window and clicks it. `page` chooses how
// the result is awaited: surfaceAfter when it is true, overlayAfter when it is not. Null comes
// back when the widget never appears.
QWidget* tourOverlayChild(TourApp& app, const QString& name, bool page)
{
    QWidget* found = waitFor(name, [&app, &name]() { return child(app.window, name); });
    if (!found) {
        return nullptr;
    }
    return page ? surfaceAfter(app, [found]() { click(found); }, name)
                : overlayAfter(app, [found]() { click(found); }, name);
}

// A Komga stand-in answering one series of four books, for the life of the tour.
ScriptedHttpServer& tourKomga()
{
    // One server for all rows, started on first use. Being static, it keeps one address, which the
    // connector and the mount both have to be given.
    static ScriptedHttpServer server([](const ScriptedHttpServer::Request& request) {
        // Only the path is compared. The query is dropped, so a request with paging or filter
        // parameters gets the same full answer as one without.
        const QString path = QUrl(QString::fromUtf8(request.target)).path();
        const auto json = [](const QJsonValue& value) {
            const QByteArray body = value.isArray() ? QJsonDocument(value.toArray()).toJson() : QJsonDocument(value.toObject()).toJson();
            return ScriptedHttpServer::Reply{200, {{"Content-Type", "application/json"}}, body, -1};
        };
        const auto book = [](const QString& id, const QString& title, double number, int page) {
            // "completed" follows from the page against the 40 pages each book has: b1 at 40 is
            // finished, b2 at 12 is under way, b3 and b4 at 0 are not begun. A change to
            // pagesCount needs the same change in that comparison.
            return QJsonObject{{"id", id},
                               {"seriesId", "S"},
                               {"libraryId", "L1"},
                               {"name", id + ".cbz"},
                               {"sizeBytes", 2400000},
                               {"media", QJsonObject{{"mediaType", "application/zip"}, {"pagesCount", 40}}},
                               {"metadata", QJsonObject{{"title", title}, {"numberSort", number}}},
                               {"readProgress", QJsonObject{{"page", page}, {"completed", page >= 40}}}};
        };
        const QJsonArray books{book("b1", "The Harbour", 1, 40), book("b2", "The Lighthouse", 2, 12),
                               book("b3", "The Storm", 3, 0), book("b4", "The Return of the Long Ships", 4, 0)};
        // "L1" is the id that the mounts below name in their path "/libraries/L1"; the series and
        // the books carry it as well, and the three must agree.
        if (path == QLatin1String("/api/v1/libraries")) {
            return json(QJsonArray{QJsonObject{{"id", "L1"}, {"name", "Comics"}}});
        }
        if (path == QLatin1String("/api/v1/series")) {
            // booksCount is written by hand here and in the series' own answer. It has to match
            // the four entries of `books`, which the page's check counts.
            return json(QJsonObject{{"content", QJsonArray{QJsonObject{{"id", "S"}, {"libraryId", "L1"}, {"booksCount", 4},
                                                                       {"metadata", QJsonObject{{"title", "Harbour Tales"}}}}}}});
        }
        if (path == QLatin1String("/api/v1/series/S")) {
            return json(QJsonObject{{"id", "S"}, {"libraryId", "L1"}, {"booksCount", 4},
                                    {"metadata", QJsonObject{{"title", "Harbour Tales"},
                                                             {"summary", "Four voyages from one small harbour."}}}});
        }
        if (path == QLatin1String("/api/v1/series/S/books")) {
            return json(QJsonObject{{"content", books}});
        }
        // Answers with The Lighthouse alone, the one book that is partly read, whatever the
        // request asked for.
        if (path == QLatin1String("/api/v1/books/list")) {
            return json(QJsonObject{{"content", QJsonArray{books[1]}}});
        }
        // Any other path, a cover's included, gets a 404 with an empty body, so the pages are
        // drawn without pictures from this server.
        return ScriptedHttpServer::Reply{404, {}, {}, -1};
    });
    return server;
}

// Uses the app's real Komga connector against the scripted server, so the answers go through the
// same parsing as a real library's. The connector is connected first and then put in anyMount,
// where connectToMount() picks it up instead of making one of its own.
QWidget* tourKomgaSeries(TourApp& app)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    const std::shared_ptr<CloudInterface> komga = createCatalogueConnector(QStringLiteral("komga"));
    if (!runTask(komga->connect(tourKomga().baseAddress(), QString(), QStringLiteral("api-key")))) {
        ADD_FAILURE() << "the Komga stand-in does not answer";
        return nullptr;
    }
    fakeStreamMounts().anyMount = komga;
    // This mount is made up here and not taken from the tour's stored ones. Its address is the
    // server's, which is known only once the server runs.
    CloudMount mount{QStringLiteral("4"), QStringLiteral("Komga"), QStringLiteral("komga")};
    mount.url = tourKomga().baseAddress();
    mount.libraryPath = QStringLiteral("/libraries/L1");
    runTask(stream->connectToMount(mount));
    // Guards first() below, which must not be called on an empty list.
    if (stream->listing().entries().isEmpty()) {
        ADD_FAILURE() << "the Komga library lists no series";
        return nullptr;
    }
    KomgaSeriesPage::Options options;
    options.series = stream->listing().entries().first();
    options.mount = mount;
    // The opening runs later, from the callback. A QPointer turns null if the library page is
    // destroyed in between, where a plain pointer would dangle.
    QPointer<QWidget> host(tourSeriesLibrary(app));
    // open() is launched and not waited for; overlayAfter watches for the sheet it brings up. The
    // options are copied into the callback, so they do not depend on this function's locals.
    QWidget* sheet = overlayAfter(
        app, [host, stream, options]() { launchDetached(KomgaSeriesPage::open(host, *stream, options), QStringLiteral("tour")); },
        QStringLiteral("book-server series"));
    auto* page = sheet ? sheet->findChild<KomgaSeriesPage*>() : nullptr;
    // The sheet appears before its books are loaded, so the count has to wait for the end of
    // loading. Without a page the wait stops at once and the expectation reports it.
    processEventsUntil([page]() { return !page || !page->isLoading(); });
    EXPECT_TRUE(page && page->books().size() == 4) << "the series shows its four books";
    return sheet;
}

// The Komga library as the library page lists it, and its series tile's long-press menu
// (refetch, and the whole series marked read or unread).
QWidget* tourKomgaSeriesTileMenu(TourApp& app)
{
    // Unlike tourKomgaSeries this also selects the mount in CloudMountController, as the library
    // page itself has to change over to the Komga listing. That selection is what
    // tourLeaveKomgaLibrary takes back.
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
    const std::shared_ptr<CloudInterface> komga = createCatalogueConnector(QStringLiteral("komga"));
    if (!runTask(komga->connect(tourKomga().baseAddress(), QString(), QStringLiteral("api-key")))) {
        ADD_FAILURE() << "the Komga stand-in does not answer";
        return nullptr;
    }
    fakeStreamMounts().anyMount = komga;
    CloudMount mount{QStringLiteral("4"), QStringLiteral("Komga"), QStringLiteral("komga")};
    mount.url = tourKomga().baseAddress();
    mount.libraryPath = QStringLiteral("/libraries/L1");
    mounts->selectStreamMount(mount);
    runTask(stream->connectToMount(mount));
    BookRoomPage* room = tourSeriesLibrary(app);
    StreamLibraryView* view = room ? room->streamView() : nullptr;
    // A missing view never meets this condition, so the wait runs to its end and the check after
    // it reports the failure.
    processEventsUntil([view]() { return view && view->isVisible() && !view->tiles().isEmpty(); });
    if (!view || view->tiles().isEmpty()) {
        ADD_FAILURE() << "the library page lists no series of the Komga library";
        return nullptr;
    }
    int series = -1;
    // The connector's series are shown as folder tiles. The loop stops at the first one, because
    // its condition also asks that none has been found yet.
    for (int i = 0; i < view->tiles().size() && series < 0; ++i) {
        series = view->tiles()[i].kind == StreamLibraryView::Tile::Kind::folder ? i : -1;
    }
    if (series < 0) {
        ADD_FAILURE() << "no series tile";
        return nullptr;
    }
    // The grid lays its tiles out at the end of the turn that listed them.
    processEventsUntil([view, series]() { return !view->cellRect(series).isEmpty(); });
    // The cell's rectangle is in the viewport's coordinates, so the press is mapped from the
    // viewport and sent to it, and the menu's holder is looked for there too. The centre of a
    // rectangle not yet laid out would point at no tile.
    const QPoint at = view->cellRect(series).center();
    QContextMenuEvent press(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &press);
    auto* holder = view->viewport()->findChild<LongPressMenuHolder*>();
    // The holder is asked for its overlay on each try, and the menu is handed over only when its
    // box is visible.
    return waitFor(QStringLiteral("the series tile's menu"), [holder]() -> QWidget* {
        auto* overlay = holder ? holder->overlay() : nullptr;
        return overlay && overlay->menuBox()->isVisible() ? overlay : nullptr;
    });
}

// Clears the selection before it disconnects, so the library page is no longer set to the Komga
// mount. No database rows are deleted, as that row stored none.
void tourLeaveKomgaLibrary(TourApp&)
{
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        mounts->selectStreamMount(std::nullopt);
    }
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        stream->disconnect();
    }
}

// A flat library's series of four books, two of them read, over the tour's first
// folder-tree mount.
QWidget* tourFlatSeries(TourApp& app)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
    std::optional<CloudMount> chosen;
    // The numeric id is required along with the type, as the books and the series are stored under
    // it and it is dereferenced below without a further test.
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
    auto cloud = std::make_shared<FakeStreamCloud>();
    // An empty root: the books come from the database rows and not from files in this store. An
    // empty library path stands for "/".
    cloud->putFolder(chosen->libraryPath.isEmpty() ? QStringLiteral("/") : chosen->libraryPath, {});
    fakeStreamMounts().anyMount = cloud;
    // Comes before the books are made, because their ids are asked of the controller through
    // bookKey(), which should answer for this mount.
    runTask(stream->connectToMount(*chosen));
    using Ops = DatabaseControllerStreamLibraryOperations;
    QList<qint64> ids;
    const QStringList names = {QStringLiteral("Harbour, Part One"), QStringLiteral("Harbour, Part Two"),
                               QStringLiteral("Harbour, Part Three"), QStringLiteral("Harbour, a Long Epilogue")};
    for (int i = 0; i < names.size(); ++i) {
        StreamBook book;
        book.remotePath = QStringLiteral("/tour-flat/") + names[i] + QStringLiteral(".epub");
        book.uniqueId = stream->bookKey(book.remotePath);
        book.mountId = *chosen->numericId();
        book.name = names[i];
        book.author = QStringLiteral("Ann Writer");
        book.type = QStringLiteral("epub");
        // The first book is read to the end at 100, the second is under way at 40, the other two
        // are unread at 0. Percent, status and last time are set from the same index and must tell
        // the same story.
        book.readPercent = i == 0 ? 100 : (i == 1 ? 40 : 0);
        book.readStatus = i == 0 ? QStringLiteral("read") : (i == 1 ? QStringLiteral("reading") : QStringLiteral("unread"));
        book.lastTime = i == 1 ? QStringLiteral("2025-03-01-09:30:00") : QStringLiteral("000000");
        runTask(Ops::insertStreamBook(book.toMap()));
        // Reads the row back to learn its database id, which the series needs. A book without one
        // is left out, and the expectation of four books at the end then fails.
        const std::optional<StreamBook> stored = runTask(stream->library().ensureStreamBookInDatabase(book.uniqueId));
        if (stored && stored->streamBookId) {
            ids << *stored->streamBookId;
        }
    }
    // The order of the ids is the order of `names`. The id that comes back is what the page is
    // opened with, so nothing can be shown without it.
    const std::optional<qint64> series = runTask(Ops::insertStreamSeries(*chosen->numericId(), QStringLiteral("Harbour Tales"), ids));
    if (!series) {
        ADD_FAILURE() << "the series was not stored";
        return nullptr;
    }
    FlatStreamSeriesPage::Options options;
    options.seriesId = *series;
    QPointer<QWidget> host(tourSeriesLibrary(app));
    QWidget* sheet = overlayAfter(
        app, [host, stream, options]() { launchDetached(FlatStreamSeriesPage::open(host, *stream, options), QStringLiteral("tour")); },
        QStringLiteral("flat series"));
    auto* page = sheet ? sheet->findChild<FlatStreamSeriesPage*>() : nullptr;
    processEventsUntil([page]() { return !page || !page->isLoading(); });
    EXPECT_TRUE(page && page->books().size() == 4) << "the flat series shows its four books";
    return sheet;
}

// The overlay that holds the flat series page.
QWidget* tourFlatSeriesSheet(TourApp& app)
{
    const QList<QWidget*> shown = overlays(app.window);
    // Goes through the overlays from the last to the first and takes the first that holds the
    // page. Another sheet or question shown at the same time is passed over.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        if ((*it)->findChild<FlatStreamSeriesPage*>()) {
            return *it;
        }
    }
    ADD_FAILURE() << "no flat series page is shown";
    return nullptr;
}

// Adds no failure of its own: when this gives null because there is no sheet, tourFlatSeriesSheet
// has already reported it. The rows below the flat series use this to work on the page already
// open instead of opening a second one.
FlatStreamSeriesPage* tourShownFlatSeries(TourApp& app)
{
    QWidget* sheet = tourFlatSeriesSheet(app);
    return sheet ? sheet->findChild<FlatStreamSeriesPage*>() : nullptr;
}

// The series page while selecting: two books ticked, the header's selection actions.
QWidget* tourFlatSeriesSelecting(TourApp& app)
{
    FlatStreamSeriesPage* page = tourShownFlatSeries(app);
    // A header rebuilt by a late notice shows on the next turn of the loop.
    QWidget* start = page ? waitFor(QStringLiteral("\"Select multiple\" in the header"),
                                    [page]() { return child(page, QStringLiteral("flatSeriesSelectMultiple")); })
                          : nullptr;
    if (!start) {
        return nullptr;
    }
    // Selection mode has to be on before books are ticked, so the click on the header comes first.
    click(start);
    for (int i = 0; i < 2 && i < page->books().size(); ++i) {
        page->toggleSelected(page->books()[i].streamBookId.value_or(0));
    }
    // Two are expected exactly: the loop stops early on a series with fewer books, and this is
    // where that would show.
    EXPECT_EQ(page->selectedBooks().size(), 2);
    QWidget* actions = waitFor(QStringLiteral("the selection's actions"),
                               [page]() { return child(page, QStringLiteral("flatSeriesSelectionActions")); });
    // The actions only prove that the header has changed; the whole sheet is what the tour looks
    // at, so the overlay is returned.
    return actions ? tourFlatSeriesSheet(app) : nullptr;
}

// The delete question of two books with its unticked server box.
QWidget* tourFlatSeriesDelete(TourApp& app)
{
    QPointer<FlatStreamSeriesPage> page(tourShownFlatSeries(app));
    if (!page) {
        return nullptr;
    }
    // mid(0, 2) gives at most two books and copes with a shorter list. The list is copied into the
    // callback, so a reload of the page does not change what the question is about.
    const QList<StreamBook> books = page->books().mid(0, 2);
    return overlayAfter(
        app, [page, books]() { launchDetached(page->confirmDeleteBooks(books), QStringLiteral("tour delete")); },
        QStringLiteral("delete question"));
}

// An entry of the series menu (the header cover's long press), and the sheet it opens.
QWidget* tourFlatSeriesMenuSheet(TourApp& app, const QString& key)
{
    QPointer<FlatStreamSeriesPage> page(tourShownFlatSeries(app));
    if (!page) {
        return nullptr;
    }
    // Stays empty when no entry has the key, which the test after the loop relies on. The loop
    // does not stop at a match, so of two entries with one key the later would win.
    std::function<void()> tap;
    for (const LongPressMenuItem& item : page->seriesMenu()) {
        tap = item.key == key ? item.onTap : tap;
    }
    if (!tap) {
        ADD_FAILURE() << "the series menu has no " << key.toStdString();
        return nullptr;
    }
    // The handler is called directly, without the long press that would bring the menu up. What
    // opens depends on the key, so the two blocks below look for either kind of sheet and do
    // nothing for the kind that is not there.
    QWidget* sheet = overlayAfter(app, tap, key);
    if (auto* editor = sheet ? sheet->findChild<EditSeriesPage*>() : nullptr) {
        processEventsUntil([editor]() { return !editor->isLoading(); });
        // Asked only after loading has ended, since a failure cannot be ruled out before then.
        EXPECT_FALSE(editor->loadFailed()) << "the editor reads the stream series";
    }
    if (auto* tags = sheet ? sheet->findChild<SeriesTagSettingSheet*>() : nullptr) {
        // The tags are read after the sheet appears; without the wait it would be looked at while
        // still loading.
        processEventsUntil([tags]() { return !tags->isLoading(); });
    }
    return sheet;
}

// Undoes tourFlatSeries, matching the series by name and the books by their own prefix
// "/tour-flat/", which leaves those of the flat home alone. No mount was selected for this row, so
// there is no selection to clear, only the connection.
void tourLeaveFlatSeries(TourApp&)
{
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(QStringLiteral("DELETE FROM StreamSeries WHERE series_name = 'Harbour Tales'")));
    runTask(db->execute(QStringLiteral("DELETE FROM StreamBooks WHERE remote_path LIKE '/tour-flat/%'")));
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        stream->disconnect();
    }
}

} // namespace

// The choice closes when a mount is tapped, and the import sheet when a kind is: each
// row goes the whole way from the library, as a person does.
QWidget* tourImportSheet(TourApp& app)
{
    // Opens the mount choice again from the library instead of counting on the row before it, so
    // this row can run by itself.
    if (!tourMoreItem(app, QStringLiteral("importFromCloud"))) {
        return nullptr;
    }
    QWidget* row = waitFor(QStringLiteral("a mount row"), [&app]() -> QWidget* {
        // Three tests pick the row: visible, named as an entry of this choice (the name prefix
        // keeps out list items of the same class elsewhere in the window), and with a mount that
        // is configured. The first match is taken, and null makes waitFor try again.
        for (auto* item : app.window->findChildren<DesktopCloudMountListItem*>()) {
            if (item->isVisible() && item->objectName().startsWith(QLatin1String("cloudImportMount_")) &&
                item->mount().isConfigured()) {
                return item;
            }
        }
        return nullptr;
    });
    return row ? surfaceAfter(app, [row]() { click(row); }, QStringLiteral("import sheet")) : nullptr;
}

// Builds on tourImportSheet, so the chain is More entry, mount row, import kind, picker. Each step
// gives null on failure and ends the row there, which keeps the first failure the one that is
// reported.
QWidget* tourImportPicker(TourApp& app)
{
    if (!tourImportSheet(app)) {
        return nullptr;
    }
    QWidget* picker = tourOverlayChild(app, QStringLiteral("importNovelBook"), true);
    auto* browser = picker ? picker->findChild<CloudFileBrowser*>() : nullptr;
    // The entries are read only after the browser has finished loading; with no browser there is
    // nothing to wait for.
    processEventsUntil([browser]() { return !browser || !browser->isLoading(); });
    // Entry 4 is the fifth, hence the test for more than four. The two activations put the picker
    // into a state beyond its first view; with a shorter list it is shown as it opened.
    if (browser && browser->entries().size() > 4) {
        browser->activate(browser->entries()[2]);
        browser->activate(browser->entries()[4]);
    }
    return picker;
}

// The question "Import from Mount" asks of a library without mounts. The tour's library
// stores several, so the question is put as the entry puts it when the list is empty.
QWidget* tourImportNoMount(TourApp& app)
{
    // Kept as a QPointer because the question is asked from a callback. The empty function passed
    // with it means that accepting the offer would lead nowhere in the tour.
    QPointer<QWidget> library = tourSeriesLibrary(app);
    return overlayAfter(app, [library]() {
        launchDetached(CloudImportSheet::offerToAddMount(library, []() {}), QStringLiteral("tour no mount"));
    }, QStringLiteral("the offer to add a mount"));
}

// Each of these rows starts from "library" and none from another import row, which is why the
// functions above repeat the steps that lead to them.
void addMountImportTourRoutes(const std::function<void(TourRoute)>& add)
{
    add({"library/import-mount-none", "library", tourImportNoMount});
    // More (⋯) → Import from Mount: the tour's library stores several mounts.
    add({"library/import-mount", "library", [](TourApp& app) { return tourMoreItem(app, QStringLiteral("importFromCloud")); }});
    add({"library/import-mount-sheet", "library", tourImportSheet});
    add({"library/import-mount-picker", "library", tourImportPicker});
}

// The rows under "mount/flat-series" use the page its row has opened, and fail if it is not shown.
// Their parent names must therefore stay equal to that route.
void addBookServerSeriesTourRoutes(const std::function<void(TourRoute)>& add)
{
    add({"mount/komga-series", "mount", tourKomgaSeries, TourLeave::closeButton, QStringLiteral("komgaSeriesClose")});
    // The cleanup takes away the stored books and the series, which closing the sheet by its
    // button would leave in the database.
    add({"mount/flat-series", "mount", tourFlatSeries, TourLeave::closeButton, QStringLiteral("flatSeriesClose"), {},
         tourLeaveFlatSeries});
    // Selecting is a state of the sheet: its selection actions tell it, and go with it.
    add({"mount/flat-series/selecting", "mount/flat-series", tourFlatSeriesSelecting, TourLeave::closeButton,
         QStringLiteral("flatSeriesCancelSelection"), QStringLiteral("flatSeriesSelectionActions")});
    add({"mount/flat-series/delete", "mount/flat-series", tourFlatSeriesDelete});
    add({"mount/flat-series/edit", "mount/flat-series",
         [](TourApp& app) { return tourFlatSeriesMenuSheet(app, QStringLiteral("seriesEdit")); }});
    add({"mount/flat-series/tags", "mount/flat-series",
         [](TourApp& app) { return tourFlatSeriesMenuSheet(app, QStringLiteral("seriesTags")); }});
    // Left with Escape, which closes only the menu; the cleanup then takes the Komga library off
    // the library page.
    add({"mount/komga-library/series-menu", "mount", tourKomgaSeriesTileMenu, TourLeave::escape, {}, {}, tourLeaveKomgaLibrary});
    // The series pages' tiles follow the cover style as the grid's do.
    add({"mount/komga-series-realistic", "mount",
         [](TourApp& app) {
             // The style comes before the page is opened, so the tiles are drawn in it from the
             // start. The row's cleanup sets "modern" again for the rows that follow.
             setTourCoverStyle(QStringLiteral("realistic"));
             return tourKomgaSeries(app);
         },
         TourLeave::closeButton, QStringLiteral("komgaSeriesClose"), {},
         [](TourApp&) { setTourCoverStyle(QStringLiteral("modern")); }});
    add({"mount/flat-series-realistic", "mount",
         [](TourApp& app) {
             // Reuses the whole of tourFlatSeries, which stores its books and series afresh. That
             // works because the plain row's cleanup has removed the earlier ones.
             setTourCoverStyle(QStringLiteral("realistic"));
             return tourFlatSeries(app);
         },
         TourLeave::closeButton, QStringLiteral("flatSeriesClose"), {},
         [](TourApp& app) {
             // The plain row's cleanup is called here as well, since a row has a single cleanup
             // and this one must both delete the stored rows and restore the style.
             tourLeaveFlatSeries(app);
             setTourCoverStyle(QStringLiteral("modern"));
         }});
}
