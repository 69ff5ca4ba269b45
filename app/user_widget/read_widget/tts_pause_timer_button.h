#pragma once

#include <QToolButton>

#include <functional>

class QMenu;
class ReaderTtsPauseTimer;

// The 40 x 40 pause-timer button of the speech controls: its pop-up offers Off and 15 to
// 60 minutes, ticks the chosen entry, and its tooltip tells the minutes left.
class TtsPauseTimerButton : public QToolButton {
    Q_OBJECT
public:
    static constexpr int choices[] = {0, 15, 30, 45, 60};

    explicit TtsPauseTimerButton(std::function<void(int)> onChosen, QWidget* parent = nullptr);

    // Follows the timer's chosen minutes and remaining time.
    void sync(const ReaderTtsPauseTimer& timer);
    QMenu* choiceMenu() const { return menu_; }

private:
    QMenu* menu_;
    std::function<void(int)> onChosen_;
};
