#include "app/user_page/setting_pages/privacy_settings.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/toast_recorder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

class PrivacySettingsTest : public SettingsControllerFixture {
protected:
    // Reads the secure store directly instead of asking the page or controller, so a test can tell
    // what was really saved. An empty result stands for no password.
    QString storedPassword() { return runTask(secure->getSecureData(SettingsPageController::privacyPasswordKey, {})); }
    // The texts of the password row: its title and its value (the chevron left out).
    static QStringList passwordRow(const PrivacySettings& page)
    {
        // The row is looked up afresh on each call, so the same page can be read before and after
        // a change. Empty labels are skipped, which leaves the title first and the value second.
        QStringList texts;
        for (const QLabel* label : page.findChild<QWidget*>(QStringLiteral("privacyPasswordItem"))->findChildren<QLabel*>()) {
            if (!label->text().isEmpty() && label->text() != QStringLiteral("\u203A")) {
                texts.append(label->text());
            }
        }
        return texts;
    }
    static SettingsSwitch* privacySwitch(const PrivacySettings& page)
    {
        return page.findChild<SwitchSettingsItem*>(QStringLiteral("privacyModeSwitch"))->toggle();
    }
    // Types into the dialog's fields in order and presses one of its buttons.
    static void answer(DesktopDialog* dialog, const QStringList& typed, int button = 0)
    {
        // The number of typed texts must equal the number of fields: two for setting a password,
        // three for changing it, one for verifying. On a mismatch the ASSERT leaves only this
        // helper, so no button is pressed and the calling test carries on.
        const QList<QLineEdit*> fields = dialog->content()->findChildren<QLineEdit*>();
        ASSERT_EQ(fields.size(), typed.size());
        for (int i = 0; i < typed.size(); ++i) {
            EXPECT_EQ(fields[i]->echoMode(), QLineEdit::Password);
            // setText replaces earlier input, so one dialog can be answered repeatedly after a
            // refusal.
            fields[i]->setText(typed[i]);
        }
        dialog->actions().at(button)->click();
        drainEvents();
    }
};

TEST_F(PrivacySettingsTest, APasswordIsSetOnlyWhenBothFieldsAgreeAndTheRowFollowsAtOnce)
{
    ToastRecorder toasts;
    start();
    PrivacySettings page(ControllerRegistry::instance().tryFind<SettingsPageController>());
    page.resize(800, 600);
    page.show();
    EXPECT_EQ(passwordRow(page), QStringList({"Set Privacy Password", "Not Configured"}));
    // No biometric support was set up in this test, so the page has no such switch at all, not
    // merely a disabled one.
    EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("biometricSwitch")), nullptr);
    EXPECT_FALSE(privacySwitch(page)->isChecked());

    // Privacy cannot go on before a password exists.
    privacySwitch(page)->click();
    drainEvents();
    EXPECT_TRUE(toasts.saw("Please set a privacy password in Settings first"));
    EXPECT_FALSE(privacySwitch(page)->isChecked());
    EXPECT_FALSE(main().privacyEnabled());

    DesktopDialog* dialog = PrivacySettings::showSetPasswordDialog(&page, ControllerRegistry::instance().find<SettingsPageController>());
    EXPECT_EQ(dialog->title(), QStringLiteral("Set Privacy Password"));
    EXPECT_EQ(dialog->actions().at(0)->text(), QStringLiteral("Confirm"));
    EXPECT_EQ(dialog->actions().at(1)->text(), QStringLiteral("Cancel"));
    // The second pair differs only by a trailing space, so trimming the input before comparing
    // would wrongly accept it.
    const std::pair<QStringList, QString> refused[] = {
        {{"", ""}, "Empty Not Allowed"},
        {{"abc", "abc "}, "Passwords do not match"},
    };
    for (const auto& [typed, toast] : refused) {
        answer(dialog, typed);
        EXPECT_TRUE(toasts.saw(toast)) << toast.toStdString();
        EXPECT_FALSE(dialog->isClosed());
    }
    EXPECT_TRUE(storedPassword().isEmpty());
    // Closing may delete the dialog. The QPointer then becomes null, so the check below accepts
    // either a deleted or a closed dialog without touching freed memory.
    QPointer<DesktopDialog> shown(dialog);
    answer(dialog, {"abc ", "abc "});
    EXPECT_TRUE(toasts.saw("Password Set Successfully"));
    EXPECT_TRUE(!shown || shown->isClosed());
    // The trailing space must survive storage, since it is part of the password.
    EXPECT_EQ(storedPassword(), QStringLiteral("abc "));
    EXPECT_EQ(passwordRow(page), QStringList({"Change Privacy Password", "Configured"}));

    // The same click that was refused earlier now succeeds, because a password exists.
    privacySwitch(page)->click();
    drainEvents();
    EXPECT_TRUE(main().privacyEnabled());
}

