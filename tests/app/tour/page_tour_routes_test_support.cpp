// The tour's table of routes: every page, sheet and menu a person reaches, with how they
// reach it. A new page or sheet adds its rows here, after its parent row.

#include "tests/support/fake_stream_cloud.h"
#include "tests/app/tour/page_tour_test_support.h"

#include "app/errors/cloud_http_error.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/ui/library/reading_list_card.h"
#include "app/user_page/search_page.h"
#include "app/user_page/book_room_page.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/ui/library/stream_library_view.h"
#include "app/ui/library/cover_image.h"
#include "app/user_widget/stream_novel_comic_hint.h"
#include "platform/app_paths.h"
#include "app/user_page/stream_book_details.h"
#include "app/database_controller/database_controller.h"
#include "app/user_page/comic_read_page.h"
#include "app/user_widget/read_widget/comic_page_image.h"
#include "app/user_page/main_page.h"
#include "app/user_page/native_read_page.h"
#include "app/user_page/pdf_read_page.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/series_page.h"
#include "app/page_controller/series_page_controller.h"
#include "app/errors/cloud_http_error.h"
#include "app/page_controller/sync/sync_kept_copies.h"
#include "app/page_controller/sync/sync_questions.h"
#include "app/service/user_error_text.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/cloud/cloud_oauth_records.h"
#include "app/service/cloud/cloud_sync_accounts.h"
#include "app/service/secure_storage_service.h"
#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/service/cloud/cloud_interface.h"
#include "platform/shared_future.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/page_controller/cloud_mount_controller.h"
#include "app/user_page/setting_pages/local_folder_edit_form.h"
#include "app/user_widget/baidu_folder_picker.h"
#include "app/user_widget/cloud_mount_library_editor.h"
#include "app/service/secure_storage_service.h"
#include "app/service/sync_credential_crypto.h"
#include "app/user_page/setting_pages/baidu_netdisk_auth_page.h"
#include "app/user_page/setting_pages/baidu_netdisk_edit_page.h"
#include "app/user_page/setting_pages/sync_credential_key_dialog.h"
#include "app/user_widget/settings/settings_items.h"
#include "app/user_page/translate_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/fullscreen_image_previewer.h"
#include "app/user_widget/long_press_menu_holder.h"
#include "app/user_widget/more_menu_widget.h"
#include "app/user_widget/morphing_menu_button.h"
#include "app/ui/library/local_library_view.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/document/reader_node.h"
#include "reader_core/src/layout/page_layout/reader_paint_fragment.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "app/page_controller/native_read_page_controller.h"
#include "reader_core/src/layout/page_layout/reader_hit.h"
#include "reader_core/src/layout/page_layout/reader_layout_page.h"
#include "platform/controller_registry.h"
#include "platform/page_navigator.h"
#include "tests/app/service/stream_reading/stream_reading_test_support.h"
#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QContextMenuEvent>
#include <QMenu>
#include <QFile>
#include <QListView>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <QApplication>
#include <QTest>

namespace tour {

QWidget* waitFor(const QString& what, const std::function<QWidget*()>& find)
{
    QWidget* found = nullptr;
    // Only a hang runs into the deadline; a surface that never comes is reported by the row.
    processEventsUntil([&]() { return (found = find()) != nullptr && found->isVisible(); });
    if (!found || !found->isVisible()) {
        ADD_FAILURE() << "never shown: " << what.toStdString();
        return nullptr;
    }
    return found;
}

QList<QWidget*> overlays(QWidget* window)
{
    QList<QWidget*> open;
    for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w->isVisible() && (qobject_cast<DesktopDialog*>(w) || qobject_cast<DefaultModalBottomSheet*>(w) ||
                               qobject_cast<detail::BookCoverDetailRoute*>(w))) {
            open << w;
        }
    }
    return open;
}

QWidget* newOverlay(QWidget* window, const QList<QWidget*>& before)
{
    const QList<QWidget*> now = overlays(window);
    for (auto it = now.crbegin(); it != now.crend(); ++it) {
        if (!before.contains(*it)) {
            return *it;
        }
    }
    return nullptr;
}

QWidget* overlayAfter(TourApp& app, const std::function<void()>& action, const QString& what)
{
    const QList<QWidget*> before = overlays(app.window);
    action();
    return waitFor(what, [&]() { return newOverlay(app.window, before); });
}

QWidget* pageAfter(TourApp& app, const std::function<void()>& action, const QString& what)
{
    const int depth = app.navigator->depth();
    action();
    return waitFor(what, [&]() { return app.navigator->depth() > depth ? app.navigator->topPage() : nullptr; });
}

QWidget* surfaceAfter(TourApp& app, const std::function<void()>& action, const QString& what)
{
    const QList<QWidget*> before = overlays(app.window);
    const int depth = app.navigator->depth();
    action();
    return waitFor(what, [&]() -> QWidget* {
        if (QWidget* overlay = newOverlay(app.window, before)) {
            return overlay;
        }
        return app.navigator->depth() > depth ? app.navigator->topPage() : nullptr;
    });
}

QWidget* child(QWidget* root, const QString& objectName)
{
    if (!root) {
        return nullptr;
    }
    for (QWidget* w : root->findChildren<QWidget*>(objectName)) {
        if (w->isVisible()) {
            return w;
        }
    }
    return nullptr;
}

void click(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

} // namespace tour

namespace {

using namespace tour;

QWidget* readerMenu(QWidget* reader);

} // namespace

void tour::revealClose(QWidget* surface)
{
    readerMenu(surface);
}

void tour::setTourCoverStyle(const QString& style)
{
    if (auto* settings = ControllerRegistry::instance().tryFind<SettingsPageController>()) {
        runTask(settings->setCoverDisplayStyle(style));
    } else {
        runTask(ControllerRegistry::instance().find<MainController>()->putData(QStringLiteral("coverDisplayStyle"), style));
    }
}

QSet<QString> tour::fixtureNames()
{
    return {QStringLiteral("Comics"), QStringLiteral("Novels"), QStringLiteral("Dune"), QStringLiteral("Atlas of Maps"),
            QStringLiteral("Pages"),  QStringLiteral("Notes"),  QStringLiteral("Emma"), QStringLiteral("Vol 1"),
            QStringLiteral("Remote comic"), QStringLiteral("Tour DAV"), QStringLiteral("Tour Dropbox"),
            // The uploads the sync monitor's row makes up.
            QStringLiteral("Paper"), QStringLiteral("Comic"), QStringLiteral("Story")};
}

namespace {

BookRoomPage* library(TourApp& app)
{
    return qobject_cast<BookRoomPage*>(app.mainPage->topPage(0));
}

Book bookOf(TourApp& app, const QString& kind)
{
    const SqlRows rows = runTask(DatabaseControllerLocalLibraryOperations::queryData(app.bookId(kind)));
    return rows.isEmpty() ? Book() : Book::fromMap(rows.front());
}

// A sync backend that holds every call until the tour lets it go; the run then ends as
// cancelled, which an automatic run keeps to its log.
class TourHeldSyncBackend : public CloudInterface {
public:
    void release()
    {
        if (!gate_.isCompleted()) {
            gate_.complete();
        }
    }
    QCoro::Task<bool> connect(QString, QString, QString, CancelToken token = {}) override { co_return true; }
    QCoro::Task<QList<CloudFileInfo>> listFiles(QString, CancelToken token = {}) override
    {
        co_await held();
        co_return QList<CloudFileInfo>();
    }
    QCoro::Task<CloudFileInfo> getFileInfo(QString, CancelToken token = {}) override
    {
        co_await held();
        throw DownloadNotFound();
    }
    QCoro::Task<bool> checkFileExist(QString, CancelToken token = {}) override
    {
        co_await held();
        co_return false;
    }
    QCoro::Task<> createFolder(QString, CancelToken token = {}) override { co_await held(); }
    QCoro::Task<> uploadFile(QString, QString, CancelToken, Progress) override { co_await held(); }
    QCoro::Task<> downloadFile(QString, QString, CancelToken, Progress) override { co_await held(); }
    QCoro::Task<QByteArray> downloadFileToBytes(QString, CancelToken token = {}) override
    {
        co_await held();
        co_return QByteArray();
    }
    QCoro::Task<QByteArray> readFileRange(QString, qint64, qint64, CancelToken = {}) override
    {
        co_await held();
        co_return QByteArray();
    }
    QCoro::Task<> deleteFile(QString, CancelToken token = {}) override { co_await held(); }
    QCoro::Task<> renameFile(QString, QString, CancelToken token = {}) override { co_await held(); }

private:
    QCoro::Task<> held()
    {
        co_await gate_.future();
        throw CancelledError();
    }
    Completer<void> gate_;
};

std::shared_ptr<TourHeldSyncBackend> tourHeldSync;

// The library while an automatic sync runs: its bar shows the sync status button.
QWidget* syncingLibrary(TourApp& app)
{
    auto* sync = ControllerRegistry::instance().find<SyncServiceController>();
    tourHeldSync = std::make_shared<TourHeldSyncBackend>();
    sync->setBackendForTesting(tourHeldSync, QStringLiteral("webdav"));
    launchDetached(sync->startSync(true, QStringLiteral("launch")), QStringLiteral("tour sync run"));
    BookRoomPage* page = library(app);
    return waitFor(QStringLiteral("the sync status button"), [page]() { return child(page, QStringLiteral("librarySyncStatus")); })
               ? page
               : nullptr;
}

void endSyncingLibrary(TourApp&)
{
    auto* sync = ControllerRegistry::instance().find<SyncServiceController>();
    sync->stopSync();
    if (tourHeldSync) {
        tourHeldSync->release();
    }
    processEventsUntil([sync]() { return !sync->isSyncing(); });
    sync->forgetBackend();
    tourHeldSync.reset();
}

QWidget* topPage(TourApp& app, int index)
{
    ControllerRegistry::instance().find<MainController>()->changePage(index);
    return waitFor(QStringLiteral("top page %1").arg(index), [&app, index]() {
        QWidget* page = app.mainPage->topPage(index);
        return page && page->isVisible() ? page : nullptr;
    });
}

QWidget* clickFor(TourApp& app, QWidget* root, const QString& name, bool page)
{
    // A bar rebuilt by a listing change shows its buttons a turn later.
    QWidget* button = waitFor(name, [root, name]() { return child(root, name); });
    if (!button) {
        return nullptr;
    }
    return page ? pageAfter(app, [button]() { click(button); }, name) : overlayAfter(app, [button]() { click(button); }, name);
}

QWidget* openReader(TourApp& app, const QString& kind)
{
    const Book book = bookOf(app, kind);
    QWidget* page = pageAfter(
        app, [&]() { launchDetached(BookOpenService::openBook(library(app), app.documents, book), QStringLiteral("tour")); },
        QStringLiteral("reader of ") + kind);
    if (auto* text = qobject_cast<NativeReadPage*>(page)) {
        processEventsUntil([text]() { return text->isPrepared(); });
    }
    // Read once the loading overlay has gone.
    QPointer<QWidget> reader(page);
    processEventsUntil([reader]() { return !reader || !child(reader, QStringLiteral("reader-loading-overlay")); });
    // A comic is looked at once its pages are drawn, not while they still spin.
    if (auto* comic = qobject_cast<ComicReadPage*>(page)) {
        const QPointer<ComicReadPage> alive(comic);
        processEventsUntil([alive]() { return !alive || alive->stateName() != QLatin1String("loading"); });
        processEventsUntil([alive]() {
            const QList<ComicPageImage*> shown = alive ? alive->shownImages() : QList<ComicPageImage*>();
            return !alive || (!shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [](ComicPageImage* image) { return image->isReady(); }));
        });
    }
    return page;
}

