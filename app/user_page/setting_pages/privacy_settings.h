#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

class DesktopDialog;
class QVBoxLayout;
class SettingsPageController;

// "Privacy Mode": switches the feature, sets or changes the privacy password and turns
// unlocking by fingerprint on and off. It holds nothing itself: it shows the settings
// controller's privacy values and rebuilds whenever the controller notifies.
class PrivacySettings : public QWidget {
    Q_OBJECT
public:
    // `settings`: the settings the page shows and changes (none: the page stays empty).
    explicit PrivacySettings(SettingsPageController* settings, QWidget* parent = nullptr);

    // The switches' actions, as a tap runs them.
    static QCoro::Task<> switchPrivacy(QPointer<PrivacySettings> self, bool on);
    static QCoro::Task<> switchBiometric(QPointer<PrivacySettings> self, bool on);

    // The three dialogs; each stays open on a refusal and closes itself on success.
    static DesktopDialog* showSetPasswordDialog(QWidget* context, SettingsPageController* settings);
    static DesktopDialog* showChangePasswordDialog(QWidget* context, SettingsPageController* settings);
    static DesktopDialog* showVerifyPasswordDialog(QWidget* context, SettingsPageController* settings);

private:
    void rebuild();
    void openPasswordDialog();

    QPointer<SettingsPageController> settings_;
    QWidget* body_;
    QVBoxLayout* rows_;
};
