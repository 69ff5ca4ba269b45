#include "app/ui/library/library_command_bar.h"

#include "app/user_widget/desktop_page_command_bar.h"

#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

LibraryCommandBar::LibraryCommandBar(QWidget* title, const QList<QWidget*>& actions, QWidget* parent)
    : QWidget(parent), bar_(new DesktopPageCommandBar(title, nullptr, actions))
{
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bar_->setObjectName(QStringLiteral("desktop-library-command-bar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(bar_);
}

QToolButton* LibraryCommandBar::menuButton(const QString& objectName, const QString& glyph, const QString& tooltip,
                                           QMenu* menu)
{
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setText(glyph);
    button->setToolTip(tooltip);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setMenu(menu);
    menu->setParent(button, menu->windowFlags());
    return button;
}
