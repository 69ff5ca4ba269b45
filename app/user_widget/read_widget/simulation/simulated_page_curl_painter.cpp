#include "app/user_widget/read_widget/simulation/simulated_page_curl_painter.h"

#include <QPainter>

#include <algorithm>

void EdgeRevealCurlPainter::paint(QPainter& painter, const Frame& frame)
{
    const double w = frame.size.width();
    const double h = frame.size.height();
    const double x = std::clamp(frame.curlPoint.x(), 0.0, w);
    // The leaf is lifted from the side the turn starts at: next from the right in
    // left-to-right reading, from the left otherwise.
    const bool fromRight = (frame.split.direction == SimulatedPageCurlGeometry::Direction::next) != frame.rightToLeft;
    const QRectF kept = fromRight ? QRectF(0, 0, x, h) : QRectF(x, 0, w - x, h);
    painter.drawImage(QRectF(0, 0, w, h), frame.revealed);
    painter.save();
    painter.setClipRect(kept);
    painter.drawImage(QRectF(0, 0, w, h), frame.current);
    painter.restore();
    painter.fillRect(QRectF(fromRight ? x - 2 : x, 0, 2, h), QColor(0, 0, 0, 60));
}
