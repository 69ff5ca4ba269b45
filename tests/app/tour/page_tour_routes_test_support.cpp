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
#include "app/user_widget/read_widget/comic_scroll_view.h"
#include "app/ui/desktop_app_shell.h"
#include "app/user_page/main_page.h"
#include "app/user_page/native_read_page.h"
#include "app/user_page/pdf_read_page.h"
#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/page_controller/read_page_controller.h"
#include "app/user_page/series_page.h"
#include "app/page_controller/series_page_controller.h"
#include "app/generated/l10n.h"
#include "app/service/cloud/cloud_interface.h"
#include "platform/shared_future.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/page_controller/reader_speech_session_controller.h"
#include "app/service/stream_reading/stream_comic_reader_service.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/page_controller/cloud_mount_controller.h"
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
#include "app/page_controller/sync/sync_service_controller.h"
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

BookRoomPage* tour::library(TourApp& app)
{
    return qobject_cast<BookRoomPage*>(app.mainPage->topPage(0));
}

QWidget* tour::clickFor(TourApp& app, QWidget* root, const QString& name, bool page)
{
    // A bar rebuilt by a listing change shows its buttons a turn later.
    QWidget* button = waitFor(name, [root, name]() { return child(root, name); });
    if (!button) {
        return nullptr;
    }
    return page ? pageAfter(app, [button]() { click(button); }, name) : overlayAfter(app, [button]() { click(button); }, name);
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

Book bookOf(TourApp& app, const QString& kind)
{
    const SqlRows rows = runTask(DatabaseControllerLocalLibraryOperations::queryData(app.bookId(kind)));
    return rows.isEmpty() ? Book() : Book::fromMap(rows.front());
}

QWidget* topPage(TourApp& app, int index)
{
    ControllerRegistry::instance().find<MainController>()->changePage(index);
    // Looked at once the switch has faded the last page out, not halfway.
    return waitFor(QStringLiteral("top page %1").arg(index), [&app, index]() {
        QWidget* page = app.mainPage->topPage(index);
        return page && page->isVisible() && !app.mainPage->shell()->outgoingPage() ? page : nullptr;
    });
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
} // namespace

QWidget* tour::moreItem(TourApp& app, QWidget* root, const QString& button, const QString& key)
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

namespace {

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
} // namespace

QWidget* tour::topOverlay(TourApp& app)
{
    const QList<QWidget*> open = overlays(app.window);
    return open.isEmpty() ? nullptr : open.back();
}

namespace {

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

void setTourComicReadMode(const QString& mode)
{
    runTask(ControllerRegistry::instance().find<MainController>()->putData(QStringLiteral("readPageMode"), mode));
}

void setTourComicTheme(const QString& theme)
{
    runTask(ControllerRegistry::instance().find<MainController>()->putData(QStringLiteral("comicReadTheme"), theme));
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
    if (ComicScrollView* strip = comic ? comic->scrollView() : nullptr) {
        // The strip's first page has arrived, or says why it has not.
        processEventsUntil([strip, serverGone]() { return !strip || !serverGone || strip->failure(0).has_value(); });
        return page;
    }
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
        stream->flat().startSelection(StreamBook::generateUniqueId(chosen->identityUrl(), base + QStringLiteral("/Dune.epub"),
                                                                chosen->identityAccount()));
        EXPECT_TRUE(stream->flat().isSelecting());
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
    launchDetached(stream->scan().start(), QStringLiteral("tour scan"));
    EXPECT_TRUE(processEventsUntil([stream]() { return stream->scan().isFullScanning() && !stream->scan().state().activeFileNames().isEmpty(); }));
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
    EXPECT_TRUE(processEventsUntil([stream]() { return !stream->scan().isFullScanning(); }));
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
    EXPECT_TRUE(processEventsUntil([stream]() { return !stream->scan().isFullScanning() && !stream->scan().isAutoScanning(); }));
    launchDetached(stream->scan().start(), QStringLiteral("tour scan"));
    EXPECT_TRUE(processEventsUntil([stream]() { return !stream->scan().isFullScanning() && stream->scan().state().progress().finishedBooks; }))
        << "the scan ended with: " << stream->scan().state().progress().lastError.value_or(QStringLiteral("no error")).toStdString()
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
    // The tour looks at it once its sheet has come up, as at every details sheet.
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
                 app, [&app]() { BookRoomPage::openSeriesPage(library(app), ControllerRegistry::instance().tryFind<SyncServiceController>(),
                                                             app.seriesId, std::nullopt); },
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
    addSyncStatusTourRoutes(add);
    // The toolbar's menus: panels that grow out of their buttons.
    for (const QString& button : {QStringLiteral("localSort"), QStringLiteral("libraryMore")}) {
        add({QStringLiteral("library/menu-") + button, "library", [button](TourApp& app) { return menuPanel(library(app), button); },
             TourLeave::escape, QString(), QStringLiteral("morphingMenuBox")});
    }
    addSyncingLibraryTourRoutes(add);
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
                addMountSettingsTourRoutes(add);
            }
            if (page == SettingsPages::sync) {
                addSyncSettingsTourRoutes(add);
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
    addReaderSearchTourRoutes(add);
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
    // The same failure in the vertical strip: the failed page's text on the page ground.
    add({"reader-stream-cbz-strip-failed", QString(),
         [](TourApp& app) {
             setTourComicReadMode(QStringLiteral("verticalScroll"));
             return openStreamComic(app, true);
         },
         TourLeave::closeButton, menuNames(QStringLiteral("cbz")).leave, QString(),
         [](TourApp&) { setTourComicReadMode(QStringLiteral("auto")); }});
    // And on the reader's grey page: the text turns light on a dark ground.
    add({"reader-stream-cbz-strip-failed-grey", QString(),
         [](TourApp& app) {
             setTourComicReadMode(QStringLiteral("verticalScroll"));
             setTourComicTheme(QStringLiteral("grey"));
             return openStreamComic(app, true);
         },
         TourLeave::closeButton, menuNames(QStringLiteral("cbz")).leave, QString(),
         [](TourApp&) {
             setTourComicReadMode(QStringLiteral("auto"));
             setTourComicTheme(QStringLiteral("orange"));
         }});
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
         TourLeave::closeButton, QStringLiteral("privacyPasswordCancel"), {}, [](TourApp& app) {
             // The lock layer goes with the main page's next rebuild, after the dialog: the
             // next row must not find it still over the window.
             EXPECT_TRUE(processEventsUntil([&app]() { return app.mainPage->lockOverlay() == nullptr; }))
                 << "the privacy lock stayed after Cancel";
         }});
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
