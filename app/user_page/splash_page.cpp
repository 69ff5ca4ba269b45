/*
 * Paints the launch splash from a picture read once in the constructor, or from a drawn icon when
 * no path was given. Each full paint goes from back to front: surface colour, picture with a dark
 * veil or icon, then the progress bar. A looping animation supplies the bar's position; it runs
 * between the show and hide events, and each step repaints only the bar's rectangle.
 */
#include "app/user_page/splash_page.h"

#include "app/ui/desktop_window_theme.h"

#include <QImageReader>
#include <QPainter>
#include <QPainterPath>

namespace {

// Pictures far larger than any screen are read scaled down.
constexpr int largestImageSide = 8192;

// Gives a null image for an empty path or a failed read; callers test for that instead of handling
// an error.
QImage readImage(const QString& path)
{
    if (path.isEmpty()) {
        return {};
    }
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // The scaled size must be set before read(). A 16384 x 4096 picture is read as 8192 x 2048; if
    // the format does not report a size, the picture is read in full.
    if (size.isValid() && (size.width() > largestImageSide || size.height() > largestImageSide)) {
        reader.setScaledSize(size.scaled(largestImageSide, largestImageSide, Qt::KeepAspectRatio));
    }
    return reader.read();
}

} // namespace

SplashPage::SplashPage(QString backgroundImagePath, BackgroundImageFit fit, QWidget* parent)
    : QWidget(parent), backgroundImagePath_(std::move(backgroundImagePath)), fit_(fit),
      image_(readImage(backgroundImagePath_))
{
    setObjectName(QStringLiteral("launchSplash"));
    // One sweep of the indeterminate bar every 1.8 s, repainting only the bar.
    progress_.setStartValue(0.0);
    progress_.setEndValue(1.0);
    progress_.setDuration(1800);
    progress_.setLoopCount(-1);
    connect(&progress_, &QVariantAnimation::valueChanged, this, [this]() { update(progressBarRect()); });
}

QRect SplashPage::progressBarRect() const
{
    // Keeps 48 px free on both sides, up to a width of 360: a page 1000 wide gives 360, one 300
    // wide gives 204, and one of 96 or less gives 0. The bar ends 72 px above the bottom.
    const int width = qMin(360, qMax(0, this->width() - 2 * 48));
    return QRect((this->width() - width) / 2, height() - 72 - 5, width, 5);
}

void SplashPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    progress_.start();
}

void SplashPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    progress_.stop();
}

void SplashPage::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = desktopWindowColorScheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.fillRect(rect(), scheme.surface());
    // The path decides, not whether the picture could be read, so an unreadable file still gets
    // the veil and the white bar instead of the icon.
    if (!backgroundImagePath_.isEmpty()) {
        paintImage(painter);
        painter.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.18)));
    } else {
        paintIcon(painter, scheme);
    }
    paintProgress(painter, scheme);
}

void SplashPage::paintImage(QPainter& painter) const
{
    if (image_.isNull()) {
        return; // a picture that cannot be read leaves its place empty
    }
    if (fit_ == BackgroundImageFit::stretch) {
        painter.drawImage(QRectF(rect()), image_);
        return;
    }
    // Cover the page, keeping the aspect ratio, and crop what overflows.
    const QSizeF covered = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
    // A square picture on a 1600 x 900 page becomes 1600 x 1600 with its top at -350, so 350 px
    // are cut off above and below.
    QRectF target(QPointF(), covered);
    target.moveCenter(QRectF(rect()).center());
    painter.drawImage(target, image_);
}

void SplashPage::paintIcon(QPainter& painter, const ColorScheme& scheme) const
{
    const QPointF centre = QRectF(rect()).center();
    QColor circle = scheme.role(QStringLiteral("primaryContainer"));
    QColor ink = scheme.role(QStringLiteral("onPrimaryContainer"));
    // Both colours are replaced together, so the glyph keeps the ink that belongs to its circle.
    if (!circle.isValid() || !ink.isValid()) {
        circle = scheme.primary();
        ink = scheme.role(QStringLiteral("onPrimary"));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(circle);
    painter.drawEllipse(centre, 54.0, 54.0);
    // The book glyph on a 24-unit grid, drawn 52 px large: a cover with a bookmark cut out.
    const double scale = 52.0 / 24.0;
    painter.save();
    // Translating before scaling keeps the 26 px, half the glyph's size, in page units.
    painter.translate(centre.x() - 26.0, centre.y() - 26.0);
    painter.scale(scale, scale);
    QPainterPath cover;
    cover.addRoundedRect(QRectF(4, 2, 16, 20), 2, 2);
    QPainterPath bookmark;
    bookmark.addPolygon(QPolygonF({QPointF(6, 4), QPointF(11, 4), QPointF(11, 12), QPointF(8.5, 10.5), QPointF(6, 12)}));
    bookmark.closeSubpath();
    painter.setBrush(ink);
    // Subtracting leaves a real hole, through which the circle's colour shows as the bookmark.
    painter.drawPath(cover.subtracted(bookmark));
    painter.restore();
}

void SplashPage::paintProgress(QPainter& painter, const ColorScheme& scheme) const
{
    const QRectF bar(progressBarRect());
    if (bar.width() <= 0) {
        return;
    }
    const bool overImage = !backgroundImagePath_.isEmpty();
    QColor track = overImage ? QColor(255, 255, 255, qRound(255 * 0.26)) : scheme.role(QStringLiteral("surfaceContainerHighest"));
    if (!track.isValid()) {
        track = scheme.surface();
    }
    const QColor indicator = overImage ? QColor(Qt::white) : scheme.primary();
    QPainterPath clip;
    clip.addRoundedRect(bar, 4, 4);
    painter.save();
    // The clip rounds the corners and hides the part of the segment that lies beyond the track.
    painter.setClipPath(clip);
    painter.fillRect(bar, track);
    // A segment a third of the track wide sweeps from left to right.
    const double t = progress_.currentValue().toDouble();
    const double segment = bar.width() / 3.0;
    // With a bar 360 wide the segment is 120, and its left edge runs from -120 through 120 at half
    // time to 360, relative to the bar. It is out of sight at both ends, so the loop restarts
    // without a visible jump.
    const double left = bar.left() - segment + t * (bar.width() + segment);
    painter.fillRect(QRectF(left, bar.top(), segment, bar.height()), indicator);
    painter.restore();
}
