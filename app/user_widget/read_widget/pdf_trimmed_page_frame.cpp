#include "app/user_widget/read_widget/pdf_trimmed_page_frame.h"

#include <algorithm>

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

PdfTrimmedPageFrame::Placement PdfTrimmedPageFrame::place(QSizeF area, QSizeF page, const TrimRect& trim, std::optional<bool> leftHalf)
{
    const double pageWidth = page.width() > 0 ? page.width() : 707;
    const double pageHeight = page.height() > 0 ? page.height() : 1000;
    const QRectF shown = shownRegion(trim, leftHalf);
    const double aspect = pageWidth * shown.width() / (pageHeight * shown.height());
    QSizeF box(area.width(), area.width() / aspect);
    if (box.height() > area.height()) {
        box = QSizeF(area.height() * aspect, area.height());
    }
    Placement placement;
    placement.clip = QRectF(QPointF((area.width() - box.width()) / 2, (area.height() - box.height()) / 2), box);
    const QSizeF whole(box.width() / shown.width(), box.height() / shown.height());
    placement.content = QRectF(QPointF(-shown.x() * whole.width(), -shown.y() * whole.height()), whole);
    return placement;
}

PdfTrimmedPageFrame::PdfTrimmedPageFrame(PdfReadPageController* controller, int virtualPage, QWidget* content, QWidget* parent)
    : QWidget(parent), controller_(controller), virtualPage_(virtualPage), clip_(new QWidget(this)), content_(content)
{
    setObjectName(QStringLiteral("pdfTrimmedPage_%1").arg(virtualPage));
    content_->setParent(clip_);
    content_->show();
    // Child widgets are clipped to their parent: the clip box cuts the margins away.
    connect(controller, &PdfReadPageController::changed, this, &PdfTrimmedPageFrame::refresh);
    refresh();
}

QRect PdfTrimmedPageFrame::clipRect() const
{
    return clip_->geometry();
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
        relayout();
    }
}

void PdfTrimmedPageFrame::relayout()
{
    const QSizeF page = controller_ && virtualPage_ < controller_->totalPages() ? controller_->getReadingPageSize(virtualPage_) : QSizeF();
    const Placement placement = place(QSizeF(size()), page, trim_, half_);
    clip_->setGeometry(placement.clip.toAlignedRect());
    content_->setGeometry(QRectF(placement.content.topLeft(), placement.content.size()).toRect());
}
