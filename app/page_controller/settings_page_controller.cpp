#include "app/page_controller/settings_page_controller.h"

#include "app/generated/l10n.h"
#include "app/main_controller.h"
#include "app/page_controller/book_room_page_controller.h"
#include "app/page_controller/initial_data_load.h"
#include "app/service/check_update_service.h"
#include "app/service/secure_storage_service.h"
#include "app/user_widget/privacy_password_dialog.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/async_timers.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"


namespace {

QString flagText(bool on)
{
    return on ? QStringLiteral("true") : QStringLiteral("false");
}

// Compares without stopping at the first difference, so the time taken tells nothing
// about how much of a guess was right.
bool constantTimeEquals(const QByteArray& a, const QByteArray& b)
{
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        difference |= static_cast<unsigned char>(x ^ y);
    }
    return difference == 0;
}

struct PasswordPrompt {
    QPointer<PrivacyPasswordDialog> dialog;
    bool accepted = false;
};

QCoro::Task<> submitPassword(QPointer<SettingsPageController> self, std::shared_ptr<PasswordPrompt> prompt,
                             QString text)
{
    if (!self) {
        co_return;
    }
    const bool right = co_await self->verifyPrivacyPassword(text);
    if (right) {
        prompt->accepted = true;
        if (prompt->dialog) {
            prompt->dialog->close(true);
        }
    } else {
        showDefaultToast(S::current().passwordWrong());
    }
}

} // namespace

SettingsPageController::SettingsPageController(QObject* parent)
    : QObject(parent), initialDataReady_(startInitialLoad(this, [this]() { return loadSettings(); }))
{
}

QCoro::Task<> SettingsPageController::loadSettings()
{
    QPointer<SettingsPageController> self(this);
    auto* main = ControllerRegistry::instance().find<MainController>();
    const QString label = co_await main->getData(QStringLiteral("showLabelNavigationButton"), QStringLiteral("true"));
    const QString statistics =
        co_await main->getData(QStringLiteral("showStatisticsNavigationButton"), QStringLiteral("true"));
    const QString biometric = co_await main->getData(QStringLiteral("biometricEnabled"), QStringLiteral("false"));
    const QString autoCheckUpdate = co_await main->getData(QStringLiteral("autoCheckUpdate"), QStringLiteral("true"));
    if (!self) {
        co_return;
    }
    showLabelNavigationButton_ = label != QLatin1String("false");
    showStatisticsNavigationButton_ = statistics != QLatin1String("false");
    biometricEnabled_ = biometric == QLatin1String("true");
    emit changed();
    checkUpdateAtLaunch(autoCheckUpdate != QLatin1String("false"));
}

void SettingsPageController::checkUpdateAtLaunch(bool showOptionalUpdate)
{
    launchDetached(CheckUpdateService().checkUpdate(false, showOptionalUpdate), QStringLiteral("launch update check"));
}

void SettingsPageController::setShowLabelNavigationButton(bool on)
{
    showLabelNavigationButton_ = on;
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->putData(QStringLiteral("showLabelNavigationButton"), flagText(on));
    }
    emit changed();
}

void SettingsPageController::setShowStatisticsNavigationButton(bool on)
{
    showStatisticsNavigationButton_ = on;
    if (auto* main = ControllerRegistry::instance().tryFind<MainController>()) {
        main->putData(QStringLiteral("showStatisticsNavigationButton"), flagText(on));
    }
    emit changed();
}

QCoro::Task<> SettingsPageController::initReaderData()
{
    // The reader settings are read from the store when shown; only the listeners need telling.
    emit changed();
    co_return;
}

QCoro::Task<bool> SettingsPageController::authenticateWithBiometric()
{
    co_return false;
}

QCoro::Task<> SettingsPageController::setPrivacyEnabled(bool enabled)
{
    auto* main = ControllerRegistry::instance().find<MainController>();
    main->setPrivacyEnabled(enabled);
    co_await main->putData(QStringLiteral("privacyEnabled"), flagText(enabled));
    if (!enabled) {
        main->exitPrivacyMode();
    }
    if (auto* library = ControllerRegistry::instance().tryFind<BookRoomPageController>()) {
        co_await library->getBookList();
    }
}

SecureStorageService& SettingsPageController::secure() const
{
    return secure_ ? *secure_ : SecureStorageService::instance();
}

std::chrono::milliseconds SettingsPageController::failureDelay(int failures)
{
    // Nothing for the first slips, then 0.5 s more for each, at most 5 s.
    if (failures < 3) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(std::min(5000, 500 * (failures - 2)));
}

QCoro::Task<bool> SettingsPageController::verifyPrivacyPassword(QString text)
{
    QPointer<SettingsPageController> self(this);
    const QString stored = co_await secure().getSecureData(privacyPasswordKey, QString());
    const bool right = !stored.isEmpty() && constantTimeEquals(stored.toUtf8(), text.toUtf8());
    if (!self) {
        co_return right;
    }
    if (right) {
        failedAttempts_ = 0;
        co_return true;
    }
    ++failedAttempts_;
    const auto wait = delay_ ? delay_(failedAttempts_) : failureDelay(failedAttempts_);
    if (wait.count() > 0) {
        co_await delay(wait);
    }
    co_return false;
}

QCoro::Task<bool> SettingsPageController::authenticatePrivacyAccess(QPointer<QWidget> context)
{
    QPointer<SettingsPageController> self(this);
    const QString stored = co_await secure().getSecureData(privacyPasswordKey, QString());
    if (!self) {
        co_return false;
    }
    if (stored.isEmpty()) {
        showDefaultToast(S::current().passwordRequired());
        co_return false;
    }
    if (biometricEnabled_) {
        const bool passed = co_await authenticateWithBiometric();
        if (passed) {
            co_return true;
        }
        if (!self || !context) {
            co_return false;
        }
        showDefaultToast(S::current().biometricFailed());
    }
    if (!context) {
        co_return false;
    }
    auto prompt = std::make_shared<PasswordPrompt>();
    // Only its buttons close it.
    auto* dialog = new PrivacyPasswordDialog(
        context, S::current().enterPrivacyMode(),
        [self, prompt](QString text) { return submitPassword(self, prompt, std::move(text)); },
        [prompt]() {
            if (prompt->dialog) {
                prompt->dialog->close(false);
            }
        });
    prompt->dialog = dialog;
    dialog->setBarrierDismissible(false);
    dialog->open();
    co_await awaitShared(dialog->result());
    const bool accepted = prompt->accepted;
    co_return accepted;
}
