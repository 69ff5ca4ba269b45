/*
 * Builds a tool button whose menu has one checkable entry for each value in choices, and reports a
 * pick through onChosen_. The button stores no chosen value: sync sets the icon, its colour, the
 * tooltip and the ticks from the timer, so the owner must call it once after construction and
 * again when the timer changes.
 */
#include "app/user_widget/read_widget/tts_pause_timer_button.h"

#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/service/reader_tts_pause_timer.h"
#include "app/user_widget/icon_tint.h"

#include <QMenu>
#include <QStyle>

TtsPauseTimerButton::TtsPauseTimerButton(std::function<void(int)> onChosen, QWidget* parent)
    : QToolButton(parent), menu_(new QMenu(this)), onChosen_(std::move(onChosen))
{
    setObjectName(QStringLiteral("reader-tts-pause-timer-button"));
    setFixedSize(40, 40);
    setIconSize(QSize(20, 20));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    menu_->setObjectName(QStringLiteral("reader-tts-pause-timer-menu"));
    const S& texts = S::texts();
    for (const int minutes : choices) {
        QAction* entry = menu_->addAction(minutes == 0 ? texts.ttsPauseTimerOff() : texts.ttsPauseAfterMinutes(minutes));
        // A click toggles a checkable entry by itself; the next sync puts the ticks back in line
        // with the timer.
        entry->setCheckable(true);
        entry->setData(minutes);
        connect(entry, &QAction::triggered, this, [this, minutes] {
            if (onChosen_) {
                onChosen_(minutes);
            }
        });
    }
    setMenu(menu_);
}

void TtsPauseTimerButton::sync(const ReaderTtsPauseTimer& timer)
{
    const S& texts = S::texts();
    const bool running = timer.isRunning();
    const QColor colour = palette().color(running ? QPalette::Highlight : QPalette::WindowText);
    setIcon(QIcon(tintedIconPixmap(readerMenuIcon(ReaderMenuIcon::timer), QSize(20, 20), devicePixelRatioF(),
                                   colour)));
    const QString tooltip = running ? texts.ttsPauseTimer() + QStringLiteral(": ")
                                          + texts.ttsPauseTimerRemaining(timer.remainingMinutes())
                                    : texts.ttsPauseTimer();
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    for (QAction* entry : menu_->actions()) {
        // Ticks are matched by the stored minutes; a timer set to 20, which is not offered, leaves
        // every entry unticked.
        entry->setChecked(entry->data().toInt() == timer.minutes());
    }
}
