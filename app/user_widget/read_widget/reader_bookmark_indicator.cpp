/*
 * Draws a bookmark ribbon over its parent page and keeps it at a set distance from the right edge.
 * The inset, the top and page resizes all lead to place, which works out the position from the
 * stored values; the height affects only the size and the painted shape.
 */
#include "app/user_widget/read_widget/reader_bookmark_indicator.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

ReaderBookmarkIndicator::ReaderBookmarkIndicator(QWidget* page)
    : QWidget(page)
{
    setObjectName(QStringLiteral("reader-bookmark-indicator"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(ribbonWidth, ribbonHeight);
    // A child is not told when its parent resizes, so the page's events are watched.
    page->installEventFilter(this);
    // Starts hidden; showing it is up to the caller.
    hide();
}

void ReaderBookmarkIndicator::setRightInset(double inset)
{
    rightInset_ = inset;
    place();
}

void ReaderBookmarkIndicator::setRibbonHeight(int height)
{
    // 10 becomes 24 and 200 becomes 90.
    const int clamped = std::clamp(height, 24, ribbonHeight);
    if (clamped != this->height()) {
        setFixedSize(ribbonWidth, clamped);
        update();
    }
}

void ReaderBookmarkIndicator::setTop(int top)
{
    top_ = std::max(0, top);
    place();
}

void ReaderBookmarkIndicator::place()
{
    if (QWidget* page = parentWidget()) {
        // A page 400 wide with an inset of 20 puts the ribbon at 400 - 20 - 30 = 350.
        move(static_cast<int>(std::lround(page->width() - rightInset_ - ribbonWidth)), top_);
    }
}

bool ReaderBookmarkIndicator::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void ReaderBookmarkIndicator::paintEvent(QPaintEvent*)
{
    // A strip with a notch cut into its lower end.
    QPainterPath ribbon;
    ribbon.moveTo(0, 0);
    ribbon.lineTo(ribbonWidth, 0);
    const double h = height();
    // The notch shrinks with a short ribbon: 12 deep at a height of 90, 6 at 24.
    const double notch = std::min(12.0, h / 4);
    ribbon.lineTo(ribbonWidth, h);
    ribbon.lineTo(ribbonWidth / 2.0, h - notch);
    ribbon.lineTo(0, h);
    ribbon.closeSubpath();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(ribbon, QColor::fromRgba(0xFFE0464E));
}
