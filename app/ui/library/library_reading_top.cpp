/*
 * Builds the strip above a library's books from ready-made recent cards and an optional progress
 * card. `build` decides whether there is anything to show, and the private constructor then
 * creates the progress card first, because both window layouts place it. The progress card is
 * filled once from the timer controller and afterwards refreshed by its `changed` signal.
 */
#include "app/ui/library/library_reading_top.h"

#include "app/page_controller/timer_controller.h"
#include "app/ui/library/desktop_reading_overview.h"
#include "app/ui/library/library_page_settings.h"
#include "app/ui/library/recent_read_book.h"
#include "app/ui/library/today_read_progress.h"
#include "platform/controller_registry.h"

#include <QVBoxLayout>

bool LibraryReadingTop::showTodayProgress()
{
    // Any stored text other than exactly "false" counts as on, "0" and "False" included.
    return LibraryPageSettings::text(QStringLiteral("showTodayReadProgress"), QStringLiteral("true")) !=
           QLatin1String("false");
}

int LibraryReadingTop::recentLimit(bool showTodayProgress)
{
    return showTodayProgress ? cardsWithProgress : cardsWithoutProgress;
}

QMargins LibraryReadingTop::progressPadding(bool compact)
{
    return compact ? QMargins(10, 0, 10, 10) : QMargins(28, 20, 12, 12);
}

LibraryReadingTop* LibraryReadingTop::build(const QList<QWidget*>& cards, bool compact, bool showTodayProgress,
                                            std::function<void()> onContinue, QMargins padding, QWidget* parent)
{
    // An empty card list alone is not enough for nullptr: with the progress on, the top is built
    // with just that card.
    if (cards.isEmpty() && !showTodayProgress) {
        return nullptr;
    }
    return new LibraryReadingTop(cards, compact, showTodayProgress, std::move(onContinue), padding, parent);
}

LibraryReadingTop::LibraryReadingTop(const QList<QWidget*>& cards, bool compact, bool showTodayProgress,
                                     std::function<void()> onContinue, QMargins padding, QWidget* parent)
    : QWidget(parent), cardCount_(int(cards.size()))
{
    setObjectName(QStringLiteral("libraryReadingTop"));
    if (showTodayProgress) {
        // Without a registered timer the card shows 0 seconds read against the default target and
        // is not updated later.
        auto* timer = ControllerRegistry::instance().tryFind<TimerController>();
        const qint64 read = timer ? timer->todayReadSeconds() : 0;
        const qint64 target = timer ? timer->targetSeconds() : TimerController::defaultTargetSeconds;
        progress_ = new TodayReadProgress(read, target, std::move(onContinue), padding, this);
        if (timer) {
            // The progress card is the connection's context object, so the connection ends with
            // the card and the lambda never touches a deleted one.
            connect(timer, &TimerController::changed, progress_, [progress = progress_, timer]() {
                progress->setTimes(timer->todayReadSeconds(), timer->targetSeconds());
            });
        }
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // `progress_` is still null here when the progress is switched off, and the overview receives
    // it that way.
    if (!compact) {
        overview_ = new DesktopReadingOverview(progress_, cards, showTodayProgress, this);
        column->addWidget(overview_);
    } else {
        if (progress_) {
            column->addWidget(progress_);
        }
        if (!cards.isEmpty()) {
            column->addWidget(RecentReadBook::buildRow(cards, true, this));
        }
    }
    // Taken once, after the children are in the layout. `LibraryRecentRow::appendPiece` reads
    // `height()` directly, so the size must be settled before any layout pass.
    setFixedHeight(column->sizeHint().height());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    show();
}
