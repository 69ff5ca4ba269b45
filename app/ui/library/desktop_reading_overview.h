#pragma once

#include <QList>
#include <QWidget>

class DesktopHorizontalList;

// The top of the large-window home: today's progress with the recent cards beside it;
// the progress alone without cards; the cards alone, slightly indented, when the
// progress is not shown.
class DesktopReadingOverview : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 212;
    static constexpr int cardSpacing = 12;

    // Takes `todayProgress` (may be nullptr: not shown) and the cards as children.
    DesktopReadingOverview(QWidget* todayProgress, const QList<QWidget*>& recentCards, bool showTodayProgress,
                           QWidget* parent = nullptr);

    // nullptr when there are no cards.
    DesktopHorizontalList* cardRow() const { return cards_; }
    // nullptr when the progress is not shown.
    QWidget* todayProgress() const { return progress_; }

private:
    QWidget* progress_ = nullptr;
    DesktopHorizontalList* cards_ = nullptr;
};
