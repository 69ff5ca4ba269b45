/*
 * Builds the page on which the user picks a translation engine and enters each service's keys in a
 * dialog. The page is refilled as a whole from the settings controller's current values, so
 * handlers must not count on a widget from an earlier fill. Confirming a dialog checks its fields,
 * disables its buttons and starts a coroutine that writes the values, reloads the settings and
 * then closes the dialog. Page, dialog and controller may each be destroyed while that coroutine
 * waits, so they are held as QPointer and tested again before use.
 */
#include "app/user_page/setting_pages/translate_settings.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/service/user_error_text.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/desktop_dialog.h"
#include "app/user_widget/outlined_text_field.h"
#include "app/user_widget/pc_dialog_styles.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The names in firstKey and keyKey do double duty: they are the keys handed to the writer and the
// object names of the two line edits in the dialog.
struct TranslateKeyFields {
    QString firstLabel; // empty: the service has only its key
    QString firstKey;
    QString keyKey;
};

// A service other than "bing" and "google" gets Baidu's pair, so a new service needs its own
// branch here before a row can offer it.
TranslateKeyFields translateKeyFields(const QString& service)
{
    if (service == QLatin1String("bing")) {
        return {QStringLiteral("Region"), QStringLiteral("bingRegion"), QStringLiteral("bingAppKey")};
    }
    if (service == QLatin1String("google")) {
        return {QString(), QString(), QStringLiteral("googleAppKey")};
    }
    return {QStringLiteral("App ID"), QStringLiteral("baiduAppId"), QStringLiteral("baiduAppKey")};
}

// Expects one of the names that translateKeyFields hands out. The last return takes whatever did
// not match, so a new name without a branch would show Google's key in its field.
QString storedTranslateValue(const SettingsPageController& settings, const QString& key)
{
    if (key == QLatin1String("baiduAppId")) {
        return settings.baiduAppId();
    }
    if (key == QLatin1String("baiduAppKey")) {
        return settings.baiduAppKey();
    }
    if (key == QLatin1String("bingRegion")) {
        return settings.bingRegion();
    }
    if (key == QLatin1String("bingAppKey")) {
        return settings.bingAppKey();
    }
    return settings.googleAppKey();
}

// The parameters are taken by value because the coroutine outlives the click that starts it;
// references into the click handler would dangle after the first wait.
QCoro::Task<> storeTranslateKeys(QPointer<DesktopDialog> dialog, QPointer<SettingsPageController> settings,
                                 TranslateSettings::SecureWriter write, TranslateKeyFields fields, QString first,
                                 QString key)
{
    if (!settings) {
        co_return;
    }
    try {
        // The writes run one after the other, and an exception from either skips the reload and
        // lands in the catch below. Google has an empty firstKey, so for it only the second write
        // happens.
        if (!fields.firstKey.isEmpty()) {
            co_await write(fields.firstKey, first);
        }
        co_await write(fields.keyKey, key);
        // Tested again because the controller may have gone during the writes. The values are
        // stored by then, so a missing controller only means there is nothing to reload.
        if (settings) {
            co_await settings->loadData();
        }
    } catch (const std::exception& error) {
        // No keychain: say why and keep the dialog for another try.
        showDefaultToast(userErrorText(error));
        // Undoes the disabling done on confirm; without it the dialog would stay open with no
        // button to press.
        if (dialog) {
            for (QPushButton* button : dialog->actions()) {
                button->setEnabled(true);
            }
        }
        co_return;
    }
    // Reached only when neither the writes nor the reload threw, so a dialog closed with true
    // stands for stored values.
    if (dialog) {
        dialog->close(true);
    }
}

} // namespace

// rows_ is made from body_, so body_ has to stay declared before it: members are initialised in
// the order of declaration.
TranslateSettings::TranslateSettings(SettingsPageController* settings, QWidget* parent)
    : QWidget(parent), settings_(settings),
      body_(new QWidget), rows_(settingsRowsColumn(body_))
{
    frameSettingsPage(this, QStringLiteral("TranslateSettings"), settings_, S::current().translate(), body_, [this] { rebuild(); });
}

