#pragma once

#include "app/model/app_color_theme.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class DesktopColorPicker;
class QToolButton;
class QVBoxLayout;

// The custom colour themes of the appearance page: a header with the add button, then,
// when there are any, their swatches (each in the primary colour of the palette for the
// interface's brightness) to select, edit and delete. Rebuilt whenever the main
// controller notifies.
class CustomAppThemeSettings : public QWidget {
    Q_OBJECT
public:
    explicit CustomAppThemeSettings(QWidget* parent = nullptr);

    QToolButton* addButton() const { return add_; }
    // nullptr while there are no custom themes.
    DesktopColorPicker* picker() const { return picker_; }

    // The editor for the theme, or for a new one that is selected once saved.
    static QCoro::Task<> edit(QPointer<CustomAppThemeSettings> self, std::optional<AppColorTheme> theme);
    // Asks first; a failure is shown in a dialog.
    static QCoro::Task<> remove(QPointer<CustomAppThemeSettings> self, AppColorTheme theme);

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    std::optional<AppColorTheme> themeOf(const QString& optionId) const;

    QToolButton* add_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    QPointer<DesktopColorPicker> picker_;
};
