/*
 * Builds the reader's submenu for automatic page turning and ties its buttons to the controller.
 * Clicks go to the controller, either directly or, for work that is a coroutine, through run(),
 * which reports a failure as a toast. The display is not changed by the click handlers: the
 * controller's changed signal calls sync(), which reads the interval and running state and updates
 * the labels, icons and handlers. The controller may go away before the menu, so the handlers test
 * it before use.
 */
#include "app/user_widget/auto_page_turn_menu.h"

#include "app/service/user_error_text.h"
#include "app/ui/reader_menu_icons.h"

#include "app/generated/l10n.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/user_widget/pc_reader_menu_icon_action.h"
#include "app/user_widget/pc_reader_submenu_overlay.h"
#include "app/user_widget/reader_menu_transition.h"
#include "app/user_widget/show_default_toast.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

AutoPageTurnMenu::AutoPageTurnMenu(AutoPageTurnController& controller, std::function<void()> onBackToMenu,
                                   std::function<QCoro::Task<>()> onStart, QWidget* parent)
    : PcReaderSubmenuOverlay(S::texts().autoPageTurn(), S::texts().tapZoneMenu(), std::move(onBackToMenu), nullptr,
                             parent),
      controller_(&controller),
      onStart_(std::move(onStart))
{
    const S& texts = S::texts();
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(12, 0, 12, 0);
    auto* label = new QLabel(texts.autoPageTurnInterval(), content);
    row->addWidget(label, 1);
    // Made with an empty handler; sync() sets the real one, which depends on the current interval.
    reduce_ = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::minus), texts.reduce(), {}, false, content);
    reduce_->setObjectName(QStringLiteral("auto-page-turn-reduce"));
    row->addWidget(reduce_);
    interval_ = new QLabel(content);
    interval_->setObjectName(QStringLiteral("auto-page-turn-interval"));
    interval_->setFixedSize(56, 32);
    interval_->setAlignment(Qt::AlignCenter);
    interval_->setFrameShape(QFrame::StyledPanel);
    row->addWidget(interval_);
    increase_ = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::plus), texts.increase(), {}, false, content);
    increase_->setObjectName(QStringLiteral("auto-page-turn-increase"));
    row->addWidget(increase_);
    row->addWidget(detail::makeReaderMenuVerticalDivider(content));
    auto* previous = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::skipBackward),
                                                texts.tapZonePreviousPage(), [this] {
                                                    if (controller_) {
                                                        controller_->previousPage();
                                                    }
                                                }, false, content);
    row->addWidget(previous);
    // Icon and text stay empty here because sync() chooses them from the running state.
    play_ = new PcReaderMenuIconAction(QIcon(), QString(), [this] {
        if (!controller_) {
            return;
        }
        if (controller_->isRunning()) {
            controller_->stop();
        } else {
            // A given `onStart` replaces the controller's own start, so the caller then decides
            // how page turning begins. Stopping goes straight to the controller in either case.
            run(onStart_ ? onStart_() : controller_->start());
        }
    }, false, content);
    play_->setObjectName(QStringLiteral("auto-page-turn-play"));
    row->addWidget(play_);
    auto* stop = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::stop), texts.ttsStop(), [this] {
        if (controller_) {
            controller_->stop();
        }
    }, false, content);
    row->addWidget(stop);
    auto* next = new PcReaderMenuIconAction(readerMenuIcon(ReaderMenuIcon::skipForward), texts.tapZoneNextPage(),
                                            [this] {
                                                if (controller_) {
                                                    controller_->nextPage();
                                                }
                                            }, false, content);
    row->addWidget(next);
    setContent(content);
    setObjectName(QStringLiteral("auto-page-turn-menu"));
    // Connected first, then synced once by hand, since the signal reports later changes but not
    // the present state. By now the widgets sync() writes to all exist.
    connect(&controller, &AutoPageTurnController::changed, this, &AutoPageTurnMenu::sync);
    sync();
}

void AutoPageTurnMenu::run(QCoro::Task<> task)
{
    // The task is passed as a parameter, not captured: a coroutine keeps its parameters in its own
    // frame, while captures would die with this temporary lambda at the first suspension. The
    // wrapper also holds no pointer to the menu.
    launchDetached(
        [](QCoro::Task<> task) -> QCoro::Task<> {
            try {
                co_await std::move(task);
            } catch (...) {
                // Nobody awaits the detached task, so a failure is turned into a message here
                // instead of travelling further.
                showDefaultToast(userErrorText(std::current_exception()));
            }
        }(std::move(task)),
        QStringLiteral("auto page turn"));
}

void AutoPageTurnMenu::sync()
{
    if (!controller_) {
        return;
    }
    const S& texts = S::texts();
    const int seconds = controller_->intervalSeconds();
    interval_->setText(QString::number(seconds));
    // The handlers below keep this guarded pointer by value, so a click after the controller is
    // gone does nothing.
    QPointer<AutoPageTurnController> controller = controller_;
    // At the minimum the handler is empty, so a click cannot go below it. The limit is tested here
    // and not at the click, which is why the handlers are set again on each sync.
    reduce_->setOnPressed(seconds <= AutoPageTurnController::minInterval
                              ? std::function<void()>()
                              : [this, controller] {
                                    if (controller) {
                                        run(controller->decreaseInterval());
                                    }
                                });
    // The same at the upper limit: an interval equal to maxInterval already gets the empty
    // handler.
    increase_->setOnPressed(seconds >= AutoPageTurnController::maxInterval
                                ? std::function<void()>()
                                : [this, controller] {
                                      if (controller) {
                                          run(controller->increaseInterval());
                                      }
                                  });
    const bool running = controller_->isRunning();
    play_->setMenuIcon(readerMenuIcon(running ? ReaderMenuIcon::pause : ReaderMenuIcon::play));
    play_->setToolTip(running ? texts.ttsPause() : texts.ttsPlay());
    // Copied from the tooltip, so it must follow the line that sets it; otherwise the name would
    // describe the previous state.
    play_->setAccessibleName(play_->toolTip());
    play_->setHighlighted(running);
}

