/*
 * Fills the page's tags, series link and notes, and leads from them to other pages through the
 * installed link opener, with the widget under the sheet as host. Local books are looked up in the
 * database, flat stream books through the installed stream services, and book server files mostly
 * from what the remote file already carries. The page can be destroyed while a coroutine waits, so
 * each one either holds a QPointer and tests it before touching members again, or copies what it
 * needs first. The note sheets hand their choice back through closeWith, and the page acts on it
 * after the await.
 */
#include "app/user_page/book_info_page.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_info_page_controller.h"
#include "app/page_controller/book_notes_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/stream_library/stream_book_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/service/book_info_stream_services.h"
#include "app/page_controller/book_open_service.h"
#include "app/service/reader_book_route.h"
#include "app/service/shown_task.h"
#include "app/service/sort_data.h"
#include "app/service/theme_color_service.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/book_rating_editor.h"
#include "app/ui/library/cover_image.h"
#include "app/ui/library/cover_style_settings.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/library_sheet_frame.h"
#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/database_controller_stream_library_operations.h"
#include "app/model/serise.h"
#include "app/user_page/book_info_page_layout.h"
#include "app/user_widget/book_detail_content.h"
#include "app/user_widget/book_detail_scroll_view.h"
#include "app/user_widget/book_detail_style.h"
#include "app/user_widget/book_note_card.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_error_dialog.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "app/user_widget/small_widget/book_info_data.h"
#include "platform/async_timers.h"
#include "app/ui/library/series_book_info_pager.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/page_navigator.h"
#include "platform/tarvo_error.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

// The details page's tags, series link and notes: loaded, and opened on their own pages.

QCoro::Task<> BookInfoPage::loadBookTags()
{
    // Taken before the first co_await, because afterwards it alone can tell whether the page still
    // exists. The tags are gathered in a local list, so bookTags_ changes once, at the end, and
    // only on a live page.
    QPointer<BookInfoPage> self(this);
    QList<QVariantMap> tags;
    if (!isStream()) {
        const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::getTagsByBookId(input_.book.bookId);
        tags = rows;
        co_await sortTagData(tags);
    } else if (isBookServer()) {
        // These names came with the file, so nothing is awaited and their order stays as
        // serverTags returns it; the tags of the other two branches are sorted.
        tags = serverTags(input_.remoteFile->tagNames);
    } else if (isFlatStream() && pageStreamBook_ && pageStreamBook_->streamBookId) {
        BookInfoStreamServices* services = BookInfoStreamServices::installed();
        if (!services) {
            co_return;
        }
        tags = co_await services->getStreamTagsByBookId(*pageStreamBook_->streamBookId);
        co_await sortTagData(tags);
    } else {
        // Other remote files, and flat stream books whose row or row id is not known, have no tag
        // source here; the page is left as it was without a rebuild.
        co_return;
    }
    if (!self) {
        co_return;
    }
    bookTags_ = tags;
    rebuild();
}