// The reader's own menu, opened as a tap in the middle does.
QWidget* readerMenu(QWidget* reader)
{
    // The menus toggle: one already open is left as it is.
    if (auto* text = qobject_cast<NativeReadPage*>(reader)) {
        // Asked for again while the state says closed: a sheet that just closed may still
        // close the menus once more.
        return waitFor(QStringLiteral("text reader menu"), [text]() -> QWidget* {
            if (!text->controls().showReadMenu) {
                text->controls().showMenu();
            }
            return child(text->menu(), QStringLiteral("pc-reader-menu-header")) ? text->menu() : nullptr;
        });
    }
    if (auto* comic = qobject_cast<ComicReadPage*>(reader)) {
        return waitFor(QStringLiteral("comic reader menu"), [comic]() -> QWidget* {
            if (!comic->controller()->menuVisible) {
                comic->controller()->showMenu();
            }
            return child(comic->menu(), QStringLiteral("comicMenuTop")) ? comic->menu() : nullptr;
        });
    }
    if (auto* pdf = qobject_cast<PdfReadPage*>(reader)) {
        return waitFor(QStringLiteral("PDF reader menu"), [pdf]() -> QWidget* {
            if (!pdf->controller().showReadMenu()) {
                pdf->controller().showMenu();
            }
            return child(pdf->menu(), QStringLiteral("pdfMenuTop")) ? pdf->menu() : nullptr;
        });
    }
    return nullptr;
}

// A bar made again (on every change of a listing) shows its buttons at the loop's next
// turn: the named one is waited for, as a person waits to see it.
QWidget* shownBarButton(QWidget* root, const QString& button)
{
    return waitFor(QStringLiteral("the bar button ") + button, [root, button]() { return child(root, button); });
}

// The panel a toolbar's menu button grows, as a click on the button opens it.
QWidget* menuPanel(QWidget* root, const QString& button)
{
    QPointer<MorphingMenuButton> menu = qobject_cast<MorphingMenuButton*>(shownBarButton(root, button));
    if (!menu) {
        ADD_FAILURE() << "no visible menu button " << button.toStdString();
        return nullptr;
    }
    click(menu);
    // Looked at once it has grown out of the button, as a person sees it.
    return waitFor(button + QStringLiteral(" panel"), [menu]() -> QWidget* {
        if (!menu) {
            return nullptr;
        }
        detail::MorphingMenuPanel* panel = menu->panel();
        return panel && panel->box().size() == QSize(panel->placement().panelWidth, panel->contentHeight()) ? panel : nullptr;
    });
}

// Runs the action of a More menu's row, as the panel runs it on a tap.
QWidget* moreItem(TourApp& app, QWidget* root, const QString& button, const QString& key)
{
    auto* more = qobject_cast<MoreMenuWidget*>(shownBarButton(root, button));
    const QList<MoreMenuItem> items = more ? more->items() : QList<MoreMenuItem>();
    const auto item = std::find_if(items.cbegin(), items.cend(), [&key](const MoreMenuItem& i) { return i.key == key; });
    if (item == items.cend()) {
        ADD_FAILURE() << "no " << key.toStdString() << " in the More menu " << button.toStdString();
        return nullptr;
    }
    const std::function<void()> tap = item->onTap;
    return surfaceAfter(app, tap, key);
}

// The cover menu of a cell on the library home, opened by a right click on it: the cell
// of a book, or of a series when `bookKind` is empty.
QWidget* coverMenu(TourApp& app, const QString& bookKind)
{
    LocalLibraryView* view = library(app)->localView();
    const qint64 id = bookKind.isEmpty() ? 0 : app.bookId(bookKind);
    const auto wanted = [view, id](QPoint at) {
        if (!view->viewport()->rect().contains(at)) {
            return false;
        }
        if (id == 0) {
            return view->seriesCellAt(at).has_value();
        }
        const auto found = view->bookCellAt(at);
        return found && found->first.bookId == id;
    };
    std::optional<QPoint> at;
    for (int p = 0; p < view->pieces().size() && !at; ++p) {
        const auto& grid = view->pieces()[p].grid;
        for (int i = 0; grid && i < grid->itemCount() && !at; ++i) {
            QPoint centre = view->cellRect({p, i}).center();
            // A cell below the fold is scrolled into view, as a person scrolls to it.
            if (!view->viewport()->rect().contains(centre)) {
                QScrollBar* bar = view->verticalScrollBar();
                bar->setValue(bar->value() + centre.y() - view->viewport()->height() / 2);
                drainEvents();
                centre = view->cellRect({p, i}).center();
            }
            if (wanted(centre)) {
                at = centre;
            }
        }
    }
    if (!at) {
        ADD_FAILURE() << "no cell of " << (bookKind.isEmpty() ? "the series" : bookKind.toStdString().c_str()) << " in view";
        return nullptr;
    }
    QContextMenuEvent press(QContextMenuEvent::Mouse, *at, view->viewport()->mapToGlobal(*at));
    QApplication::sendEvent(view->viewport(), &press);
    LongPressMenuHolder* holder = view->menuHolder();
    return waitFor(QStringLiteral("cover menu"), [holder]() -> QWidget* {
        auto* overlay = holder ? holder->overlay() : nullptr;
        return overlay && overlay->menuBox()->isVisible() ? overlay : nullptr;
    });
}

