/*
 * Builds two images up front, the cut-out bubble and its blurred shadow, and then animates by
 * drawing both into one moving rectangle. The constructor derives the target rectangle and the
 * images, then starts the controller; each new value asks for a repaint, and paintEvent places
 * everything through progress() and currentRect(). closing_ switches the curve and makes input
 * inert, while finished_ ensures that finished() is emitted once, whether close() or dispose()
 * gets there first.
 */
#include "app/user_widget/bubble_zoom_overlay.h"

#include "app/user_widget/read_widget/reader_raw_image.h"
#include "platform/animation_controller.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Sets both the blur and the padding around the shadow image, so the two stay in step.
constexpr double kBubbleShadowSigma = 6.0;
constexpr double kBubbleShadowAlpha = 0.28;

// A Gaussian blur of the alpha channel (the colour is one flat colour), transparent
// beyond the edges; separable, no recursion.
void blurBubbleShadow(QImage& image, double sigma)
{
    // Three sigmas hold nearly all of a Gaussian's weight. Sigma 6 gives radius 18 and a kernel of
    // 37 entries.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(size_t(2 * radius + 1));
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) {
        kernel[size_t(i + radius)] = std::exp(-(i * i) / (2 * sigma * sigma));
        sum += kernel[size_t(i + radius)];
    }
    // With weights that sum to 1, an evenly filled area keeps its alpha. Near the edges the
    // samples outside are skipped without rescaling, which makes them count as transparent.
    for (double& k : kernel) {
        k /= sum;
    }
    const int w = image.width();
    const int h = image.height();
    // Doubles hold the values through both passes, so rounding happens once, at the end. The
    // size_t cast keeps the product out of int arithmetic.
    std::vector<double> alpha(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        // Reading a line as QRgb needs a format of 32 bits per pixel, as the caller's
        // premultiplied ARGB image has.
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            alpha[size_t(y) * w + x] = qAlpha(line[x]);
        }
    }
    // The horizontal pass writes to its own buffer, since writing back into alpha would feed
    // blurred values to the next pixels.
    std::vector<double> across(alpha.size(), 0.0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int xx = x + k;
                if (xx >= 0 && xx < w) {
                    v += kernel[size_t(k + radius)] * alpha[size_t(y) * w + xx];
                }
            }
            across[size_t(y) * w + x] = v;
        }
    }
    const QRgb colour = 0; // black; the alpha carries the shape
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double v = 0;
            for (int k = -radius; k <= radius; ++k) {
                const int yy = y + k;
                if (yy >= 0 && yy < h) {
                    v += kernel[size_t(k + radius)] * across[size_t(yy) * w + x];
                }
            }
            const int a = std::clamp(static_cast<int>(std::lround(v)), 0, 255);
            line[x] = qRgba(qRed(colour), qGreen(colour), qBlue(colour), a); // premultiplied black
        }
    }
}

} // namespace

