/*
 * Builds a dialog with a confirming and a cancelling button, opens it and suspends the caller
 * until it closes. Both public functions forward to one coroutine and differ only in the flag that
 * decides which button is added first.
 */
#include "app/user_widget/confirmation_dialog.h"
#include "app/user_widget/confirmation_dialog_confirm_first.h"

#include "app/generated/l10n.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/desktop_theme.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace {

// The strings are taken by value, so the coroutine's frame owns them while it waits.
QCoro::Task<bool> askConfirmationIn(QWidget* context, QString title, QString text, QString confirmText, bool destructive,
                                    bool confirmFirst)
{
    // Without a widget to open over, the answer is no and nothing is shown.
    if (!context) {
        co_return false;
    }
    // A context outside any text scope falls back to the global texts.
    const S* scoped = S::maybeOf(context);
    const S& texts = scoped ? *scoped : S::texts();
    auto* dialog = new DesktopDialog(context, title);
    dialog->setContent(dialog->createContentText(text));
    if (!confirmFirst) {
        dialog->addAction(texts.cancel(), [dialog] { dialog->close(false); });
    }
    QPushButton* yes = dialog->addAction(confirmText, [dialog] { dialog->close(true); });
    if (confirmFirst) {
        dialog->addAction(texts.cancel(), [dialog] { dialog->close(false); });
    }
    yes->setObjectName(QStringLiteral("confirmation-yes"));
    if (destructive) {
        yes->setStyleSheet(QStringLiteral("color: %1;").arg(DesktopTheme::css(DesktopTheme::of(context).role(QStringLiteral("error")))));
    }
    // Taken before opening, so the wait holds the future and does not touch the dialog pointer
    // again.
    SharedFuture<QVariant> answer = dialog->result();
    dialog->open();
    const QVariant result = co_await answer;
    // An invalid QVariant does not equal true, so a dialog closed without a value counts as no.
    co_return result == QVariant(true);
}

} // namespace

QCoro::Task<bool> askConfirmation(QWidget* context, QString title, QString text, QString confirmText, bool destructive)
{
    return askConfirmationIn(context, std::move(title), std::move(text), std::move(confirmText), destructive, false);
}

QCoro::Task<bool> askConfirmationConfirmFirst(QWidget* context, QString title, QString text, QString confirmText,
                                              bool destructive)
{
    return askConfirmationIn(context, std::move(title), std::move(text), std::move(confirmText), destructive, true);
}