// A row of a cover menu, tapped (each of `path` in turn: a submenu, then its row),
// and what it opens.
QWidget* coverMenuItem(TourApp& app, const QString& kind, const QStringList& path)
{
    QWidget* menu = coverMenu(app, kind);
    if (!menu) {
        return nullptr;
    }
    QPointer<QWidget> overlay(menu);
    for (int i = 0; i + 1 < path.size(); ++i) {
        click(waitFor(path[i], [overlay, key = path[i]]() { return child(overlay, key); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QWidget* row = waitFor(path.back(), [overlay, key = path.back()]() { return child(overlay, key); });
    return row ? surfaceAfter(app, [row]() { click(row); }, path.join(QLatin1Char('/'))) : nullptr;
}

// The topmost sheet, dialog or route over the window.
QWidget* topOverlay(TourApp& app)
{
    const QList<QWidget*> open = overlays(app.window);
    return open.isEmpty() ? nullptr : open.back();
}

// Words dragged over in the middle of a paragraph, as a person selects them; the annotation
// menu opens over them.
QWidget* selectWords(QWidget* reader)
{
    auto* page = qobject_cast<NativeReadPage*>(reader);
    if (!page) {
        return nullptr;
    }
    // A tap while the menu is open only closes the menu.
    page->controls().closeAllMenus();
    drainEvents();
    NativeReaderView* view = page->readerView();
    const auto inParagraph = [](const ReaderHit& hit) {
        const ReaderNode* node = hit.point().node();
        if (!node || !node->isText() || hit.href() || !node->parent() || node->parent()->localName() != u"p") {
            return false;
        }
        const QString& text = node->text();
        const int at = hit.point().offset();
        return at > 0 && at + 1 < text.size() && text[at - 1].isLetter() && text[at].isLetter() && text[at + 1].isLetter();
    };
    std::optional<QPointF> word;
    for (int turn = 0; turn < 4 && !word; ++turn) {
        if (const auto shown = view->displayPage()) {
            const QSize size = view->size();
            for (int y = size.height() / 8; y < size.height() * 7 / 8 && !word; y += 4) {
                for (int x = size.width() * 2 / 5; x < size.width() * 3 / 5 && !word; x += 3) {
                    if (const auto hit = shown->hit(QPointF(x, y)); hit && inParagraph(*hit)) {
                        word = QPointF(x, y);
                    }
                }
            }
        }
        if (!word) {
            QTest::keyClick(view, Qt::Key_Right);
            processEventsUntil([]() { return false; }, std::chrono::milliseconds(300));
        }
    }
    if (!word) {
        ADD_FAILURE() << "no paragraph on the first pages";
        return nullptr;
    }
    const auto send = [view](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, view->mapToGlobal(at), button, buttons, {});
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, *word, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, *word + QPointF(60, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, *word + QPointF(150, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, *word + QPointF(150, 0), Qt::LeftButton, Qt::NoButton);
    // The offscreen view takes no drag as a selection: the words go to the page's
    // controller as the drag's end does.
    if (!page->controls().showAnnotationMenu) {
        NativeReaderSession* session = page->controller().session();
        // One fragment's words: a page may end one section and start the next.
        std::optional<SourceRange> range;
        for (const ReaderPaintFragmentPtr& fragment : session && session->page() ? session->page()->fragments
                                                                                  : std::vector<ReaderPaintFragmentPtr>()) {
            if ((range = fragment->source())) {
                break;
            }
        }
        try {
            if (range) {
                runAwait(page->controller().select(session->select(*range)));
            }
        } catch (const std::exception& error) {
            ADD_FAILURE() << "selecting the words failed: " << errorText(error).toStdString();
        }
    }
    return waitFor(QStringLiteral("annotation menu"), [page]() { return child(page, QStringLiteral("reader-selection-menu")); });
}

// The object names of a reader's menu: its bar, its leave and close buttons, its style entry.
struct ReaderMenuNames {
    QString bar, leave, close, style;
};

ReaderMenuNames menuNames(const QString& kind)
{
    if (kind == QLatin1String("pdf")) {
        return {"pdfMenuTop", "pdfMenuLeave", "pdfMenuClose", "pdfStyleEdit"};
    }
    if (kind == QLatin1String("cbz")) {
        return {"comicMenuTop", "comicMenuLeave", "comicMenuClose", "comicMenuStyle"};
    }
    return {"pc-reader-menu-header", "pc-reader-menu-leave-action", "pc-reader-menu-close-action", "styleEdit"};
}

// A remote comic (pages.cbz behind an in-memory store) in the comic page, as the details
// page will open it once mounts hand a connector over.
void setTourStreamTreatments(bool on)
{
    auto* main = ControllerRegistry::instance().find<MainController>();
    const QString value = on ? QStringLiteral("true") : QStringLiteral("false");
    for (const char* key : {"smartBackgroundColor", "smoothFilter", "edgeTrim"}) {
        runTask(main->putData(QString::fromLatin1(key), value));
    }
}

// A store whose server went away once the comic was open: every later read is refused,
// as the HTTP client reports a refused connection.
class RefusingRangeCloud : public MemoryRangeCloud {
public:
    using MemoryRangeCloud::MemoryRangeCloud;
    bool refusing = false;
    QCoro::Task<QByteArray> readFileRange(QString path, qint64 start, qint64 end, CancelToken token) override
    {
        if (refusing) {
            throw CloudHttpError(CloudHttpError::Transport::ConnectionError,
                                 QStringLiteral("Connection to dav.example/comics/pages.cbz failed: Connection refused"),
                                 std::nullopt, {}, QStringLiteral("Connection refused"));
        }
        return MemoryRangeCloud::readFileRange(std::move(path), start, end, std::move(token));
    }
};

QWidget* openStreamComic(TourApp& app, bool serverGone = false)
{
    const QByteArray file = readFixture(QStringLiteral("comic/pages.cbz"));
    auto cloud = std::make_shared<RefusingRangeCloud>(file);
    StreamComicReaderService::Options options;
    options.hostName = QStringLiteral("dav.example");
    auto source = std::make_shared<StreamComicReaderService>(cloud, QStringLiteral("/comics/pages.cbz"), file.size(), options);
    runTask(source->init());
    cloud->refusing = serverGone;
    StreamBook book;
    book.name = QStringLiteral("Remote comic");
    book.remotePath = QStringLiteral("/comics/pages.cbz");
    book.type = QStringLiteral("cbz");
    ReaderPageRequest request;
    request.kind = ReaderPageRequest::Kind::comic;
    request.book = detailsBookOf(book);
    request.streamBook = book;
    request.streamComic = source;
    QWidget* page = pageAfter(app, [&request]() { ReaderBookRoute::push(ReaderPages::build(request)); },
                              QStringLiteral("stream comic reader"));
    auto* comic = qobject_cast<ComicReadPage*>(page);
    processEventsUntil([comic]() { return !comic || comic->stateName() != QLatin1String("loading"); });
    // The shot shows the pages once they have arrived from the source.
    processEventsUntil([comic]() {
        const QList<ComicPageImage*> shown = comic ? comic->shownImages() : QList<ComicPageImage*>();
        return !comic || (!shown.isEmpty() && std::all_of(shown.begin(), shown.end(), [](ComicPageImage* image) { return image->isReady(); }));
    });
    return page;
}

// The library page in a mount's stream mode: its listing (folders first, then books), a
// listing that fails, and an empty folder. The mount is stored in the tour's tables; a
// connector in memory stands in for its server, handed over by the real connect.
QWidget* streamLibrary(TourApp& app, const QString& state)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    auto* mounts = ControllerRegistry::instance().find<CloudMountController>();
    auto cloud = std::make_shared<FakeStreamCloud>();
    const auto entry = [](const QString& path, bool folder, qint64 size) {
        return CloudFileInfo{folder ? path.section(QLatin1Char('/'), -2, -2) : path.section(QLatin1Char('/'), -1), path, folder,
                             size, QDateTime(QDate(2025, 3, 1), QTime(9, 0))};
    };
    fakeStreamMounts().anyMount = cloud;
    // The tour library's first folder-tree mount, as the rail's source menu offers it.
    std::optional<CloudMount> chosen;
    for (const CloudMount& offered : mounts->activatedMounts()) {
        if (StreamBookController::isFileTreeType(offered.type)) {
            chosen = offered;
            break;
        }
    }
    if (!chosen) {
        ADD_FAILURE() << "the tour's library offers no folder-tree mount";
        return nullptr;
    }
    // Browsed folder by folder; the selection row shows it as a flat library.
    chosen->flatMode = state == QLatin1String("selecting");
    const QString start = chosen->libraryPath.isEmpty() ? QStringLiteral("/") : chosen->libraryPath;
    const QString base = start.endsWith(QLatin1Char('/')) ? start.chopped(1) : start;
    if (state == QLatin1String("covers") || state == QLatin1String("subfolder") || state == QLatin1String("selecting")) {
        // Covers arriving: a folder with a picture named as its cover, a folder whose first
        // book has a stored cover, and books with stored covers.
        const auto picture = [](QColor colour, const QString& text, const char* format) {
            QImage image(300, 420, QImage::Format_RGB32);
            image.fill(colour);
            QPainter painter(&image);
            painter.setPen(Qt::white);
            QFont font = painter.font();
            font.setPixelSize(48);
            painter.setFont(font);
            painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap, text);
            painter.end();
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, format);
            return bytes;
        };
        const QString covers = QDir(stream->documentsPath().isEmpty() ? AppPaths::documentsDir() : stream->documentsPath())
                                   .filePath(QStringLiteral("stream_covers"));
        QDir().mkpath(covers);
        const auto storeCover = [&](const QString& path, QColor colour, const QString& text) {
            QFile file(QDir(covers).filePath(
                StreamBook::generateUniqueId(chosen->identityUrl(), path, chosen->identityAccount()) + QStringLiteral(".png")));
            if (file.open(QIODevice::WriteOnly)) {
                file.write(picture(colour, text, "PNG"));
            }
        };
        storeCover(base + QStringLiteral("/Dune.epub"), QColor(0xC0, 0x7A, 0x2C), QStringLiteral("Dune"));
        storeCover(base + QStringLiteral("/Pages.cbz"), QColor(0x2C, 0x6E, 0xC0), QStringLiteral("Pages"));
        storeCover(base + QStringLiteral("/Novels/Emma.epub"), QColor(0x6A, 0x2C, 0xC0), QStringLiteral("Emma"));
        cloud->putFolder(start, {entry(base + QStringLiteral("/Comics/"), true, 0), entry(base + QStringLiteral("/Novels/"), true, 0),
                                 entry(base + QStringLiteral("/Dune.epub"), false, 700000),
                                 entry(base + QStringLiteral("/Pages.cbz"), false, 1200000),
                                 entry(base + QStringLiteral("/Notes.txt"), false, 4000)});
        cloud->putFolder(base + QStringLiteral("/Comics/"),
                         {entry(base + QStringLiteral("/Comics/cover.jpg"), false, 30000),
                          entry(base + QStringLiteral("/Comics/Vol 1.cbz"), false, 900000)});
        cloud->contents.insert(base + QStringLiteral("/Comics/cover.jpg"), picture(QColor(0x2C, 0xA0, 0x5A), QStringLiteral("Comics"), "JPEG"));
        cloud->putFolder(base + QStringLiteral("/Novels/"), {entry(base + QStringLiteral("/Novels/Emma.epub"), false, 500000)});
    } else if (state == QLatin1String("listing")) {
        cloud->putFolder(start, {entry(base + QStringLiteral("/Comics/"), true, 0), entry(base + QStringLiteral("/Novels/"), true, 0),
                                               entry(base + QStringLiteral("/Dune.epub"), false, 700000),
                                               entry(base + QStringLiteral("/Atlas of Maps.pdf"), false, 5200000),
                                               entry(base + QStringLiteral("/Pages.cbz"), false, 1200000),
                                               entry(base + QStringLiteral("/Notes.txt"), false, 4000)});
    } else if (state == QLatin1String("empty")) {
        cloud->putFolder(start, {});
    } else {
        cloud->failFolder(start, 0, QStringLiteral("Connection refused"));
    }
    // The folders just got their pictures: what an earlier row learned of them (no cover
    // in an empty folder) is out of date, as after an edit on the server.
    stream->folderCovers().forgetPaths();
    QWidget* page = topPage(app, 0);
    mounts->selectStreamMount(*chosen);
    runTask(stream->connectToMount(*chosen));
    drainEvents();
    BookRoomPage* room = library(app);
    EXPECT_TRUE(room && room->streamView() && room->streamView()->isVisible())
        << "the library page shows the mount " << chosen->alias.toStdString() << " in stream mode";
    if (state == QLatin1String("selecting")) {
        // More → "Select" of a flat library, one book ticked.
        stream->startFlatSelection(StreamBook::generateUniqueId(chosen->identityUrl(), base + QStringLiteral("/Dune.epub"),
                                                                chosen->identityAccount()));
        EXPECT_TRUE(stream->isFlatSelecting());
        drainEvents();
        return page;
    }
    if (state == QLatin1String("covers") || state == QLatin1String("subfolder")) {
        // The grid's visible folder tiles asked for their covers: wait until both arrived.
        const QString comics = StreamBook::generateUniqueId(chosen->identityUrl(), base + QStringLiteral("/Comics/"),
                                                            chosen->identityAccount());
        const QString novels = StreamBook::generateUniqueId(chosen->identityUrl(), base + QStringLiteral("/Novels/"),
                                                            chosen->identityAccount());
        EXPECT_TRUE(processEventsUntil([&]() { return stream->folderCovers().path(comics) && stream->folderCovers().path(novels); }))
            << "the folder tiles in view get their covers";
        if (state == QLatin1String("subfolder")) {
            EXPECT_TRUE(runTask(stream->enterFolder(base + QStringLiteral("/Comics/"))));
        }
        // Looked at once the covers in view are decoded.
        if (BookRoomPage* shown = library(app); shown && shown->streamView()) {
            for (int round = 0; round < 10; ++round) {
                shown->streamView()->viewport()->repaint();
                shown->streamView()->covers().waitForDone();
                drainEvents();
            }
        }
        return page;
    }
    EXPECT_EQ(stream->listing().entries().size(), state == QLatin1String("listing") ? 6 : 0);
    return page;
}

// The scan of the listed mount, held at its first listing until the row is left.
std::shared_ptr<Completer<void>>& tourScanRelease()
{
    static std::shared_ptr<Completer<void>> release;
    return release;
}

QWidget* scanningMonitor(TourApp& app)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    auto cloud = std::dynamic_pointer_cast<FakeStreamCloud>(fakeStreamMounts().anyMount);
    if (!cloud) {
        ADD_FAILURE() << "the listed mount has no connector in memory";
        return nullptr;
    }
    tourScanRelease() = std::make_shared<Completer<void>>();
    cloud->holdListing = tourScanRelease()->future();
    launchDetached(stream->startFullScan(), QStringLiteral("tour scan"));
    EXPECT_TRUE(processEventsUntil([stream]() { return stream->isFullScanning() && !stream->scan().activeFileNames().isEmpty(); }));
    return moreItem(app, library(app), QStringLiteral("streamMore"), QStringLiteral("streamFullScan"));
}

void endScanningMonitor(TourApp&)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    if (auto cloud = std::dynamic_pointer_cast<FakeStreamCloud>(fakeStreamMounts().anyMount)) {
        cloud->holdListing.reset();
    }
    if (tourScanRelease()) {
        tourScanRelease()->complete();
        tourScanRelease().reset();
    }
    EXPECT_TRUE(processEventsUntil([stream]() { return !stream->isFullScanning(); }));
    drainEvents();
}

// The store's folders and failures before the finished scan's row filled the folders the
// listing names but the store lacks; put back as the row is left.
struct TourScanSavedStore {
    std::shared_ptr<FakeStreamCloud> cloud;
    QHash<QString, QList<CloudFileInfo>> folders;
    QHash<QString, std::pair<int, QString>> failures;
};

std::optional<TourScanSavedStore>& tourScanSavedStore()
{
    static std::optional<TourScanSavedStore> saved;
    return saved;
}