BubbleZoomOverlay::BubbleZoomOverlay(QWidget* window, QImage image, BubbleRegion region, ReaderImageEffects effects,
                                     QRectF rect, AnimationClock* clock)
    : QWidget(window),
      region_(std::move(region)),
      rect_(rect),
      animation_(new AnimationController(std::chrono::milliseconds(kDurationMs), clock, this))
{
    setObjectName(QStringLiteral("bubble-zoom-overlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(window ? window->rect() : QRect());
    // Needs the geometry set just above, because size() is the room the target has to fit in.
    target_ = targetRect(rect_, QSizeF(size()));

    // The bubble's box in image pixels, with its page pixels drawn through the effects
    // and cut to the mask's shape.
    const QRectF p(region_.rect.left * image.width(), region_.rect.top * image.height(),
                   region_.rect.width() * image.width(), region_.rect.height() * image.height());
    // Rounded up so that a fractional edge is not lost, and at least 1 by 1 so that a tiny region
    // still gives an image.
    const QSize cutSize(std::max(1, static_cast<int>(std::ceil(p.width()))), std::max(1, static_cast<int>(std::ceil(p.height()))));
    cutout_ = QImage(cutSize, QImage::Format_ARGB32_Premultiplied);
    cutout_.fill(Qt::transparent);
    QImage mask(region_.maskWidth, region_.maskHeight, QImage::Format_ARGB32);
    for (int y = 0; y < region_.maskHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < region_.maskWidth; ++x) {
            // The cast to uchar keeps mask values above 127 positive where char is signed.
            const int m = static_cast<uchar>(region_.mask[qsizetype(y) * region_.maskWidth + x]);
            // Only the alpha matters later: DestinationIn and the blur both ignore the white.
            line[x] = qRgba(255, 255, 255, m);
        }
    }
    if (!image.isNull() && !mask.isNull()) {
        QPainter painter(&cutout_);
        ReaderRawImage::EffectCache cache;
        // The whole page is placed so that the bubble's corner falls on (0, 0). With a 1000 pixel
        // wide image and a left of 0.25, the page starts at x = -250 and the cut-out's bounds clip
        // the rest.
        const QRectF whole(QPointF(-p.left(), -p.top()), QSizeF(image.size()));
        ReaderRawImage::paintImage(painter, whole, image, 1.0, BoxFit::fill, BoxAlignment::center(), true, false,
                                   effects, cache);
        // Must follow the page: this mode multiplies what is already painted by the mask's alpha,
        // so 0 erases a pixel and 255 keeps it.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(cutSize)), mask);
    }

    // The shadow at the target size: the mask in black at 28 %, blurred with sigma 6.
    shadowPadding_ = std::ceil(3 * kBubbleShadowSigma);
    // The padding of 18 equals the blur radius, so the soft edge ends inside the image. A 200 by
    // 100 target gives a shadow of 236 by 136.
    const QSize shadowSize(static_cast<int>(std::ceil(target_.width() + 2 * shadowPadding_)),
                           static_cast<int>(std::ceil(target_.height() + 2 * shadowPadding_)));
    if (!mask.isNull() && !shadowSize.isEmpty()) {
        shadow_ = QImage(shadowSize, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, and the blur reads all of them.
        shadow_.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the blur writes to the same image.
            QPainter painter(&shadow_);
            painter.setOpacity(kBubbleShadowAlpha);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(shadowPadding_, shadowPadding_, target_.width(), target_.height()), mask);
        }
        blurBubbleShadow(shadow_, kBubbleShadowSigma);
    }

    connect(animation_, &AnimationController::valueChanged, this, [this] { update(); });
    if (window) {
        // Lets eventFilter see the window's resizes and keep the overlay covering it.
        window->installEventFilter(this);
    }
    animation_->forward();
}

BubbleZoomOverlay::~BubbleZoomOverlay() = default;

// Worked example: a window of 800 by 600 leaves room for 768 by 568. A 100 by 50 bubble is capped
// at scale 2 and becomes 200 by 100; a 500 by 400 one gets 568 / 400 = 1.42. A bubble larger than
// the room is shrunk.
QRectF BubbleZoomOverlay::targetRect(const QRectF& rect, const QSizeF& available)
{
    const double roomLeft = kInset;
    const double roomTop = kInset;
    const double roomRight = available.width() - kInset;
    const double roomBottom = available.height() - kInset;
    const double roomWidth = std::max(0.0, roomRight - roomLeft);
    const double roomHeight = std::max(0.0, roomBottom - roomTop);
    // An empty rectangle would divide by zero below.
    if (rect.width() <= 0 || rect.height() <= 0) {
        return rect;
    }
    const double scale = std::min({roomWidth / rect.width(), roomHeight / rect.height(), 2.0});
    const QSizeF size = rect.size() * scale;
    // Stays centred on the bubble until that would cross the inset: centre 60 and width 200 give
    // -40, which becomes 16. The inner max keeps the upper bound from falling below the lower one,
    // which std::clamp does not allow.
    const double left = std::clamp(rect.center().x() - size.width() / 2, roomLeft, std::max(roomLeft, roomRight - size.width()));
    const double top = std::clamp(rect.center().y() - size.height() / 2, roomTop, std::max(roomTop, roomBottom - size.height()));
    return QRectF(QPointF(left, top), size);
}

