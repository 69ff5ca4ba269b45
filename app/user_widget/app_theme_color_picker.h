#pragma once

#include <QColor>
#include <QString>

#include <functional>

class QWidget;

// The colour dialog: a hue, saturation and value field, basic colours and a hex field,
// over `context`'s window. "Confirm" hands the chosen colour, made opaque, to `picked`
// once; any other way out hands nothing.
class AppThemeColorPicker {
public:
    static void show(QWidget* context, QColor initial, std::function<void(QColor)> picked, const QString& title);
};
