#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class MainController;
class PrivacyPasswordDialog;

namespace detail {

class PrivacyBlurOverlay;

// Lies over the whole shell while privacy mode is locked. Back in the foreground it asks
// for unlocking: biometrics at most once per lock, and the password dialog; a cancel
// leaves privacy mode and the layer goes only after the library has reloaded.
class PrivacyLockOverlay : public QWidget {
    Q_OBJECT
public:
    // `content` is what the layer covers and blurs.
    PrivacyLockOverlay(QWidget* content, QWidget* parent = nullptr);
    ~PrivacyLockOverlay() override;

    bool biometricScheduled() const { return biometricScheduled_; }
    bool biometricInProgress() const { return biometricInProgress_; }
    bool passwordDialogPending() const { return passwordDialogPending_; }
    PrivacyPasswordDialog* passwordDialog() const;
    PrivacyBlurOverlay* blurOverlay() const { return blur_; }

    void requestUnlockWhenResumed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    void scheduleBiometricAuthentication();
    static QCoro::Task<> tryBiometricAuthentication(QPointer<PrivacyLockOverlay> self);
    void schedulePasswordDialog();
    void showPasswordDialog();
    static QCoro::Task<> verifyPassword(QPointer<PrivacyLockOverlay> self, QString text);
    void cancelUnlock();
    static QCoro::Task<> completePrivacyAuthentication(QPointer<PrivacyLockOverlay> self, bool success);

    MainController* controller_;
    PrivacyBlurOverlay* blur_ = nullptr;
    QPointer<PrivacyPasswordDialog> dialog_;
    bool biometricScheduled_ = false;
    bool biometricInProgress_ = false;
    bool passwordDialogPending_ = false;
};

} // namespace detail
