// PdfReadPage: the corner menu button, the vertical swipe that the page follows, and
// reopening after a style preset.
#include "app/user_page/pdf_read_page.h"

#include "app/service/main_controller.h"
#include "app/page_controller/auto_page_turn_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/page_controller/book_open_service.h"
#include "app/user_page/reader_swipe_gesture.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/pc_reader_corner_menu_trigger.h"
#include "app/user_widget/read_widget/pdf_trimmed_page_frame.h"
#include "app/model/reader_scroll_controller.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"

#include <QLabel>
#include <QMouseEvent>
#include <QTimer>

void PdfReadPage::attachSwipeGesture()
{
    if (!pageView_) {
        return;
    }
    ReaderSwipeGesture::Config config;
    config.isEnabled = [this] {
        const auto* autoTurn = ControllerRegistry::instance().tryFind<AutoPageTurnController>();
        return view_ == View::reading && !controller_->isScrollMode() && !isZoomed_ && !controller_->isLoading()
               && !anyMenuShown() && !(autoTurn && autoTurn->isRunning());
    };
    config.onAction = [this](ReaderSwipeAction action) { return swipeAction(action); };
    config.isBookmarked = [this] { return controller_->currentBookmarkPage().has_value(); };
    config.allowMouse = true;
    swipeGesture_ = new ReaderSwipeGesture(pageView_, std::move(config));
    // The page hands it the pointer events of every widget inside the view itself.
    pageView_->removeEventFilter(swipeGesture_);
    refreshPageTools();
}

void PdfReadPage::feedSwipeGesture(QEvent* event)
{
    if (!swipeGesture_) {
        return;
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const auto time = static_cast<qint64>(mouse->timestamp());
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        swipeGestureLast_ = mouse->globalPosition();
        swipeTookPress_ = false;
        swipeGesture_->start(time, mouse->buttons() == Qt::LeftButton);
        break;
    case QEvent::MouseMove:
        if (swipeGesture_->isTracking()) {
            swipeGesture_->move(mouse->globalPosition() - swipeGestureLast_, time);
            swipeGestureLast_ = mouse->globalPosition();
        }
        break;
    case QEvent::MouseButtonRelease:
        if (swipeGesture_->isTracking()) {
            // Where the pointer is let go counts, even without a move there.
            swipeGesture_->move(mouse->globalPosition() - swipeGestureLast_, time);
        }
        if (swipeGesture_->isTracking()) {
            // The page moved with the pointer, so the views inside saw no travel.
            swipeTookPress_ = swipeGesture_->decided().has_value();
            swipeGesture_->end();
        }
        break;
    default:
        break;
    }
}

void PdfReadPage::refreshPageTools()
{
    const bool ready = view_ == View::reading;
    if (swipeGesture_) {
        auto* main = ControllerRegistry::instance().tryFind<MainController>();
        const auto usable = [this](ReaderSwipeAction action) {
            return action == ReaderSwipeAction::firstPageSolo && !controller_->isLandscape() ? ReaderSwipeAction::none : action;
        };
        if (main && MainController::hasCachedPrefs()) {
            swipeGesture_->setActions(usable(main->readerSwipeUpAction()), usable(main->readerSwipeDownAction()));
        }
    }
    if (cornerTrigger_) {
        const bool reduce =
            MainController::cachedPreference(QStringLiteral("reduceVisualEffects"), QStringLiteral("true")) != QLatin1String("false");
        cornerTrigger_->setEnabledTrigger(ready && !isZoomed_ && !anyMenuShown(), reduce);
    }
}

void PdfReadPage::releasePageView()
{
    if (!pageView_) {
        return;
    }
    // The zoomable page around a strip follows the scroll controller's attachment, which
    // the strip changes while it is destroyed with it: it stops listening first.
    if (ReaderScrollController* scroll = controller_->scrollController()) {
        disconnect(scroll, nullptr, pageView_, nullptr);
    }
    // The swipe gesture goes with the view; its label, which it may still touch while it
    // goes, after it.
    QPointer<QLabel> indicator = swipeGesture_ ? swipeGesture_->indicator() : nullptr;
    delete pageView_;
    pageView_ = nullptr;
    delete indicator.data();
}

std::vector<PdfTrimmedPageFrame*> PdfReadPage::trimmedFrames() const
{
    std::vector<PdfTrimmedPageFrame*> frames;
    if (pageView_) {
        for (PdfTrimmedPageFrame* frame : pageView_->findChildren<PdfTrimmedPageFrame*>()) {
            frames.push_back(frame);
        }
    }
    return frames;
}

void PdfReadPage::reopenAfterStylePreset()
{
    // The preset sheet and the style sheet under it.
    for (int i = 0; i < 2; ++i) {
        if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(this)) {
            sheet->close();
        }
    }
    QPointer<PdfReadPage> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self) {
            return;
        }
        BookOpenService::OpenOptions options;
        options.replaceCurrentReader = true;
        launchDetached(BookOpenService::openBook(self.data(), self->request_.documentsPath, self->controller_->book(), options),
                       QStringLiteral("PDF reopen after style preset"));
    });
}
