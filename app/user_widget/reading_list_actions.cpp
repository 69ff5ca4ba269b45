/*
 * Builds the menu entries that put books on reading lists, and runs the dialogs that name or
 * delete a list. A menu action copies its arguments and launches a detached coroutine; a stream
 * file first gets its database row, and from there both kinds of book go through
 * pickReadingListFor(). The name dialog stays open until a write succeeds and then closes with the
 * list's id, which edit() is waiting for. Widgets are held through QPointer, because they can be
 * destroyed while a coroutine is suspended.
 */
#include "app/user_widget/reading_list_actions.h"

#include "app/database_controller/reading_list_table_operations.h"
#include "app/generated/l10n.h"
#include "app/model/stream_book.h"
#include "app/service/shown_task.h"
#include "app/service/user_error_text.h"
#include "app/ui/library/library_page_sheets.h"
#include "app/service/stream_library_service.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

const QString readingListAddIcon = QStringLiteral("☰+");

// These mount types get no reading list entry. The comparison is exact and case-sensitive, so
// "Komga" would not match.
bool isReadingListlessMount(const CloudMount& mount)
{
    return mount.type == QLatin1String("komga") || mount.type == QLatin1String("kavita") ||
           mount.type == QLatin1String("opds");
}

// Drops the bool of pick() so that the result is a plain task for launchDetached(). The parameters
// are taken by value because the coroutine outlives the menu action that started it.
QCoro::Task<> pickReadingListFor(QPointer<QWidget> context, ReadingListScope scope, QList<qint64> ids)
{
    co_await ReadingListActions::pick(context, scope, ids);
}

QCoro::Task<> addStreamFileToReadingList(QPointer<QWidget> context, CloudFileInfo file, CloudMount mount, StreamLibraryService* service)
{
    try {
        // The row is looked up by a key made of the mount's URL, the file's path and the account,
        // so the same path on two mounts gives two different keys.
        const QString key = StreamBook::generateUniqueId(mount.identityUrl(), file.path, mount.identityAccount());
        // Without a service the row stays empty and ends in the same error as a book that has no
        // row.
        const std::optional<StreamBook> row = service ? co_await service->ensureStreamBookInDatabase(key) : std::nullopt;
        if (!row || !row->streamBookId) {
            throw StateError(S::texts().bookNotExist());
        }
        // The page may have closed during the database work; then neither a sheet nor a toast
        // appears.
        if (!context) {
            co_return;
        }
        // The scope follows the mount id stored in the row, not the mount passed in. The pick is
        // awaited inside the try block, so its failures reach the toast below as well.
        QList<qint64> ids;
        ids.append(*row->streamBookId);
        co_await pickReadingListFor(context, ReadingListScope::stream(row->mountId), ids);
    } catch (const std::exception& error) {
        showDefaultToast(ReadingListActions::saveFailText(userErrorText(error)));
    }
}

// The name dialog's confirm: a blank or taken name keeps the dialog open with the reason.
QCoro::Task<> confirmReadingListName(QPointer<DesktopDialog> dialog, QPointer<OutlinedTextField> field, ReadingListScope scope,
                          std::optional<ReadingList> list)
{
    if (!dialog || !field) {
        co_return;
    }
    const S& s = S::texts();
    const QString name = field->lineEdit()->text();
    // Trimming serves only this test; the write gets the name as it was typed.
    if (name.trimmed().isEmpty()) {
        field->setErrorText(s.readingListNameError());
        co_return;
    }
    // An earlier reason is cleared and the buttons are disabled, so that a second click cannot
    // start another write while this one is awaited.
    field->setErrorText(QString());
    for (QPushButton* button : dialog->actions()) {
        button->setEnabled(false);
    }
    try {
        qint64 id = 0;
        // Both branches leave the list's id in `id`, so a rename and a new list close the dialog
        // in the same way.
        if (list) {
            co_await ReadingListTableOperations::renameReadingList(scope, list->listId, name);
            id = list->listId;
        } else {
            id = co_await ReadingListTableOperations::createReadingList(scope, name);
        }
        // The dialog may have gone during the write. The write still stands; only the closing is
        // skipped.
        if (dialog) {
            dialog->close(id);
        }
    } catch (const std::exception& error) {
        if (!dialog || !field) {
            co_return;
        }
        // A taken name is recognised by the word UNIQUE, which SQLite puts in the message of a
        // violated unique constraint. It gets the same message as a blank name; other errors show
        // their text.
        const QString text = errorText(error);
        field->setErrorText(text.contains(QLatin1String("UNIQUE")) ? s.readingListNameError()
                                                                  : ReadingListActions::saveFailText(text));
        // Enabled again for another try. After a success they stay disabled, as the dialog is
        // closing.
        for (QPushButton* button : dialog->actions()) {
            button->setEnabled(true);
        }
    }
}

} // namespace

QString ReadingListActions::saveFailText(const QString& error)
{
    return S::texts().saveFail() + QStringLiteral(": ") + error;
}

