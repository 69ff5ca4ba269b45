#pragma once

#include <QToolButton>

// The icon button of the desktop bars and menus: 40 x 40 with a 20 px icon in the
// on-surface colour and a 4 px corner radius.
class DesktopIconButton : public QToolButton {
    Q_OBJECT
public:
    explicit DesktopIconButton(const QIcon& icon, const QString& tooltip = {}, QWidget* parent = nullptr);
    // Gives an existing tool button the same look.
    static void style(QToolButton* button);
    // Colours the icon, for glyphs that are drawn in one colour.
    void setIconColor(const QColor& color);
};
