/*
 * Drives the translation settings sub-page and its credential dialogs as real widgets, over the
 * fixture's settings controller and secure store. The test picks an engine, then opens a dialog
 * per service, fills its fields by object name and presses Confirm. Each result is read back three
 * ways: from the store, from the controller and from the status label on the page. Writes finish
 * asynchronously, so an action is followed by draining events or by a bounded wait before anything
 * is checked.
 */
#include "app/user_page/setting_pages/settings_page_catalog.h"
#include "app/page_controller/settings_page_controller.h"
#include "platform/controller_registry.h"
#include "app/user_page/setting_pages/translate_settings.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/settings/settings_items.h"
#include "tests/app/main_controller/settings_controller_test_support.h"
#include "tests/support/toast_recorder.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

class TranslateSettingsTest : public SettingsControllerFixture {
protected:
    // The fallback "(none)" tells a key that was never written from one stored as an empty string.
    QString secret(const QString& key) { return runTask(secure->getSecureData(key, QStringLiteral("(none)"))); }
    // The fixture's secure store, which the settings controller reads.
    TranslateSettings::SecureWriter writer()
    {
        // The writer captures the fixture, so a dialog holding it must finish its writes while the
        // test is still running.
        return [this](QString key, QString value) { return secure->putSecureData(key, value); };
    }
    static QString status(const QWidget& page, const QString& service)
    {
        // The service must have a row on the page, since the result is used at once.
        const auto* row = page.findChild<QWidget*>(QStringLiteral("translateConfig-") + service);
        // The label is recognised by its English text; a row showing neither text gives an empty
        // string, which equals neither expected status.
        for (const QLabel* label : row->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Already Config") || label->text() == QStringLiteral("No Config")) {
                return label->text();
            }
        }
        return {};
    }
    // The dialog's fields by the key each is stored under.
    static QStringList fieldKeys(DesktopDialog* dialog)
    {
        QStringList keys;
        for (const QLineEdit* field : dialog->content()->findChildren<QLineEdit*>()) {
            keys.append(field->objectName());
        }
        return keys;
    }
    static void type(DesktopDialog* dialog, const QString& key, const QString& text)
    {
        // setText replaces the whole field without key events, so spaces and quotes arrive exactly
        // as given.
        dialog->content()->findChild<QLineEdit*>(key)->setText(text);
    }
};

} // namespace

TEST_F(TranslateSettingsTest, TheEngineIsStoredAndEachDialogKeepsWhatWasTypedExactly)
{
    ToastRecorder toasts;
    SettingsPageController& settings = start();
    QScopedPointer<QWidget> page(createSettingsSubPage(SettingsPages::translate, ControllerRegistry::instance().tryFind<SettingsPageController>()));
    page->resize(900, 700);
    page->show();
    auto* engine = page->findChild<SelectionSettingsItem*>(QStringLiteral("translateEngineItem"));
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->shownTitle(), QStringLiteral("Baidu"));
    QStringList offered;
    // The entries' values are the identifiers that get stored, not the titles shown: "google" is
    // stored while the item reads "Google".
    for (const SelectMenuEntry& entry : engine->menu()->entries()) {
        offered.append(entry.value.toString());
    }
    EXPECT_EQ(offered, QStringList({"bing", "google", "baidu"}));
    // The menu's signal is emitted directly, so the menu need not be open; draining events then
    // lets the choice reach the store.
    emit engine->menu()->picked(QStringLiteral("google"));
    drainEvents();
    EXPECT_EQ(stored(QStringLiteral("translateEngine")), QStringLiteral("google"));
    // The item is looked up again, so the check does not depend on the earlier pointer outliving
    // the change.
    EXPECT_EQ(page->findChild<SelectionSettingsItem*>(QStringLiteral("translateEngineItem"))->shownTitle(),
              QStringLiteral("Google"));

    for (const char* service : {"baidu", "bing", "google"}) {
        EXPECT_EQ(status(*page, service), QStringLiteral("No Config"));
    }

    // Google asks for its key only; Microsoft refuses a region without a key.
    DesktopDialog* google = TranslateSettings::showConfigDialog(page.get(), &settings, QStringLiteral("google"), writer());
    EXPECT_EQ(fieldKeys(google), QStringList{"googleAppKey"});
    EXPECT_EQ(google->actions().size(), 1);
    EXPECT_EQ(google->actions().at(0)->text(), QStringLiteral("Confirm"));
    // Confirming with the field still empty must give a toast and leave the dialog open.
    google->actions().at(0)->click();
    drainEvents();
    EXPECT_TRUE(toasts.saw(QStringLiteral("Empty Not Allowed")));
    EXPECT_FALSE(google->isClosed());
    google->close();
    drainEvents();

    DesktopDialog* bing = TranslateSettings::showConfigDialog(page.get(), &settings, QStringLiteral("bing"), writer());
    EXPECT_EQ(fieldKeys(bing), QStringList({"bingRegion", "bingAppKey"}));
    EXPECT_EQ(bing->content()->findChild<QLineEdit*>(QStringLiteral("bingAppKey"))->echoMode(), QLineEdit::Password);
    type(bing, QStringLiteral("bingRegion"), QStringLiteral("eastasia"));
    bing->actions().at(0)->click();
    drainEvents();
    EXPECT_FALSE(bing->isClosed());
    // The refused attempt must write nothing, not even the region that was filled in.
    EXPECT_EQ(secret(QStringLiteral("bingRegion")), QStringLiteral("(none)"));
    // The outer spaces and the inner quote would show any trimming or escaping on the way to the
    // store.
    type(bing, QStringLiteral("bingAppKey"), QStringLiteral(" k-e\"y "));
    // The dialog may be deleted once it closes, so the wait accepts either a null pointer or a
    // closed dialog.
    QPointer<DesktopDialog> open(bing);
    bing->actions().at(0)->click();
    EXPECT_TRUE(processEventsUntil([&open]() { return !open || open->isClosed(); }));
    EXPECT_EQ(secret(QStringLiteral("bingRegion")), QStringLiteral("eastasia"));
    EXPECT_EQ(secret(QStringLiteral("bingAppKey")), QStringLiteral(" k-e\"y "));
    // The controller has to hold the new key too, not just the store beneath it.
    EXPECT_EQ(settings.bingAppKey(), QStringLiteral(" k-e\"y "));
    EXPECT_EQ(status(*page, "bing"), QStringLiteral("Already Config")); // without reopening the page
    EXPECT_EQ(status(*page, "baidu"), QStringLiteral("No Config"));

    // A reopened dialog starts with the stored values.
    DesktopDialog* again = TranslateSettings::showConfigDialog(page.get(), &settings, QStringLiteral("bing"), writer());
    EXPECT_EQ(again->content()->findChild<QLineEdit*>(QStringLiteral("bingAppKey"))->text(), QStringLiteral(" k-e\"y "));
    again->close();
    drainEvents();
    // No key reaches the diagnostics.
    for (const QString& line : toasts.lines) {
        // The fragment stops before the quote, so a logged key would match even if its quote had
        // been escaped.
        EXPECT_FALSE(line.contains(QStringLiteral("k-e"))) << line.toStdString();
    }
}