// The sheet once a scan ran to its end: it says so, with the books it found.
QWidget* finishedScanMonitor(TourApp& app)
{
    auto* stream = ControllerRegistry::instance().find<StreamBookController>();
    // The store the library is connected to (the rows before may have set another for the
    // next connection).
    if (auto cloud = std::dynamic_pointer_cast<FakeStreamCloud>(stream->connector())) {
        tourScanSavedStore() = TourScanSavedStore{cloud, cloud->folders, cloud->failures};
        // The scan walks the books the page lists at the library's top, and no folder:
        // whatever rows before left in the store's folders stays out of its way.
        QList<CloudFileInfo> books;
        for (const CloudFileInfo& entry : stream->listing().entries()) {
            if (!entry.isFolder) {
                books.append(entry);
            }
        }
        cloud->putFolder(stream->browsing().currentPath(), books);
        if (stream->mount()) {
            cloud->putFolder(stream->mount()->libraryPath.isEmpty() ? QStringLiteral("/") : stream->mount()->libraryPath, books);
        }
        cloud->failures.clear();
    }
    // A scan asked for while another one (or the metadata pass) runs does not start.
    EXPECT_TRUE(processEventsUntil([stream]() { return !stream->isFullScanning() && !stream->isAutoScanning(); }));
    launchDetached(stream->startFullScan(), QStringLiteral("tour scan"));
    EXPECT_TRUE(processEventsUntil([stream]() { return !stream->isFullScanning() && stream->scan().progress().finishedBooks; }))
        << "the scan ended with: " << stream->scan().progress().lastError.value_or(QStringLiteral("no error")).toStdString()
        << " (mount " << (stream->mount() ? stream->mount()->alias.toStdString() : std::string("none")) << ", "
        << stream->listing().entries().size() << " listed, store in memory: "
        << (std::dynamic_pointer_cast<FakeStreamCloud>(stream->connector()) ? "yes" : "no") << ", at "
        << stream->browsing().currentPath().toStdString() << ")";
    drainEvents();
    return moreItem(app, library(app), QStringLiteral("streamMore"), QStringLiteral("streamFullScan"));
}

void leaveStreamLibrary(TourApp&)
{
    if (auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>()) {
        mounts->selectStreamMount(std::nullopt);
    }
    if (auto* stream = ControllerRegistry::instance().tryFind<StreamBookController>()) {
        stream->disconnect();
    }
    drainEvents();
}

QWidget* realisticStreamLibrary(TourApp& app, const QString& state)
{
    setTourCoverStyle(QStringLiteral("realistic"));
    QWidget* page = streamLibrary(app, state);
    // Looked at once the covers in view and their proportions are decoded.
    if (BookRoomPage* shown = library(app); shown && shown->streamView()) {
        for (int round = 0; round < 10; ++round) {
            shown->streamView()->viewport()->repaint();
            shown->streamView()->covers().waitForDone();
            drainEvents();
        }
    }
    return page;
}

void leaveRealisticStreamLibrary(TourApp& app)
{
    setTourCoverStyle(QStringLiteral("modern"));
    leaveStreamLibrary(app);
}

// A remote comic's details, over a mount stored in the tables whose connector (pages.cbz
// in memory) stands in for the server; "Start Reading" opens it through the real open.
// The question of a folder tile's "Remove Only Here" entry, over the listing.
QWidget* removeFolderOnlyHere(TourApp& app)
{
    BookRoomPage* room = library(app);
    StreamLibraryView* view = room ? room->streamView() : nullptr;
    if (!view) {
        ADD_FAILURE() << "the stream listing is not shown";
        return nullptr;
    }
    std::function<void()> action;
    for (int i = 0; i < view->tiles().size() && !action; ++i) {
        if (view->tiles()[i].entry.name == QLatin1String("Comics")) {
            for (const BookMenuEntry& entry : view->menuEntries(i)) {
                if (entry.key == QLatin1String("removeOnlyHere")) {
                    action = entry.action;
                }
            }
        }
    }
    if (!action) {
        ADD_FAILURE() << "the folder tile offers no \"Remove Only Here\"";
        return nullptr;
    }
    return overlayAfter(app, action, QStringLiteral("remove only here dialog"));
}

QWidget* openRemoteDetails(TourApp& app)
{
    StreamBookController* stream = ControllerRegistry::instance().find<StreamBookController>();
    auto db = runTask(DatabaseController::instance().database());
    runTask(db->execute(QStringLiteral("INSERT OR IGNORE INTO CloudMounts (mount_id, alias, type) VALUES (7, 'Tour DAV', 'webdav')")));
    const QByteArray bytes = readFixture(QStringLiteral("comic/pages.cbz"));
    auto cloud = std::make_shared<MemoryRangeCloud>(bytes);
    cloud->reportedSize = bytes.size();
    CloudMount mount;
    mount.id = QStringLiteral("7");
    mount.alias = QStringLiteral("Tour DAV");
    mount.type = QStringLiteral("webdav");
    mount.url = QStringLiteral("https://dav.example/");
    mount.streamEnabled = true;
    CloudFileInfo file;
    file.name = QStringLiteral("Remote comic.cbz");
    file.path = QStringLiteral("/comics/Remote comic.cbz");
    file.size = bytes.size();
    auto root = std::make_shared<FakeStreamCloud>();
    root->putFolder(QStringLiteral("/"), {file});
    fakeStreamMounts().anyMount = root;
    runTask(stream->connectToMount(mount));
    stream->setConnector(cloud);
    StreamBookDetails details;
    details.host = library(app);
    details.stream = stream;
    details.mount = mount;
    details.file = file;
    details.key = stream->bookKey(file.path);
    details.fallback = StreamBookController::createPlaceholderStreamBook(file, details.key);
    return overlayAfter(
        app, [details]() { launchDetached(details.show(), QStringLiteral("tour")); }, QStringLiteral("remote details"));
}

// The library while the EPUB is read aloud: its reader left while the speech goes on,
// the mini player at the foot of the pages.
QWidget* openSpeechMini(TourApp& app)
{
    // Read from the library, to which leaving the reader returns.
    topPage(app, 0);
    auto* reader = qobject_cast<NativeReadPage*>(openReader(app, QStringLiteral("epub")));
    if (!reader) {
        return nullptr;
    }
    // No voice is installed here: the session plays from the page's place as Play does
    // once a voice is chosen.
    runAwait(reader->prepareSpeech());
    const NativeReaderSession* session = reader->controller().session();
    if (!session || !session->location()) {
        ADD_FAILURE() << "the reader has no place to read aloud from";
        return nullptr;
    }
    runTask(ReaderSpeechSessionController::instance().play(session->location()->location));
    QPointer<NativeReadPage> page(reader);
    const int depth = app.navigator->depth();
    readerMenu(reader);
    QWidget* leave = child(reader, menuNames(QStringLiteral("epub")).leave);
    if (!leave) {
        ADD_FAILURE() << "no leave button in the reader's menu";
        return nullptr;
    }
    click(leave);
    processEventsUntil([&]() { return !page && app.navigator->depth() < depth; });
    return waitFor(QStringLiteral("the mini player"), [&app]() {
        return child(app.mainPage, QStringLiteral("reader-speech-mini-book")) ? app.mainPage->topPage(0) : nullptr;
    });
}

// The speech player, as a click on the mini player's book part opens it.
QWidget* openSpeechPlayer(TourApp& app)
{
    QWidget* book = waitFor(QStringLiteral("the mini player"), [&app]() { return child(app.mainPage, QStringLiteral("reader-speech-mini-book")); });
    return book ? pageAfter(app, [book]() { click(book); }, QStringLiteral("speech player")) : nullptr;
}

void stopSpeech(TourApp&)
{
    auto& speech = ReaderSpeechSessionController::instance();
    if (speech.isActive()) {
        runTask(speech.stop());
    }
    drainEvents();
}

TourRoute readerRoute(const QString& kind)
{
    return {QStringLiteral("reader-") + kind, QString(), [kind](TourApp& app) { return openReader(app, kind); },
            TourLeave::closeButton, menuNames(kind).leave};
}

