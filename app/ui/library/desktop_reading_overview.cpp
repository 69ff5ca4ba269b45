/*
 * Lays out one fixed-height row from the widgets handed to the constructor, which decides once
 * whether the progress widget, the card row, both or neither appear.
 */
#include "app/ui/library/desktop_reading_overview.h"

#include "app/ui/library/desktop_horizontal_list.h"
#include "app/ui/library/recent_read_book.h"

#include <QHBoxLayout>

#include <algorithm>

DesktopReadingOverview::DesktopReadingOverview(QWidget* todayProgress, const QList<QWidget*>& recentCards,
                                               bool showTodayProgress, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("desktopReadingOverview"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    int height = 0;
    if (showTodayProgress && todayProgress) {
        progress_ = todayProgress;
        progress_->setParent(this);
        row->addWidget(progress_, 0, Qt::AlignTop | Qt::AlignLeft);
        height = progress_->sizeHint().height();
    } else if (todayProgress) {
        // The widget was handed over even though it is not shown, so it is released here;
        // progress_ stays null, which selects the cards-only branch below.
        todayProgress->deleteLater();
    }
    if (!recentCards.isEmpty()) {
        if (progress_) {
            // The cards' top lines up with the progress card's; their hover room is the gap.
            cards_ = new DesktopHorizontalList(recentCards, rowHeight, cardSpacing, QMargins(0, 8, 0, 0), this);
            row->addWidget(cards_, 1);
        } else {
            cards_ = qobject_cast<DesktopHorizontalList*>(RecentReadBook::buildRow(recentCards, false, this));
            row->addWidget(cards_, 1);
        }
        // The taller part wins: a progress hint of 180 beside cards gives 212, while without cards
        // it stays 180.
        height = std::max(height, rowHeight);
    } else {
        row->addStretch(1);
    }
    setFixedHeight(height);
}
