#include "app/page_controller/auto_page_turn_controller.h"

#include "app/main_controller.h"
#include "platform/controller_registry.h"

#include <algorithm>

QCoro::Task<> AutoPageTurnController::initData()
{
    QPointer<AutoPageTurnController> self(this);
    auto* main = ControllerRegistry::instance().find<MainController>();
    const QString text = co_await main->getGlobalData(QStringLiteral("autoPageTurnIntervalSeconds"), QStringLiteral("60"));
    if (!self) {
        co_return;
    }
    bool ok = false;
    int seconds = text.toInt(&ok);
    if (!ok) {
        seconds = 30;
    }
    intervalSeconds_ = std::clamp(seconds, 5, 990);
    emit changed();
}
