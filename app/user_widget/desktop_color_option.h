#pragma once

#include <QColor>
#include <QString>

#include <optional>

// One swatch of a colour picker: the id it selects, its colour (primary when absent) and
// the colour of its check mark (white when absent).
struct DesktopColorOption {
    QString id;
    std::optional<QColor> color;
    std::optional<QColor> checkColor;
};