BookMenuEntry ReadingListActions::forBook(QPointer<QWidget> context, Book book)
{
    // The book is captured as a copy, since the action runs after this function has returned.
    return BookMenuEntry::make(QStringLiteral("addToReadingList"), S::texts().addToReadingList(), readingListAddIcon, [context, book]() {
        QList<qint64> ids;
        ids.append(book.bookId);
        // The book's own family, whatever mode the library is in.
        launchDetached(pickReadingListFor(context, ReadingListScope::local(book.isPrivate), ids), QStringLiteral("reading list"));
    });
}

QList<BookMenuEntry> ReadingListActions::forStreamFile(QPointer<QWidget> context, CloudFileInfo file, CloudMount mount,
                                                       StreamLibraryService* service)
{
    if (isReadingListlessMount(mount)) {
        return {};
    }
    return {BookMenuEntry::make(QStringLiteral("addToReadingList"), S::texts().addToReadingList(), readingListAddIcon,
                                [context, file, mount, service]() {
                                    launchDetached(addStreamFileToReadingList(context, file, mount, service), QStringLiteral("reading list"));
                                })};
}

QCoro::Task<bool> ReadingListActions::pick(QPointer<QWidget> context, ReadingListScope scope, QList<qint64> bookIds)
{
    const bool added = co_await LibraryPageSheets::instance().pickReadingList(context, scope, bookIds);
    co_return added;
}

QCoro::Task<std::optional<qint64>> ReadingListActions::edit(QPointer<QWidget> context, ReadingListScope scope,
                                                            std::optional<ReadingList> list)
{
    if (!context) {
        co_return std::nullopt;
    }
    const S& s = S::texts();
    PcDialogStyles::InputDecorationOptions options;
    options.labelText = s.readingListName();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, options));
    field->setObjectName(QStringLiteral("readingListName"));
    // The limit is set before the text, so an existing name longer than 100 characters is cut to
    // fit the field.
    field->lineEdit()->setMaxLength(maxNameLength);
    field->lineEdit()->setText(list ? list->name : QString());
    field->setMinimumWidth(320);
    layout->addWidget(field);
    auto* dialog = new DesktopDialog(context, list ? s.renameReadingList() : s.newReadingList(), content);
    dialog->setObjectName(QStringLiteral("readingListNameDialog"));
    // The lambdas hold guards, not raw pointers, as they pass them to a coroutine that goes on
    // after the dialog may have been destroyed.
    QPointer<DesktopDialog> guard(dialog);
    QPointer<OutlinedTextField> fieldGuard(field);
    dialog->addAction(s.cancel(), [guard]() {
        if (guard) {
            guard->close();
        }
    });
    // Confirming does not close the dialog by itself: confirmReadingListName() does so once the
    // write has succeeded.
    QPushButton* confirm = dialog->addAction(s.sure(), [guard, fieldGuard, scope, list]() {
        launchShown(confirmReadingListName(guard, fieldGuard, scope, list), QStringLiteral("reading list name"));
    });
    confirm->setObjectName(QStringLiteral("readingListNameConfirm"));
    // Return goes through the button, so it does nothing while the button is disabled during a
    // write.
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, confirm, &QPushButton::click);
    dialog->open();
    field->lineEdit()->setFocus();
    const QVariant answer = co_await dialog->result();
    // An invalid answer means that the dialog closed without an id, so no list was made or
    // renamed.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    const std::optional<qint64> id = answer.toLongLong();
    co_return id;
}

QCoro::Task<> ReadingListActions::remove(QPointer<QWidget> context, ReadingListScope scope, ReadingList list)
{
    if (!context) {
        co_return;
    }
    const S& s = S::texts();
    auto* dialog = new DesktopDialog(context, s.deleteReadingList());
    dialog->setObjectName(QStringLiteral("readingListDeleteDialog"));
    dialog->setContent(dialog->createContentText(s.deleteReadingListHint()));
    QPointer<DesktopDialog> guard(dialog);
    dialog->addAction(s.cancel(), [guard]() {
        if (guard) {
            guard->close(false);
        }
    });
    QPushButton* remove = dialog->addAction(s.delete_(), [guard]() {
        if (guard) {
            guard->close(true);
        }
    });
    remove->setObjectName(QStringLiteral("readingListDeleteConfirm"));
    // Added to the button's present style sheet, so that its other rules stay in force.
    remove->setStyleSheet(remove->styleSheet() + QStringLiteral("QPushButton { color: %1; }")
                                                     .arg(DesktopTheme::css(DesktopTheme::of(context).role(QStringLiteral("error")))));
    dialog->open();
    const QVariant answer = co_await dialog->result();
    // An invalid QVariant converts to false, so a dialog closed without an answer deletes nothing,
    // just like Cancel.
    if (!answer.toBool()) {
        co_return;
    }
    // The dialog has already closed by now, so a failure can only be told by a toast.
    try {
        co_await ReadingListTableOperations::deleteReadingList(scope, list.listId);
    } catch (const std::exception& error) {
        showDefaultToast(saveFailText(userErrorText(error)));
    }
}
