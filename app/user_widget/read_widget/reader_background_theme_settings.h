#pragma once

#include "app/service/reader_theme_service.h"
#include "app/ui/color_scheme.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QDialog;
class QToolButton;

// The reader theme rows of the image readers' style sheets: one theme, or a day and a
// night theme that follow the system's brightness. Each change is stored under the
// reader's own keys; whenever the theme in force changes, `apply` gets its id and its value
// (its theme parameter, as ReaderThemeService reads it).
class ReaderBackgroundThemeSettings : public QWidget {
    Q_OBJECT
public:
    using Keys = ReaderThemeKeys;
    using Apply = std::function<void(const QString& themeId, const QString& value)>;

    ReaderBackgroundThemeSettings(Keys keys, Brightness brightness, Apply apply, QWidget* parent = nullptr);

    QCheckBox* followSystem() const { return followSystem_; }
    QComboBox* theme() const { return theme_; }
    QComboBox* day() const { return day_; }
    QComboBox* night() const { return night_; }
    QToolButton* editButton() const { return edit_; }
    // Done once the themes and the stored choices are shown.
    bool isLoaded() const { return loaded_; }
    // The editor sheet of the theme in force: its page texture with a preview; nothing is
    // stored before "Save".
    QDialog* openEditor();

    struct Theme {
        QString id;
        QString value;
    };
    // The theme in force for the stored choices, as `apply` would get it; a choice that
    // names no theme is repaired as the reader would.
    static QCoro::Task<Theme> resolve(const Keys& keys, Brightness brightness);

private:
    static QCoro::Task<> load(QPointer<ReaderBackgroundThemeSettings> self);
    static QCoro::Task<> store(QPointer<ReaderBackgroundThemeSettings> self, QString key, QString value);
    static QCoro::Task<> saveTheme(QPointer<ReaderBackgroundThemeSettings> self, QString id, ReaderPageTexture texture);
    void fillEditor(QDialog* sheet, const QString& id, ReaderPageTexture texture);
    void showRows();
    // The theme in force for the shown choices.
    QString effectiveTheme() const;
    QString valueOf(const QString& themeId) const;

    Keys keys_;
    Brightness brightness_;
    Apply apply_;
    QCheckBox* followSystem_;
    QComboBox* theme_;
    QComboBox* day_;
    QComboBox* night_;
    QWidget* dayRow_;
    QWidget* nightRow_;
    QWidget* themeRow_;
    QToolButton* edit_;
    QHash<QString, QString> values_; // theme id -> value
    QHash<QString, QVariantMap> rows_; // theme id -> its Themes row
    std::optional<QString> applied_;
    bool loaded_ = false;
};
