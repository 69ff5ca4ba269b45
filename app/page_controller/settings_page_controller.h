#pragma once

#include "platform/shared_future.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

// The settings controller, registered once at start-up. Of it the shell needs the
// navigation flags, the privacy switch and the privacy checks; the settings pages bring
// the rest behind this interface.
class SecureStorageService;

class SettingsPageController : public QObject {
    Q_OBJECT
public:
    static inline const QString privacyPasswordKey = QStringLiteral("privacyPassword");

    // Starts loading all settings.
    explicit SettingsPageController(QObject* parent = nullptr);

    SharedFuture<void> initialDataReady() const { return initialDataReady_; }

    bool showLabelNavigationButton() const { return showLabelNavigationButton_; }
    bool showStatisticsNavigationButton() const { return showStatisticsNavigationButton_; }
    bool biometricEnabled() const { return biometricEnabled_; }
    void setShowLabelNavigationButton(bool on);
    void setShowStatisticsNavigationButton(bool on);
    // The reader settings were stored anew: whoever shows them reads them again.
    QCoro::Task<> initReaderData();

    // The desktop has no biometric interface here: the check answers false and the
    // password is asked instead.
    virtual QCoro::Task<bool> authenticateWithBiometric();
    QCoro::Task<> setPrivacyEnabled(bool enabled);
    // Constant-time comparison with the stored password; an empty one never matches.
    // Repeated wrong answers wait a little longer each time before answering.
    QCoro::Task<bool> verifyPrivacyPassword(QString text);
    QCoro::Task<bool> authenticatePrivacyAccess(QPointer<QWidget> context);

    // The wait before answering after `failures` wrong answers in a row.
    static std::chrono::milliseconds failureDelay(int failures);
    // Tests: how long a wrong answer waits; the default is `failureDelay`.
    void setFailureDelayForTesting(std::function<std::chrono::milliseconds(int)> delay) { delay_ = std::move(delay); }
    // Tests: the secure store to read the password from instead of the keychain's.
    void setSecureStorageForTesting(SecureStorageService* storage) { secure_ = storage; }

signals:
    void changed();

protected:
    virtual QCoro::Task<> loadSettings();
    // The quiet check once the settings are loaded: a required update is always shown, an
    // optional one only when `showOptionalUpdate`.
    virtual void checkUpdateAtLaunch(bool showOptionalUpdate);
    void setBiometricForTesting(bool on) { biometricEnabled_ = on; }

private:
    SharedFuture<void> initialDataReady_;
    bool showLabelNavigationButton_ = true;
    bool showStatisticsNavigationButton_ = true;
    bool biometricEnabled_ = false;
    SecureStorageService& secure() const;

    SecureStorageService* secure_ = nullptr;
    int failedAttempts_ = 0;
    std::function<std::chrono::milliseconds(int)> delay_;
};