// Tries the source that fits the kind of book and sets exactly one of the three references in the
// link, which openSeriesLink later uses to choose the route. Every early return leaves seriesLink_
// untouched and skips the rebuild.
QCoro::Task<> BookInfoPage::loadSeriesLink()
{
    QPointer<BookInfoPage> self(this);
    if (!isStream()) {
        bool ok = false;
        // The id is kept as text; an empty or non-numeric one leaves ok false, which is how a book
        // without a series ends the load here.
        const qint64 id = input_.book.seriesId.toLongLong(&ok);
        if (!ok) {
            co_return;
        }
        const SqlRows rows = co_await DatabaseControllerLocalLibraryOperations::getSeries(id);
        if (!self || rows.isEmpty()) {
            co_return;
        }
        detail::DetailSeriesLink link;
        link.seriesName = Serise::fromMap(rows.first()).seriesName;
        // An optional is compared with a plain id: when the page was opened without a current
        // series the result is false, so the link leads to the series page.
        link.isCurrent = input_.currentSeriesId == id;
        link.localSeriesId = id;
        seriesLink_ = link;
        rebuild();
        co_return;
    }
    BookInfoStreamServices* services = BookInfoStreamServices::installed();
    if (isFlatStream()) {
        if (!services || !pageStreamBook_ || !pageStreamBook_->streamBookId) {
            co_return;
        }
        const std::optional<QVariantMap> row = co_await services->getStreamSeriesByBookId(*pageStreamBook_->streamBookId);
        if (!self || !row) {
            co_return;
        }
        detail::DetailSeriesLink link;
        const qint64 id = row->value(QStringLiteral("series_id")).toLongLong();
        link.seriesName = row->value(QStringLiteral("series_name")).toString();
        link.isCurrent = input_.currentStreamSeriesId == id;
        link.streamSeriesId = id;
        seriesLink_ = link;
        rebuild();
        co_return;
    }
    if (!isBookServer()) {
        co_return;
    }
    // The server's title wins, and the folder name is used only when that title is empty.
    const auto titleOf = [](const CloudFileInfo& folder) {
        return folder.seriesTitle.isEmpty() ? folder.name : folder.seriesTitle;
    };
    // A series folder handed in with the page is used as it is, with no request to the server. It
    // also means the sheet came from that series, so isCurrent is set without comparing ids.
    if (input_.komgaSeries) {
        detail::DetailSeriesLink link;
        link.seriesName = titleOf(*input_.komgaSeries);
        link.isCurrent = true;
        link.komgaSeriesFolder = input_.komgaSeries;
        link.mount = input_.mount;
        seriesLink_ = link;
        rebuild();
        co_return;
    }
    const QString seriesId = input_.remoteFile->seriesId;
    if (seriesId.isEmpty() || !input_.mount || !services) {
        co_return;
    }
    // Describes the folder to ask about from the file's own ids: series id "abc" gives the path
    // "/series/abc". The name is only the id at this point; the link takes its name from the
    // answer.
    CloudFileInfo folder;
    folder.name = seriesId;
    folder.path = QStringLiteral("/series/") + seriesId;
    folder.isFolder = true;
    folder.libraryId = input_.remoteFile->libraryId;
    folder.seriesId = seriesId;
    std::optional<CloudFileInfo> answer;
    try {
        answer = co_await services->loadKomgaSeriesInfo(folder);
    } catch (const std::exception&) {
        // A server that cannot tell shows no link.
        co_return;
    }
    // A title made only of spaces counts as missing, since the link would show blank text.
    if (!self || !answer || titleOf(*answer).trimmed().isEmpty()) {
        co_return;
    }
    detail::DetailSeriesLink link;
    link.seriesName = titleOf(*answer).trimmed();
    link.komgaSeriesFolder = answer;
    link.mount = input_.mount;
    seriesLink_ = link;
    rebuild();
}

QCoro::Task<> BookInfoPage::loadBookNotes()
{
    QPointer<BookInfoPage> self(this);
    QPointer<BookNotesController> notes(notesController_.get());
    try {
        co_await notes->load();
    } catch (const std::exception& error) {
        // When the page has gone the failure is dropped, so no dialog appears for a sheet the user
        // already closed.
        if (self) {
            showErrorDialog(S::texts().loadFailed() + QStringLiteral(": ") + userErrorText(error));
        }
    }
}

QCoro::Task<> BookInfoPage::openTagBooks(QVariantMap tag)
{
    auto* tags = ControllerRegistry::instance().tryFind<TagBookPageController>();
    if (!tags) {
        co_return;
    }
    QPointer<BookInfoPage> self(this);
    const QString route = tags->tagBooksRouteName(tag);
    PageNavigator* navigator = ReaderBookRoute::navigator();
    // Worked out before selectTagForNavigation, so it describes the state at the moment of the
    // press and not the new selection. Both parts must hold: the tag is the current one and its
    // route is the top page.
    const bool shown = tags->isCurrentTag(tag) && navigator && navigator->topRouteName() == route;
    const QVariantMap selected = co_await tags->selectTagForNavigation(tag);
    if (!self) {
        co_return;
    }
    // In this mode no route is opened: the tag is already selected above, so closing the sheet is
    // enough. With closeHostOnTagSwitch the navigator pops one page as well.
    if (input_.switchTagInCurrentPage) {
        // Copied first, because input_ belongs to the page and closing the sheet may destroy it.
        const bool closeHost = input_.closeHostOnTagSwitch;
        closeSheet();
        if (closeHost && ReaderBookRoute::navigator()) {
            ReaderBookRoute::navigator()->pop();
        }
        co_return;
    }
    // A tag whose page was already on top is not opened a second time. The route is built again
    // from the selected map, which is also what the target page receives.
    if (!shown && linkOpener()) {
        linkOpener()(input_.host, tags->tagBooksRouteName(selected), {{QStringLiteral("tag"), selected}});
    }
}

