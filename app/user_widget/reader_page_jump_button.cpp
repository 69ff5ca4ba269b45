/*
 * Runs a page jump from the press to its end as one coroutine. press() marks the button busy,
 * opens the dialog, waits for a number, waits for the jump and then frees the button. refresh()
 * derives the label and the enabled state from the page count and dialogOpen_, so a change to
 * either has to be followed by it.
 */
#include "app/user_widget/reader_page_jump_button.h"

#include "app/generated/l10n.h"
#include "app/ui/reader_menu_icons.h"
#include "app/user_widget/reader_page_jump_dialog.h"
#include "platform/background_task.h"

#include <QEnterEvent>

#include <exception>

ReaderPageJumpButton::ReaderPageJumpButton(Config config, QWidget* parent)
    : PcReaderMenuIconAction(QIcon(), QString(), {}, false, parent), config_(std::move(config))
{
    setObjectName(QStringLiteral("reader-page-jump-action"));
    setMenuIcon(readerMenuIcon(ReaderMenuIcon::pageSearch));
    // The action stays; whether it may run is the enabled state, redrawn by `refresh`.
    setOnPressed([this] {
        QCoro::Task<> run = press(QPointer<ReaderPageJumpButton>(this));
        if (config_.run) {
            config_.run(std::move(run));
        } else {
            launchDetached(std::move(run), QStringLiteral("page jump"));
        }
    });
    refresh();
}

int ReaderPageJumpButton::total() const
{
    // Without a callback the total is 0, which counts as pages not yet available.
    return config_.totalPages ? config_.totalPages() : 0;
}

QString ReaderPageJumpButton::unavailableText() const
{
    return config_.unavailableText.value_or(S::texts().pageJumpUnavailable());
}

void ReaderPageJumpButton::refresh()
{
    const bool available = total() >= 1;
    const QString label = available ? S::texts().jumpToPage() : unavailableText();
    setToolTip(label);
    setAccessibleName(label);
    // The label depends on the count alone, so an open dialog disables the button without calling
    // the pages unavailable.
    setEnabled(available && !dialogOpen_);
}

detail::ReaderPageJumpDialog* ReaderPageJumpButton::dialog() const
{
    return dialog_;
}

void ReaderPageJumpButton::enterEvent(QEnterEvent* event)
{
    // The count may have changed since the reader last drew the menu.
    refresh();
    PcReaderMenuIconAction::enterEvent(event);
}

void ReaderPageJumpButton::setDialogOpen(bool open)
{
    dialogOpen_ = open;
    refresh();
}

QCoro::Task<> ReaderPageJumpButton::press(QPointer<ReaderPageJumpButton> self)
{
    // Repeats the enabled check, because press() is public and the count may have changed since
    // the last refresh.
    if (!self || self->dialogOpen_ || self->total() <= 0) {
        co_return;
    }
    self->setDialogOpen(true);
    const int current = self->config_.currentPage ? self->config_.currentPage() : 1;
    // The dialog gets the callback, not a number, so it can ask for the count itself.
    auto* dialog = new detail::ReaderPageJumpDialog(self, current, self->config_.totalPages, self->unavailableText());
    self->dialog_ = dialog;
    dialog->open();
    SharedFuture<QVariant> result = dialog->result();
    const QVariant chosen = co_await result;
    if (!self) {
        co_return;
    }
    std::exception_ptr failure;
    // An invalid result means no page was chosen; the jump is skipped and the button is freed
    // below.
    if (chosen.isValid()) {
        const int number = chosen.toInt();
        const int total = self->total();
        // The count is read again after the dialog: if 120 was chosen and only 100 pages remain,
        // nothing happens.
        if (total > 0 && number <= total && self->config_.onJump) {
            try {
                co_await self->config_.onJump(number);
            } catch (...) {
                // Kept instead of thrown here, so the button is enabled again before the failure
                // leaves the coroutine.
                failure = std::current_exception();
            }
        }
    }
    // The jump was another wait, so the button may be gone; a failure is still passed on.
    if (self) {
        self->setDialogOpen(false);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}
