/*
 * Builds a dialog around one text field and reports whether the entered name was accepted. The
 * confirm button starts a coroutine that awaits the caller's check, and the dialog closes with
 * true when that check accepts; after a refusal it stays open for another try. Meanwhile run() is
 * suspended on the dialog's result.
 */
#include "app/user_widget/tag_name_dialog.h"

#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace detail {

QCoro::Task<> confirmTagDialogName(QPointer<DesktopDialog> dialog, QPointer<OutlinedTextField> field,
                                   std::function<QCoro::Task<bool>(QString)> confirm)
{
    // The click handler holds guarded pointers, so a click handled after the widgets are gone ends
    // here, as does a dialog without a check.
    if (!dialog || !field || !confirm) {
        co_return;
    }
    const QString text = field->lineEdit()->text();
    const bool accepted = co_await confirm(text);
    // The dialog may have been destroyed during the await, so it is tested again before use.
    if (accepted && dialog) {
        dialog->close(true);
    }
}

} // namespace detail

std::function<QCoro::Task<bool>(QString)> TagNameDialog::whileAlive(QPointer<QObject> owner,
                                                                  std::function<QCoro::Task<bool>(QString)> confirm)
{
    return [owner, confirm = std::move(confirm)](QString name) -> QCoro::Task<bool> {
        // Tested when a name arrives, not while the check runs: an owner destroyed during the
        // await does not stop it.
        if (!owner) {
            co_return false;
        }
        const bool accepted = co_await confirm(std::move(name));
        co_return accepted;
    };
}

QCoro::Task<bool> TagNameDialog::run(QPointer<QWidget> context) const
{
    if (!context) {
        co_return false;
    }
    const S& s = S::texts();
    PcDialogStyles::InputDecorationOptions options;
    options.labelText = label;
    options.hintText = hint;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* field = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, options));
    field->setObjectName(objectName + QStringLiteral("Field"));
    // Set before the text, so an initial name of 250 characters is cut to 200.
    field->lineEdit()->setMaxLength(200);
    field->lineEdit()->setText(initialText);
    field->setMinimumWidth(320);
    layout->addWidget(field);
    auto* dialog = new DesktopDialog(context, title, content);
    dialog->setObjectName(objectName);
    QPointer<DesktopDialog> guard(dialog);
    QPointer<OutlinedTextField> fieldGuard(field);
    QPushButton* sure = dialog->addAction(s.sure(), [guard, fieldGuard, confirm = confirm]() {
        launchShown(detail::confirmTagDialogName(guard, fieldGuard, confirm), QStringLiteral("tag name"));
    });
    sure->setObjectName(objectName + QStringLiteral("Confirm"));
    QPushButton* cancel = dialog->addAction(s.cancel(), [guard]() {
        if (guard) {
            guard->close();
        }
    });
    cancel->setObjectName(objectName + QStringLiteral("Cancel"));
    // Enter clicks the button, so both ways of confirming share one path.
    QObject::connect(field->lineEdit(), &QLineEdit::returnPressed, sure, &QPushButton::click);
    dialog->open();
    field->lineEdit()->setFocus();
    // No member is read after this point, and an answer without a value converts to false.
    const QVariant answer = co_await dialog->result();
    co_return answer.toBool();
}
