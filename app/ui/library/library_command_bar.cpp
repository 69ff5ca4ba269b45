#include "app/ui/library/library_command_bar.h"

#include "app/user_widget/desktop_page_command_bar.h"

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