void TranslateSettings::rebuild()
{
    // Cleared before the controller is tested, so a page whose controller is gone ends up empty
    // instead of showing old values.
    clearSettingsRows(rows_);
    if (!settings_) {
        return;
    }
    const S& texts = S::current();
    QPointer<SettingsPageController> settings = settings_;
    QList<SelectMenuItem<QString>> engines;
    // The first of each pair is the translated title, the second the value passed to
    // setTranslateEngine and compared with translateEngine(). Only the title may change with the
    // language.
    for (const auto& [title, value] : {std::pair{texts.bing(), QStringLiteral("bing")},
                                       std::pair{texts.google(), QStringLiteral("google")},
                                       std::pair{texts.baidu(), QStringLiteral("baidu")}}) {
        SelectMenuItem<QString> item;
        item.title = title;
        item.value = value;
        engines.append(item);
    }
    auto* engine = new SelectionSettingsItem(settingsIcon(SettingsIcon::globe), texts.translateEngine(),
                                             settings_->translateEngine(), engines, [settings](const QString& value) {
                                                 if (settings) {
                                                     launchDetached(settings->setTranslateEngine(value),
                                                                    QStringLiteral("translate engine"));
                                                 }
                                             });
    engine->setObjectName(QStringLiteral("translateEngineItem"));
    rows_->addWidget(settingsGroup(QString(), {engine}));

    QList<QWidget*> services;
    QPointer<TranslateSettings> self(this);
    // One value decides whether a service counts as configured: the App ID for Baidu, the app key
    // for Bing and Google. The Bing region alone leaves its row at "not configured".
    const struct {
        QString service;
        QString title;
        bool configured;
    } rows[] = {
        {QStringLiteral("baidu"), texts.baiduTranslate(), !settings_->baiduAppId().isEmpty()},
        {QStringLiteral("bing"), texts.bingTranslate(), !settings_->bingAppKey().isEmpty()},
        {QStringLiteral("google"), texts.googleTranslate(), !settings_->googleAppKey().isEmpty()},
    };
    for (const auto& row : rows) {
        DefaultSettingsItem::Options item;
        item.icon = settingsIcon(SettingsIcon::padlock);
        item.title = row.title;
        item.subtitle = row.configured ? texts.alreadyConfig() : texts.noConfig();
        item.padding = QMargins(12, 0, 12, 0);
        // Copied for the handler, since the array of rows is gone by the time the user taps.
        const QString service = row.service;
        item.onTap = [self, service]() {
            if (self && self->settings_) {
                showConfigDialog(self, self->settings_, service);
            }
        };
        auto* widget = new DefaultSettingsItem(item);
        widget->setObjectName(QStringLiteral("translateConfig-") + row.service);
        services.append(widget);
    }
    rows_->addWidget(settingsGroup(texts.serviceConfig(), services));
}

// Opens the dialog and returns at once; storing happens later, when the user confirms. `settings`
// is read while the fields are filled, so it must not be null. An empty `write` is replaced by the
// default writer.
DesktopDialog* TranslateSettings::showConfigDialog(QWidget* context, SettingsPageController* settings,
                                                   const QString& service, SecureWriter write)
{
    if (!write) {
        // Captures nothing and takes both strings by value, so the coroutine does not depend on
        // the lambda object or on the caller's strings while it waits.
        write = [](QString key, QString value) -> QCoro::Task<> {
            auto* main = ControllerRegistry::instance().tryFind<MainController>();
            if (main) {
                co_await main->putSecureData(key, value);
            }
        };
    }
    const S& texts = DesktopDialog::textsAt(context);
    const TranslateKeyFields fields = translateKeyFields(service);
    auto* content = new QWidget;
    content->setFixedWidth(400);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // Stays null for a service without a first value. The confirm handler then reads an empty text
    // for it, and the focus goes to the key field.
    QPointer<QLineEdit> first;
    if (!fields.firstKey.isEmpty()) {
        PcDialogStyles::InputDecorationOptions options;
        options.labelText = fields.firstLabel;
        auto* field = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, options), content);
        field->lineEdit()->setObjectName(fields.firstKey);
        field->lineEdit()->setText(storedTranslateValue(*settings, fields.firstKey));
        column->addWidget(field);
        first = field->lineEdit();
    }
    PcDialogStyles::InputDecorationOptions keyOptions;
    keyOptions.labelText = QStringLiteral("App Key");
    auto* keyField = new OutlinedTextField(PcDialogStyles::outlinedInputDecoration(context, keyOptions), content);
    keyField->lineEdit()->setObjectName(fields.keyKey);
    keyField->lineEdit()->setEchoMode(QLineEdit::Password);
    keyField->lineEdit()->setText(storedTranslateValue(*settings, fields.keyKey));
    column->addWidget(keyField);
    QPointer<QLineEdit> key = keyField->lineEdit();

    auto* dialog = new DesktopDialog(context, texts.serviceConfig(), content);
    QPointer<SettingsPageController> guard(settings);
    dialog->addAction(texts.sure(), [dialog, guard, write, fields, first, key]() {
        const QString firstText = first ? first->text() : QString();
        const QString keyText = key ? key->text() : QString();
        // The first field counts only if the service has one. Google with the key "abc" passes
        // although firstText is empty; Bing with "abc" and an empty region is refused and the
        // dialog stays open.
        if (keyText.isEmpty() || (!fields.firstKey.isEmpty() && firstText.isEmpty())) {
            showDefaultToast(S::current().emptyIsNotAllowed());
            return;
        }
        // Keeps a second click from starting another store while the first one is still waiting.
        for (QPushButton* button : dialog->actions()) {
            button->setEnabled(false);
        }
        // Exactly as typed: keys are never trimmed.
        launchDetached(storeTranslateKeys(dialog, guard, write, fields, firstText, keyText),
                       QStringLiteral("translate keys"));
    });
    dialog->open();
    (first ? first : key)->setFocus();
    return dialog;
}
