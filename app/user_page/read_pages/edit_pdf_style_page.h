#pragma once

#include "app/user_page/read_pages/reader_background_theme_settings.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class PdfReadPageController;
class QTabWidget;

// The PDF reader's style settings over the reading page: every control stores its setting
// at once and the open reader follows; the sheet keeps no state of its own and is rebuilt
// from the controller whenever the controller notifies, keeping each tab's scroll place.
class EditPdfStylePage : public QWidget {
    Q_OBJECT
public:
    struct Arguments {
        qint64 bookId = 0;
        bool isStream = false;
        // The reading page's token: only it may later drop the book style it activates here.
        const void* styleOwner = nullptr;
        // After a style preset was applied (the reading page reopens itself).
        std::function<void()> onPresetApplied;
        // The reading theme in force changed (its id and theme parameter).
        std::function<void(const QString& id, const QString& param)> onThemeChanged;
        // The page view the theme editor picks colours from.
        QPointer<QWidget> pageView;
    };

    EditPdfStylePage(PdfReadPageController* controller, Arguments arguments, QWidget* parent = nullptr);

    // Builds the sheet again from the controller's values.
    void rebuild();
    QTabWidget* tabs() const { return tabs_; }
    ReaderBackgroundThemeSettings* themeSettings() const { return theme_; }

private:
    QWidget* buildBasic();
    QWidget* buildEffects();
    // The rows of a group, as the settings pages and the text reader's style sheet show
    // them; each named after its setting.
    void addSwitch(QList<QWidget*>& group, const QString& name, const QString& title, bool value,
                   std::function<void(bool)> change);
    void addChoice(QList<QWidget*>& group, const QString& name, const QString& title, const QString& current,
                   const QList<std::pair<QString, QString>>& items, std::function<void(QString)> change);
    void set(const QString& key, const QString& value);
    void toggleIndependentStyle(bool on);
    void showStylePresets();

    QPointer<PdfReadPageController> controller_;
    Arguments arguments_;
    QTabWidget* tabs_ = nullptr;
    QPointer<ReaderBackgroundThemeSettings> theme_;
    int basicScroll_ = 0;
    int effectsScroll_ = 0;
    bool rebuildScheduled_ = false;
};
