#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// One row of a long-press menu. A row with children opens them as a submenu; its own
// action is not run.
struct LongPressMenuItem {
    QString key; // the row's object name
    QString label;
    std::optional<QColor> labelColor; // colours the whole row when set
    QString icon;                     // a glyph
    std::function<void()> onTap;
    QList<LongPressMenuItem> children;
    bool enabled = true;

    bool isSubmenu() const { return !children.isEmpty(); }
};
