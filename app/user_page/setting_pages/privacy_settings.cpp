/*
 * Draws the privacy page from the state of SettingsPageController and carries out its switches and
 * password dialogs in detached coroutines. The dialogs are built by passwordForm; their confirm
 * handlers start a coroutine that asks the controller, closes the dialog on success and leaves it
 * open when the password is refused. A switch has already moved when its handler runs, so a
 * refused change calls rebuild to draw it from the controller's state again. The coroutines hold
 * page, dialog and controller by QPointer, since each of them can go away during a wait.
 */
#include "app/user_page/setting_pages/privacy_settings.h"

#include "app/generated/l10n.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/user_error_text.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QCoro::Task<> reloadLibraryAfterPrivacy()
{
    // Without a registered library controller there is no list to refresh, and the caller simply
    // goes on.
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        co_await library->getBookList();
    }
}

QLineEdit* hiddenField(const QString& hint, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(hint);
    // The hint doubles as the object name, so a field can be found by its hint, and the name
    // follows the language of the texts.
    field->setObjectName(hint);
    return field;
}

// A dialog of hidden fields with "Confirm" and "Cancel"; Enter in the last field confirms.
struct PasswordForm {
    DesktopDialog* dialog = nullptr;
    QList<QPointer<QLineEdit>> fields;
};

// Makes one field for each hint and gives onConfirm the texts in the order of the hints, so the
// change dialog gets the old password at 0, the new one at 1 and its repeat at 2. The list of
// hints must not be empty, because the first and last fields are used without a check. Confirming
// does not close the dialog; that is left to onConfirm.
PasswordForm passwordForm(QWidget* context, const QString& title, const QStringList& hints,
                          std::function<void(DesktopDialog*, QStringList)> onConfirm)
{
    const S& texts = DesktopDialog::textsAt(context);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    PasswordForm form;
    for (const QString& hint : hints) {
        auto* field = hiddenField(hint, content);
        column->addWidget(field);
        form.fields.append(field);
    }
    form.dialog = new DesktopDialog(context, title, content);
    DesktopDialog* dialog = form.dialog;
    // The confirm handler runs after this function has returned, so it keeps its own copy of the
    // guarded field pointers.
    const QList<QPointer<QLineEdit>> fields = form.fields;
    const auto confirm = [dialog, fields, onConfirm]() {
        QStringList values;
        for (const QPointer<QLineEdit>& field : fields) {
            values.append(field ? field->text() : QString()); // exactly as typed
        }
        onConfirm(dialog, values);
    };
    dialog->addAction(texts.sure(), confirm);
    dialog->addAction(texts.cancel(), [dialog]() { dialog->close(); });
    // The dialog is the context of this connection, so Enter no longer reaches the handler once
    // the dialog is destroyed.
    QObject::connect(fields.constLast().data(), &QLineEdit::returnPressed, dialog, confirm);
    dialog->open();
    fields.constFirst()->setFocus();
    return form;
}

// While a check runs, the buttons take no second press.
void setPrivacyDialogBusy(QPointer<DesktopDialog> dialog, bool busy)
{
    // The user may have closed the dialog while the check ran; then there are no buttons left to
    // set.
    if (!dialog) {
        return;
    }
    for (QPushButton* button : dialog->actions()) {
        button->setEnabled(!busy);
    }
}

// Returns true when the form must not go on, after telling the user why. Empty is tested first,
// because two empty fields are equal and would pass the second test. "abc" with "abd" gets the
// mismatch message.
bool refusedForm(const QString& password, const QString& confirmation)
{
    if (password.isEmpty()) {
        showDefaultToast(S::current().emptyIsNotAllowed());
        return true;
    }
    if (password != confirmation) {
        showDefaultToast(S::current().passwordNotMatch());
        return true;
    }
    return false;
}

// Stores the first password. The buttons are locked during the write and unlocked only on failure,
// since success closes the dialog.
QCoro::Task<> storeNewPassword(QPointer<DesktopDialog> dialog, QPointer<SettingsPageController> settings,
                               QString password)
{
    if (!settings) {
        co_return;
    }
    setPrivacyDialogBusy(dialog, true);
    try {
        co_await settings->setPrivacyPassword(password);
    } catch (const std::exception& error) {
        // No keychain, or it refused: say why and keep the dialog for another try.
        setPrivacyDialogBusy(dialog, false);
        showDefaultToast(userErrorText(error));
        co_return;
    }
    // The dialog may be closed already. The password is stored all the same, so the success toast
    // is shown in either case.
    if (dialog) {
        dialog->close(true);
    }
    showDefaultToast(S::current().passwordSetSuccess());
}