// The reading menu's panels hide the page under them: each panel painted alone over two
// different grounds gives the same pixels inside its rounded edge.
void expectOpaqueReaderPanels(const QString& route, QWidget* reader, const QStringList& panels)
{
    for (const QString& name : panels) {
        QWidget* panel = child(reader, name);
        if (!panel) {
            ADD_FAILURE() << route.toStdString() << ": no panel " << name.toStdString();
            continue;
        }
        const auto painted = [panel](const QColor& ground) {
            QImage image(panel->size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(ground);
            panel->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground);
            return image;
        };
        const QImage overRed = painted(Qt::red);
        const QImage overBlue = painted(Qt::blue);
        const QRect inside = QRect(QPoint(), panel->size()).adjusted(16, 6, -16, -6);
        int seeThrough = 0;
        for (int y = inside.top(); y <= inside.bottom(); y += 2) {
            for (int x = inside.left(); x <= inside.right(); x += 2) {
                seeThrough += overRed.pixel(x, y) != overBlue.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(seeThrough, 0) << route.toStdString() << ": " << name.toStdString()
                                 << ": the page shows through the panel";
    }
}

TourRoute readerMenuRoute(const QString& kind)
{
    const QStringList panels = kind == QLatin1String("pdf")   ? QStringList{"pdfMenuTop", "pdfMenuBottom"}
                               : kind == QLatin1String("cbz") ? QStringList{"comicMenuTop", "comicMenuBottom"}
                                                              : QStringList{"pc-reader-menu-header", "pc-reader-menu-panel"};
    const QString route = QStringLiteral("reader-%1/menu").arg(kind);
    return {route, QStringLiteral("reader-") + kind,
            [route, panels](TourApp& app) {
                QWidget* menu = readerMenu(app.navigator->topPage());
                if (menu) {
                    expectOpaqueReaderPanels(route, app.navigator->topPage(), panels);
                }
                return menu;
            },
            TourLeave::escape, QString(), menuNames(kind).bar};
}

TourRoute readerStyleRoute(const QString& kind)
{
    const QString style = menuNames(kind).style;
    return {QStringLiteral("reader-%1/menu/style").arg(kind), QStringLiteral("reader-%1/menu").arg(kind),
            [style](TourApp& app) { return clickFor(app, app.navigator->topPage(), style, false); }};
}

} // namespace

static void tourKeptCopiesRoutes(const std::function<void(TourRoute)>& add);

// The sheets of the Sync page: each backend's, the drives' once an account is stored, the
// credential key dialog and the question before the local files go.
static void tourSyncRoutes(const std::function<void(TourRoute)>& add)
{
    const auto tapRow = [](TourApp& app, const QString& name) -> QWidget* {
        QWidget* row = child(app.mainPage->topPage(3), name);
        if (!row) {
            ADD_FAILURE() << "no row " << name.toStdString();
            return nullptr;
        }
        return overlayAfter(app, [row]() { click(row); }, name);
    };
    for (const QString type : {QStringLiteral("webdav"), QStringLiteral("smb"), QStringLiteral("ftp")}) {
        add({QStringLiteral("settings/sync/sheet-") + type, "settings/sync", [tapRow, type](TourApp& app) {
                 return tapRow(app, QStringLiteral("syncBackend-") + type);
             }});
    }
    add({"settings/sync/sheet-baidu_netdisk", "settings/sync", [tapRow](TourApp& app) -> QWidget* {
             auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
             const std::pair<const char*, const char*> account[] = {
                 {"syncBaiduAccessToken", "tour-access"}, {"syncBaiduRefreshToken", "tour-refresh"},
                 {"syncBaiduProviderUid", "2718281828"},  {"syncBaiduBindingId", "tour-binding"},
                 {"syncBaiduDisplayName", "Reader"},       {"syncBaiduRootPath", "/apps/tarvo/library"}};
             for (const auto& [key, value] : account) {
                 runTask(settings->secureStorage().putSecureData(QString::fromUtf8(key), QString::fromUtf8(value)));
             }
             runTask(settings->loadData());
             drainEvents();
             return tapRow(app, QStringLiteral("syncBackend-baidu_netdisk"));
         }});
    add({"settings/sync/sheet-onedrive", "settings/sync", [tapRow](TourApp& app) -> QWidget* {
             auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
             CloudOAuthResult result;
             result.accessToken = QStringLiteral("tour-access");
             result.refreshToken = QStringLiteral("tour-refresh");
             result.providerUid = QStringLiteral("tour-user@example.com");
             result.bindingId = QStringLiteral("tour-binding");
             result.displayName = QStringLiteral("Tour Reader");
             result.expiresAt = QDateTime::currentSecsSinceEpoch() + 3600;
             // A keychain that outlived an earlier run starts empty here.
             runTask(settings->cloudSyncAccounts().remove(QStringLiteral("onedrive")));
             const std::optional<QString> noBinding; // named: not converted at the coroutine call (g++ 12)
             runTask(settings->saveSyncCloudAuthorization(QStringLiteral("onedrive"), result,
                                                          QStringLiteral("https://broker.example.com"), noBinding,
                                                          QStringLiteral("tour-session")));
             drainEvents();
             return tapRow(app, QStringLiteral("syncBackend-onedrive"));
         }});
    add({"settings/sync/credential-key", "settings/sync",
         [tapRow](TourApp& app) { return tapRow(app, QStringLiteral("credentialSyncKey")); }});
    add({"settings/sync/delete-local-files", "settings/sync",
         [tapRow](TourApp& app) { return tapRow(app, QStringLiteral("deleteAllLocalFiles")); }});
    // The question a run asks when both sides changed, as the run builds it.
    add({"settings/sync/data-conflict", "settings/sync", [](TourApp& app) {
             return overlayAfter(
                 app,
                 [&app]() {
                     SyncChangeCounts here;
                     here.added = {QStringLiteral("The Left Hand of Darkness")};
                     here.notes = 2;
                     here.positions = 1;
                     SyncChangeCounts server;
                     server.added = {QStringLiteral("Solaris"), QStringLiteral("Roadside Picnic")};
                     server.removed = {QStringLiteral("Kindred")};
                     server.bookmarks = 3;
                     UserNotice::current().ask(app.mainPage->topPage(3),
                                               SyncQuestions::conflictQuestion(QStringLiteral("2026-12-19 21:40:00"), here, server));
                 },
                 QStringLiteral("data conflict"));
         }});
    // A new server lacks the files of books another server held.
    add({"settings/sync/books-not-on-server", "settings/sync", [](TourApp& app) {
             return overlayAfter(
                 app,
                 [&app]() {
                     UserNotice::current().ask(app.mainPage->topPage(3),
                                               SyncQuestions::booksNotOnServerQuestion(
                                                   {QStringLiteral("Solaris"), QStringLiteral("Roadside Picnic")}));
                 },
                 QStringLiteral("books not on this server"));
         }});
    // The server's library does not read as a database.
    add({"settings/sync/damaged-server-library", "settings/sync", [](TourApp& app) {
             return overlayAfter(
                 app,
                 [&app]() {
                     UserNotice::current().ask(app.mainPage->topPage(3),
                                               SyncQuestions::damagedServerQuestion(QStringLiteral("file is not a database"),
                                                                                    QStringLiteral("book.db.damaged-20261219-214000")));
                 },
                 QStringLiteral("damaged server library"));
         }});
    tourKeptCopiesRoutes(add);
}

// What sync kept of what it replaced, as a merge keeps it: two libraries and a day of
// book files moved aside. The page lists them once it is made again.
static QWidget* tourKeptCopiesPage(TourApp& app)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (SyncKeptCopies::libraries().size() < 2) {
        runTask(SyncKeptCopies::keepLibrary(now.addDays(-3)));
        runTask(SyncKeptCopies::keepLibrary(now.addSecs(-3600)));
    }
    if (SyncKeptCopies::bookFiles().isEmpty()) {
        for (const QString name : {QStringLiteral("removed-one.epub"), QStringLiteral("removed-two.pdf")}) {
            const QString path = AppPaths::documentsDir() + QLatin1Char('/') + name;
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write("kept");
                file.close();
            }
            SyncKeptCopies::moveBookFileAside(path, now.addDays(-1));
        }
    }
    runTask(ControllerRegistry::instance().find<SettingsPageController>()->loadData());
    drainEvents();
    QWidget* page = app.mainPage->topPage(3);
    QWidget* row = waitFor(QStringLiteral("a kept library row"), [page]() { return child(page, QStringLiteral("syncKeptLibrary")); });
    auto* scroll = qobject_cast<QScrollArea*>(child(page, QStringLiteral("SettingsPageScroll")));
    if (scroll && row) {
        scroll->ensureWidgetVisible(child(page, QStringLiteral("syncKeptBookFiles")));
        scroll->ensureWidgetVisible(child(page, QStringLiteral("syncKeptCopiesHint")));
        drainEvents();
    }
    return page;
}

static void tourKeptCopiesRoutes(const std::function<void(TourRoute)>& add)
{
    // The longest conflict rule chosen: its name shows whole in the closed control.
    add({"settings/sync/conflict-rule", "settings/sync",
         [](TourApp& app) -> QWidget* {
             auto* settings = ControllerRegistry::instance().find<SettingsPageController>();
             runTask(settings->setSyncConflictResolution(QStringLiteral("fromLocal")));
             drainEvents();
             return app.mainPage->topPage(3);
         },
         TourLeave::stays, {}, {},
         [](TourApp&) {
             runTask(ControllerRegistry::instance().find<SettingsPageController>()->setSyncConflictResolution(QStringLiteral("ask")));
         }});
    add({"settings/sync/kept-copies", "settings/sync", &tourKeptCopiesPage, TourLeave::stays});
    // A tap on a kept library asks before it replaces this one; Escape keeps it.
    add({"settings/sync/kept-copies/restore", "settings/sync/kept-copies", [](TourApp& app) -> QWidget* {
             QWidget* row = child(app.mainPage->topPage(3), QStringLiteral("syncKeptLibrary"));
             if (!row) {
                 ADD_FAILURE() << "no kept library row";
                 return nullptr;
             }
             return overlayAfter(app, [row]() { click(row); }, QStringLiteral("restore a kept library"));
         }});
}

// The words a failed transfer is told in, as the run says them: the server full, a
// method the server refuses, a connection it closed.
static QString tourServerFailure(int status)
{
    const CloudHttpError error = status == 0
        ? CloudHttpError(CloudHttpError::Transport::ConnectionError,
                         QStringLiteral("Connection to 127.0.0.1:8080/tarvo_reader/book.db failed: Connection closed"), std::nullopt,
                         {}, QStringLiteral("Connection closed"))
        : CloudHttpError(CloudHttpError::Transport::BadResponse,
                         QStringLiteral("HTTP %1 from 127.0.0.1:8080/tarvo_reader/book/0123.epub").arg(status), status);
    return userErrorText(error, QStringLiteral("tour"));
}

// A question of the sync run, asked as the run asks it (over the main page).
static QCoro::Task<> tourAskAsARunDoes(QPointer<SyncServiceController> held)
{
    if (held) {
        // A run asks under its own token: an earlier row's failed run left its one cancelled.
        held->setTransferCancelToken(CancelToken());
        SyncQuestions questions(*held);
        const QStringList titles{QStringLiteral("Solaris"), QStringLiteral("Kindred")};
        co_await questions.removeBooksNotOnServer(titles);
    }
}

// The rows under the Mount page, in the order the tour walks them.
static void tourMountRoutes(const std::function<void(TourRoute)>& add)
{
    // The mount editors over the Mount page, opened from its add menu: the server sheet of
    // each kind, a library's settings, and the folder picker over the local folder sheet
    // (listing the documents); and a stored mount's sheet, opened by a tap on its row.
    // Depth first: each row right after its parent.
    const auto serverSheet = [&add](const QString& type) {
        add({QStringLiteral("settings/mount/server-sheet-") + type, "settings/mount", [type](TourApp& app) {
                 return moreItem(app, app.mainPage->topPage(3), QStringLiteral("addCloudMount"),
                                 QStringLiteral("addCloudMount-") + type);
             }});
    };
    serverSheet(QStringLiteral("webdav"));
    add({"settings/mount/server-sheet-webdav/library-settings", "settings/mount/server-sheet-webdav", [](TourApp& app) {
             auto* editor = topOverlay(app)->findChild<CloudMountLibraryEditor*>();
             return overlayAfter(app, [editor]() { editor->openSettings(0); }, QStringLiteral("library settings"));
         }});
    for (const QString& type : {QStringLiteral("smb"), QStringLiteral("ftp"), QStringLiteral("cloudreve"),
                                QStringLiteral("opds"), QStringLiteral("komga"), QStringLiteral("kavita")}) {
        serverSheet(type);
    }
    // A drive mount's sheet, as a sign-in opens it: the account card and the drive folder.
    add({"settings/mount/drive-sheet", "settings/mount", [](TourApp& app) {
             CloudMount drive;
             drive.id = QStringLiteral("99");
             drive.alias = QStringLiteral("Tour Dropbox");
             drive.type = QStringLiteral("dropbox");
             drive.providerUid = QStringLiteral("dbid:tour");
             drive.mountPath = QStringLiteral("/Books");
             auto* mounts = ControllerRegistry::instance().tryFind<CloudMountController>();
             if (!mounts) {
                 ADD_FAILURE() << "no mount controller";
                 return static_cast<QWidget*>(nullptr);
             }
             return overlayAfter(
                 app, [&app, mounts, drive]() { BaiduNetdiskEditPage::show(app.mainPage->topPage(3), *mounts, drive); },
                 QStringLiteral("drive sheet"));
         }});
    // The OneDrive sign-in while no sign-in service is set up: its address field.
    add({"settings/mount/onedrive-sign-in", "settings/mount", [](TourApp& app) {
             return moreItem(app, app.mainPage->topPage(3), QStringLiteral("addCloudMount"),
                             QStringLiteral("addCloudMount-onedrive"));
         }});
    add({"settings/mount/baidu-sign-in", "settings/mount", [](TourApp& app) {
             return pageAfter(app, [&app]() { BaiduNetdiskAuthPage::open(app.mainPage, std::nullopt, false); },
                              QStringLiteral("Baidu Netdisk sign-in"));
         }});
    // The credential sync key dialog: setting a first key, and changing a stored one.
    const auto keyDialog = [&add](const char* route, bool stored) {
        add({QString::fromUtf8(route), "settings/mount",
             [stored](TourApp& app) {
                 if (stored) {
                     // Without a keychain the dialog shows its first-key form instead.
                     try {
                         runTask(SyncCredentialCrypto::saveSyncKey(QStringLiteral("tour key")));
                     } catch (const std::exception&) {
                     }
                 }
                 return overlayAfter(
                     app,
                     [&app]() {
                         launchDetached([](QPointer<QWidget> context) -> QCoro::Task<> {
                             co_await SyncCredentialKeyDialog::showSetKeyDialog(context);
                         }(app.mainPage->topPage(3)),
                                        QStringLiteral("tour key dialog"));
                     },
                     QStringLiteral("key dialog"));
             },
             TourLeave::escape, QString(), QString(), [stored](TourApp&) {
                 if (stored) {
                     try {
                         runTask(SecureStorageService::instance().removeSecureData(SyncCredentialCrypto::syncKeyKey));
                     } catch (const std::exception&) {
                     }
                 }
             }});
    };
    keyDialog("settings/mount/key-dialog-set", false);
    keyDialog("settings/mount/key-dialog-change", true);
    add({"settings/mount/edit-webdav", "settings/mount", [](TourApp& app) -> QWidget* {
             QWidget* list = child(app.mainPage->topPage(3), QStringLiteral("cloudMountList"));
             QWidget* row = list ? list->findChild<QWidget*>(QStringLiteral("cloudMountItem-1")) : nullptr;
             if (!row) {
                 ADD_FAILURE() << "no first mount row";
                 return nullptr;
             }
             return overlayAfter(app, [row]() { click(row); }, QStringLiteral("edit mount sheet"));
         }});
    add({"settings/mount/local-folder-sheet", "settings/mount", [](TourApp& app) {
             return moreItem(app, app.mainPage->topPage(3), QStringLiteral("addCloudMount"),
                             QStringLiteral("addCloudMount-local_folder"));
         }});
    add({"settings/mount/local-folder-sheet/folder-picker", "settings/mount/local-folder-sheet", [](TourApp& app) {
             auto* form = topOverlay(app)->findChild<LocalFolderEditForm*>();
             form->applyFolder(app.documents, QStringLiteral("Documents"));
             QWidget* sheet = overlayAfter(
                 app, [form]() { launchDetached(form->libraryEditor()->addLibrary(), QStringLiteral("tour")); },
                 QStringLiteral("folder picker"));
             // Looked at once the folders are listed.
             processEventsUntil([sheet]() {
                 auto* picker = sheet ? sheet->findChild<BaiduFolderPicker*>() : nullptr;
                 return picker && !picker->isLoading();
             });
             drainEvents();
             return sheet;
         }});
    add({"settings/mount/local-folder-sheet/folder-picker-files", "settings/mount/local-folder-sheet", [](TourApp& app) {
             auto* form = topOverlay(app)->findChild<LocalFolderEditForm*>();
             form->applyFolder(app.documents, QStringLiteral("Documents"));
             QWidget* sheet = overlayAfter(
                 app, [form]() { launchDetached(form->libraryEditor()->addLibrary(), QStringLiteral("tour")); },
                 QStringLiteral("folder picker"));
             // Looked at once the folders are listed.
             processEventsUntil([sheet]() {
                 auto* picker = sheet ? sheet->findChild<BaiduFolderPicker*>() : nullptr;
                 return picker && !picker->isLoading();
             });
             // The documents' cover folder: pictures and no folder.
             auto* picker = sheet ? sheet->findChild<BaiduFolderPicker*>() : nullptr;
             for (const CloudFileInfo& folder : picker ? picker->folders() : QList<CloudFileInfo>()) {
                 if (folder.name == QLatin1String("image")) {
                     picker->enterFolder(folder);
                 }
             }
             processEventsUntil([picker]() { return picker && !picker->isLoading(); });
             drainEvents();
             return sheet;
         }});
}

