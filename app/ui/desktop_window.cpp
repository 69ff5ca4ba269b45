#include "app/ui/desktop_window.h"

#include "platform/async_timers.h"

#include <QPointer>
#include <QWidget>

QCoro::Task<> initializeDesktopWindow(QWidget* window)
{
    QPointer<QWidget> target(window);
    if (!target) {
        co_return;
    }
    target->setWindowTitle(QStringLiteral("Tarvo Reader"));
    target->setMinimumSize(1200, 720);
    if (target->isMinimized() || target->isMaximized() || target->isFullScreen()) {
        target->showNormal();
    }
    target->show();
    co_await nextEventLoopTurn();
    if (target) {
        target->activateWindow();
        target->setFocus();
    }
}
