/*
 * Connects the service layer to the widgets: install() registers this implementation of the notice
 * port and the builders that turn page requests into pages. From then on, calls on the port become
 * toasts, dialogs, sheets or pushed pages. Dialogs hand their answer back through a shared future,
 * which ask() and askPrivacyPassword() wrap in a handle and enterPassword() awaits itself. Book
 * details run as launched coroutines that join the cover transition to the sheet or to the opening
 * that follows it. Objects that may vanish while such work is waiting are held by QPointer.
 */
#include "app/widget_user_notice.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_info_sheets.h"
#include "app/page_controller/sync/sync_service_controller.h"
#include "app/service/app_update_info.h"
#include "app/service/launch_splash_coordinator.h"
#include "app/service/reader_book_route.h"
#include "app/service/reader_pages.h"
#include "app/service/shown_task.h"
#include "app/ui/launch_reader_scope.h"
#include "app/ui/library/book_cover_transition.h"
#include "app/ui/library/library_pages.h"
#include "app/user_page/change_book_cover_page.h"
#include "app/user_page/edit_book_info_page.h"
#include "app/user_page/edit_series_page.h"
#include "app/user_page/native_read_page.h"
#include "app/user_page/pdf_read_page.h"
#include "app/user_page/reading_list_page.h"
#include "app/user_page/search_page.h"
#include "app/user_page/sync_monitor_page.h"
#include "app/user_page/setting_pages/import_log_page.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/modal_queue.h"
#include "app/user_widget/privacy_password_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "app/user_widget/show_error_dialog.h"
#include "app/user_widget/show_tarvo_default_dialog.h"
#include "app/user_widget/update_dialog.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"
#include "platform/page_navigator.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

// Handle to an open dialog that callers may keep longer than the dialog itself. It does not own
// the dialog: dropping the handle leaves the dialog on the screen.
class ShownDialog : public UserNotice::Shown {
public:
    // The future is copied out at construction, so result() still works once the dialog has been
    // deleted and dialog_ has become null.
    explicit ShownDialog(DesktopDialog* dialog) : dialog_(dialog), result_(dialog->result()) {}
    SharedFuture<QVariant> result() const override { return result_; }
    void close(QVariant answer) override
    {
        // After the dialog is deleted, closing does nothing and the answer is dropped.
        if (dialog_) {
            dialog_->close(std::move(answer));
        }
    }
    // A deleted dialog counts as closed, so the null test must come before the call.
    bool isClosed() const override { return !dialog_ || dialog_->isClosed(); }

private:
    QPointer<DesktopDialog> dialog_;
    SharedFuture<QVariant> result_;
};

// The parameters are taken by value because they live in the coroutine's frame; references to the
// caller's locals would dangle after the first suspension.
QCoro::Task<> showDetails(QPointer<QWidget> context, QString cover, std::optional<BookCoverTransition> transition,
                          std::function<QWidget*()> builder)
{
    BookCoverTransition::SheetOptions options;
    options.backgroundColor = QColor(Qt::transparent);
    // The sheet may be as wide as the window, while QWIDGETSIZE_MAX leaves its height unlimited.
    // With the context gone, the default constraints stay.
    if (context && context->window()) {
        options.constraints = QSize(context->window()->width(), QWIDGETSIZE_MAX);
    }
    if (transition) {
        co_await BookCoverTransition::show(context, cover, transition, builder, options);
    } else {
        co_await BookCoverTransition::showSheet(context, builder, options);
    }
}

QCoro::Task<> showWithFlight(QPointer<QWidget> context, QString cover, std::optional<BookCoverTransition> transition,
                             std::function<void()> open)
{
    co_await BookCoverTransition::show(context, cover, transition, open);
}

// A book's details in the cover transition's sheet route.
void showDetailsSheet(const BookInfoRequest& request, QString cover, std::function<QWidget*()> builder)
{
    // Stays empty unless the request asks for the cover transition, and an empty value sends
    // showDetails() to the plain sheet.
    std::optional<BookCoverTransition> transition;
    if (request.coverTransition) {
        transition = BookCoverTransition::localBook(request.context.data(), request.book.bookId);
    }
    launchShown(showDetails(request.context, std::move(cover), transition, std::move(builder)),
                QStringLiteral("book details"));
}

// The cover flies, then the presenter opens the details.
void showAfterFlight(const BookInfoRequest& request, QString cover, std::function<void()> open)
{
    // Looked up whatever request.coverTransition says, unlike in showDetailsSheet().
    const std::optional<BookCoverTransition> transition =
        BookCoverTransition::localBook(request.context.data(), request.book.bookId);
    launchShown(showWithFlight(request.context, std::move(cover), transition, std::move(open)),
                QStringLiteral("book details"));
}

