#include "app/user_widget/read_widget/pdf_progress_preview_image.h"

#include "app/page_controller/pdf_read_page_controller.h"
#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"
#include "app/user_widget/read_widget/physical_pixel_page_loading_indicator.h"
#include "app/user_widget/read_widget/reader_raw_image.h"
#include "platform/background_task.h"

#include <QPainter>

PdfProgressPreviewImage::PdfProgressPreviewImage(PdfReadPageController* controller, int virtualPage, bool mayRender, QWidget* parent)
    : QWidget(parent), controller_(controller), page_(virtualPage), mayRender_(mayRender)
{
    indicator_ = new PhysicalPixelPageLoadingIndicator(this);
    takeCached();
    if (image_.isNull() && mayRender_) {
        launchDetached(load(), QStringLiteral("PDF preview"));
    }
}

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
        image_ = *cached;
    }
    indicator_->setVisible(image_.isNull());
    update();
}

void PdfProgressPreviewImage::setMayRender(bool mayRender)
{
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
    const int request = ++generation_;
    const std::optional<QImage> rendered =
        co_await controller->getReadingPageImage(page_, previewWidth, requireSize(), PdfJobPriority::thumbnail);
    if (!self || request != generation_ || !rendered || rendered->isNull()) {
        co_return;
    }
    image_ = *rendered;
    indicator_->setVisible(false);
    update();
}

void PdfProgressPreviewImage::resizeEvent(QResizeEvent*)
{
    indicator_->setGeometry(rect());
}

void PdfProgressPreviewImage::paintEvent(QPaintEvent*)
{
    if (image_.isNull()) {
        return;
    }
    QPainter painter(this);
    const QSizeF size = QSizeF(image_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    const QRectF box(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(box, image_);
}
