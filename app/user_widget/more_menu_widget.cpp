/*
 * Turns the menu's items into panel rows, whose taps start the panel's shrinking and then run the
 * item's action without waiting for it to finish.
 */
#include "app/user_widget/more_menu_widget.h"

#include "app/service/shown_task.h"

MoreMenuWidget::MoreMenuWidget(QList<MoreMenuItem> items, QString icon, QString tooltip, QWidget* parent)
    : MorphingMenuButton(parent), items_(std::move(items))
{
    setGlyph(icon);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
}

QList<MorphingMenuRow> MoreMenuWidget::rows()
{
    QList<MorphingMenuRow> rows;
    QPointer<MoreMenuWidget> self(this);
    for (const MoreMenuItem& item : items_) {
        MorphingMenuRow row;
        row.key = item.key;
        row.icon = item.icon;
        row.imagePath = item.imagePath;
        row.picture = item.picture;
        row.label = item.label;
        row.enabled = item.enabled;
        // Copied into the row so that the tap depends on neither items_ nor the button: if the
        // button is gone, the closing is skipped and the action still runs.
        const std::function<void()> action = item.onTap;
        row.onTap = [self, action]() {
            if (self && self->panel()) {
                launchShown(self->panel()->handleClose(), QStringLiteral("more menu"));
            }
            if (action) {
                action();
            }
        };
        rows.append(row);
    }
    return rows;
}
