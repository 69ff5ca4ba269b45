/*
 * Draws a toast's message centred in a rounded, bordered box over a soft shadow. Measuring and
 * painting share one text layout routine: sizeHint picks a width and asks heightForWidth for the
 * height, and paintEvent lays the text out again at the width the widget really got. This agrees
 * only while all three subtract the same contents margins and horizontal padding, so a change to
 * one must be made in the others.
 */
#include "app/user_widget/default_toast.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace {

constexpr int fontPixels = 16;
constexpr double lineHeight = 1.25;
constexpr int paddingX = 18;
constexpr int paddingY = 11;
constexpr double radius = 10;
constexpr double borderWidth = 1.4;
constexpr int shadowBlur = 12;
constexpr int shadowOffset = 4;
constexpr int shadowAlpha = 32;

QFont toastFont(QFont font)
{
    font.setPixelSize(fontPixels);
    return font;
}

} // namespace

namespace detail {

DefaultToast::DefaultToast(QString message, QColor background, QColor textColor, QColor borderColor, QWidget* parent)
    : QWidget(parent),
      message_(std::move(message)),
      background_(background),
      textColor_(textColor),
      borderColor_(borderColor)
{
    setObjectName(QStringLiteral("defaultToast"));
    setFont(toastFont(font()));
    // The margins come to 12 left and right, 8 above and 16 below, because the shadow is drawn 4
    // px lower than the box.
    setContentsMargins(shadowBlur, shadowBlur - shadowOffset, shadowBlur, shadowBlur + shadowOffset);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Fills the caller's layout so that paintEvent can draw it, while heightForWidth keeps only the
// height. A word wider than the line is broken inside, and at least one line is counted: one line
// gives 20 px, three give 60.
int DefaultToast::layoutText(QTextLayout& layout, int width) const
{
    const double line = fontPixels * lineHeight;
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setText(message_);
    layout.setFont(font());
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    const QFontMetricsF metrics(font());
    for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
        textLine.setLineWidth(qMax(1, width));
        // Each line gets the full line height, the glyphs centred in it.
        textLine.setPosition(QPointF(0, lines * line + (line - metrics.height()) / 2));
        ++lines;
    }
    layout.endLayout();
    return static_cast<int>(std::ceil(qMax(1, lines) * line));
}

QSize DefaultToast::sizeHint() const
{
    const QMargins m = contentsMargins();
    const QFontMetricsF metrics(font());
    double widest = 0;
    for (const QString& line : message_.split(QLatin1Char('\n'))) {
        widest = qMax(widest, metrics.horizontalAdvance(line));
    }
    // The extra pixel keeps rounding from wrapping the widest line. A 100.2 px line gives 101 + 36
    // + 24 + 1 = 162, which leaves 102 for the text.
    const int width = static_cast<int>(std::ceil(widest)) + 2 * paddingX + m.left() + m.right() + 1;
    return {width, heightForWidth(width)};
}

int DefaultToast::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    QTextLayout layout;
    const int text = layoutText(layout, width - m.left() - m.right() - 2 * paddingX);
    return text + 2 * paddingY + m.top() + m.bottom();
}

void DefaultToast::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(contentsRect());

    // The shadow: rings of falling strength standing in for a 12 px blur.
    painter.setPen(Qt::NoPen);
    const QRectF shadowBox = box.translated(0, shadowOffset);
    for (int i = shadowBlur; i > 0; i -= 2) {
        // Integer division gives alphas 1, 1, 2, 3, 4 and 5 from the outermost ring inwards; the
        // rings overlap, so the shadow darkens towards the box.
        QColor ring(0, 0, 0, qMax(1, shadowAlpha * (shadowBlur - i + 2) / (shadowBlur * shadowBlur / 2)));
        painter.setBrush(ring);
        painter.drawRoundedRect(shadowBox.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), radius + i / 2.0,
                                radius + i / 2.0);
    }

    // Half the pen's width, so that the whole border stays inside the contents rectangle.
    const double inset = borderWidth / 2;
    painter.setBrush(background_);
    painter.setPen(QPen(borderColor_, borderWidth));
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius, radius);

    QTextLayout layout;
    const int textWidth = static_cast<int>(box.width()) - 2 * paddingX;
    const int textHeight = layoutText(layout, textWidth);
    painter.setPen(textColor_);
    const double top = box.top() + (box.height() - textHeight) / 2;
    layout.draw(&painter, QPointF(box.left() + paddingX, top));
}

} // namespace detail
