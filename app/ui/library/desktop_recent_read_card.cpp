/*
 * Paints a book card by hand in paintEvent from values fixed at construction; hover is the one
 * state that changes afterwards. Enter and leave events flip it and request a repaint, which
 * scales the whole drawing about its centre. Painting runs back to front: the darkened surface,
 * the cover faded through a mask in an image of its own, then the title block from the top and the
 * progress and action lines from the bottom. A left release inside the widget runs the tap
 * callback.
 */
#include "app/ui/library/desktop_recent_read_card.h"

#include "app/user_widget/desktop_theme.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Text starts 160 px from the card's left edge while the cover may be up to 205 wide, so a wide
// cover runs under the text; by then its fade has begun.
constexpr double kTextLeft = 160;
constexpr double kCoverMin = 150;
constexpr double kCoverMax = 205;

QFont sizedFont(const QFont& base, int pixels, QFont::Weight weight)
{
    QFont font = base;
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor withOpacity(QColor colour, double opacity)
{
    colour.setAlphaF(float(opacity));
    return colour;
}

} // namespace

DesktopRecentReadCard::DesktopRecentReadCard(QImage cover, QString title, QString subtitle, QString progressLabel,
                                             QString actionLabel, QColor colour, std::function<void()> onTap,
                                             QWidget* parent)
    : QWidget(parent), cover_(std::move(cover)), title_(std::move(title)), subtitle_(std::move(subtitle)),
      progressLabel_(std::move(progressLabel)), actionLabel_(std::move(actionLabel)), colour_(colour),
      onTap_(std::move(onTap))
{
    setObjectName(QStringLiteral("desktop-recent-card-surface"));
    setAccessibleName(title_);
    setToolTip(title_);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

QSize DesktopRecentReadCard::sizeHint() const
{
    return {cardWidth + 2 * hoverMargin, cardHeight + 2 * hoverMargin};
}

// Each channel keeps 58 % of its value, so a red of 200 becomes 116; alpha passes through
// unchanged.
QColor DesktopRecentReadCard::surfaceColour(QColor colour)
{
    const double keep = 1 - 0.42;
    return QColor::fromRgbF(float(colour.redF() * keep), float(colour.greenF() * keep), float(colour.blueF() * keep),
                            colour.alphaF());
}

// Wider covers start fading earlier because they reach further under the text: 0.72 at 150 px or
// less, 0.60 at 177.5 and 0.48 from 205 up.
double DesktopRecentReadCard::coverFadeSolidEnd(double width)
{
    const double f = std::clamp((width - kCoverMin) / 55.0, 0.0, 1.0);
    return 0.72 - 0.24 * f;
}

// Only the alpha of these stops matters to the mask. For a width of 150 they sit at 0, 0.72, about
// 0.91 (alpha 41 of 255) and 1, so most of the fade happens early and a faint tail follows.
QGradientStops DesktopRecentReadCard::coverFadeStops(double width)
{
    const double s = coverFadeSolidEnd(width);
    return {{0.0, QColor(255, 255, 255, 255)},
            {s, QColor(255, 255, 255, 255)},
            {s + (1 - s) * 0.68, QColor(255, 255, 255, 0x29)},
            {1.0, QColor(255, 255, 255, 0)}};
}

QImage DesktopRecentReadCard::fadedCover(QSize size) const
{
    // The layer needs an alpha channel and a transparent start: the mask works on its alpha, and a
    // missing cover or empty size returns it as it is.
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    if (cover_.isNull() || size.isEmpty()) {
        return layer;
    }
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Covers its box, centred.
    const QSizeF scaled = QSizeF(cover_.size()).scaled(QSizeF(size), Qt::KeepAspectRatioByExpanding);
    // The overflow is split evenly and cut off by the layer's edges: a 600x900 cover in a 150x178
    // box scales to 150x225 and starts at y = -23.5.
    const QRectF target((size.width() - scaled.width()) / 2, (size.height() - scaled.height()) / 2, scaled.width(),
                        scaled.height());
    painter.drawImage(target, cover_);
    // DestinationIn keeps the pixels already drawn and multiplies them by the mask's alpha. Done
    // straight on the widget it would also erase the card surface, hence the separate layer.
    painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    QLinearGradient mask(0, 0, size.width(), 0);
    mask.setStops(coverFadeStops(size.width()));
    painter.fillRect(QRect(QPoint(), size), mask);
    return layer;
}

void DesktopRecentReadCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the scale grow the card evenly on all sides.
    // At 1.035 the 320 px width gains 5.6 px per side, which just fits the hoverMargin of 6; raise
    // one and the other must follow.
    painter.translate(centre);
    if (hovered_) {
        painter.scale(hoverScale, hoverScale);
    }
    painter.translate(-centre);
    const QRectF card(hoverMargin, hoverMargin, cardWidth, cardHeight);
    const QColor surface = surfaceColour(colour_);
    const ColorScheme scheme = DesktopTheme::of(this);
    painter.setPen(QPen(withOpacity(scheme.role(QStringLiteral("outlineVariant")), 0.45), 1));
    painter.setBrush(surface);
    // The half-pixel inset puts the 1 px outline wholly inside the card instead of straddling its
    // edge.
    painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);

    const QRectF inner = card.adjusted(1, 1, -1, -1);
    QPainterPath clip;
    clip.addRoundedRect(inner, 7, 7);
    // One pixel in, with the radius reduced to match, so the cover's square corners cannot cover
    // the outline. The clip stays set for all the text below.
    painter.setClipPath(clip);
    if (!cover_.isNull()) {
        const double aspect = double(cover_.width()) / std::max(1, cover_.height());
        // The cover takes its natural width at the inner height of 178, within limits: a 2:3 cover
        // would be about 119 wide and is widened to 150, a square one gets 178. fadedCover crops
        // whatever no longer fits. The max avoids dividing by zero.
        const int coverWidth = int(std::clamp(inner.height() * aspect, kCoverMin, kCoverMax));
        const QSize size(coverWidth, int(inner.height()));
        painter.drawImage(QPointF(inner.left(), inner.top()), fadedCover(size));
    }

    // The text column is 146 wide and 150 high, ending 14 px short of the card's right and bottom
    // edges.
    const QRectF text = QRectF(card.left() + kTextLeft, card.top() + 16, cardWidth - kTextLeft - 14, cardHeight - 30);
    const QFont base = font();
    painter.setPen(Qt::white);
    QFont titleFont = sizedFont(base, 16, QFont::Bold);
    painter.setFont(titleFont);
    const QFontMetricsF titleMetrics(titleFont);
    // At most two lines, the second cut with an ellipsis.
    QString titleText = title_;
    QRectF titleRect(text.left(), text.top(), text.width(), titleMetrics.lineSpacing() * 2);
    const QRectF needed = titleMetrics.boundingRect(titleRect, Qt::TextWordWrap, titleText);
    // The half pixel absorbs rounding in the font metrics, so a title of exactly two lines is not
    // cut.
    if (needed.height() > titleRect.height() + 0.5) {
        int fits = 0;
        while (fits < titleText.size() && titleMetrics.horizontalAdvance(titleText.left(fits + 1)) <= text.width()) {
            ++fits;
        }
        // The first line ends after the last space among the characters that fit. If "The Long W"
        // fits of "The Long Way Home", the break is at 9, giving "The Long " and "Way Home"; the
        // rest is then elided to one line.
        const int breakAt = std::max(1, int(titleText.left(fits).lastIndexOf(QLatin1Char(' '))) + 1);
        const QString line1 = titleText.left(fits < titleText.size() ? breakAt : fits);
        const QString line2 = titleMetrics.elidedText(titleText.mid(line1.size()), Qt::ElideRight, text.width());
        titleText = line1.trimmed() + QLatin1Char('\n') + line2;
    }
    painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, titleText);
    // Uses the height the title really takes, so the subtitle moves up under a one-line title; the
    // cap covers titles that were cut.
    double y = text.top() + std::min(needed.height(), titleRect.height());
    if (!subtitle_.isEmpty()) {
        const QFont subFont = sizedFont(base, 12, QFont::Normal);
        painter.setFont(subFont);
        painter.setPen(withOpacity(Qt::white, 0.78));
        const QFontMetricsF metrics(subFont);
        painter.drawText(QRectF(text.left(), y + 4, text.width(), metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                         metrics.elidedText(subtitle_, Qt::ElideRight, text.width()));
    }

    const QFont actionFont = sizedFont(base, 13, QFont::DemiBold);
    const QFontMetricsF actionMetrics(actionFont);
    // These two lines are placed upwards from the bottom of the column, so their position does not
    // depend on the title's length.
    const double actionTop = text.bottom() - actionMetrics.height();
    const QFont progressFont = sizedFont(base, 12, QFont::Medium);
    const QFontMetricsF progressMetrics(progressFont);
    painter.setFont(progressFont);
    painter.setPen(withOpacity(Qt::white, 0.82));
    painter.drawText(QRectF(text.left(), actionTop - 8 - progressMetrics.height(), text.width(), progressMetrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter,
                     progressMetrics.elidedText(progressLabel_, Qt::ElideRight, text.width()));

    constexpr double arrow = 16;
    painter.setFont(actionFont);
    painter.setPen(Qt::white);
    // Reserves 20 px on the right for the arrow and its gap, leaving the label at most 126 px
    // before it is elided. A shorter label still ends right beside the arrow.
    const double labelWidth = std::min(actionMetrics.horizontalAdvance(actionLabel_), text.width() - arrow - 4);
    const double labelLeft = text.right() - arrow - 4 - labelWidth;
    painter.drawText(QRectF(labelLeft, actionTop, labelWidth, actionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     actionMetrics.elidedText(actionLabel_, Qt::ElideRight, labelWidth));
    const QPointF tip(text.right() - 2, actionTop + actionMetrics.height() / 2);
    QPen pen(Qt::white, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.drawLine(tip - QPointF(arrow - 4, 0), tip);
    painter.drawPolyline(QList<QPointF>{tip + QPointF(-5, -5), tip, tip + QPointF(-5, 5)});
}

void DesktopRecentReadCard::enterEvent(QEnterEvent* event)
{
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void DesktopRecentReadCard::leaveEvent(QEvent* event)
{
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void DesktopRecentReadCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the widget after a press cancels the tap. The test covers the whole
    // widget, hover margin included, and an empty callback is skipped.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
    QWidget::mouseReleaseEvent(event);
}
