/*
 * Covers the content with its blurred picture and runs the unlocking. The first timer tick, a
 * return to the foreground and the controller's changed signal all lead to a biometric check and a
 * password dialog, each started from a zero-delay timer. A passed check, a right password or a
 * cancel ends in completePrivacyAuthentication(). Flags keep repeated triggers from starting a
 * second prompt, and the coroutines are static and hold a QPointer because the layer can be
 * destroyed while they wait.
 */
#include "app/user_page/privacy_lock_overlay.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/user_page/privacy_blur_overlay.h"
#include "app/user_widget/privacy_password_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QGuiApplication>
#include <QTimer>

namespace detail {

namespace {

SettingsPageController* settingsController()
{
    return ControllerRegistry::instance().tryFind<SettingsPageController>();
}

} // namespace

PrivacyLockOverlay::PrivacyLockOverlay(QWidget* content, QWidget* parent)
    : QWidget(parent), controller_(ControllerRegistry::instance().find<MainController>())
{
    // Taking the picture sends events to this layer already.
    blur_ = new PrivacyBlurOverlay(content, this);
    setObjectName(QStringLiteral("privacyLockOverlay"));
    connect(controller_, &MainController::changed, this, &PrivacyLockOverlay::rebuild);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) {
            requestUnlockWhenResumed();
        }
    });
    // After the first frame, so that no prompt opens while the page is being built.
    QTimer::singleShot(0, this, &PrivacyLockOverlay::requestUnlockWhenResumed);
    rebuild();
}

PrivacyLockOverlay::~PrivacyLockOverlay()
{
    // dialog_ is a QPointer, so it is null here if the dialog has already been deleted.
    if (dialog_) {
        dialog_->close();
    }
}

void PrivacyLockOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // blur_ is still null if a resize arrives while the constructor is creating the picture.
    if (blur_) {
        blur_->setGeometry(rect());
    }
}

void PrivacyLockOverlay::requestUnlockWhenResumed()
{
    // If the timer fires in the background nothing is asked; the state change to active calls this
    // again.
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) {
        return;
    }
    // Should this emit changed, rebuild() does the scheduling first and the two calls below find
    // their flags set and return.
    controller_->requestPrivacyUnlock();
    if (settingsController()) {
        scheduleBiometricAuthentication();
        schedulePasswordDialog();
    }
}

void PrivacyLockOverlay::rebuild()
{
    if (controller_->privacyUnlockRequested() && settingsController()) {
        scheduleBiometricAuthentication();
        schedulePasswordDialog();
    }
    // The blurred picture stays under the password dialog as the dialog's own backdrop.
    if (blur_) {
        blur_->setGeometry(rect());
    }
}

void PrivacyLockOverlay::scheduleBiometricAuthentication()
{
    SettingsPageController* settings = settingsController();
    if (biometricScheduled_ || biometricInProgress_ || !settings || !settings->biometricEnabled()) {
        return;
    }
    // Once per lock: after a failure only the password remains.
    biometricScheduled_ = true;
    // With this as context the timer is dropped if the layer is destroyed first.
    QTimer::singleShot(0, this, [this]() { tryBiometricAuthentication(QPointer<PrivacyLockOverlay>(this)); });
}

QCoro::Task<> PrivacyLockOverlay::tryBiometricAuthentication(QPointer<PrivacyLockOverlay> self)
{
    SettingsPageController* settings = settingsController();
    // Checked again because the lock may have been opened between scheduling and this call.
    if (!self || self->biometricInProgress_ || !self->controller_->privacyUnlockRequested() || !settings) {
        co_return;
    }
    self->biometricInProgress_ = true;
    const bool passed = co_await settings->authenticateWithBiometric();
    if (!self) {
        co_return;
    }
    self->biometricInProgress_ = false;
    if (passed) {
        co_await completePrivacyAuthentication(self, true);
    } else {
        showDefaultToast(S::current().biometricFailed());
    }
}

void PrivacyLockOverlay::schedulePasswordDialog()
{
    // Stays set from scheduling until the dialog closes, so there is at most one timer or dialog
    // at a time.
    if (passwordDialogPending_) {
        return;
    }
    passwordDialogPending_ = true;
    QTimer::singleShot(0, this, &PrivacyLockOverlay::showPasswordDialog);
}

void PrivacyLockOverlay::showPasswordDialog()
{
    if (!controller_->privacyUnlockRequested()) {
        // Another way of unlocking may have finished before the timer fired. The flag is cleared
        // so that a later request can schedule the dialog again.
        passwordDialogPending_ = false;
        return;
    }
    // The callbacks are held by the dialog and test this pointer instead of relying on the layer
    // being alive.
    QPointer<PrivacyLockOverlay> self(this);
    auto* dialog = new PrivacyPasswordDialog(
        this, S::current().enterPrivacyMode(), [self](QString text) { return verifyPassword(self, std::move(text)); },
        [self]() {
            if (self) {
                self->cancelUnlock();
            }
        });
    dialog->setObjectName(QStringLiteral("privacyUnlockDialog"));
    dialog->setBarrierDismissible(false);
    connect(dialog, &DesktopDialog::closed, this, [this]() { passwordDialogPending_ = false; });
    dialog_ = dialog;
    dialog->open();
}

QCoro::Task<> PrivacyLockOverlay::verifyPassword(QPointer<PrivacyLockOverlay> self, QString text)
{
    SettingsPageController* settings = settingsController();
    if (!settings) {
        co_return;
    }
    const bool right = co_await settings->verifyPrivacyPassword(text);
    if (right) {
        if (self) {
            co_await completePrivacyAuthentication(self, true);
        }
    } else {
        // Nothing here closes the dialog after a wrong password, and the lock stays as it is.
        showDefaultToast(S::current().passwordWrong());
    }
}

void PrivacyLockOverlay::cancelUnlock()
{
    launchDetached(completePrivacyAuthentication(QPointer<PrivacyLockOverlay>(this), false),
                   QStringLiteral("privacy-unlock"));
}

// On success the order is close the dialog, unlock, reload the books. On a cancel it is close the
// dialog, leave privacy mode with the lock kept, reload, and unlock last; unlocking earlier would
// uncover the old list while it still holds private books.
QCoro::Task<> PrivacyLockOverlay::completePrivacyAuthentication(QPointer<PrivacyLockOverlay> self, bool success)
{
    if (!self) {
        co_return;
    }
    // Kept in a local because unlocking or the wait for the reload can end the layer's life; self
    // is not read after the dialog is closed.
    MainController* controller = self->controller_;
    if (self->passwordDialogPending_ && self->dialog_) {
        self->dialog_->close();
    }
    if (success) {
        // Privacy mode stays; the layer goes.
        controller->unlockPrivacyMode();
    } else {
        // Privacy mode ends under the layer, which stays until the private books are gone.
        controller->exitPrivacyModeKeepingLock();
    }
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        co_await library->getBookList();
    }
    if (!success) {
        controller->unlockPrivacyMode();
    }
}

} // namespace detail

namespace detail {

// Defined here and not in the header, since turning the QPointer into a plain pointer needs the
// full type, which the header only declares.
PrivacyPasswordDialog* PrivacyLockOverlay::passwordDialog() const
{
    return dialog_;
}

} // namespace detail
