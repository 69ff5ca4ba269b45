#pragma once

#include <QMargins>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QVariantAnimation;

namespace detail {

// The share of the target as a ring, its value growing over a second to each new one.
class GoalRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int durationMs = 1000;
    explicit GoalRing(QWidget* parent = nullptr);

    // The new value (100 is the target); the ring moves there from what it shows.
    void setValue(double value, qint64 targetSeconds);
    double target() const { return target_; }
    double shown() const { return shown_; }
    // "40%" and "30Minute" as the centre reads now.
    QString percentText() const;
    QString targetText() const;
    QVariantAnimation* animation() const { return animation_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double target_ = 0;
    double shown_ = 0;
    qint64 targetSeconds_ = 0;
    QVariantAnimation* animation_;
};

} // namespace detail

// The library home's card of today's reading against the daily target: the minutes
// still to read, "Continue Reading" and the progress ring.
class TodayReadProgress : public QWidget {
    Q_OBJECT
public:
    static constexpr int cardWidth = 400;
    static constexpr int cardHeight = 180;

    TodayReadProgress(qint64 readSeconds, qint64 targetSeconds, std::function<void()> onContinue, QMargins padding,
                      QWidget* parent = nullptr);

    // Whole minutes, rounded down: a reading minute counts once it is complete.
    static qint64 minutes(qint64 seconds);
    // Today's share of the target in per mille, 0 to 1000; a zero target counts as met.
    static int perMille(qint64 readSeconds, qint64 targetSeconds);
    // The ring's value: today's seconds as a percent of the target, past 100 when beaten.
    static double ringValue(qint64 readSeconds, qint64 targetSeconds);

    // Shows other times in place, as the reading-goal controller notifies.
    void setTimes(qint64 readSeconds, qint64 targetSeconds);

    // "Remaining Time：18Minute" or "Today's Target Completed".
    QString statusText() const;
    bool targetMet() const;
    QPushButton* continueButton() const { return continue_; }
    detail::GoalRing* ring() const { return ring_; }

private:
    // The texts in the language in force (after a live switch too).
    void retranslate();

    QLabel* title_;
    QLabel* status_;
    qint64 readSeconds_ = 0;
    qint64 targetSeconds_ = 0;
    QPushButton* continue_;
    detail::GoalRing* ring_;
    bool met_ = false;
};