std::vector<TourRoute> tourRoutes()
{
    std::vector<TourRoute> routes;
    const auto add = [&routes](TourRoute route) { routes.push_back(std::move(route)); };

    // The library home and what opens from it.
    add({"library", "", [](TourApp& app) { return topPage(app, 0); }, TourLeave::stays});
    add({"library/search", "library",
         [](TourApp& app) { return clickFor(app, library(app), QStringLiteral("library-search-fab"), false); }});
    add({"library/search/details", "library/search", [](TourApp& app) {
             auto* search = app.window->findChild<SearchPage*>();
             const Book book = bookOf(app, QStringLiteral("epub"));
             return overlayAfter(app, [search, book]() { emit search->bookChosen(book); }, QStringLiteral("details over search"));
         }});
    add({"library/search/details/read", "library/search/details",
         [](TourApp& app) {
             QWidget* details = overlays(app.window).value(overlays(app.window).size() - 1);
             return clickFor(app, details, QStringLiteral("bookDetailStartRead"), true);
         },
         TourLeave::closeButton, QStringLiteral("pc-reader-menu-leave-action")});
    add({"library/details", "library", [](TourApp& app) {
             const Book book = bookOf(app, QStringLiteral("epub"));
             return overlayAfter(
                 app,
                 [&]() { launchDetached(BookOpenService::showBookInfo(library(app), app.documents, book), QStringLiteral("tour")); },
                 QStringLiteral("details"));
         }});
    add({"library/details/author", "library/details", [](TourApp& app) {
             QWidget* details = overlays(app.window).value(overlays(app.window).size() - 1);
             return clickFor(app, details, QStringLiteral("book-detail-author"), true);
         }});
    add({"library/details/tag", "library/details",
         [](TourApp& app) { return clickFor(app, topOverlay(app), QStringLiteral("bookDetailTagChip"), true); }});
    add({"library/details/rating", "library/details",
         [](TourApp& app) { return clickFor(app, topOverlay(app), QStringLiteral("bookDetailRating"), false); }});
    add({"library/details/notes", "library/details",
         [](TourApp& app) { return clickFor(app, topOverlay(app), QStringLiteral("book-notes-title"), false); }});
    add({"library/details/note", "library/details",
         [](TourApp& app) { return clickFor(app, topOverlay(app), QStringLiteral("bookNoteCard"), false); }});
    add({"library/series", "library", [](TourApp& app) {
             QWidget* sheet = overlayAfter(
                 app, [&app]() { BookRoomPage::openSeriesPage(library(app), app.seriesId, std::nullopt); },
                 QStringLiteral("series page"));
             // Looked at once its books are there.
             auto* series = sheet ? sheet->findChild<SeriesPage*>() : nullptr;
             if (series) {
                 processEventsUntil([series]() { return series->controller()->visibleBooks.size() == 2; });
                 drainEvents();
             }
             return sheet;
         }});
    add({"library/series/pager", "library/series", [](TourApp& app) {
             auto* series = app.window->findChild<SeriesPage*>();
             return overlayAfter(app, [series]() { series->tapBook(0); }, QStringLiteral("series pager"));
         }});
    add({"library/series/pager/read", "library/series/pager",
         [](TourApp& app) {
             QWidget* pager = overlays(app.window).value(overlays(app.window).size() - 1);
             return clickFor(app, pager, QStringLiteral("bookDetailStartRead"), true);
         },
         TourLeave::closeButton, QStringLiteral("pc-reader-menu-leave-action")});
    add({"library/notes", "library",
         [](TourApp& app) { return clickFor(app, library(app), QStringLiteral("library-notes-entry"), true); }});
    // More (⋯) → Import from LAN: the row's own action, as the panel runs it.
    add({"library/lan-import", "library",
         [](TourApp& app) { return moreItem(app, library(app), QStringLiteral("libraryMore"), QStringLiteral("importFromLan")); }});
    add({"library/import", "library",
         [](TourApp& app) { return moreItem(app, library(app), QStringLiteral("libraryMore"), QStringLiteral("importFromLocal")); }});
    addMountImportTourRoutes(add);
    add({"library/filter", "library",
         [](TourApp& app) { return moreItem(app, library(app), QStringLiteral("libraryMore"), QStringLiteral("libraryFilter")); }});
    // The Sync Status sheet, idle and during a stage of five uploads (the running items
    // as the file sync reports them).
    add({"library/sync-status", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->clearParallelStage(); // idle, whatever an earlier pass showed
                 sync->changeStatus(S::texts().noTask());
             }
             return overlayAfter(
                 app, [&app]() { launchShown(LibraryPageSheets::instance().showSyncMonitor(library(app)), QStringLiteral("tour")); },
                 QStringLiteral("sync status"));
         }});
    // A question of the run while the Sync Status sheet is open comes above the sheet.
    add({"library/sync-status/question", "library/sync-status", [](TourApp& app) {
             auto* sync = ControllerRegistry::instance().find<SyncServiceController>();
             return overlayAfter(
                 app,
                 [sync]() {
                     launchDetached(tourAskAsARunDoes(QPointer<SyncServiceController>(sync)), QStringLiteral("tour sync question"));
                 },
                 QStringLiteral("sync question over the sync status"));
         }});
    add({"library/sync-status-running", "library", [](TourApp& app) {
             auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>();
             if (sync) {
                 sync->beginParallelStage(S::texts().bookUploading(), 5);
                 const QStringList names = {QStringLiteral("A Very Long Title of a Book That Takes Two Lines in the Monitor"),
                                            QStringLiteral("Paper"), QStringLiteral("Notes"), QStringLiteral("Comic"),
                                            QStringLiteral("Story")};
                 for (qsizetype i = 0; i < names.size(); ++i) {
                     const QString key = QStringLiteral("book_%1").arg(i);
                     sync->beginParallelItem(key, S::texts().bookUploading() + QStringLiteral(" : ") + names[i]);
                     sync->updateParallelItem(key, (i + 1) * 300000, 1600000, std::nullopt, 0.0, 0.85);
                 }
                 sync->finishParallelItem(QStringLiteral("book_4"));
             }
             QWidget* sheet = overlayAfter(
                 app, [&app]() { launchShown(LibraryPageSheets::instance().showSyncMonitor(library(app)), QStringLiteral("tour")); },
                 QStringLiteral("sync status while uploading"));
             return sheet;
         },
         TourLeave::escape, {}, {},
         // The stage was made up for the look; later rows see an idle monitor.
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->clearParallelStage();
             }
         }});
    // The Sync Status sheet after a run that went on without two books.
    add({"library/sync-status-failed-books", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 SyncRunResult result;
                 result.outcome = SyncRunResult::Outcome::completed;
                 result.itemFailures = {
                     {QStringLiteral("book_1"), QStringLiteral("A Very Long Title of a Book That Takes Two Lines in the Monitor"),
                      S::texts().bookNotExist()},
                     {QStringLiteral("book_2"), QStringLiteral("Paper"), S::texts().bookNotExist()}};
                 sync->setLastRunResultForTesting(result);
             }
             return overlayAfter(
                 app, [&app]() { launchShown(LibraryPageSheets::instance().showSyncMonitor(library(app)), QStringLiteral("tour")); },
                 QStringLiteral("sync status after failed books"));
         },
         TourLeave::escape, {}, {},
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->setLastRunResultForTesting(SyncRunResult());
             }
         }});
    // An upload the server broke off, tried again: the item says so instead of standing
    // at the last try's figure.
    add({"library/sync-status-retrying", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->beginParallelStage(S::texts().bookUploading(), 2);
                 const QString retrying = S::texts().bookUploading() + QStringLiteral(" : A Very Long Title of a Book That Takes "
                                                                                       "Two Lines in the Monitor \u00b7 ")
                                          + S::texts().syncRetrying(2, 3);
                 sync->beginParallelItem(QStringLiteral("book_0"), retrying);
                 sync->updateParallelItem(QStringLiteral("book_0"), 120000, 940000, std::nullopt, 0.0, 0.85);
                 sync->beginParallelItem(QStringLiteral("book_1"), S::texts().bookUploading() + QStringLiteral(" : Paper"));
                 sync->updateParallelItem(QStringLiteral("book_1"), 500000, 900000, std::nullopt, 0.0, 0.85);
             }
             return overlayAfter(
                 app, [&app]() { launchShown(LibraryPageSheets::instance().showSyncMonitor(library(app)), QStringLiteral("tour")); },
                 QStringLiteral("sync status while retrying"));
         },
         TourLeave::escape, {}, {},
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->clearParallelStage();
             }
         }});
    // Books the server refused: the reasons in words, not as statuses.
    add({"library/sync-status-server-refused", "library", [](TourApp& app) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 SyncRunResult result;
                 result.outcome = SyncRunResult::Outcome::completed;
                 result.itemFailures = {{QStringLiteral("book_1"), QStringLiteral("Paper"), tourServerFailure(507)},
                                        {QStringLiteral("book_2"), QStringLiteral("Notes"), tourServerFailure(405)}};
                 sync->setLastRunResultForTesting(result);
             }
             return overlayAfter(
                 app, [&app]() { launchShown(LibraryPageSheets::instance().showSyncMonitor(library(app)), QStringLiteral("tour")); },
                 QStringLiteral("sync status after refused books"));
         },
         TourLeave::escape, {}, {},
         [](TourApp&) {
             if (auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>()) {
                 sync->setLastRunResultForTesting(SyncRunResult());
             }
         }});
    // A run the server cut off ends with the reason in words.
    add({"library/sync-failed-connection-closed", "library", [](TourApp& app) {
             return overlayAfter(app, []() { UserNotice::current().showError(tourServerFailure(0)); },
                                 QStringLiteral("sync failed, connection closed"));
         }});
    // The toolbar's menus: panels that grow out of their buttons.
    for (const QString& button : {QStringLiteral("localSort"), QStringLiteral("libraryMore")}) {
        add({QStringLiteral("library/menu-") + button, "library", [button](TourApp& app) { return menuPanel(library(app), button); },
             TourLeave::escape, QString(), QStringLiteral("morphingMenuBox")});
    }
    // A sync run under way, and the Sync Status sheet its button opens.
    add({"library/syncing", "library", syncingLibrary, TourLeave::stays, {}, {}, endSyncingLibrary});
    add({"library/syncing/status", "library/syncing",
         [](TourApp& app) { return clickFor(app, library(app), QStringLiteral("librarySyncStatus"), false); }});
    // A book's cover menu, and what its rows open.
    add({"library/book-menu", "library", [](TourApp& app) { return coverMenu(app, QStringLiteral("epub")); }, TourLeave::escape,
         QString(), QStringLiteral("longPressMenuBox")});
    const std::vector<std::pair<QString, QStringList>> bookRows = {
        {"tags", {"addTo", "addToTags"}},     {"series", {"addTo", "addToSeries"}},
        {"reading-list", {"addTo", "addToReadingList"}}, {"rating", {"bookRating"}},
        {"edit-info", {"editInformation"}},   {"cover", {"editCover"}},
        {"delete", {"delete"}},
    };
    for (const auto& [name, path] : bookRows) {
        add({QStringLiteral("library/book-menu/") + name, "library",
             [path](TourApp& app) { return coverMenuItem(app, QStringLiteral("epub"), path); }});
    }
    // A series' cover menu, and its editor and tags.
    add({"library/series-menu", "library", [](TourApp& app) { return coverMenu(app, QString()); }, TourLeave::escape, QString(),
         QStringLiteral("longPressMenuBox")});
    const std::vector<std::pair<QString, QString>> seriesRows = {{"edit", "seriesEdit"}, {"tags", "seriesTags"}};
    for (const auto& [name, key] : seriesRows) {
        add({QStringLiteral("library/series-menu/") + name, "library",
             [key](TourApp& app) { return coverMenuItem(app, QString(), {key}); }});
        if (name == QLatin1String("edit")) {
            add({"library/series-menu/edit/order", "library/series-menu/edit", [](TourApp& app) -> QWidget* {
                     QWidget* sheet = topOverlay(app);
                     auto* tabs = sheet ? sheet->findChild<QTabWidget*>(QStringLiteral("editSeriesTabs")) : nullptr;
                     auto* order = tabs ? tabs->findChild<QWidget*>(QStringLiteral("editSeriesSortTab")) : nullptr;
                     if (!order) {
                         ADD_FAILURE() << "no order tab in the series editor";
                         return nullptr;
                     }
                     tabs->setCurrentWidget(order);
                     drainEvents();
                     // Each cover fills its cell of the grid; text-sized cells drew dots.
                     if (auto* grid = order->findChild<QListView*>(QStringLiteral("seriesBookOrderGrid"))) {
                         const QRect first = grid->visualRect(grid->model()->index(0, 0));
                         EXPECT_GE(first.width(), grid->gridSize().width() / 2) << "series order cover " << first.width() << " px wide";
                     } else {
                         ADD_FAILURE() << "no cover grid on the order tab";
                     }
                     return sheet;
                 },
                 TourLeave::stays});
        }
    }

    // The other top pages and every settings page.
    add({"categories", "", [](TourApp& app) { return topPage(app, 1); }, TourLeave::stays});
    // The tags beside their books, the tag menus and sheets, the reading lists.
    add({"categories/tag", "categories", [](TourApp& app) -> QWidget* {
             QWidget* page = app.mainPage->topPage(1);
             QWidget* tile = child(page, QStringLiteral("tagTile-%1").arg(app.tagId));
             if (!tile) {
                 ADD_FAILURE() << "no tile of the tag";
                 return nullptr;
             }
             click(tile);
             return waitFor(QStringLiteral("the tag's books"), [page]() { return child(page, QStringLiteral("categoryBooksGrid")) ? page : nullptr; });
         },
         TourLeave::stays});
    for (const QString& button : {QStringLiteral("tagSort"), QStringLiteral("tag-page-more-menu"), QStringLiteral("categorySort")}) {
        add({QStringLiteral("categories/tag/menu-") + button, "categories/tag",
             [button](TourApp& app) { return menuPanel(app.mainPage->topPage(1), button); }, TourLeave::escape, QString(),
             QStringLiteral("morphingMenuBox")});
    }
    add({"categories/tag/groups", "categories/tag", [](TourApp& app) {
             return moreItem(app, app.mainPage->topPage(1), QStringLiteral("tag-page-more-menu"), QStringLiteral("tagGroups"));
         }});
    add({"categories/tag/create", "categories/tag",
         [](TourApp& app) { return clickFor(app, app.mainPage->topPage(1), QStringLiteral("tagCreate"), false); }});
    add({"categories/tag/chooser", "categories/tag", [](TourApp& app) -> QWidget* {
             auto* button = qobject_cast<QToolButton*>(child(app.mainPage->topPage(1), QStringLiteral("classificationChooser")));
             if (!button || !button->menu()) {
                 ADD_FAILURE() << "no chooser between tags and reading lists";
                 return nullptr;
             }
             // As the button pops it up, without waiting in the menu's own loop.
             button->menu()->popup(button->mapToGlobal(QPoint(0, button->height())));
             return waitFor(QStringLiteral("chooser menu"), [button]() { return button->menu()->isVisible() ? button->menu() : nullptr; });
         }});
    add({"categories/reading-lists", "categories/tag", [](TourApp& app) -> QWidget* {
             QWidget* page = app.mainPage->topPage(1);
             auto* action = page->findChild<QAction*>(QStringLiteral("classification-readingLists"));
             if (!action) {
                 ADD_FAILURE() << "no reading lists in the chooser";
                 return nullptr;
             }
             action->trigger();
             return waitFor(QStringLiteral("reading lists"), [page]() { return child(page, QStringLiteral("readingListPage")) ? page : nullptr; });
         },
         TourLeave::stays});
    // A list's books beside the lists.
    add({"categories/reading-lists/books", "categories/reading-lists", [](TourApp& app) -> QWidget* {
             QWidget* page = app.mainPage->topPage(1);
             auto* card = page->findChild<ReadingListCard*>();
             if (!card) {
                 ADD_FAILURE() << "no reading list card";
                 return nullptr;
             }
             click(card);
             return waitFor(QStringLiteral("the list's books"),
                            [page]() { return child(page, QStringLiteral("readingListBooksGrid")) ? page : nullptr; });
         },
         TourLeave::stays});
    // Back to the tags, as the next pass starts there.
    add({"categories/tags-again", "categories/reading-lists/books", [](TourApp& app) -> QWidget* {
             QWidget* page = app.mainPage->topPage(1);
             auto* action = page->findChild<QAction*>(QStringLiteral("classification-label"));
             if (action) {
                 action->trigger();
             }
             return waitFor(QStringLiteral("tags"), [page]() { return child(page, QStringLiteral("tagPage")) ? page : nullptr; });
         },
         TourLeave::stays});
    add({"statistics", "", [](TourApp& app) { return topPage(app, 2); }, TourLeave::stays});
    add({"settings", "", [](TourApp& app) { return topPage(app, 3); }, TourLeave::stays});
    // A switch low on the General page, toggled as a person clicks it: the page must stay
    // where it was, or the next click lands on another row.
    const TourRoute commonSwitch = {"settings/common/switch", "settings/" + SettingsPages::common, [](TourApp& app) -> QWidget* {
             QWidget* page = app.mainPage->topPage(3);
             auto* scroll = qobject_cast<QScrollArea*>(child(page->findChild<QWidget*>(QStringLiteral("CommonSettings")),
                                                             QStringLiteral("SettingsPageScroll")));
             if (!scroll) {
                 ADD_FAILURE() << "no scrolling General page";
                 return nullptr;
             }
             QScrollBar* bar = scroll->verticalScrollBar();
             // An import switch, below the fold at this size: harmless to switch twice.
             const QString name = QStringLiteral("useFilenameAsBookTitle");
             auto* item = scroll->widget()->findChild<SwitchSettingsItem*>(name);
             if (!item) {
                 ADD_FAILURE() << "no " << name.toStdString() << " switch on the General page";
                 return nullptr;
             }
             scroll->ensureWidgetVisible(item->toggle());
             drainEvents();
             const int before = bar->value();
             SettingsSwitch* target = item->toggle();
             for (int turn = 0; turn < 2 && target; ++turn) {
                 QPointer<SettingsSwitch> toggle = target;
                 click(toggle);
                 // The switch stores its value and the page makes its rows again.
                 const auto rebuilt = [&]() -> SettingsSwitch* {
                     for (auto* again : scroll->widget()->findChildren<SwitchSettingsItem*>(name)) {
                         if (again->isVisible() && again->toggle() != toggle.data()) {
                             return again->toggle();
                         }
                     }
                     return nullptr;
                 };
                 processEventsUntil([&]() { return rebuilt() != nullptr; });
                 drainEvents();
                 EXPECT_EQ(bar->value(), before) << "the General page moved when \"" << name.toStdString() << "\" was switched";
                 target = rebuilt();
             }
             return page;
         },
         TourLeave::stays};

    for (const SettingsHomeGroup& group : settingsHomeGroups()) {
        for (const SettingsHomeEntry& entry : group.entries) {
            if (entry.page.isEmpty()) {
                continue;
            }
            const QString page = entry.page;
            add({QStringLiteral("settings/") + page, "settings",
                 [page](TourApp& app) {
                     ControllerRegistry::instance().find<SettingsPageController>()->switchPage(page);
                     drainEvents();
                     return app.mainPage->topPage(3);
                 },
                 TourLeave::stays});
            if (page == SettingsPages::common) {
                add(commonSwitch);
            }
            if (page == SettingsPages::mount) {
                add({"settings/mount/add", "settings/mount", [](TourApp& app) -> QWidget* {
                         QWidget* panel = menuPanel(app.mainPage->topPage(3), QStringLiteral("addCloudMount"));
                         // Looked at once it has grown to its full width.
                         auto* grown = qobject_cast<detail::MorphingMenuPanel*>(panel);
                         processEventsUntil([grown]() { return !grown || grown->box().width() >= grown->placement().panelWidth; });
                         drainEvents();
                         return panel;
                     }});
                // A right click on the first row asks before deleting; Escape keeps the mount.
                add({"settings/mount/delete", "settings/mount", [](TourApp& app) -> QWidget* {
                         QWidget* list = child(app.mainPage->topPage(3), QStringLiteral("cloudMountList"));
                         QWidget* row = list ? list->findChild<QWidget*>(QStringLiteral("cloudMountItem-1")) : nullptr;
                         if (!row) {
                             ADD_FAILURE() << "no first mount row";
                             return nullptr;
                         }
                         return overlayAfter(app, [row]() {
                             QContextMenuEvent press(QContextMenuEvent::Mouse, QPoint(20, 20), row->mapToGlobal(QPoint(20, 20)));
                             QApplication::sendEvent(row, &press);
                         }, QStringLiteral("delete mount dialog"));
                     }});
                tourMountRoutes(add);
            }
            if (page == SettingsPages::sync) {
                tourSyncRoutes(add);
            }
        }
    }

    // The readers and their menus.
    add(readerRoute(QStringLiteral("epub")));
    add(readerMenuRoute(QStringLiteral("epub")));
    add(readerStyleRoute(QStringLiteral("epub")));
    add({"reader-epub/menu/style/typography", "reader-epub/menu/style", [](TourApp& app) {
             QWidget* sheet = overlays(app.window).value(overlays(app.window).size() - 1);
             if (auto* tabs = sheet ? sheet->findChild<QTabWidget*>(QStringLiteral("style-tabs")) : nullptr) {
                 tabs->setCurrentIndex(1);
             }
             drainEvents();
             return sheet;
         }, TourLeave::stays});
    // The same sheet scrolled to its margins and paddings, whose values carry units.
    add({"reader-epub/menu/style/paddings", "reader-epub/menu/style/typography", [](TourApp& app) {
             QWidget* sheet = overlays(app.window).value(overlays(app.window).size() - 1);
             auto* row = sheet ? sheet->findChild<QWidget*>(QStringLiteral("style-left")) : nullptr;
             for (QWidget* up = row; up; up = up->parentWidget()) {
                 if (auto* area = qobject_cast<QScrollArea*>(up)) {
                     area->ensureWidgetVisible(sheet->findChild<QWidget*>(QStringLiteral("style-inline")), 0, 0);
                     area->ensureWidgetVisible(row, 0, 60);
                     break;
                 }
             }
             drainEvents();
             return sheet;
         }, TourLeave::stays});
    add({"reader-epub/menu/style/theme-edit", "reader-epub/menu/style/typography", [](TourApp& app) {
             QWidget* sheet = overlays(app.window).value(overlays(app.window).size() - 1);
             if (auto* tabs = sheet ? sheet->findChild<QTabWidget*>(QStringLiteral("style-tabs")) : nullptr) {
                 tabs->setCurrentIndex(0);
             }
             drainEvents();
             return clickFor(app, sheet, QStringLiteral("style-theme-add"), false);
         }});
    add({"reader-epub/menu/toc", "reader-epub/menu",
         [](TourApp& app) { return clickFor(app, app.navigator->topPage(), QStringLiteral("toc"), false); }});
    // The selection card over words of the page, left by its own close entry.
    add({"reader-epub/annotation-menu", "reader-epub", [](TourApp& app) { return selectWords(app.navigator->topPage()); },
         TourLeave::closeButton, QStringLiteral("annotation-close")});
    // The sheet the selection menu's Translate opens over the reader.
    add({"reader-epub/translate", "reader-epub", [](TourApp& app) {
             QWidget* reader = app.navigator->topPage();
             return overlayAfter(app, [reader]() { TranslatePage::showSheet(reader, QStringLiteral("A lantern")); },
                                 QStringLiteral("translate sheet"));
         },
         // Its failure may already sit in the middle: the language picker is looked at.
         TourLeave::escape, QString(), QStringLiteral("translateSourceMenu")});
    add({"reader-epub/translate/error", "reader-epub/translate", [](TourApp& app) {
             // No translation key is set: the failure says so in a dialog over the sheet.
             return waitFor(QStringLiteral("translate error"), [&app]() -> QWidget* { return DesktopDialog::topmostOver(app.window); });
         }});
    add(readerRoute(QStringLiteral("txt")));
    add(readerMenuRoute(QStringLiteral("txt")));
    add(readerStyleRoute(QStringLiteral("txt")));
    for (const QString& kind : {QStringLiteral("pdf"), QStringLiteral("cbz")}) {
        add(readerRoute(kind));
        add(readerMenuRoute(kind));
        add(readerStyleRoute(kind));
    }
    add({"reader-cbz/image", "reader-cbz", [](TourApp& app) {
             QFile file(QString::fromUtf8(TARVO_TEST_FIXTURES) + QStringLiteral("/reader_media/blue.png"));
             file.open(QIODevice::ReadOnly);
             const QByteArray bytes = file.readAll();
             QWidget* reader = app.navigator->topPage();
             return waitFor(QStringLiteral("image viewer"), [reader, bytes, shown = false]() mutable -> QWidget* {
                 static QPointer<QWidget> viewer;
                 if (!shown) {
                     shown = true;
                     viewer = FullscreenImagePreviewer::show(reader, bytes);
                 }
                 // Read once it has slid up into place.
                 return viewer && viewer->pos() == QPoint(0, 0) ? viewer.data() : nullptr;
             });
         }});
    add({"reader-stream-cbz", QString(), [](TourApp& app) { return openStreamComic(app); }, TourLeave::closeButton,
         menuNames(QStringLiteral("cbz")).leave});
    // The same remote comic once its server refuses: each page says why it is missing.
    add({"reader-stream-cbz-failed", QString(), [](TourApp& app) { return openStreamComic(app, true); },
         TourLeave::closeButton, menuNames(QStringLiteral("cbz")).leave});
    // The same remote comic with the page treatments on: the edge colour around the page,
    // the smooth filter and trimming take the remote page's bytes.
    add({"reader-stream-cbz-treatments", QString(),
         [](TourApp& app) {
             setTourStreamTreatments(true);
             return openStreamComic(app);
         },
         TourLeave::closeButton, menuNames(QStringLiteral("cbz")).leave, QString(),
         [](TourApp&) { setTourStreamTreatments(false); }});
    // The library while speech goes on, the player its mini player opens, and the
    // player's sheets; the player's Stop ends the speech, and the page closes.
    add({"speech-mini", "", [](TourApp& app) { return openSpeechMini(app); }, TourLeave::stays, {}, {}, stopSpeech});
    add({"speech-mini/player", "speech-mini", [](TourApp& app) { return openSpeechPlayer(app); }, TourLeave::closeButton,
         QStringLiteral("reader-speech-player-stop")});
    for (const QString& button : {QStringLiteral("reader-speech-rate-selection"), QStringLiteral("reader-speech-pause-timer"),
                                  QStringLiteral("reader-speech-voice-selection")}) {
        add({QStringLiteral("speech-mini/player/") + button.section(QLatin1Char('-'), 2, 2), "speech-mini/player",
             [button](TourApp& app) { return clickFor(app, app.navigator->topPage(), button, false); }});
    }
    // Privacy mode locked when the app went to the background: the password asked over the
    // blurred window. It takes no Escape; its Cancel gives up unlocking and ends privacy mode.
    add({"privacy-lock", "", [](TourApp& app) -> QWidget* {
             auto* main = ControllerRegistry::instance().find<MainController>();
             main->setPrivacyEnabled(true);
             main->enterPrivacyMode();
             main->lockPrivacyModeForBackground();
             return waitFor(QStringLiteral("privacy password"), [&app]() {
                 return app.window->findChild<DesktopDialog*>(QStringLiteral("privacyUnlockDialog"));
             });
         },
         TourLeave::closeButton, QStringLiteral("privacyPasswordCancel")});
    // Last, as it leaves the stream library connected: a mount's book, its details and
    // its reader.
    add({"mount", "", [](TourApp& app) { return topPage(app, 0); }, TourLeave::stays});
    for (const QString state : {QStringLiteral("listing"), QStringLiteral("error"), QStringLiteral("empty"),
                                QStringLiteral("covers"), QStringLiteral("subfolder"), QStringLiteral("selecting")}) {
        add({QStringLiteral("mount/stream-") + state, "mount", [state](TourApp& app) { return streamLibrary(app, state); },
             TourLeave::stays, {}, {}, leaveStreamLibrary});
        if (state != QLatin1String("listing")) {
            continue;
        }
        add({"mount/stream-listing/remove-here", "mount/stream-listing", [](TourApp& app) { return removeFolderOnlyHere(app); }});
        // The stream More menu, and the "Full Scan" sheet its row opens: idle, and while a
        // scan waits for a folder's listing.
        add({"mount/stream-listing/menu-streamMore", "mount/stream-listing",
             [](TourApp& app) { return menuPanel(library(app), QStringLiteral("streamMore")); }, TourLeave::escape, QString(),
             QStringLiteral("morphingMenuBox")});
        add({"mount/stream-listing/full-scan", "mount/stream-listing", [](TourApp& app) {
                 return moreItem(app, library(app), QStringLiteral("streamMore"), QStringLiteral("streamFullScan"));
             }});
        add({"mount/stream-listing/full-scan-running", "mount/stream-listing", scanningMonitor, TourLeave::escape, {}, {},
             endScanningMonitor});
        add({"mount/stream-listing/full-scan-finished", "mount/stream-listing", finishedScanMonitor, TourLeave::escape, {}, {},
             [](TourApp&) {
                 if (auto saved = std::exchange(tourScanSavedStore(), std::nullopt)) {
                     saved->cloud->folders = saved->folders;
                     saved->cloud->failures = saved->failures;
                 }
             }});
    }
    // The grid in the realistic cover style: folders as piles, titles under the covers.
    for (const char* name : {"listing", "covers"}) {
        const QString state = QString::fromLatin1(name);
        add({QStringLiteral("mount/stream-") + state + QStringLiteral("-realistic"), "mount",
             [state](TourApp& app) { return realisticStreamLibrary(app, state); }, TourLeave::stays, {}, {},
             leaveRealisticStreamLibrary});
    }
    addBookServerSeriesTourRoutes(add);
    addStreamServerTourRoutes(add);
    addStreamHomeTourRoutes(add);
    // The text reader's hint for a remote book that looks like a comic.
    add({"mount/comic-hint", "mount",
         [](TourApp& app) -> QWidget* { return openStreamNovelComicHint(topPage(app, 0)); }, TourLeave::closeButton,
         QStringLiteral("streamNovelComicHintClose")});
    add({"mount/details", "mount", [](TourApp& app) { return openRemoteDetails(app); }});
    add({"mount/details/read", "mount/details",
         [](TourApp& app) {
             QWidget* page = clickFor(app, topOverlay(app), QStringLiteral("bookDetailStartRead"), true);
             // Looked at once the pages came over the stream.
             auto* comic = qobject_cast<ComicReadPage*>(page);
             processEventsUntil([comic]() { return !comic || comic->stateName() != QLatin1String("loading"); });
             EXPECT_TRUE(comic && comic->stateName() == QLatin1String("pages")) << "the remote comic shows its pages";
             drainEvents();
             return page;
         },
         TourLeave::closeButton, menuNames(QStringLiteral("cbz")).leave});
    return routes;
}
