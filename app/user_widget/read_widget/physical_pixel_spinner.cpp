/*
 * Paints a fixed, unmoving three-quarter ring in the palette's highlight colour.
 */
#include "app/user_widget/read_widget/physical_pixel_spinner.h"

#include <QPainter>

PhysicalPixelSpinner::PhysicalPixelSpinner(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFixedSize(kSize, kSize);
}

void PhysicalPixelSpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    // Angles count in sixteenths of a degree: from twelve o'clock, 270 degrees clockwise.
    painter.drawArc(QRectF(2, 2, kSize - 4, kSize - 4), 90 * 16, -270 * 16);
}