// Tells two failures apart: an exception means the change could not be carried out and shows its
// own text, while a false result is reported as a wrong old password. Both leave the dialog open
// with its buttons enabled again.
QCoro::Task<> replacePassword(QPointer<DesktopDialog> dialog, QPointer<SettingsPageController> settings,
                              QString oldPassword, QString newPassword)
{
    if (!settings) {
        co_return;
    }
    setPrivacyDialogBusy(dialog, true);
    bool changed = false;
    try {
        changed = co_await settings->changePrivacyPassword(oldPassword, newPassword);
    } catch (const std::exception& error) {
        setPrivacyDialogBusy(dialog, false);
        showDefaultToast(userErrorText(error));
        co_return;
    }
    setPrivacyDialogBusy(dialog, false);
    if (!changed) {
        showDefaultToast(S::current().passwordWrong());
        co_return;
    }
    if (dialog) {
        dialog->close(true);
    }
    showDefaultToast(S::current().passwordChangeSuccess());
}

// The setting is changed before the library is reloaded, so that the book list is fetched with
// privacy already off. The toast comes last, and only if the caller asks for it.
QCoro::Task<> turnPrivacyOff(QPointer<SettingsPageController> settings, bool announce)
{
    if (!settings) {
        co_return;
    }
    co_await settings->setPrivacyEnabled(false);
    co_await reloadLibraryAfterPrivacy();
    if (announce) {
        showDefaultToast(S::current().privacyModeOff());
    }
}

QCoro::Task<> verifyToTurnOff(QPointer<DesktopDialog> dialog, QPointer<SettingsPageController> settings,
                              QString typed)
{
    if (!settings) {
        co_return;
    }
    setPrivacyDialogBusy(dialog, true);
    const bool right = co_await settings->verifyPrivacyPassword(typed);
    setPrivacyDialogBusy(dialog, false);
    // A wrong password changes nothing: privacy stays on and the dialog stays open for another
    // try.
    if (!right) {
        showDefaultToast(S::current().passwordWrong());
        co_return;
    }
    if (dialog) {
        dialog->close(true);
    }
    // The rest needs only the controller, so it runs on after the dialog has closed.
    co_await turnPrivacyOff(settings, true);
}

} // namespace

// rows_ is made from body_, so body_ has to be declared before it in the class. The constructor
// adds no rows itself; it hands rebuild to frameSettingsPage as a callback.
PrivacySettings::PrivacySettings(SettingsPageController* settings, QWidget* parent)
    : QWidget(parent), settings_(settings),
      body_(new QWidget), rows_(settingsRowsColumn(body_))
{
    frameSettingsPage(this, QStringLiteral("PrivacySettings"), settings_, S::current().privacyMode(), body_, [this] { rebuild(); });
}