QCoro::Task<> runSyncAfterReading(QPointer<SyncServiceController> sync)
{
    // The controller may have been destroyed while the book was open; the step then ends without
    // syncing.
    if (sync) {
        co_await sync->tryAutoSyncAfterBookExit();
    }
}

// The step a reader page runs after its book closed: the sync's run after reading. The
// sync is looked up here, where the page is made, and the page is handed only the step.
ReaderExitHook syncAfterReading()
{
    QPointer<SyncServiceController> sync = ControllerRegistry::instance().tryFind<SyncServiceController>();
    if (!sync) {
        // With no controller registered when the page is made, the page gets an empty hook, and a
        // controller registered later does not change that.
        return {};
    }
    // Not a coroutine itself: the page that holds it is gone when it runs.
    return [sync]() { return runSyncAfterReading(sync); };
}

// The pages a lower layer may open by name.
QWidget* pageForRoute(const QString& route)
{
    // Names are matched exactly. An unknown one gives null, which openRoute() logs instead of
    // pushing.
    if (route == QLatin1String("/import-log")) {
        return new ImportLogPage;
    }
    return nullptr;
}

} // namespace

void WidgetUserNotice::install()
{
    UserNotice::install(std::make_shared<WidgetUserNotice>());
    // Opening a book pushes its reading page: the services name the request, the pages
    // build themselves.
    ReaderPages::setStandardBuilder(ReaderPageRequest::Kind::pdf, [](const ReaderPageRequest& request) -> QWidget* {
        // syncAfterReading() is called inside the builder, so the sync is looked up for each page
        // opened and need not be registered yet when install() runs.
        return new PdfReadPage(request, nullptr, syncAfterReading());
    });
    ReaderPages::setStandardBuilder(ReaderPageRequest::Kind::text, [](const ReaderPageRequest& request) -> QWidget* {
        return NativeReadPage::fromRequest(request, syncAfterReading());
    });
    // The two functions are matched by position: first the one that shows the details in a sheet,
    // then the one that opens them after the flight.
    BookInfoSheets::setDisplay({&showDetailsSheet, &showAfterFlight});
    // The library's widgets open these pages by request.
    LibraryPages::setBuilders({
        &SearchPage::fromRequest,
        &EditBookInfoPage::fromRequest,
        &ChangeBookCoverPage::fromRequest,
        [](SyncServiceController* sync) -> QWidget* { return new SyncMonitorPage(sync); },
        [](ReadingListsController& lists) -> QWidget* { return new ReadingListBooksPage(lists); },
        &EditSeriesPage::show,
    });
    ReaderPages::setLaunchScope([](LaunchSplashCoordinator& splash, QWidget* page) -> QWidget* {
        return new LaunchReaderScope(splash, page);
    });
}

const S& WidgetUserNotice::textsAt(const QWidget* context)
{
    return DesktopDialog::textsAt(context);
}

void WidgetUserNotice::showToast(const QString& message)
{
    showDefaultToast(message);
}

void WidgetUserNotice::showError(const QString& message)
{
    showErrorDialog(message);
}

QCoro::Task<> WidgetUserNotice::confirm(QWidget* context, QString title, QString content,
                                        std::function<void()> onConfirm)
{
    return showTarvoDefaultDialog(context, std::move(title), std::move(content), std::move(onConfirm));
}

std::shared_ptr<UserNotice::Shown> WidgetUserNotice::ask(QWidget* context, Question question)
{
    // Without a context no dialog is made, so callers must check the handle for null before using
    // it.
    if (!context) {
        return nullptr;
    }
    auto* dialog = new DesktopDialog(context, question.title);
    dialog->setContent(dialog->createContentText(question.text));
    dialog->setBarrierDismissible(question.dismissible);
    for (Answer& answer : question.answers) {
        // The action owns its value and callback, since the question is gone by the time a button
        // is pressed.
        dialog->addAction(answer.text, [dialog, value = answer.value, then = std::move(answer.onChosen)]() {
            // The answer is given before the callback runs, so a follow-up that opens another
            // dialog starts after this one was told to close.
            dialog->close(value);
            if (then) {
                then();
            }
        });
    }
    // Connected before open(), so no closing can be missed; the dialog is also the context object,
    // which ends the connection with it.
    if (question.onClosed) {
        QObject::connect(dialog, &DesktopDialog::closed, dialog, std::move(question.onClosed));
    }
    dialog->open();
    return std::make_shared<ShownDialog>(dialog);
}

