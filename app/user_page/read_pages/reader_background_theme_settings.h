#pragma once

#include "app/service/reader_theme_service.h"
#include "app/model/color_scheme.h"

#include <QPointer>
#include <QVariantMap>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QToolButton;
class QVBoxLayout;
class ReaderThemeEditor;
class SelectionSettingsItem;
class SwitchSettingsItem;
class ThemeItem;

// The reading-theme panel of the image readers' style sheets: a palette of every stored
// theme with the editor for new and existing ones, and "Follow System" with its day and
// night themes. Each change is stored under the reader's own keys; whenever the theme in
// force changes, `apply` gets its id and its theme parameter.
class ReaderBackgroundThemeSettings : public QWidget {
    Q_OBJECT
public:
    using Keys = ReaderThemeKeys;
    using Apply = std::function<void(const QString& themeId, const QString& value)>;

    ReaderBackgroundThemeSettings(Keys keys, Brightness brightness, Apply apply, QWidget* parent = nullptr);

    // The reader's page view, for the colour picked from the page.
    void setPageView(QWidget* view) { pageView_ = view; }
    // Done once the themes and the stored choices are shown.
    bool isLoaded() const { return loaded_; }
    QList<ThemeItem*> paletteItems() const;
    QToolButton* addButton() const { return add_; }
    SwitchSettingsItem* followSystem() const { return follow_; }
    SelectionSettingsItem* day() const { return day_; }
    SelectionSettingsItem* night() const { return night_; }
    const QList<QVariantMap>& themes() const { return themes_; }
    const QString& currentThemeId() const { return current_; }

    // The editor of a theme row, or of a new theme, in its sheet.
    ReaderThemeEditor* openEditor(std::optional<QString> uniqueId);
    QCoro::Task<> selectTheme(QString id);
    QCoro::Task<> reload();

    // "Orange", "Gray", "White" for the built-in rows, else "#" and the colour;
    // a built-in row of another id fails with "Unknown default reader theme".
    static QString themeName(const QVariantMap& row);

    struct Theme {
        QString id;
        QString value;
    };
    // The theme in force for the stored choices, as `apply` would get it; a choice that
    // names no theme is repaired as the reader would.
    static QCoro::Task<Theme> resolve(const Keys& keys, Brightness brightness);

private:
    QCoro::Task<> applyEffectiveTheme();
    QCoro::Task<> fallbackToDefaultTheme();
    QCoro::Task<> store(QString key, QString value);
    void rebuild();

    Keys keys_;
    Brightness brightness_;
    Apply apply_;
    QPointer<QWidget> pageView_;
    QString current_ = QStringLiteral("orange");
    bool autoSwitch_ = false;
    QString dayId_;
    QString nightId_;
    QList<QVariantMap> themes_;
    bool loaded_ = false;
    QVBoxLayout* column_ = nullptr;
    QWidget* content_ = nullptr;
    QToolButton* add_ = nullptr;
    SwitchSettingsItem* follow_ = nullptr;
    SelectionSettingsItem* day_ = nullptr;
    SelectionSettingsItem* night_ = nullptr;
};