void BookInfoPage::openAuthorBooks()
{
    const QString author = input_.book.author.trimmed();
    // Only a remote book with a mount carries a mount id. For a local book by "Ann Lee" the route
    // becomes "/author-books/local/Ann%20Lee", while the arguments hold the trimmed name
    // unencoded.
    const std::optional<QString> mountId = isStream() && input_.mount ? std::optional<QString>(input_.mount->id) : std::nullopt;
    const QString route = BookInfoPageLayout::authorBooksRoute(author, mountId);
    if (linkOpener()) {
        QVariantMap arguments{{QStringLiteral("author"), author}};
        if (mountId) {
            arguments.insert(QStringLiteral("mountId"), *mountId);
        }
        linkOpener()(input_.host, route, arguments);
    }
}

QCoro::Task<> BookInfoPage::openSeriesLink()
{
    if (!seriesLink_) {
        co_return;
    }
    // Everything needed later is copied before closeSheet, since the page may be gone once its
    // sheet closes. No member is read after that call; linkOpener is static and host is a guarded
    // copy.
    const detail::DetailSeriesLink link = *seriesLink_;
    const QPointer<QWidget> host = input_.host;
    const std::optional<qint64> subSeries = input_.book.subSeriesId;
    const std::optional<qint64> streamBookId = pageStreamBook_ ? pageStreamBook_->streamBookId : std::nullopt;
    closeSheet();
    if (link.isCurrent) {
        // The series page is on top again.
        co_return;
    }
    // Gives control back to the event loop, so the closing of the sheet can be processed before
    // another page opens.
    co_await delay(std::chrono::milliseconds(0));
    if (!linkOpener()) {
        co_return;
    }
    // The reference set by loadSeriesLink decides the route: local series 12 opens "/series/12",
    // stream series 12 opens "/flat-series/12". The sub-series and the stream book id are added
    // only when known.
    if (link.localSeriesId) {
        QVariantMap arguments{{QStringLiteral("seriesId"), *link.localSeriesId}};
        if (subSeries) {
            arguments.insert(QStringLiteral("initialSubSeriesId"), *subSeries);
        }
        linkOpener()(host, QStringLiteral("/series/%1").arg(*link.localSeriesId), arguments);
    } else if (link.streamSeriesId) {
        QVariantMap arguments{{QStringLiteral("seriesId"), *link.streamSeriesId}};
        if (streamBookId) {
            arguments.insert(QStringLiteral("streamBookId"), *streamBookId);
        }
        linkOpener()(host, QStringLiteral("/flat-series/%1").arg(*link.streamSeriesId), arguments);
    } else if (link.komgaSeriesFolder && link.mount) {
        linkOpener()(host, QStringLiteral("/komga-series/") + link.komgaSeriesFolder->seriesId,
                         {{QStringLiteral("path"), link.komgaSeriesFolder->path}, {QStringLiteral("mountId"), link.mount->id}});
    }
}

QCoro::Task<> BookInfoPage::showBookNote(BookDetailNote note)
{
    QPointer<BookInfoPage> self(this);
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().note();
    options.heightFactor = 0.75;
    // The note is captured by value, so the sheet's content does not depend on this coroutine's
    // own copy.
    options.builder = [note]() {
        auto* body = new QWidget;
        body->setObjectName(QStringLiteral("bookNoteDetails"));
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(20, 8, 20, 20);
        auto* card = new BookNoteCard(note, {}, true, body);
        rows->addWidget(card);
        rows->addStretch();
        auto* open = new QPushButton(S::texts().startRead(), body);
        open->setObjectName(QStringLiteral("bookNoteOpen"));
        // The button only closes the sheet with a value; the book is opened by the code after the
        // await, once the page is known to be alive.
        QObject::connect(open, &QPushButton::clicked, body, [body]() {
            if (auto* sheet = DefaultModalBottomSheet::openOver(body)) {
                sheet->closeWith(QVariant(true));
            }
        });
        rows->addWidget(open);
        return body;
    };
    const std::optional<QVariant> result = co_await DefaultModalBottomSheet::showForResult(options);
    if (!self || !result) {
        co_return;
    }
    // Only a local book opens at the note's place; for a remote book the press just closes the
    // sheet.
    if (!isStream()) {
        startReading(note.cfi);
    }
}

