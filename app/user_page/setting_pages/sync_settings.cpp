#include "app/user_page/setting_pages/sync_settings.h"

#include "app/generated/l10n.h"
#include "app/page_controller/settings_page_controller.h"
#include "app/page_controller/sync_service_controller.h"
#include "app/ui/settings_icons.h"
#include "app/user_page/setting_pages/settings_page_parts.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/tarvo_error.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Turning sync on with a target that answers starts the first run at once.
QCoro::Task<> switchSync(QPointer<SettingsPageController> settings, bool on)
{
    co_await settings->setSyncState(on);
    auto* sync = ControllerRegistry::instance().tryFind<SyncServiceController>();
    if (on && settings && settings->syncState() && sync && sync->isConnected()) {
        co_await sync->startSync();
    }
}

QList<SelectMenuItem<QString>> syncMenuItems(const QList<std::pair<QString, QString>>& entries)
{
    QList<SelectMenuItem<QString>> items;
    for (const auto& [value, label] : entries) {
        SelectMenuItem<QString> item;
        item.title = label;
        item.value = value;
        items.append(item);
    }
    return items;
}

QLineEdit* syncField(const QString& hint, const QString& text, bool hidden)
{
    auto* field = new QLineEdit;
    field->setPlaceholderText(hint);
    field->setText(text);
    field->setMinimumHeight(36);
    if (hidden) {
        field->setEchoMode(QLineEdit::Password);
    }
    return field;
}

// The test or the save of the settings controller for the target type.
using SyncTargetAction = QCoro::Task<bool> (SettingsPageController::*)(QString, QString, QString);
SyncTargetAction syncTargetAction(const QString& type, bool save)
{
    if (type == QLatin1String("smb")) {
        return save ? &SettingsPageController::saveSyncSmb : &SettingsPageController::testSyncSmb;
    }
    if (type == QLatin1String("ftp")) {
        return save ? &SettingsPageController::saveSyncFtp : &SettingsPageController::testSyncFtp;
    }
    return save ? &SettingsPageController::saveSyncWebdav : &SettingsPageController::testWebdav;
}

} // namespace

SyncSettings::SyncSettings(QWidget* parent)
    : QWidget(parent), settings_(ControllerRegistry::instance().tryFind<SettingsPageController>())
{
    auto* body = new QWidget;
    QVBoxLayout* column = settingsRowsColumn(body);
    switches_ = new QVBoxLayout;
    switches_->setSpacing(16);
    form_ = new QVBoxLayout;
    column->addLayout(switches_);
    column->addLayout(form_);
    frameSettingsPage(this, QStringLiteral("SyncSettings"), settings_, S::current().syncSettings(), body, [this] { rebuild(); });
}

void SyncSettings::rebuild()
{
    clearSettingsRows(switches_);
    if (!settings_) {
        return;
    }
    const S& texts = S::current();
    QPointer<SettingsPageController> settings = settings_;
    const QIcon icon = settingsIcon(SettingsIcon::syncArrows);
    auto* sync = new SwitchSettingsItem(icon, texts.sync(), settings->syncState(), [settings](bool on) {
        if (settings) {
            launchDetached(switchSync(settings, on), QStringLiteral("sync switch"));
        }
    });
    sync->setObjectName(QStringLiteral("syncSwitch"));
    auto* autoSync = new SwitchSettingsItem(icon, texts.autoSync(), settings->autoSyncState(), [settings](bool on) {
        if (settings) {
            launchDetached(settings->setAutoSyncState(on), QStringLiteral("auto sync switch"));
        }
    });
    autoSync->setObjectName(QStringLiteral("autoSyncSwitch"));
    const QString type = settings->effectiveSyncType();
    auto* method = new SelectionSettingsItem(
        icon, texts.syncMethod(), type,
        syncMenuItems({{"webdav", texts.webdavProviderName()}, {"smb", texts.addCloudMountSmb()}, {"ftp", texts.addCloudMountFtp()}}),
        [settings](QString chosen) {
            if (settings) {
                launchDetached(settings->setSyncType(chosen), QStringLiteral("sync type"));
            }
        });
    method->setObjectName(QStringLiteral("syncMethod"));
    method->menu()->setMinimumWidth(200); // room for the chosen value's name
    switches_->addWidget(settingsGroup(QString(), {sync, autoSync, method}));

    auto* threads = new SwitchSettingsItem(icon, texts.multiThreadSync(), settings->multiThreadSync(), [settings](bool on) {
        if (settings) {
            launchDetached(settings->setMultiThreadSync(on), QStringLiteral("multi-thread sync"));
        }
    });
    const int count = settings->syncThreadCount();
    const QString threadTitle = texts.threadCount();
    const auto step = [settings, threadTitle, count](int delta) {
        NumberSettingsItem::step(threadTitle, count, delta, 1, 5, [settings](int value) {
            if (settings) {
                launchDetached(settings->setSyncThreadCount(value), QStringLiteral("sync threads"));
            }
        });
    };
    auto* threadCount = new NumberSettingsItem(icon, threadTitle, QString::number(count), [step]() { step(1); },
                                               [step]() { step(-1); });
    auto* conflicts = new SelectionSettingsItem(
        icon, texts.syncConflictResolution(), settings->syncConflictResolution(),
        syncMenuItems({{"ask", texts.syncConflictAskEveryTime()},
                       {"fromCloud", texts.syncConflictAlwaysCoverLocal()},
                       {"fromLocal", texts.syncConflictAlwaysCoverCloud()}}),
        [settings](QString chosen) {
            if (settings) {
                launchDetached(settings->setSyncConflictResolution(chosen), QStringLiteral("sync conflicts"));
            }
        });
    conflicts->menu()->setMinimumWidth(240);
    switches_->addWidget(settingsGroup(QString(), {threads, threadCount, conflicts}));
    if (type != formType_) {
        rebuildForm();
    }
}

