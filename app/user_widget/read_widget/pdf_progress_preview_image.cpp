/*
 * Fills one preview widget with a page image, taken from the controller's cache at once or
 * rendered by a coroutine. Both routes end in hold(), which builds the drawing widgets for the
 * first image and only swaps the picture after that. The loading indicator stays up until an image
 * is held.
 */
#include "app/user_widget/read_widget/pdf_progress_preview_image.h"

#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/user_widget/read_widget/pdf_cached_page_surface.h"
#include "app/user_widget/read_widget/pdf_trimmed_page_frame.h"
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "app/user_widget/read_widget/physical_pixel_page_loading_indicator.h"
#include "platform/background_task.h"

PdfProgressPreviewImage::PdfProgressPreviewImage(PdfReadPageController* controller, int virtualPage, bool mayRender, QWidget* parent)
    : QWidget(parent), controller_(controller), page_(virtualPage), mayRender_(mayRender)
{
    indicator_ = new PhysicalPixelPageLoadingIndicator(this);
    takeCached();
    if (image_.isNull() && mayRender_) {
        launchDetached(load(), QStringLiteral("PDF preview"));
    }
}

// The trim is looked up for the half this page shows, or for the whole page when it is not split.
// takeCached() and load() both pass this result on, so lookup and render ask for the same thing.
bool PdfProgressPreviewImage::requireSize() const
{
    if (!controller_) {
        return false;
    }
    const bool split = controller_->isSplitAtVirtual(page_);
    const TrimRect trim = controller_->getReadingTrimRect(page_, split ? std::optional<bool>(controller_->showLeftHalf(page_)) : std::nullopt);
    return controller_->effectiveSplitPage() || !(trim == TrimRect());
}

void PdfProgressPreviewImage::takeCached()
{
    if (!controller_) {
        return;
    }
    if (const std::optional<QImage> cached = controller_->getCachedReadingPageImage(page_, requireSize(), previewWidth)) {
        hold(*cached);
    }
    indicator_->setVisible(image_.isNull());
}

void PdfProgressPreviewImage::hold(QImage image)
{
    image_ = std::move(image);
    // Surface and frame are built once; a later image reuses them, along with the choice between
    // framed and plain made below.
    if (surface_) {
        surface_->setImage(image_);
        return;
    }
    // The surface draws the image in the page's shape with the reader's image effects.
    surface_ = new PdfCachedPageSurface(controller_, page_, image_, nullptr);
    if (PdfTrimmedPageFrame::cutsPage(*controller_, page_)) {
        surface_->setFillsBox(true);
        shown_ = PdfTrimmedPageFrame::framed(controller_, page_, surface_, BoxFit::contain);
    } else {
        shown_ = surface_;
    }
    // setParent() hides a widget, so show() has to come after it.
    shown_->setParent(this);
    shown_->setGeometry(rect());
    shown_->show();
}

void PdfProgressPreviewImage::setMayRender(bool mayRender)
{
    // Only a change from false to true starts a render, and only without an image. Setting false
    // does not stop a load that is already running.
    const bool start = mayRender && !mayRender_ && image_.isNull();
    mayRender_ = mayRender;
    if (start) {
        launchDetached(load(), QStringLiteral("PDF preview"));
    }
}

QCoro::Task<> PdfProgressPreviewImage::load()
{
    QPointer<PdfProgressPreviewImage> self(this);
    QPointer<PdfReadPageController> controller = controller_;
    if (!controller || controller->isClosed()) {
        co_return;
    }
    // If permission goes off and on during a render, loads 1 and 2 overlap; load 1 then finds
    // generation_ at 2 and drops its image.
    const int request = ++generation_;
    const std::optional<QImage> rendered =
        co_await controller->getReadingPageImage(page_, previewWidth, requireSize(), PdfJobPriority::thumbnail);
    // The widget may be destroyed during the wait, so self is tested before generation_, which is
    // a member.
    if (!self || request != generation_ || !rendered || rendered->isNull()) {
        co_return;
    }
    // hold() dereferences the controller, which may also have gone during the wait.
    if (!controller) {
        co_return;
    }
    hold(*rendered);
    indicator_->setVisible(false);
}

void PdfProgressPreviewImage::resizeEvent(QResizeEvent*)
{
    indicator_->setGeometry(rect());
    if (shown_) {
        shown_->setGeometry(rect());
    }
}