// Asks once and has no retry loop: a caller repeats the question by calling again with an error
// text, shown in red under the field. No value means no password was given, while an empty string
// is a confirmed empty field.
QCoro::Task<std::optional<QString>> WidgetUserNotice::enterPassword(QWidget* context, QString fileName,
                                                                   QString error)
{
    if (!context) {
        co_return std::nullopt;
    }
    const S& texts = DesktopDialog::textsAt(context);
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* name = new QLabel(fileName);
    name->setObjectName(QStringLiteral("passwordFileName"));
    name->setWordWrap(true);
    layout->addWidget(name);
    auto* field = new QLineEdit;
    field->setObjectName(QStringLiteral("passwordField"));
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(texts.enterPassword());
    layout->addWidget(field);
    if (!error.isEmpty()) {
        auto* wrong = new QLabel(error);
        wrong->setObjectName(QStringLiteral("passwordError"));
        wrong->setStyleSheet(QStringLiteral("color: #c62828;"));
        layout->addWidget(wrong);
    }
    auto* dialog = new DesktopDialog(context, texts.enterPassword(), content);
    dialog->setBarrierDismissible(false);
    // The field belongs to the dialog's content, so the handlers below reach it through a guard
    // and answer with an empty string if it is gone.
    QPointer<QLineEdit> guard(field);
    dialog->addAction(texts.cancel(), [dialog]() { dialog->close(); });
    dialog->addAction(texts.sure(), [dialog, guard]() { dialog->close(guard ? guard->text() : QString()); });
    // Enter in the field gives the same answer as the confirming button.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, [dialog, guard]() {
        dialog->close(guard ? guard->text() : QString());
    });
    dialog->open();
    field->setFocus();
    const QVariant answer = co_await dialog->result();
    // An invalid QVariant stands for closing without an answer. A QVariant holding an empty
    // QString is valid, so confirming an empty field returns "" and not nullopt.
    if (!answer.isValid()) {
        co_return std::nullopt;
    }
    co_return answer.toString();
}

std::shared_ptr<UserNotice::Shown> WidgetUserNotice::askPrivacyPassword(QWidget* context, QString title,
                                                                        std::function<QCoro::Task<>(QString)> onSubmit,
                                                                        std::function<void()> onCancel)
{
    if (!context) {
        return nullptr;
    }
    auto* dialog = new PrivacyPasswordDialog(context, title, std::move(onSubmit), std::move(onCancel));
    dialog->setBarrierDismissible(false);
    dialog->open();
    return std::make_shared<ShownDialog>(dialog);
}

QCoro::Task<> WidgetUserNotice::showUpdate(QWidget* context, AppUpdateInfo info, QString downloadUrl, bool required)
{
    return showUpdateDialog(context, std::move(info), std::move(downloadUrl), required);
}

QCoro::Task<> WidgetUserNotice::showNotesSheet(QWidget* context, QString title, QString markdown, double heightFactor)
{
    DefaultModalBottomSheet::Options sheet;
    sheet.context = context;
    sheet.title = std::move(title);
    sheet.heightFactor = heightFactor;
    // The markdown is moved into the builder, so the text stays available when the sheet builds
    // its content after this function's parameters are gone. The builder only reads it and can
    // therefore run more than once.
    sheet.builder = [notes = std::move(markdown)]() { return createUpdateNotesView(notes); };
    return DefaultModalBottomSheet::show(std::move(sheet));
}

QCoro::Task<std::shared_ptr<void>> WidgetUserNotice::waitModalTurn(QPointer<QWidget> window)
{
    ModalQueue::Turn turn = co_await ModalQueue::wait(window);
    // Hides the queue's type from the services. shared_ptr<void> remembers how to destroy the
    // Turn, so its destructor runs when the last copy is dropped; callers keep the pointer for as
    // long as they need their turn.
    std::shared_ptr<void> held = std::make_shared<ModalQueue::Turn>(std::move(turn));
    co_return held;
}

void WidgetUserNotice::openRoute(const QString& route)
{
    PageNavigator* navigator = ReaderBookRoute::navigator();
    // Checked before a page is built, so that no page is created without a navigator to take it.
    if (!navigator) {
        debugLog(QStringLiteral("No navigator for the route ") + route);
        return;
    }
    if (QWidget* page = pageForRoute(route)) {
        navigator->push(page, route);
    } else {
        debugLog(QStringLiteral("No page for the route ") + route);
    }
}
