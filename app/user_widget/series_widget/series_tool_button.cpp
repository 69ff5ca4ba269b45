/*
 * Builds a flat, fixed-size button without a parent, so the caller has to place it in a widget or
 * layout that takes ownership.
 */
#include "app/user_widget/series_widget/series_tool_button.h"

#include <QToolButton>

QToolButton* seriesToolButton(const QString& name, const QString& text, const QString& tip)
{
    auto* button = new QToolButton;
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}
