#pragma once

#include "app/user_widget/pc_reader_submenu_overlay.h"

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

class AutoPageTurnController;
class PcReaderMenuIconAction;
class QLabel;

// The reader submenu of the automatic page turn: the interval with its minus and plus
// buttons, then previous, play or pause, stop and next. It follows the controller.
class AutoPageTurnMenu : public PcReaderSubmenuOverlay {
    Q_OBJECT
public:
    // `onStart` replaces the plain start (a reader stops its own speech first).
    AutoPageTurnMenu(AutoPageTurnController& controller, std::function<void()> onBackToMenu,
                     std::function<QCoro::Task<>()> onStart, QWidget* parent = nullptr);

    PcReaderMenuIconAction* playAction() const { return play_; }
    QLabel* intervalLabel() const { return interval_; }

private:
    void sync();
    void run(QCoro::Task<> task);

    QPointer<AutoPageTurnController> controller_;
    std::function<QCoro::Task<>()> onStart_;
    QLabel* interval_;
    PcReaderMenuIconAction* reduce_;
    PcReaderMenuIconAction* increase_;
    PcReaderMenuIconAction* play_;
};
