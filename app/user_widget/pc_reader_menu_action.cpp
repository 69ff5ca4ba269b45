#include "app/user_widget/pc_reader_menu_action.h"

PcReaderMenuAction::PcReaderMenuAction(const QIcon& icon, const QString& label, std::function<void()> onPressed,
                                       QWidget* parent)
    : QToolButton(parent), onPressed_(std::move(onPressed))
{
    setIcon(icon);
    setIconSize(QSize(20, 20));
    setText(label);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setFixedSize(132, 44);
    setAutoRaise(true);
    setEnabled(static_cast<bool>(onPressed_));
    connect(this, &QToolButton::clicked, this, [this] {
        if (onPressed_) {
            onPressed_();
        }
    });
}
