#include "app/user_widget/pc_reader_menu_icon_action.h"

PcReaderMenuIconAction::PcReaderMenuIconAction(const QIcon& icon, const QString& tooltip,
                                               std::function<void()> onPressed, bool highlighted, QWidget* parent)
    : QToolButton(parent), highlighted_(highlighted)
{
    setIcon(icon);
    setIconSize(QSize(20, 20));
    setFixedSize(40, 40);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setAutoRaise(true);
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
}

void PcReaderMenuIconAction::setHighlighted(bool highlighted)
{
    if (highlighted_ != highlighted) {
        highlighted_ = highlighted;
        restyle();
    }
}

void PcReaderMenuIconAction::restyle()
{
    setStyleSheet(highlighted_ ? QStringLiteral("QToolButton { border-radius: 4px; background: palette(highlight); }")
                               : QString());
}