double BubbleZoomOverlay::progress() const
{
    const double v = std::clamp(animation_->value(), 0.0, 1.0);
    // Halfway through opening, 0.5 gives 0.875. While closing the value runs from 1 down to 0 and
    // is cubed, so the bubble leaves fast and lands slowly.
    return closing_ ? v * v * v : 1.0 - std::pow(1.0 - v, 3);
}

// Interpolates each side on its own: progress 0 gives the bubble's place on the page, 1 the
// target.
QRectF BubbleZoomOverlay::currentRect() const
{
    const double t = progress();
    return QRectF(rect_.left() + (target_.left() - rect_.left()) * t, rect_.top() + (target_.top() - rect_.top()) * t,
                  rect_.width() + (target_.width() - rect_.width()) * t,
                  rect_.height() + (target_.height() - rect_.height()) * t);
}

void BubbleZoomOverlay::close()
{
    if (closing_ || finished_) {
        return;
    }
    // Set before the reverse run starts, so its frames already use the closing curve.
    closing_ = true;
    const QPointer<BubbleZoomOverlay> self(this);
    // The callback may run after the overlay has gone, hence the QPointer, or after dispose(),
    // hence the second look at finished_.
    animation_->reverse().then([self] {
        if (self && !self->finished_) {
            self->finished_ = true;
            emit self->finished();
            self->deleteLater();
        }
    });
}

void BubbleZoomOverlay::dispose()
{
    if (finished_) {
        return;
    }
    // Set before stop(), so that a pending callback from close() finds it and does not emit
    // finished() again.
    finished_ = true;
    animation_->stop();
    // deleteLater() waits for the event loop; hiding takes the overlay off the screen now.
    hide();
    emit finished();
    deleteLater();
}

void BubbleZoomOverlay::paintEvent(QPaintEvent*)
{
    if (cutout_.isNull()) {
        return; // nothing to show; a tap still closes
    }
    const double t = progress();
    const QRectF current = currentRect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!shadow_.isNull() && target_.width() > 0 && target_.height() > 0) {
        // The shadow was made at the target size, so it shrinks by the same ratio as the bubble,
        // padding included.
        const double sx = current.width() / target_.width();
        const double sy = current.height() / target_.height();
        // The shadow drops as it fades in, ending 6 pixels below the bubble at progress 1.
        const QRectF box(current.left() - shadowPadding_ * sx, current.top() - shadowPadding_ * sy + 6 * t,
                         shadow_.width() * sx, shadow_.height() * sy);
        painter.setOpacity(t);
        painter.drawImage(box, shadow_);
        // The bubble itself is drawn at full opacity throughout.
        painter.setOpacity(1.0);
    }
    painter.drawImage(current, cutout_);
}

void BubbleZoomOverlay::mousePressEvent(QMouseEvent* event)
{
    pressed_ = true;
    event->accept();
}

void BubbleZoomOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // A release counts only after a press on the overlay, so one left over from an earlier press
    // does not close it.
    if (pressed_) {
        pressed_ = false;
        close();
    }
}

void BubbleZoomOverlay::keyPressEvent(QKeyEvent* event)
{
    if (closing_) {
        event->accept(); // input is swallowed while the bubble flies back
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    // Other keys are ignored so that they can travel on to the parent.
    event->ignore();
}

bool BubbleZoomOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The base call below does not consume the event, so the window still handles its own
        // resize.
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}
