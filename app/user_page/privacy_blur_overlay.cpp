/*
 * Shows a blurred, darkened still of another widget. The constructor and each resize that changes
 * the size go through capture(), which grabs the source widget, passes the picture to
 * gaussianBlurred() and keeps the result in blurred_. paintEvent() just draws that image and the
 * tint, so changes in the source show up after the next capture, not on a repaint.
 */
#include "app/user_page/privacy_blur_overlay.h"

#include <QPainter>
#include <QResizeEvent>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>
#include <vector>

namespace detail {

namespace {

// One box pass of radius r along rows (horizontal) or columns, on premultiplied ARGB.
void boxPass(QImage& image, int r, bool horizontal)
{
    if (r < 1) {
        return;
    }
    const int w = image.width();
    const int h = image.height();
    const int lines = horizontal ? h : w;
    const int length = horizontal ? w : h;
    std::vector<quint32> line(static_cast<size_t>(length));
    const int window = 2 * r + 1;
    for (int l = 0; l < lines; ++l) {
        auto pixel = [&](int i) -> quint32& {
            return horizontal ? reinterpret_cast<quint32*>(image.scanLine(l))[i]
                              : reinterpret_cast<quint32*>(image.scanLine(i))[l];
        };
        // The line is copied first because results are written back into the image, while the
        // window still needs the old values on its left.
        for (int i = 0; i < length; ++i) {
            line[static_cast<size_t>(i)] = pixel(i);
        }
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](quint32 value, int sign) {
            for (int c = 0; c < 4; ++c) {
                sum[c] += sign * static_cast<int>((value >> (8 * c)) & 0xFF);
            }
        };
        // Edges repeat the border pixel.
        auto at = [&](int i) { return line[static_cast<size_t>(std::clamp(i, 0, length - 1))]; };
        for (int i = -r; i <= r; ++i) {
            add(at(i), 1);
        }
        // The running sum makes the cost per pixel independent of r. With r = 1 and the values 10,
        // 20, 60 the first sum is 10 + 10 + 20 = 40, giving 41 / 3 = 13; then 10 leaves and 60
        // enters, and 90 gives 30.
        for (int i = 0; i < length; ++i) {
            quint32 out = 0;
            for (int c = 0; c < 4; ++c) {
                // Adding half the window rounds to nearest. A sum is at most 255 * window, so the
                // result fits its byte and cannot spill into the next channel.
                out |= static_cast<quint32>((sum[c] + window / 2) / window) << (8 * c);
            }
            pixel(i) = out;
            add(at(i - r), -1);
            add(at(i + r + 1), 1);
        }
    }
}

} // namespace

PrivacyBlurOverlay::PrivacyBlurOverlay(QWidget* source, QWidget* parent) : QWidget(parent), source_(source)
{
    setObjectName(QStringLiteral("privacyBlurOverlay"));
    // Qt does not clear the background first, so paintEvent() has to fill the whole rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    capture();
}

QImage PrivacyBlurOverlay::gaussianBlurred(const QImage& image, double sigma)
{
    if (image.isNull() || sigma <= 0) {
        return image;
    }
    // Blurring a quarter-size picture is as good at this sigma and sixteen times cheaper.
    const int scale = sigma >= 8 ? 4 : 1;
    // boxPass() reads 32-bit pixels, and with premultiplied colour transparent pixels add no tint
    // to their neighbours.
    QImage work = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (scale > 1) {
        work = work.scaled(std::max(1, work.width() / scale), std::max(1, work.height() / scale), Qt::IgnoreAspectRatio,
                           Qt::SmoothTransformation);
    }
    // Solving 3 * (w*w - 1) / 12 = s*s for w = 2r + 1 gives the radius. For sigma 18 the scale is
    // 4 and s is 4.5, so r = lround(4.03) = 4: a window of 9 with variance 20 against the wanted
    // 20.25.
    const double s = sigma / scale;
    // Three box passes: each box of width w adds (w*w - 1) / 12 to the variance.
    const int radius = std::max(1, static_cast<int>(std::lround((std::sqrt(4.0 * s * s + 1.0) - 1.0) / 2.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxPass(work, radius, true);
        boxPass(work, radius, false);
    }
    if (scale > 1) {
        work = work.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return work;
}

void PrivacyBlurOverlay::capture()
{
    // Taking the picture lays out pending sizes, which may land here again.
    if (capturing_) {
        return;
    }
    const QScopedValueRollback<bool> capturing(capturing_, true);
    if (!source_ || source_->size().isEmpty()) {
        // A null picture makes paintEvent() fall back to the plain window colour.
        blurred_ = QImage();
        return;
    }
    const bool wasVisible = isVisible();
    // The overlay must not be in its own picture.
    if (wasVisible && source_->isAncestorOf(this)) {
        hide();
    }
    const QImage picture = source_->grab().toImage();
    if (wasVisible && isHidden()) {
        show();
    }
    blurred_ = gaussianBlurred(picture, blurSigma);
}

void PrivacyBlurOverlay::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (event->size() != event->oldSize()) {
        capture();
    }
}

void PrivacyBlurOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (blurred_.isNull()) {
        painter.fillRect(rect(), palette().window());
    } else {
        painter.drawImage(rect(), blurred_);
    }
    painter.fillRect(rect(), QColor(0, 0, 0, tintAlpha));
}

} // namespace detail
