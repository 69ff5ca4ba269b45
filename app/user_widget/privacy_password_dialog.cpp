/*
 * Runs one password check at a time: Enter and the confirm button both end in submit(), which
 * locks the controls and starts a detached coroutine around the caller's action. When that
 * coroutine ends, by return or by exception, it unlocks the controls if the dialog still exists
 * and is not closed. Closing on a right password is left to the action.
 */
#include "app/user_widget/privacy_password_dialog.h"

#include "app/generated/l10n.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "platform/background_task.h"

#include <QLineEdit>
#include <QPushButton>

PrivacyPasswordDialog::PrivacyPasswordDialog(QWidget* context, const QString& title, SubmitAction onSubmit,
                                             std::function<void()> onCancel)
    : DesktopDialog(context, title), onSubmit_(std::move(onSubmit)), onCancel_(std::move(onCancel))
{
    const S& s = DesktopDialog::textsAt(context);
    PcDialogStyles::InputDecorationOptions options;
    options.hintText = s.enterPassword();
    field_ = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, options));
    field_->setObjectName(QStringLiteral("privacyPasswordField"));
    QLineEdit* edit = field_->lineEdit();
    edit->setEchoMode(QLineEdit::Password);
    edit->setAttribute(Qt::WA_InputMethodEnabled, false);
    setContent(field_);
    connect(edit, &QLineEdit::returnPressed, this, &PrivacyPasswordDialog::submit);

    cancelButton_ = addAction(s.cancel(), [this]() {
        // An empty std::function throws when called, so a dialog made without a cancel handler
        // needs this test.
        if (onCancel_) {
            onCancel_();
        }
    });
    cancelButton_->setObjectName(QStringLiteral("privacyPasswordCancel"));
    confirmButton_ = addAction(s.sure(), [this]() { submit(); });
    // Enter belongs to the field; the buttons do not turn into defaults.
    cancelButton_->setAutoDefault(false);
    confirmButton_->setAutoDefault(false);
}

QLineEdit* PrivacyPasswordDialog::passwordField() const
{
    return field_->lineEdit();
}

void PrivacyPasswordDialog::submit()
{
    if (submitting_ || isClosed()) {
        return;
    }
    // Must be read before setSubmitting(true): disabling the field takes its focus, and the answer
    // would then be false.
    refocusField_ = passwordField()->hasFocus();
    setSubmitting(true);
    launchDetached(runSubmit(this, onSubmit_, passwordField()->text()), QStringLiteral("privacy-password"));
}

// Static, with a guarded pointer and parameters by value, because the dialog can be deleted during
// the co_await. The copy of the action in the coroutine frame also keeps alive the captures of a
// coroutine lambda.
QCoro::Task<> PrivacyPasswordDialog::runSubmit(QPointer<PrivacyPasswordDialog> self, SubmitAction action, QString text)
{
    // Whatever the check does, a dialog still shown takes input again afterwards.
    struct Release {
        QPointer<PrivacyPasswordDialog> dialog;
        ~Release()
        {
            if (dialog && !dialog->isClosed()) {
                dialog->setSubmitting(false);
            }
        }
    } release{self};
    // An empty action falls through to the release, so the dialog simply takes input again.
    if (action) {
        co_await action(std::move(text));
    }
}

void PrivacyPasswordDialog::setSubmitting(bool submitting)
{
    submitting_ = submitting;
    field_->lineEdit()->setEnabled(!submitting);
    cancelButton_->setEnabled(!submitting);
    confirmButton_->setEnabled(!submitting);
    if (!submitting && refocusField_) {
        // Disabling dropped the focus; the user typing in the field gets it back.
        passwordField()->setFocus(Qt::OtherFocusReason);
    }
}