TEST_F(PrivacySettingsTest, ChangingNeedsTheOldPasswordAndTurningOffNeedsTheCurrentOne)
{
    ToastRecorder toasts;
    runTask(secure->putSecureData(SettingsPageController::privacyPasswordKey, QStringLiteral("old")));
    store(QStringLiteral("privacyEnabled"), QStringLiteral("true"));
    SettingsPageController& settings = start();
    PrivacySettings page(ControllerRegistry::instance().tryFind<SettingsPageController>());
    page.resize(800, 600);
    page.show();
    EXPECT_TRUE(privacySwitch(page)->isChecked());

    DesktopDialog* change = PrivacySettings::showChangePasswordDialog(&page, &settings);
    // The first field takes the current password and the other two the new one. A wrong current
    // password must leave both the dialog open and the stored value untouched.
    answer(change, {"wrong", "new", "new"});
    EXPECT_TRUE(toasts.saw("Wrong Password"));
    EXPECT_FALSE(change->isClosed());
    EXPECT_EQ(storedPassword(), QStringLiteral("old"));
    answer(change, {"old", "new", "new"});
    EXPECT_TRUE(toasts.saw("Password Changed Successfully"));
    EXPECT_EQ(storedPassword(), QStringLiteral("new"));

    // Off asks for the password; cancelling leaves privacy on.
    privacySwitch(page)->click();
    drainEvents();
    DesktopDialog* verify = DesktopDialog::topmostOver(&page);
    ASSERT_NE(verify, nullptr);
    EXPECT_EQ(verify->title(), QStringLiteral("Enter Password"));
    // Button 1 is Cancel, so the typed text does not matter here.
    answer(verify, {"old"}, 1);
    EXPECT_TRUE(settings.privacyEnabled());
    EXPECT_TRUE(privacySwitch(page)->isChecked());

    privacySwitch(page)->click();
    drainEvents();
    verify = DesktopDialog::topmostOver(&page);
    ASSERT_NE(verify, nullptr);
    // The password is "new" by now, so "old" must be refused and the dialog stays open for the
    // next answer.
    answer(verify, {"old"});
    EXPECT_FALSE(verify->isClosed());
    EXPECT_TRUE(settings.privacyEnabled());
    answer(verify, {"new"});
    EXPECT_FALSE(settings.privacyEnabled());
    EXPECT_TRUE(toasts.saw("Privacy Mode Disabled"));
    EXPECT_FALSE(privacySwitch(page)->isChecked());
}

TEST_F(PrivacySettingsTest, AFailedFingerprintFallsBackToThePasswordAndAPassingOneTurnsOffAtOnce)
{
    ToastRecorder toasts;
    runTask(secure->putSecureData(SettingsPageController::privacyPasswordKey, QStringLiteral("pw")));
    store(QStringLiteral("privacyEnabled"), QStringLiteral("true"));
    // Must be set before the page is built for the fingerprint switch to be present. A passing
    // match is not granted yet, so the first click below leaves the setting off.
    biometrics.enrolled = biometrics.supported = true;
    SettingsPageController& settings = start();
    PrivacySettings page(ControllerRegistry::instance().tryFind<SettingsPageController>());
    page.resize(800, 600);
    page.show();
    auto* biometric = page.findChild<SwitchSettingsItem*>(QStringLiteral("biometricSwitch"));
    ASSERT_NE(biometric, nullptr);

    // Turning fingerprints on takes a passing check.
    biometric->toggle()->click();
    drainEvents();
    EXPECT_FALSE(settings.biometricEnabled());
    biometrics.matches = true;
    // Finds the switch by name again, so the click reaches the one the page holds now.
    page.findChild<SwitchSettingsItem*>(QStringLiteral("biometricSwitch"))->toggle()->click();
    drainEvents();
    EXPECT_TRUE(settings.biometricEnabled());

    // With fingerprints enabled, a failed check must not end the attempt: the password dialog
    // opens and can still turn privacy off.
    biometrics.matches = false;
    privacySwitch(page)->click();
    drainEvents();
    EXPECT_TRUE(toasts.saw("Biometric authentication failed, please use password"));
    DesktopDialog* verify = DesktopDialog::topmostOver(&page);
    ASSERT_NE(verify, nullptr);
    answer(verify, {"pw"});
    EXPECT_FALSE(settings.privacyEnabled());

    // Privacy was just turned off with the password, so it is switched back on through the
    // controller to give the passing fingerprint something to turn off.
    runTask(settings.setPrivacyEnabled(true));
    biometrics.matches = true;
    privacySwitch(page)->click();
    drainEvents();
    EXPECT_FALSE(settings.privacyEnabled());
    // A passing fingerprint replaces the password step entirely, so no dialog may be left over the
    // page.
    EXPECT_EQ(DesktopDialog::topmostOver(&page), nullptr);
    EXPECT_TRUE(toasts.saw("Privacy Mode Disabled"));
}

} // namespace

namespace {

TEST_F(PrivacySettingsTest, TheSettingsHomeOpensThePrivacySyncAndStoragePages)
{
    start();
    const std::pair<QString, const char*> pages[] = {
        {SettingsPages::privacy, "PrivacySettings"},
        {SettingsPages::sync, "SyncSettings"},
        {SettingsPages::storage, "StorageSettings"},
    };
    for (const auto& [key, name] : pages) {
        // The page is created without a parent, so the unique_ptr owns it and destroys it at the
        // end of each pass.
        std::unique_ptr<QWidget> page(createSettingsSubPage(key, ControllerRegistry::instance().tryFind<SettingsPageController>()));
        EXPECT_EQ(page->objectName(), QLatin1String(name));
    }
}

} // namespace
