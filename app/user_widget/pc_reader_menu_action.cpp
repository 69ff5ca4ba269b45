/*
 * A fixed-size text button that runs a stored callback and keeps its icon tinted to match its
 * state. The untinted icon stays in icon_, so changeEvent can tint afresh from the source after a
 * palette or enabled change.
 */
#include "app/user_widget/pc_reader_menu_action.h"

#include "app/user_widget/icon_tint.h"

#include <QEvent>

PcReaderMenuAction::PcReaderMenuAction(const QIcon& icon, const QString& label, std::function<void()> onPressed,
                                       QWidget* parent)
    : QToolButton(parent), onPressed_(std::move(onPressed))
{
    setIconSize(QSize(20, 20));
    setText(label);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFixedSize(132, 44);
    setAutoRaise(true);
    // Disabling sends EnabledChange at once, while icon_ is still null; setMenuIcon's null check
    // covers that, and the real icon follows.
    setEnabled(static_cast<bool>(onPressed_));
    setMenuIcon(icon);
    connect(this, &QToolButton::clicked, this, [this] {
        if (onPressed_) {
            onPressed_();
        }
    });
}

void PcReaderMenuAction::setMenuIcon(const QIcon& icon)
{
    icon_ = icon;
    setIcon(icon_.isNull() ? QIcon() : readerMenuButtonIcon(icon_, *this, iconSize(), false));
}

void PcReaderMenuAction::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        setMenuIcon(icon_);
    }
}
