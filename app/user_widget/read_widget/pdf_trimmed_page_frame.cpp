#include "app/user_widget/read_widget/pdf_trimmed_page_frame.h"

#include "app/user_widget/read_widget/physical_pixel_page_bounds.h"

#include <algorithm>
#include <cmath>

namespace {

// The reading size of a page whose size is not known yet.
QSizeF knownOr(QSizeF page)
{
    return {page.width() > 0 ? page.width() : 707, page.height() > 0 ? page.height() : 1000};
}

} // namespace

QRectF PdfTrimmedPageFrame::shownRegion(const TrimRect& trim, std::optional<bool> leftHalf)
{
    const QRectF part = !leftHalf ? QRectF(0, 0, 1, 1) : *leftHalf ? QRectF(0, 0, 0.5, 1) : QRectF(0.5, 0, 0.5, 1);
    const double l = std::clamp(trim.left, 0.0, 0.4);
    const double t = std::clamp(trim.top, 0.0, 0.4);
    const double r = std::clamp(trim.right, 0.0, 0.4);
    const double b = std::clamp(trim.bottom, 0.0, 0.4);
    const double widthFactor = std::clamp(1 - l - r, 0.2, 1.0);
    const double heightFactor = std::clamp(1 - t - b, 0.2, 1.0);
    // -1 at the left (top) edge to 1 at the right (bottom): the side that loses more.
    const double alignX = l + r > 0 ? (l - r) / (l + r) : 0.0;
    const double alignY = t + b > 0 ? (t - b) / (t + b) : 0.0;
    const double width = part.width() * widthFactor;
    const double height = part.height() * heightFactor;
    return QRectF(part.x() + (part.width() - width) * (1 + alignX) / 2, part.y() + (part.height() - height) * (1 + alignY) / 2, width,
                  height);
}

PdfTrimmedPageFrame::Placement PdfTrimmedPageFrame::place(QSizeF area, QSizeF page, const TrimRect& trim, std::optional<bool> leftHalf,
                                                          BoxFit fit)
{
    const QSizeF whole = knownOr(page);
    const QRectF shown = shownRegion(trim, leftHalf);
    const QSizeF shape(whole.width() * shown.width(), whole.height() * shown.height());
    // The whole shape scaled so that its fitted part lands on the fitted box.
    const FittedSizes fitted = applyBoxFit(fit, shape, area);
    Placement placement;
    if (fitted.source.isEmpty()) {
        return placement;
    }
    const QSizeF box(shape.width() * fitted.destination.width() / fitted.source.width(),
                     shape.height() * fitted.destination.height() / fitted.source.height());
    placement.clip = QRectF(QPointF((area.width() - box.width()) / 2, (area.height() - box.height()) / 2), box);
    const QSizeF all(box.width() / shown.width(), box.height() / shown.height());
    placement.content = QRectF(QPointF(-shown.x() * all.width(), -shown.y() * all.height()), all);
    return placement;
}

bool PdfTrimmedPageFrame::cutsPage(const PdfReadPageController& controller, int virtualPage)
{
    return controller.settings().edgeTrim || controller.isSplitAtVirtual(virtualPage);
}

bool PdfTrimmedPageFrame::framesPage(const PdfReadPageController& controller, int virtualPage)
{
    return cutsPage(controller, virtualPage) || controller.pageFit() != BoxFit::contain;
}

QWidget* PdfTrimmedPageFrame::framed(PdfReadPageController* controller, int virtualPage, QWidget* content, BoxFit fit)
{
    return new PhysicalPixelPageBounds(new PdfTrimmedPageFrame(controller, virtualPage, content), fit);
}

PdfTrimmedPageFrame::PdfTrimmedPageFrame(PdfReadPageController* controller, int virtualPage, QWidget* content, QWidget* parent)
    : QWidget(parent), controller_(controller), virtualPage_(virtualPage), content_(content)
{
    setObjectName(QStringLiteral("pdfTrimmedPage_%1").arg(virtualPage));
    content_->setParent(this);
    content_->show();
    // Child widgets are clipped to their parent: the frame's edges cut the margins away.
    connect(controller, &PdfReadPageController::changed, this, &PdfTrimmedPageFrame::refresh);
    refresh();
}

QSizeF PdfTrimmedPageFrame::pageSize() const
{
    return controller_ && virtualPage_ < controller_->totalPages() ? controller_->getReadingPageSize(virtualPage_) : QSizeF();
}

QSize PdfTrimmedPageFrame::sizeHint() const
{
    const QSizeF whole = knownOr(pageSize());
    const QRectF shown = shownRegion(trim_, half_);
    return QSize(std::max(1, int(std::lround(whole.width() * shown.width()))), std::max(1, int(std::lround(whole.height() * shown.height()))));
}

void PdfTrimmedPageFrame::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void PdfTrimmedPageFrame::refresh()
{
    if (!controller_ || virtualPage_ < 0 || virtualPage_ >= controller_->totalPages()) {
        return;
    }
    // Page sizes learnt later can make a page split or whole.
    const std::optional<bool> half =
        controller_->isSplitAtVirtual(virtualPage_) ? std::optional<bool>(controller_->showLeftHalf(virtualPage_)) : std::nullopt;
    const TrimRect trim = controller_->settings().edgeTrim ? controller_->getReadingTrimRect(virtualPage_, half) : TrimRect();
    if (!(trim == trim_) || half != half_) {
        trim_ = trim;
        half_ = half;
        // A new shape: the page frame around fits it again.
        updateGeometry();
        relayout();
    }
}

void PdfTrimmedPageFrame::relayout()
{
    // The frame already has the shown part's shape, or is stretched to its area on purpose.
    const Placement placement = place(QSizeF(size()), pageSize(), trim_, half_, BoxFit::fill);
    content_->setGeometry(placement.content.toRect());
}
