#pragma once

#include "app/user_page/read_pages/reader_background_theme_settings.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class ComicReadPageController;
class ReaderImageEffectsSettings;
class QVBoxLayout;
class QTabWidget;

// The comic style sheet: every comic setting of the open book as a switch, a choice or a
// number, on a "Basic" and an "Image effects" tab. A change acts at once on the
// controller, is stored through the main controller (into the book's own style when it
// has one) and notifies, so the reading page and this sheet follow. Rows that depend on
// another setting appear and disappear with it.
class EditComicStylePage : public QWidget {
    Q_OBJECT
public:
    EditComicStylePage(ComicReadPageController* controller, const void* styleOwner, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return tabs_; }
    ReaderBackgroundThemeSettings* themeSettings() const { return theme_; }
    ReaderImageEffectsSettings* imageEffects() const { return effects_; }
    // The settings keys of the comic reader's theme.
    static ReaderBackgroundThemeSettings::Keys themeKeys();
    // Runs after a style preset was applied from the "Style Presets" sheet.
    std::function<void()> onPresetApplied;
    // The row with that text: a SwitchSettingsItem, SelectionSettingsItem,
    // NumberSettingsItem or DefaultSettingsItem.
    QWidget* control(const QString& text) const;
    bool isShown(const QString& text) const;

    // The "Independent Style" switch: a snapshot of the current values becomes the book's
    // own style, or the book's style is dropped and the global values are read again.
    static QCoro::Task<> setIndependentStyle(QPointer<ComicReadPageController> controller, const void* owner, bool on);

private:
    struct Row {
        QString text;
        QWidget* control = nullptr;
        std::function<bool()> shown;
        std::function<void()> refresh;
    };
    // A group of rows as the settings pages show one; the rows are added to `group` and
    // laid out by `addGroup`.
    void addSwitch(QList<QWidget*>& group, const QString& text, std::function<bool()> value, std::function<void(bool)> apply,
                   std::function<bool()> shown = {});
    void addChoice(QList<QWidget*>& group, const QString& text, const QList<std::pair<QString, QString>>& entries,
                   std::function<QString()> value, std::function<void(QString)> apply, std::function<bool()> shown = {});
    void addWidth(QList<QWidget*>& group, const QString& text);
    void addPresetsEntry(QList<QWidget*>& group);
    static void addGroup(QVBoxLayout* column, const QString& title, const QList<QWidget*>& rows);
    void showPresets();
    void buildBasic(QVBoxLayout* column);
    void buildEffects(QVBoxLayout* column);
    void refresh();

    QPointer<ComicReadPageController> controller_;
    const void* styleOwner_;
    QTabWidget* tabs_ = nullptr;
    ReaderBackgroundThemeSettings* theme_ = nullptr;
    ReaderImageEffectsSettings* effects_ = nullptr;
    QList<Row> rows_;
};
