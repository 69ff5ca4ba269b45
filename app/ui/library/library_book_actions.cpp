#include "app/ui/library/library_book_actions.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/database_controller/sub_series_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/page_controller/tag_book_page_controller.h"
#include "app/service/archive/comic_archive_service.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/reading_list_actions.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>

namespace {

MainController* mainController()
{
    return ControllerRegistry::instance().tryFind<MainController>();
}

bool privacyMode()
{
    const MainController* main = mainController();
    return main && main->privacyModeActive();
}

} // namespace

QList<Book> LibraryBookActions::distinctBooks(const QList<Book>& books)
{
    QList<Book> distinct;
    QSet<qint64> seen;
    for (const Book& book : books) {
        if (!seen.contains(book.bookId)) {
            seen.insert(book.bookId);
            distinct.append(book);
        }
    }
    return distinct;
}

QList<qint64> LibraryBookActions::selectedIds(const BookRoomPageController& library)
{
    QList<qint64> ids;
    for (const Book& book : distinctBooks(library.selectedBooks)) {
        ids.append(book.bookId);
    }
    return ids;
}

void LibraryBookActions::leaveSelectMode(BookRoomPageController& library, bool clearSelection)
{
    library.isSelectMode = false;
    if (clearSelection) {
        library.selectedBooks.clear();
        library.bookSelection.clear();
    }
    emit library.changed();
}

QCoro::Task<bool> LibraryBookActions::confirm(Page page, QString title, QString text)
{
    if (!page) {
        co_return false;
    }
    co_await showTarvoDefaultDialog(page, title, text, [] {});
    DesktopDialog* dialog = DesktopDialog::topmostOver(page);
    if (!dialog) {
        co_return false;
    }
    const QVariant answer = co_await dialog->result();
    co_return answer.toBool();
}

QCoro::Task<> LibraryBookActions::pickReadingListFor(Page page, Book book)
{
    QList<qint64> ids;
    ids.append(book.bookId);
    co_await ReadingListActions::pick(page, ReadingListScope::local(book.isPrivate), ids);
}

QCoro::Task<> LibraryBookActions::markRead(Library library, Book book)
{
    QVariantMap change;
    change.insert(QStringLiteral("readStatus"), QStringLiteral("read"));
    if (book.finishedDate.isEmpty()) {
        change.insert(QStringLiteral("finishedDate"), QDateTime::currentDateTime().toString(Qt::ISODate));
    }
    co_await DatabaseControllerLocalLibraryOperations::updateData(book.bookId, change);
    if (library) {
        co_await library->getBookList();
    }
}

QCoro::Task<> LibraryBookActions::markUnread(Library library, Book book)
{
    QVariantMap change;
    change.insert(QStringLiteral("readStatus"), QStringLiteral("unread"));
    change.insert(QStringLiteral("finishedDate"), QString());
    co_await DatabaseControllerLocalLibraryOperations::updateData(book.bookId, change);
    if (library) {
        co_await library->getBookList();
    }
}

QCoro::Task<> LibraryBookActions::addBookToSeries(Page page, Library library, std::optional<QList<qint64>> bookIds,
                                                  std::optional<bool> isPrivate)
{
    if (!library) {
        co_return;
    }
    const bool fromSelection = !bookIds.has_value();
    const QList<qint64> ids = bookIds.value_or(selectedIds(*library));
    const std::optional<SelectedSeriesResult> result =
        co_await LibraryPageSheets::instance().joinSeries(page, library, !fromSelection, std::nullopt);
    if (!result || !page || !library) {
        co_return;
    }
    const S& s = S::texts();
    if (result->createNew) {
        const bool created = co_await DatabaseControllerLocalLibraryOperations::insertSeries(
            result->seriesName, ids, isPrivate.value_or(privacyMode()));
        if (!created) {
            showDefaultToast(s.seriesToast());
            co_return;
        }
        showDefaultToast(s.createSuccess());
        if (library) {
            co_await library->getBookList();
        }
        if (fromSelection && library) {
            leaveSelectMode(*library, false);
        }
        co_return;
    }
    if (!result->seriesId) {
        co_return;
    }
    const bool confirmed = co_await confirm(page, s.joinSeries(), s.joinSeriesHint());
    if (!confirmed) {
        co_return;
    }
    co_await SubSeriesOperations::assignBooksToSeries(*result->seriesId, ids, result->subSeriesId);
    if (!library) {
        co_return;
    }
    if (fromSelection) {
        library->isSelectMode = false;
    }
    co_await library->getBookList();
    showDefaultToast(s.joinSuccess());
}

QCoro::Task<> LibraryBookActions::addBookToTag(Page page, Library library, Tags tags, std::optional<QList<qint64>> bookIds)
{
    if (!library) {
        co_return;
    }
    const bool fromSelection = !bookIds.has_value();
    const QList<qint64> ids = bookIds.value_or(selectedIds(*library));
    const std::optional<SelectedTagsResult> result = co_await LibraryPageSheets::instance().joinTags(page, tags);
    if (!result || result->tagIds.isEmpty() || !page) {
        co_return;
    }
    const S& s = S::texts();
    const bool confirmed = co_await confirm(page, s.joinTag(), s.joinTagHint());
    if (!confirmed) {
        co_return;
    }
    const qsizetype count = std::min(result->tagIds.size(), result->tagNames.size());
    for (qsizetype i = 0; i < count; ++i) {
        // A tag the store refuses is passed over; the others are still linked.
        const bool linked = co_await DatabaseControllerLocalLibraryOperations::updateTag(result->tagNames[i],
                                                                                        result->tagIds[i], ids);
        if (!linked) {
            debugLog(QStringLiteral("library"), QStringLiteral("tag %1 was not linked").arg(result->tagIds[i]));
        }
    }
    TagBookPageController::tagsChanged();
    if (fromSelection && library) {
        leaveSelectMode(*library, false);
    }
    showDefaultToast(s.joinSuccess());
}