QCoro::Task<> BookInfoPage::showAllBookNotes()
{
    QPointer<BookInfoPage> self(this);
    // A copy, so the index that comes back still points at the note whose card was pressed, even
    // if the controller's list changes while the sheet is open.
    const QList<BookDetailNote> notes = notesController_->notes();
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().note();
    options.heightFactor = 0.9;
    options.builder = [notes]() {
        auto* list = new QScrollArea;
        list->setObjectName(QStringLiteral("bookNotesList"));
        list->setWidgetResizable(true);
        list->setFrameShape(QFrame::NoFrame);
        auto* body = new QWidget;
        auto* rows = new QVBoxLayout(body);
        rows->setContentsMargins(20, 8, 20, 20);
        rows->setSpacing(12);
        for (int i = 0; i < notes.size(); ++i) {
            QPointer<QWidget> alive(list);
            // A card returns its index instead of opening the note itself, so the list is closed
            // before the note's own sheet is shown by the page.
            rows->addWidget(new BookNoteCard(notes.at(i), [alive, i]() {
                if (auto* sheet = alive ? DefaultModalBottomSheet::openOver(alive) : nullptr) {
                    sheet->closeWith(QVariant(i));
                }
            }, true, body));
        }
        rows->addStretch();
        list->setWidget(body);
        return list;
    };
    const std::optional<QVariant> picked = co_await DefaultModalBottomSheet::showForResult(options);
    // The isValid test matters because an invalid QVariant converts to 0, which would open the
    // first note though none was picked.
    if (!self || !picked || !picked->isValid()) {
        co_return;
    }
    const int index = picked->toInt();
    if (index >= 0 && index < notes.size()) {
        co_await showBookNote(notes.at(index));
    }
}

QCoro::Task<> BookInfoPage::showRedownloadSheet()
{
    const S& s = S::texts();
    QPointer<BookInfoPage> self(this);
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = s.redownload();
    options.fixedHeight = 150;
    options.builder = [self]() -> QWidget* {
        const S& texts = S::texts();
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        const struct {
            QString label, name, title, hint;
            bool cover;
        } choices[] = {
            {QStringLiteral("📖 ") + texts.redownloadBook(), QStringLiteral("redownloadBook"), texts.redownloadBook(),
             texts.redownloadBookHint(), false},
            {QStringLiteral("🖼 ") + texts.redownloadCover(), QStringLiteral("redownloadCover"), texts.redownloadCover(),
             texts.redownloadCoverHint(), true},
        };
        for (const auto& choice : choices) {
            auto* button = new QPushButton(choice.label, body);
            button->setObjectName(choice.name);
            // The choice is captured by value, because the array is local to the builder and is
            // gone by the time a button is pressed.
            QObject::connect(button, &QPushButton::clicked, body, [self, body, choice]() {
                if (!self) {
                    return;
                }
                const bool cover = choice.cover;
                // Pressing a button downloads nothing yet: the fetch starts from the dialog's
                // callback, which tests the page again since it may have closed in the meantime.
                // The cover flag alone tells the two choices apart from here on.
                launchShown(showTarvoDefaultDialog(body->window(), choice.title, choice.hint, [self, cover]() {
                                if (self) {
                                    launchShown(self->redownload(cover), QStringLiteral("redownload"));
                                }
                            }),
                            QStringLiteral("redownload confirm"));
            });
            row->addWidget(button, 1);
        }
        return body;
    };
    co_await DefaultModalBottomSheet::show(options);
}

QCoro::Task<> BookInfoPage::redownload(bool cover)
{
    QPointer<BookInfoPage> self(this);
    // The controller's book is preferred to the one the page was opened with, and the same copy is
    // used for the status test and for the fetch.
    const Book book = pageController_ ? pageController_->book() : input_.book;
    if (book.syncStatus == QLatin1String("local")) {
        showDefaultToast(S::texts().localBookHint());
        co_return;
    }
    showDefaultToast(S::texts().startDownload());
    SyncServiceController* sync = input_.sync;
    if (!sync) {
        co_return;
    }
    QCoro::Task<bool> call = cover ? sync->redownloadCover(book) : sync->redownloadBook(book);
    // A busy or switched-off sync has said so itself; "finished" is for a file that came.
    const bool arrived = co_await std::move(call);
    if (!arrived) {
        co_return;
    }
    showDefaultToast(S::texts().downloadFinish());
    // The message above needs no page, but the refresh does. Only a new cover changes what is
    // drawn: the image held in cover_ belongs to the old file and is dropped before the rebuild.
    if (cover && self) {
        ++coverKey_;
        cover_ = QImage();
        rebuild();
    }
}
