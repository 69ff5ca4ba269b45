#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;

// The card of today's reading time against the daily target, with a continue button
// when an action is given.
class TodayReadProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 260;
    static constexpr int cardHeight = 180;

    TodayReadProgress(qint64 readSeconds, qint64 targetSeconds, std::function<void()> onContinue, QMargins padding,
                      QWidget* parent = nullptr);

    // Whole minutes, rounded down: a reading minute counts once it is complete.
    static qint64 minutes(qint64 seconds);
    // Today's share of the target in per mille, 0 to 1000; a zero target counts as met.
    static int perMille(qint64 readSeconds, qint64 targetSeconds);

    // Shows other times in place, as the reading-goal controller notifies.
    void setTimes(qint64 readSeconds, qint64 targetSeconds);

    QString readText() const;
    QString targetText() const;
    bool targetMet() const;
    // The continue button; nullptr without an action.
    QPushButton* continueButton() const { return continue_; }

private:
    QLabel* read_;
    QLabel* target_;
    QProgressBar* bar_;
    QPushButton* continue_ = nullptr;
    bool met_ = false;
};
