/*
 * Draws a two-line pill button by hand and takes its press handling from QAbstractButton. The
 * loading flag is fixed at construction and decides both what is painted and whether a mouse
 * release reaches the base class.
 */
#include "app/user_widget/series_widget/series_read_button.h"

#include <QMouseEvent>
#include <QPainter>

SeriesReadButton::SeriesReadButton(QString title, std::optional<QString> subtitle, bool loading, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), subtitle_(std::move(subtitle)), loading_(loading)
{
    setObjectName(QStringLiteral("seriesReadButton"));
    setMaximumWidth(maxWidth);
    setFixedHeight(50);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(loading ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setText(title_);
}

void SeriesReadButton::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class would emit the click on release, so it is bypassed here. The pressed look
    // then has to be undone by hand.
    if (loading_) {
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void SeriesReadButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Nearly opaque, so the grey texts read over a dark series colour too.
    p.setBrush(QColor(255, 255, 255, isDown() ? 245 : 230));
    // The radius is half the fixed height of 50, which makes the ends round.
    p.drawRoundedRect(QRectF(rect()), 25, 25);
    const QRectF inner = QRectF(rect()).adjusted(16, 6, -16, -6);
    if (loading_) {
        QPen pen(QColor(0x42, 0x42, 0x42), 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        // Angles count in sixteenths of a degree: from the top, 270 degrees clockwise, ending at
        // the left.
        p.drawArc(QRectF(inner.center() - QPointF(9, 9), QSizeF(18, 18)), 90 * 16, -270 * 16);
        return;
    }
    QFont titleFont = font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    QFont subFont = font();
    subFont.setPixelSize(11);
    const QFontMetricsF tm(titleFont);
    const QFontMetricsF sm(subFont);
    // Centres both lines as one block. Heights of 17 and 13 make 32, so the title starts at y = 9
    // and the subtitle at 28.
    const double total = tm.height() + (subtitle_ ? 2 + sm.height() : 0);
    double y = inner.center().y() - total / 2;
    p.setFont(titleFont);
    p.setPen(QColor(0x42, 0x42, 0x42));
    p.drawText(QRectF(inner.left(), y, inner.width(), tm.height()), Qt::AlignCenter,
               tm.elidedText(title_, Qt::ElideRight, inner.width()));
    if (subtitle_) {
        y += tm.height() + 2;
        p.setFont(subFont);
        p.setPen(QColor(0x61, 0x61, 0x61));
        p.drawText(QRectF(inner.left(), y, inner.width(), sm.height()), Qt::AlignCenter,
                   sm.elidedText(*subtitle_, Qt::ElideRight, inner.width()));
    }
}
