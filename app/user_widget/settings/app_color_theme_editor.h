#pragma once

#include "app/model/app_color_theme.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class OutlinedTextField;
class QLabel;
class QPushButton;
class QVBoxLayout;
class S;

// A panel drawn only in the palette's colours: a title, a line of text and three chips.
class AppThemePreview : public QWidget {
    Q_OBJECT
public:
    AppThemePreview(const AppThemePalette& palette, Brightness brightness, QWidget* parent = nullptr);
    const ColorScheme& scheme() const { return scheme_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorScheme scheme_;
};

// The sheet that names a custom theme and edits its day and night palettes role by role,
// regenerates a palette from its base colour and saves through the caller's action.
// Nothing is stored until that action succeeds.
class AppColorThemeEditor : public QWidget {
    Q_OBJECT
public:
    using SaveAction = std::function<QCoro::Task<>(AppColorTheme)>;
    static constexpr int maxNameLength = 80;
    // The pseudo-role of the base colour.
    static inline const QString seedRole = QStringLiteral("seed");

    struct EditableRole {
        QString role;
        QString (S::*label)() const;
    };
    // The 25 roles offered for editing, in their order.
    static const QList<EditableRole>& editableRoles();

    // "Add theme" without a theme, "Edit theme" with one; 0.9 of the window high.
    // Completes when the sheet has closed.
    static QCoro::Task<> open(QWidget* context, SaveAction save, std::optional<AppColorTheme> theme);

    AppColorThemeEditor(SaveAction saveAction, std::optional<AppColorTheme> theme, QWidget* parent = nullptr);

    const AppColorTheme& workingTheme() const { return working_; }
    Brightness mode() const { return mode_; }
    void setMode(Brightness mode);
    bool isEdited(Brightness mode) const { return edited_.contains(mode == Brightness::dark); }
    bool isSaving() const { return saving_; }
    QString errorText() const { return error_; }
    const AppThemePalette& palette(Brightness mode) const;

    OutlinedTextField* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* generateButton() const { return generate_; }
    // The row of a role, or of "seed".
    QWidget* colorRow(const QString& role) const;

    // What a picker result does to the palette of `mode`.
    void applyPickedColor(Brightness mode, const QString& role, QColor color);
    // "Generate this mode", asking first when the mode was edited by hand.
    static QCoro::Task<> generate(QPointer<AppColorThemeEditor> self);
    static QCoro::Task<> save(QPointer<AppColorThemeEditor> self);

private:
    void rebuildPalette();
    void showSaving();
    void openPicker(const QString& role);
    void closeSheet();
    QWidget* makeColorRow(const QString& role, const QString& label, QColor color);

    SaveAction saveAction_;
    AppColorTheme working_;
    Brightness mode_ = Brightness::light;
    // true for dark, false for light.
    QSet<bool> edited_;
    bool saving_ = false;
    QString error_;

    OutlinedTextField* name_ = nullptr;
    QPushButton* day_ = nullptr;
    QPushButton* night_ = nullptr;
    QPushButton* generate_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QWidget* form_ = nullptr;
    QVBoxLayout* paletteHolder_ = nullptr;
    QWidget* paletteBlock_ = nullptr;
    QMap<QString, QWidget*> rows_;
};
