// Going on from the text book into its neighbour of the list it was opened from: the turn
// past either end, the button at a boundary, and telling the service which book is open.
#include "app/user_page/native_read_page.h"

#include "app/page_controller/read_page_controller.h"
#include "app/page_controller/continuous_reading_service.h"
#include "app/user_widget/pc_reader_menu_overlay.h"
#include "app/user_widget/read_widget/continuous_reading_button.h"
#include "app/user_widget/read_widget/continuous_reading_turn.h"
#include "app/user_widget/read_widget/native_reader_view.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"

namespace {

// The button keeps clear of the bottom information bar.
constexpr int kButtonBottomOffset = 32;

} // namespace

std::optional<ContinuousReadingBoundary> NativeReadPage::readingBoundary() const
{
    const ReadPageController& c = *controls_;
    if (c.atBookStart && c.atBookEnd) {
        return ContinuousReadingBoundary::both;
    }
    if (c.atBookStart) {
        return ContinuousReadingBoundary::start;
    }
    if (c.atBookEnd) {
        return ContinuousReadingBoundary::end;
    }
    return std::nullopt;
}

bool NativeReadPage::continueAtBoundary(bool forward)
{
    return continuousTurn_ && continuousTurn_->turn(forward);
}

QCoro::Task<> NativeReadPage::syncContinuousReading(QPointer<NativeReadPage> self)
{
    if (const std::optional<StreamBook>& stream = self->arguments_.streamBook) {
        ContinuousReadingService::syncCurrentStreamBook(stream->remotePath, stream->uniqueId);
    } else {
        co_await ContinuousReadingService::syncCurrentLocalBook(self->arguments_.book.bookId, self->arguments_.documentsPath);
    }
    if (self && !self->disposed_) {
        self->rebuild();
    }
}

void NativeReadPage::refreshContinuous()
{
    const ReadPageController& c = *controls_;
    if (!continuousButton_) {
        continuousButton_ = new ContinuousReadingButton(this);
    }
    if (view_ && !continuousTurn_) {
        // Around the page itself, so the menus and sheets above it keep their own input.
        continuousTurn_ = new ContinuousReadingTurn(view_);
        continuousTurn_->boundary = [this] { return readingBoundary(); };
        continuousTurn_->canTurn = [this] {
            const NativeReaderSession* session = controller_->session();
            const ReadPageController& c = *controls_;
            return session && canStartTurn() && !session->selection() && !c.showReadMenu && !c.showTtsMenu
                   && !c.showSearchMenu;
        };
    }
    if (continuousTurn_) {
        // A continuous page that scrolls down follows on below; everything else beside.
        const NativeReaderSession* session = controller_->session();
        const ReaderLayout* layout = session ? session->layout().get() : nullptr;
        const bool continuous = layout && layout->continuousPage();
        continuousTurn_->axis = continuous && !layout->horizontalScroll() ? Qt::Vertical : Qt::Horizontal;
        continuousTurn_->reverse = continuous ? layout->reverseScroll() : rightToLeft();
    }
    const bool located = controller_->session() && controller_->session()->location();
    continuousButton_->setBoundary(located ? readingBoundary() : std::nullopt);
    continuousButton_->setWideLayout(true);
    continuousButton_->setMenuVisible(c.showReadMenu || c.showTtsMenu);
    continuousButton_->setBottomOffset(kButtonBottomOffset);
    continuousButton_->refresh();
    continuousButton_->stackUnder(menu_);
}
