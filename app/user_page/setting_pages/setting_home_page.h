#pragma once

#include "app/user_page/setting_pages/settings_page_catalog.h"

#include <QMap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class DefaultSettingsItem;
class QScrollArea;
class QLabel;
class QToolButton;
class QVBoxLayout;
class SettingsPageController;

// The settings navigation column: every settings page by group, the database repair and
// the about dialog. The entry of the page shown on the right is highlighted.
class SettingHomePage : public QWidget {
    Q_OBJECT
public:
    explicit SettingHomePage(SettingsPageController& settings, QWidget* parent = nullptr);

    // The entry with this title; nullptr when there is none.
    DefaultSettingsItem* entry(const QString& title) const;
    QList<DefaultSettingsItem*> entries() const;
    // Each entry's selection as it was built.
    bool isSelected(const QString& title) const;
    QToolButton* aboutButton() const { return about_; }
    QScrollArea* scrollArea() const { return scroll_; }

    // The repair behind the loading overlay, then its outcome in a dialog.
    static QCoro::Task<> repairDatabase(QPointer<SettingHomePage> self);
    // The text of the repair's dialog: its title and message.
    static std::pair<QString, QString> repairOutcome(int count, const std::optional<QString>& failure);
    static void showAboutDialog(QPointer<SettingHomePage> self, QString version, QString buildNumber);
    // "Current Version: 1.0.0 (1)".
    static QString versionLine(const QString& version, const QString& buildNumber);

private:
    void rebuild();
    QWidget* pageItem(const SettingsHomeEntry& entry);

    SettingsPageController& settings_;
    QToolButton* about_;
    QScrollArea* scroll_;
    QWidget* groups_ = nullptr;
    QVBoxLayout* groupsLayout_;
    QString shownPage_;
    // The language the column was built in: a live switch rebuilds it.
    QString shownLanguage_;
    QLabel* title_ = nullptr;
    // By entry title, as the rows were built.
    QMap<QString, bool> selected_;
    QMap<QString, QPointer<DefaultSettingsItem>> rows_;
};