// Clears the column and makes the rows anew from the controller's current state. This is also how
// a switch that the user moved in vain gets back to its real position. With the controller gone,
// the page is left without rows.
void PrivacySettings::rebuild()
{
    clearSettingsRows(rows_);
    if (!settings_) {
        return;
    }
    const S& texts = S::current();
    // The callbacks below start coroutines that can outlast the page, so they carry this guard
    // instead of a plain this.
    QPointer<PrivacySettings> self(this);
    auto* privacy = new SwitchSettingsItem(settingsIcon(SettingsIcon::shieldLock), texts.privacyMode(),
                                           settings_->privacyEnabled(), [self](bool on) {
                                               launchDetached(switchPrivacy(self, on), QStringLiteral("privacy switch"));
                                           });
    privacy->setObjectName(QStringLiteral("privacyModeSwitch"));
    rows_->addWidget(settingsGroup(QString(), {privacy}));

    // One row serves both cases. The flag picks only its texts; openPasswordDialog asks the
    // controller again at the tap, so the dialog fits the state at that moment.
    const bool hasPassword = settings_->hasPrivacyPassword();
    DefaultSettingsItem::Options item;
    item.icon = settingsIcon(SettingsIcon::padlock);
    item.title = hasPassword ? texts.changePrivacyPassword() : texts.setPrivacyPassword();
    item.subtitle = hasPassword ? texts.privacyConfigured() : texts.privacyNotConfigured();
    item.onTap = [self]() {
        if (self) {
            self->openPasswordDialog();
        }
    };
    auto* password = new DefaultSettingsItem(item);
    password->setObjectName(QStringLiteral("privacyPasswordItem"));
    rows_->addWidget(settingsGroup(texts.privacyPassword(), {password}));

    if (settings_->biometricAvailable()) {
        auto* biometric = new SwitchSettingsItem(settingsIcon(SettingsIcon::shieldLock), texts.biometricAuth(),
                                                 settings_->biometricEnabled(), [self](bool on) {
                                                     launchDetached(switchBiometric(self, on),
                                                                    QStringLiteral("biometric switch"));
                                                 });
        biometric->setObjectName(QStringLiteral("biometricSwitch"));
        rows_->addWidget(settingsGroup(texts.biometricAuth(), {biometric}));
    }

    auto* hint = new QLabel(texts.privacyModeHint());
    hint->setObjectName(QStringLiteral("privacyModeHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    // Shows characters such as "<" in the translated text as they are, where the label's default
    // format could take them for markup.
    hint->setTextFormat(Qt::PlainText);
    rows_->addWidget(hint);
}

void PrivacySettings::openPasswordDialog()
{
    if (!settings_) {
        return;
    }
    if (settings_->hasPrivacyPassword()) {
        showChangePasswordDialog(this, settings_);
    } else {
        showSetPasswordDialog(this, settings_);
    }
}

// Turning privacy on needs a stored password. Turning it off has three ways: with no password
// stored it happens at once and without a toast; with biometrics enabled a passed check is enough;
// otherwise the password dialog decides.
QCoro::Task<> PrivacySettings::switchPrivacy(QPointer<PrivacySettings> self, bool on)
{
    if (!self || !self->settings_) {
        co_return;
    }
    // Taken out of the page so that the controller can still be reached if the page is destroyed
    // during a wait.
    QPointer<SettingsPageController> settings = self->settings_;
    if (on) {
        if (!settings->hasPrivacyPassword()) {
            showDefaultToast(S::current().passwordRequired());
            self->rebuild(); // the switch goes back off
            co_return;
        }
        co_await settings->setPrivacyEnabled(true);
        co_return;
    }
    if (!settings->hasPrivacyPassword()) {
        co_await turnPrivacyOff(settings, false);
        co_return;
    }
    if (settings->biometricEnabled()) {
        const bool passed = co_await settings->authenticateWithBiometric();
        if (!self || !settings) {
            co_return;
        }
        if (passed) {
            co_await turnPrivacyOff(settings, true);
            co_return;
        }
        // A failed biometric check is not the end: control falls through to the password dialog
        // below.
        showDefaultToast(S::current().biometricFailed());
    }
    if (!self || !settings) {
        co_return;
    }
    // Until the password is given, privacy stays on and so does the switch.
    self->rebuild();
    showVerifyPasswordDialog(self, settings);
}

// Turning biometrics on needs a stored password, which switchPrivacy falls back on when a
// biometric check fails, and then one passed check. The setting is therefore saved only after
// biometrics have worked once. If either condition fails, rebuild puts the switch back.
QCoro::Task<> PrivacySettings::switchBiometric(QPointer<PrivacySettings> self, bool on)
{
    if (!self || !self->settings_) {
        co_return;
    }
    QPointer<SettingsPageController> settings = self->settings_;
    if (!on) {
        co_await settings->setBiometricEnabled(false);
        co_return;
    }
    if (!settings->hasPrivacyPassword()) {
        showDefaultToast(S::current().passwordRequired());
        self->rebuild();
        co_return;
    }
    const bool passed = co_await settings->authenticateWithBiometric();
    // Saving needs only the controller, so a check that passes still counts if the page was closed
    // meanwhile. The page is needed just to redraw the switch.
    if (!settings) {
        co_return;
    }
    if (passed) {
        co_await settings->setBiometricEnabled(true);
    } else if (self) {
        self->rebuild();
    }
}

DesktopDialog* PrivacySettings::showSetPasswordDialog(QWidget* context, SettingsPageController* settings)
{
    const S& texts = DesktopDialog::textsAt(context);
    // The dialog can still be open when the controller is gone. storeNewPassword then gets a null
    // guard and returns without storing.
    QPointer<SettingsPageController> guard(settings);
    return passwordForm(context, texts.setPrivacyPassword(), {texts.enterNewPassword(), texts.confirmPassword()},
                        [guard](DesktopDialog* dialog, QStringList values) {
                            if (refusedForm(values.at(0), values.at(1))) {
                                return;
                            }
                            launchDetached(storeNewPassword(dialog, guard, values.at(0)),
                                           QStringLiteral("set privacy password"));
                        })
        .dialog;
}

DesktopDialog* PrivacySettings::showChangePasswordDialog(QWidget* context, SettingsPageController* settings)
{
    const S& texts = DesktopDialog::textsAt(context);
    QPointer<SettingsPageController> guard(settings);
    return passwordForm(context, texts.changePrivacyPassword(),
                        {texts.enterOldPassword(), texts.enterNewPassword(), texts.confirmPassword()},
                        [guard](DesktopDialog* dialog, QStringList values) {
                            // Only the new password and its repeat are compared here; the old one
                            // at 0 is left for changePrivacyPassword to judge. Old "a", new "b"
                            // and repeat "c" are refused before the controller is asked.
                            if (refusedForm(values.at(1), values.at(2))) {
                                return;
                            }
                            launchDetached(replacePassword(dialog, guard, values.at(0), values.at(1)),
                                           QStringLiteral("change privacy password"));
                        })
        .dialog;
}

DesktopDialog* PrivacySettings::showVerifyPasswordDialog(QWidget* context, SettingsPageController* settings)
{
    const S& texts = DesktopDialog::textsAt(context);
    QPointer<SettingsPageController> guard(settings);
    // With a single hint the one field is both first and last, so it takes the focus and Enter in
    // it confirms. There is no separate test for empty text here: it goes to verifyPrivacyPassword
    // like any other.
    return passwordForm(context, texts.enterPassword(), {texts.enterPassword()},
                        [guard](DesktopDialog* dialog, QStringList values) {
                            launchDetached(verifyToTurnOff(dialog, guard, values.at(0)),
                                           QStringLiteral("privacy password check"));
                        })
        .dialog;
}
