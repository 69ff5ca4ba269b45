#pragma once

#include <QList>
#include <QMargins>
#include <QWidget>

#include <functional>

class DesktopReadingOverview;
class TodayReadProgress;

// The top of a library home: today's reading progress and the recent cards. A large
// window holds them in a DesktopReadingOverview; a small one stacks the progress (when
// shown) over a paged row of compact cards.
class LibraryReadingTop : public QWidget {
    Q_OBJECT
public:
    // The most recent cards shown with and without the progress.
    static constexpr int cardsWithProgress = 5;
    static constexpr int cardsWithoutProgress = 10;

    // The "showTodayReadProgress" setting: on unless stored as "false".
    static bool showTodayProgress();
    static int recentLimit(bool showTodayProgress);
    // The progress card's padding on a large or small window.
    static QMargins progressPadding(bool compact);

    // The top, or nullptr when there is nothing to show. The progress follows the
    // registered reading-goal controller; `onContinue` (may be empty) is its button.
    static LibraryReadingTop* build(const QList<QWidget*>& cards, bool compact, bool showTodayProgress,
                                    std::function<void()> onContinue, QMargins padding, QWidget* parent);

    TodayReadProgress* todayProgress() const { return progress_; }
    DesktopReadingOverview* overview() const { return overview_; }
    int cardCount() const { return cardCount_; }

private:
    LibraryReadingTop(const QList<QWidget*>& cards, bool compact, bool showTodayProgress,
                      std::function<void()> onContinue, QMargins padding, QWidget* parent);

    TodayReadProgress* progress_ = nullptr;
    DesktopReadingOverview* overview_ = nullptr;
    int cardCount_ = 0;
};