void SyncSettings::rebuildForm()
{
    clearSettingsRows(form_);
    formType_ = settings_->effectiveSyncType();
    const S& texts = S::current();
    const QString title = formType_ == QLatin1String("smb")   ? texts.addCloudMountSmb()
                          : formType_ == QLatin1String("ftp") ? texts.addCloudMountFtp()
                                                              : texts.webdavSettings();
    const QString accountHint = formType_ == QLatin1String("smb")   ? texts.smbAccountHint()
                                : formType_ == QLatin1String("ftp") ? texts.ftpAccountHint()
                                                                    : texts.account();
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(16, 12, 16, 12);
    address_ = syncField(texts.serverAddress(), settings_->syncAddress(formType_).value_or(QString()), false);
    address_->setObjectName(QStringLiteral("syncAddress"));
    account_ = syncField(accountHint, settings_->syncAccount(formType_).value_or(QString()), false);
    password_ = syncField(texts.password(), settings_->syncPassword(formType_).value_or(QString()), true);
    column->addWidget(address_);
    column->addWidget(account_);
    column->addWidget(password_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* test = new QPushButton(texts.clickToTest());
    test->setObjectName(QStringLiteral("syncTest"));
    auto* save = new QPushButton(texts.save());
    save->setObjectName(QStringLiteral("syncSave"));
    buttons->addWidget(test);
    buttons->addWidget(save);
    column->addLayout(buttons);
    QPointer<SyncSettings> self(this);
    connect(test, &QPushButton::clicked, this, [self]() { launchDetached(testTarget(self), QStringLiteral("sync test")); });
    connect(save, &QPushButton::clicked, this, [self]() { launchDetached(saveTarget(self), QStringLiteral("sync save")); });
    form_->addWidget(settingsGroup(title, {new FullWidthSettingsItem(box, true)}));
}

QCoro::Task<> SyncSettings::testTarget(QPointer<SyncSettings> self)
{
    if (!self || !self->settings_) {
        co_return;
    }
    SettingsPageController* settings = self->settings_;
    const QString type = self->formType_;
    const QString address = self->address_->text().trimmed();
    const QString account = self->account_->text();
    const QString password = self->password_->text();
    bool passed = false;
    try {
        passed = co_await (settings->*syncTargetAction(type, false))(address, account, password);
    } catch (const std::exception& error) {
        showDefaultToast(S::current().testFailed() + QStringLiteral(": ") + errorText(error));
        co_return;
    }
    showDefaultToast(passed ? S::current().testSuccess() : S::current().testFailed());
}

QCoro::Task<> SyncSettings::saveTarget(QPointer<SyncSettings> self)
{
    if (!self || !self->settings_) {
        co_return;
    }
    SettingsPageController* settings = self->settings_;
    const QString type = self->formType_;
    const QString address = self->address_->text().trimmed();
    const QString account = self->account_->text();
    const QString password = self->password_->text();
    try {
        const bool saved = co_await (settings->*syncTargetAction(type, true))(address, account, password);
        if (saved) {
            showDefaultToast(S::current().saveSuccess());
        }
    } catch (const TarvoError& error) {
        showDefaultToast(error.message()); // the address parser's own words
    } catch (const std::exception& error) {
        showDefaultToast(errorText(error));
    }
}
