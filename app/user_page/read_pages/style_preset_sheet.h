#pragma once

#include "app/model/style_preset_reader_type.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>

class QLineEdit;
class QPushButton;
class QVBoxLayout;

// The style presets of one reader: the current style saved under a name, and the saved
// ones listed, each applied to the open book (or the global settings) or deleted.
// `onApplied` runs after a preset was applied, so the reader can reopen with it.
class StylePresetSheet : public QWidget {
    Q_OBJECT
public:
    StylePresetSheet(StylePresetReaderType type, std::function<void()> onApplied, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QPushButton* saveButton() const { return save_; }
    // The apply button of each preset by its name, newest first.
    QList<QPushButton*> presetButtons() const;
    bool isLoaded() const { return loaded_; }

    // The current values of the reader's preset keys, stored as a preset.
    static QCoro::Task<> saveCurrentStyle(StylePresetReaderType type, QString name);
    static QCoro::Task<> applyPreset(StylePresetReaderType type, qint64 presetId);

private:
    static QCoro::Task<> reload(QPointer<StylePresetSheet> self);
    static QCoro::Task<> run(QPointer<StylePresetSheet> self, QCoro::Task<> action, bool applied);

    StylePresetReaderType type_;
    std::function<void()> onApplied_;
    QLineEdit* name_;
    QPushButton* save_;
    QWidget* list_;
    QVBoxLayout* rows_;
    bool loaded_ = false;
};
