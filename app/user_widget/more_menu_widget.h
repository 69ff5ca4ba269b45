#pragma once

#include "app/user_widget/morphing_menu_button.h"

// One action of a more menu.
struct MoreMenuItem {
    QString key; // the row's object name
    QString label;
    QString icon;      // a glyph
    QString imagePath; // shown instead of the icon when given
    std::function<void()> onTap;
    bool enabled = true;
    QIcon picture; // a line icon, shown instead of the glyph when given
};

// A toolbar button that opens a panel of actions. Choosing one starts the panel's
// shrinking and runs the action at once.
class MoreMenuWidget : public MorphingMenuButton {
    Q_OBJECT
public:
    MoreMenuWidget(QList<MoreMenuItem> items, QString icon, QString tooltip, QWidget* parent = nullptr);

    const QList<MoreMenuItem>& items() const { return items_; }
    int neededHeight() const override { return int(items_.size()) * rowHeight; }

protected:
    QList<MorphingMenuRow> rows() override;

private:
    QList<MoreMenuItem> items_;
};
