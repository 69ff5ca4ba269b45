/*
 * An icon-only button whose callback, icon and highlight can each be replaced later. Every such
 * change, like a palette or enabled change, ends in tint, which redraws from the untinted icon_.
 * The callback also decides whether the button is enabled.
 */
#include "app/user_widget/pc_reader_menu_icon_action.h"

#include "app/user_widget/icon_tint.h"

#include <QEvent>

PcReaderMenuIconAction::PcReaderMenuIconAction(const QIcon& icon, const QString& tooltip,
                                               std::function<void()> onPressed, bool highlighted, QWidget* parent)
    : QToolButton(parent), highlighted_(highlighted)
{
    setIconSize(QSize(20, 20));
    setMenuIcon(icon);
    setFixedSize(40, 40);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
    // Connected once; the lambda reads onPressed_ at click time, so setOnPressed can swap the
    // callback without reconnecting.
    connect(this, &QToolButton::clicked, this, [this] {
        if (onPressed_) {
            onPressed_();
        }
    });
    setOnPressed(std::move(onPressed));
}

void PcReaderMenuIconAction::setOnPressed(std::function<void()> onPressed)
{
    onPressed_ = std::move(onPressed);
    setEnabled(static_cast<bool>(onPressed_));
    tint();
}

void PcReaderMenuIconAction::setMenuIcon(const QIcon& icon)
{
    icon_ = icon;
    tint();
}

void PcReaderMenuIconAction::changeEvent(QEvent* event)
{
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        tint();
    }
}

void PcReaderMenuIconAction::tint()
{
    setIcon(icon_.isNull() ? QIcon() : readerMenuButtonIcon(icon_, *this, iconSize(), highlighted_));
}

void PcReaderMenuIconAction::setHighlighted(bool highlighted)
{
    // Setting the same state again skips the costly style sheet update.
    if (highlighted_ != highlighted) {
        highlighted_ = highlighted;
        restyle();
    }
}

void PcReaderMenuIconAction::restyle()
{
    QColor ground = palette().color(QPalette::Highlight);
    ground.setAlphaF(0.14);
    // HexArgb writes the colour as #AARRGGBB; the default name format would drop the alpha and
    // paint a solid ground. An empty sheet removes the ground again.
    setStyleSheet(highlighted_ ? QStringLiteral("QToolButton { border-radius: 4px; background: %1; }")
                                     .arg(ground.name(QColor::HexArgb))
                               : QString());
    tint();
}
