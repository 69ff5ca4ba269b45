#pragma once

#include "app/model/style_preset_reader_type.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The saved style presets of one reader type, newest first; choosing one applies its
// values through the main controller, then runs `onApplied` and says so in a toast.
class StylePresetSheet : public QWidget {
    Q_OBJECT
public:
    StylePresetSheet(StylePresetReaderType type, std::function<void()> onApplied, QWidget* parent = nullptr);

    // Reads the presets again; completes when the list shows them.
    QCoro::Task<> reload();
    bool isLoaded() const { return loaded_; }
    QList<QPushButton*> presetButtons() const;
    QCoro::Task<> apply(qint64 presetId);

private:
    StylePresetReaderType type_;
    std::function<void()> onApplied_;
    QVBoxLayout* list_;
    QLabel* empty_;
    bool loaded_ = false;
    bool applying_ = false;
};
