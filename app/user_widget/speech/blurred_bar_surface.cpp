/*
 * Paints a rounded bar as three layers: a blurred picture of the source widget, a half-transparent
 * fill in the window colour and a thin edge. Moves, resizes and invalidateBackdrop only set stale_
 * and ask for a repaint; the picture is taken in the next paintEvent, so several changes before
 * one paint cost a single grab.
 */
#include "app/user_widget/speech/blurred_bar_surface.h"

#include "app/ui/image_blur.h"

#include <QPainter>
#include <QPainterPath>

BlurredBarSurface::BlurredBarSurface(double radius, QWidget* parent) : QWidget(parent), radius_(radius)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void BlurredBarSurface::setBackdropSource(QWidget* source)
{
    source_ = source;
    invalidateBackdrop();
}

void BlurredBarSurface::invalidateBackdrop()
{
    stale_ = true;
    update();
}

void BlurredBarSurface::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    invalidateBackdrop();
}

void BlurredBarSurface::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    invalidateBackdrop();
}

void BlurredBarSurface::grabBackdrop()
{
    // Cleared even when there is nothing to grab, so a missing or hidden source is not tried again
    // at each paint but only after the next invalidation.
    stale_ = false;
    QWidget* source = source_;
    if (!source || !source->isVisible() || width() <= 0 || height() <= 0) {
        backdrop_ = QImage();
        return;
    }
    // The source under the bar at a quarter of the size: the blur hides the detail anyway.
    const QRect area(source->mapFromGlobal(mapToGlobal(QPoint(0, 0))), size());
    // A bar of 400 by 64 gives an image of 100 by 16. The lower bound of 1 keeps a bar narrower
    // than 4 pixels from giving an empty image.
    QImage small(std::max(1, area.width() / 4), std::max(1, area.height() / 4), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, which would show wherever the source paints nothing.
    small.fill(Qt::transparent);
    {
        // The block ends the painter before the image is handed to the blur.
        QPainter painter(&small);
        painter.scale(0.25, 0.25);
        source->render(&painter, QPoint(), QRegion(area), QWidget::DrawChildren | QWidget::DrawWindowBackground);
    }
    ++grabs_;
    backdrop_ = ImageBlur::blurQuarter(small, blurSigma);
}

void BlurredBarSurface::paintEvent(QPaintEvent*)
{
    if (stale_) {
        grabBackdrop();
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Inset by half the 0.8 pen, so the outline's outer side falls on the widget's edge and is not
    // cut off.
    const QRectF box = QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4);
    QPainterPath shape;
    shape.addRoundedRect(box, radius_, radius_);
    painter.setClipPath(shape);
    if (!backdrop_.isNull()) {
        painter.drawImage(QRectF(rect()), backdrop_);
    }
    const bool dark = palette().color(QPalette::Window).lightnessF() < 0.5;
    QColor fill = palette().color(QPalette::Window);
    fill.setAlphaF(dark ? 0.32 : 0.38);
    painter.fillPath(shape, fill);
    // The clip follows the middle of the outline and would cut away its outer half.
    painter.setClipping(false);
    // A light edge on a dark page, a dark one on a light page: a white edge over a white
    // library left the bar without any outline.
    QColor border(dark ? Qt::white : Qt::black);
    border.setAlphaF(dark ? 0.18 : 0.12);
    painter.setPen(QPen(border, 0.8));
    painter.drawPath(shape);
}