QString LibraryBookActions::shareFolder()
{
    return QDir(AppPaths::privateTemporaryDir()).filePath(QStringLiteral("share"));
}

QString LibraryBookActions::shareName(const QString& name)
{
    QString safe = name;
    for (const QChar c : QStringLiteral("\\/:*?\"<>|")) {
        safe.replace(c, QLatin1Char('_'));
    }
    return safe;
}

QCoro::Task<> LibraryBookActions::shareBookFile(Page page, Book book, QString documentsPath)
{
    const S& s = S::texts();
    MainController* main = mainController();
    auto overlay = [main, &s](const QString& text, std::optional<double> progress = std::nullopt) {
        if (main) {
            MainController::LoadingOptions options;
            options.progress = progress;
            main->loadingUpdate(s.shareFile(), text, options);
        }
    };
    QString shared;
    try {
        overlay(s.preparingShare());
        QDir folder(shareFolder());
        if (folder.exists() && !folder.removeRecursively()) {
            throw std::runtime_error("the share folder cannot be emptied");
        }
        if (!QDir().mkpath(folder.path())) {
            throw std::runtime_error("the share folder cannot be made");
        }
        const QString name = shareName(book.name);
        const QDir documents(documentsPath);
        if (book.type == QLatin1String("Comic")) {
            overlay(s.compressingComic());
            const QString source = documents.filePath(QStringLiteral("book/%1").arg(book.bookId));
            if (!QFileInfo(source).isDir()) {
                throw std::runtime_error("the comic folder is missing");
            }
            shared = folder.filePath(name + QStringLiteral(".zip"));
            co_await ComicArchiveService::createZip(source, shared,
                                                    [overlay, &s](double progress) { overlay(s.compressingComic(), progress); });
        } else {
            // Only a known format names a file: a type from a synced row could name any path.
            const std::optional<QString> source =
                BookRoomPageController::bookFilePath(documentsPath, book.bookId, book.type);
            if (!source) {
                throw std::runtime_error("the book has no file of a known type");
            }
            shared = folder.filePath(name + QLatin1Char('.') + book.type);
            if (!QFile::copy(*source, shared)) {
                throw std::runtime_error("the book file cannot be copied");
            }
        }
    } catch (const std::exception& error) {
        if (main) {
            main->loadingEnd();
        }
        debugLog(QStringLiteral("share"), QString::fromUtf8(error.what()));
        showDefaultToast(s.shareFailed());
        co_return;
    }
    if (main) {
        main->loadingEnd();
    }
    if (!page || !page->isVisible()) {
        co_return;
    }
    std::optional<QRect> anchor;
    if (page->testAttribute(Qt::WA_WState_Created) && !page->size().isEmpty()) {
        anchor = QRect(page->mapTo(page->window(), QPoint()), page->size());
    }
    if (!LibraryPageSheets::instance().shareFile(page, shared, anchor)) {
        showDefaultToast(s.shareFailed());
    }
}

QCoro::Task<> LibraryBookActions::confirmDelete(Page page, Library library, Book book)
{
    const S& s = S::texts();
    const bool confirmed = co_await confirm(page, s.delete_(), s.sureDelete());
    if (confirmed && library) {
        co_await library->deleteBook(book.bookId, book.type);
    }
}

QCoro::Task<> LibraryBookActions::confirmDeleteLocalFile(Page page, Sync sync, Book book)
{
    const S& s = S::texts();
    const bool confirmed = co_await confirm(page, s.delete_(), s.deleteLocalFileHint());
    if (!confirmed) {
        co_return;
    }
    if (sync) {
        co_await sync->deleteLocalFile(book);
    }
}

QCoro::Task<> LibraryBookActions::togglePrivate(Library library, Book book)
{
    if (library) {
        co_await library->setBookPrivate(book.bookId, !privacyMode());
    }
}

QCoro::Task<> LibraryBookActions::addSelectedBooksToReadingList(Page page, Library library)
{
    if (!library) {
        co_return;
    }
    const bool privacy = privacyMode();
    const QList<qint64> ids = selectedIds(*library);
    if (ids.isEmpty()) {
        co_return;
    }
    const bool added = co_await ReadingListActions::pick(page, ReadingListScope::local(privacy), ids);
    // A pick made in another scope (privacy mode changed meanwhile) keeps the selection.
    if (page && library && added && privacyMode() == privacy) {
        leaveSelectMode(*library, true);
    }
}

QCoro::Task<> LibraryBookActions::confirmDeleteSelected(Page page, Library library)
{
    const S& s = S::texts();
    const bool confirmed = co_await confirm(page, s.delete_(), s.deleteBookHint());
    if (!confirmed || !library) {
        co_return;
    }
    co_await library->deleteListBook(distinctBooks(library->selectedBooks));
    if (library) {
        leaveSelectMode(*library, false);
    }
}

QCoro::Task<> LibraryBookActions::setSelectedPrivate(Library library)
{
    if (!library) {
        co_return;
    }
    const bool makePrivate = !privacyMode();
    co_await library->setListBookPrivate(distinctBooks(library->selectedBooks), makePrivate);
    if (library) {
        leaveSelectMode(*library, true);
    }
    showDefaultToast(makePrivate ? S::texts().setAsPrivate() : S::texts().removePrivate());
}
