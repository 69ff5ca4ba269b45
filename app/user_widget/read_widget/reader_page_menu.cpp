/*
 * Offers actions for a page image: save the selected page, save the current one if a loader for it
 * was given, or make the selected page the book cover. Saving closes the dialog first and goes on
 * without it. Setting the cover keeps the dialog open and busy until the work ends, then closes it
 * with a toast or shows the error and lets the user try again. show() builds the dialog around the
 * menu and returns once the dialog has its result.
 */
#include "app/user_widget/read_widget/reader_page_menu.h"

#include "app/service/user_error_text.h"
#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The icon is tinted once, with the parent's button text colour and pixel ratio at the time of
// creation.
QPushButton* row(QWidget* parent, ReaderMenuIcon icon, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setIcon(QIcon(tintedIconPixmap(readerMenuIcon(icon), QSize(20, 20), parent->devicePixelRatioF(),
                                           parent->palette().color(QPalette::ButtonText))));
    button->setFlat(true);
    button->setStyleSheet(QStringLiteral("text-align: left; padding: 10px;"));
    return button;
}

} // namespace

ReaderPageMenu::ReaderPageMenu(DesktopDialog* dialog, PageImageLoader selectedPageLoader, PageImageLoader currentPageLoader,
                               PageCoverSetter coverSetter)
    : dialog_(dialog)
    , selected_(std::move(selectedPageLoader))
    , current_(std::move(currentPageLoader))
    , coverSetter_(std::move(coverSetter))
{
    const S& texts = DesktopDialog::textsAt(dialog);
    setFixedWidth(480);
    auto* inner = new QWidget;
    auto* rows = new QVBoxLayout(inner);
    rows->setContentsMargins(0, 0, 0, 0);
    // The members are tested, not the parameters, which were moved from above. With only one
    // loader there is nothing to tell apart, so the row just says save.
    saveSelected_ = row(inner, ReaderMenuIcon::save, current_ ? texts.saveSelectedPage() : texts.save());
    connect(saveSelected_, &QPushButton::clicked, this, [this] { saveWith(selected_); });
    rows->addWidget(saveSelected_);
    if (current_) {
        saveCurrent_ = row(inner, ReaderMenuIcon::save, texts.saveCurrentPage());
        connect(saveCurrent_, &QPushButton::clicked, this, [this] { saveWith(current_); });
        rows->addWidget(saveCurrent_);
    }
    auto* coverLine = new QHBoxLayout;
    cover_ = row(inner, ReaderMenuIcon::image, texts.setPageAsBookCover());
    connect(cover_, &QPushButton::clicked, this, [this] { launchDetached(setCover(), QStringLiteral("page cover")); });
    spinner_ = new QProgressBar(inner);
    spinner_->setRange(0, 0); // a busy ring in place of the book icon
    spinner_->setFixedSize(16, 16);
    spinner_->setTextVisible(false);
    spinner_->hide();
    coverLine->addWidget(spinner_);
    coverLine->addWidget(cover_, 1);
    rows->addLayout(coverLine);
    error_ = new QLabel(inner);
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: ") + DesktopTheme::of(dialog).role(QStringLiteral("error")).name() + u';');
    error_->hide();
    rows->addWidget(error_);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(inner);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
}

// Takes the loader by value, so that the save does not depend on the menu once the dialog has
// closed.
void ReaderPageMenu::saveWith(PageImageLoader loader)
{
    if (busy_) {
        return;
    }
    if (dialog_) {
        dialog_->close();
    }
    // The loader is passed as an argument, not captured: a coroutine keeps its parameters in its
    // own frame, while captures would go away with the temporary lambda.
    launchDetached([](PageImageLoader l) -> QCoro::Task<> { co_await saveReaderPageImage(std::move(l)); }(std::move(loader)),
                   QStringLiteral("save page"));
}

// Locks or unlocks the whole dialog, including its own actions and dismissal by the barrier, so
// that it is not closed from there while the cover is being set.
void ReaderPageMenu::setBusy(bool busy)
{
    busy_ = busy;
    for (QPushButton* button : {saveSelected_, saveCurrent_, cover_}) {
        // saveCurrent_ gets a button only when there is a loader for the current page.
        if (button) {
            button->setEnabled(!busy);
        }
    }
    for (QPushButton* action : dialog_ ? dialog_->actions() : QList<QPushButton*>{}) {
        action->setEnabled(!busy);
    }
    if (dialog_) {
        dialog_->setBarrierDismissible(!busy);
    }
    spinner_->setVisible(busy);
}

QCoro::Task<> ReaderPageMenu::setCover()
{
    if (busy_) {
        co_return;
    }
    // Becomes null if the menu is destroyed while the coroutine is suspended. The steps after the
    // setter and after the catch go through it.
    QPointer<ReaderPageMenu> self(this);
    // Fetched before the first wait, because the error path needs the text afterwards.
    const QString saveFail = DesktopDialog::textsAt(this).saveFail();
    setBusy(true);
    error_->hide();
    QString failure;
    try {
        std::optional<QByteArray> bytes = co_await selected_();
        if (!bytes || bytes->isEmpty()) {
            // No image and an empty one are thrown into the catch below, so they end in the same
            // error display as a failing loader or setter.
            throw std::runtime_error(saveFail.toStdString());
        }
        co_await coverSetter_(std::move(*bytes));
        // If the dialog is already gone or closed there is nothing left to close, and no toast
        // appears.
        if (!self || !self->dialog_ || self->dialog_->isClosed()) {
            co_return;
        }
        self->dialog_->close();
        showDefaultToast(DesktopDialog::textsAt(self).saveSuccess());
        co_return;
    } catch (const std::exception& error) {
        failure = userErrorText(error);
    }
    if (!self || !self->dialog_ || self->dialog_->isClosed()) {
        co_return;
    }
    // Unlocks the rows for another attempt, which hides this message again when it starts.
    self->setBusy(false);
    self->error_->setText(saveFail + QStringLiteral(": ") + failure);
    self->error_->show();
}

QCoro::Task<> ReaderPageMenu::show(QWidget* context, PageImageLoader currentPageLoader, PageCoverSetter coverSetter,
                                   PageImageLoader selectedPageLoader)
{
    auto* dialog = new DesktopDialog(context, DesktopDialog::textsAt(context).pageActions());
    // Mind the order: the constructor takes the selected page's loader first, show() the current
    // page's. Both have the same type, so the compiler would not notice a swap.
    auto* menu = new ReaderPageMenu(dialog, std::move(selectedPageLoader), std::move(currentPageLoader), std::move(coverSetter));
    dialog->setContent(menu);
    dialog->addAction(DesktopDialog::textsAt(context).cancel(), [dialog] { dialog->close(); });
    const SharedFuture<QVariant> closed = dialog->result();
    dialog->open();
    // Waits for the dialog only and ignores the value. A save started from the menu may still be
    // running when this returns.
    co_await closed;
}
