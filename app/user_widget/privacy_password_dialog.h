#pragma once

#include "app/user_widget/desktop_dialog.h"

#include <qcoro/qcorotask.h>

#include <functional>

class OutlinedTextField;
class QLineEdit;

// Asks for the privacy password and hands the text to `onSubmit`, which checks it and
// closes the dialog when it is right. While a check runs, the field and both buttons are
// disabled and a second Enter or click is ignored.
class PrivacyPasswordDialog : public DesktopDialog {
    Q_OBJECT
public:
    using SubmitAction = std::function<QCoro::Task<>(QString)>;

    PrivacyPasswordDialog(QWidget* context, const QString& title, SubmitAction onSubmit, std::function<void()> onCancel);

    bool isSubmitting() const { return submitting_; }
    QLineEdit* passwordField() const;
    void submit();

private:
    static QCoro::Task<> runSubmit(QPointer<PrivacyPasswordDialog> self, SubmitAction action, QString text);
    void setSubmitting(bool submitting);

    SubmitAction onSubmit_;
    std::function<void()> onCancel_;
    OutlinedTextField* field_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* confirmButton_ = nullptr;
    bool submitting_ = false;
    bool refocusField_ = false;
};
