#pragma once

#include "app/model/style_preset.h"
#include "app/model/style_preset_reader_type.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The style presets of one reader. In apply mode (the style pages) the current style is
// saved under a name, and each preset is applied, renamed, overwritten with the current
// style or deleted. In selection mode (a series' editor) one preset or "None" is chosen
// and the sheet closes.
class StylePresetSheet : public QWidget {
    Q_OBJECT
public:
    using OnSelected = std::function<QCoro::Task<>(std::optional<StylePreset>)>;

    // Apply mode: `onApplied` runs after a preset was applied, so the reader can reload.
    StylePresetSheet(StylePresetReaderType type, std::function<void()> onApplied, QWidget* parent = nullptr);
    // Selection mode: `onSelected` gets the chosen preset, or none for "None".
    StylePresetSheet(StylePresetReaderType type, OnSelected onSelected, std::optional<qint64> selectedPresetId,
                     QWidget* parent = nullptr);

    bool isSelectionMode() const { return static_cast<bool>(onSelected_); }
    // Apply mode's "Save Current Style as Preset"; null in selection mode.
    QPushButton* saveButton() const { return save_; }
    // The name field of the open name dialog, null while none is open.
    QLineEdit* nameField() const;
    // The apply (or, in selection mode, select) button of each preset, newest first.
    QList<QPushButton*> presetButtons() const;
    // Selection mode's "None" row.
    QPushButton* noneButton() const;
    const QList<StylePreset>& presets() const { return presets_; }
    bool isLoaded() const { return loaded_; }

    // The current values of every style key, stored as a preset.
    static QCoro::Task<> saveCurrentStyle(StylePresetReaderType type, QString name);
    static QCoro::Task<> applyPreset(StylePresetReaderType type, qint64 presetId);
    // Stores a new name unless it is the one stored; answers whether it wrote.
    static QCoro::Task<bool> renamePreset(qint64 presetId, QString current, QString name);
    static QCoro::Task<> overwritePreset(qint64 presetId);

    // The name dialog: the trimmed name, or none when cancelled. A blank name is refused
    // with a message and the dialog stays.
    static QCoro::Task<std::optional<QString>> askName(QWidget* context, std::optional<QString> initial);

private:
    void build();
    void showRows();
    void saveNew();
    void rename(const StylePreset& preset);
    void overwrite(const StylePreset& preset);
    static QCoro::Task<> reload(QPointer<StylePresetSheet> self);
    static QCoro::Task<> saveRun(QPointer<StylePresetSheet> self);
    static QCoro::Task<> overwriteRun(QPointer<StylePresetSheet> self, qint64 presetId);
    static QCoro::Task<> renameRun(QPointer<StylePresetSheet> self, StylePreset preset);
    static QCoro::Task<> applyRun(QPointer<StylePresetSheet> self, StylePreset preset);
    static QCoro::Task<> changeRun(QPointer<StylePresetSheet> self, QCoro::Task<> change, bool toast);
    static QCoro::Task<> selectRun(QPointer<StylePresetSheet> self, std::optional<StylePreset> preset);

    StylePresetReaderType type_;
    std::function<void()> onApplied_;
    OnSelected onSelected_;
    std::optional<qint64> selectedPresetId_;
    QPushButton* save_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    QList<StylePreset> presets_;
    bool loaded_ = false;
};
