/*
 * Draws the menu pictures as vector strokes and turns them into Qt icons. readerMenuIcon paints
 * one picture in black on a transparent pixmap at double resolution, with drawIcon choosing the
 * strokes and Grid scaling them from the 24-unit design space to the wanted size.
 * setReaderMenuIcon starts from that black picture, replaces its colour while keeping its alpha,
 * and puts the result on a button. The black image therefore also serves as a mask, so its
 * background has to stay transparent.
 */
#include "app/ui/reader_menu_icons.h"

#include <QAbstractButton>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace {

// Scales grid units by size / 24 before they reach the painter: at size 20 a unit is 0.833, so
// at(12, 12) gives (10, 10). It holds a reference to the painter, which must outlive it.
class Grid {
public:
    Grid(QPainter& p, double size) : p_(p), u_(size / 24.0) {}

    QPointF at(double x, double y) const { return QPointF(x * u_, y * u_); }
    QRectF rect(double x, double y, double w, double h) const { return QRectF(x * u_, y * u_, w * u_, h * u_); }
    void line(double x1, double y1, double x2, double y2) { p_.drawLine(at(x1, y1), at(x2, y2)); }
    // Takes raw grid points and scales them itself, so passing results of at() would scale them
    // twice. With closed set, the last point is joined back to the first.
    void polyline(std::initializer_list<QPointF> points, bool closed = false, bool filled = false)
    {
        QPainterPath path;
        bool first = true;
        for (const QPointF& point : points) {
            const QPointF scaled(point.x() * u_, point.y() * u_);
            if (first) {
                path.moveTo(scaled);
                first = false;
            } else {
                path.lineTo(scaled);
            }
        }
        if (closed) {
            path.closeSubpath();
        }
        // A filled shape takes the pen's colour, which keeps the interior equal to the outline.
        // The brush is cleared again after drawing, because box() and direct path drawing use
        // whatever brush they find.
        p_.setBrush(filled ? p_.pen().color() : QColor(Qt::transparent));
        p_.drawPath(path);
        p_.setBrush(Qt::NoBrush);
    }
    void circle(double x, double y, double r, bool filled = false)
    {
        p_.setBrush(filled ? p_.pen().color() : QColor(Qt::transparent));
        p_.drawEllipse(at(x, y), r * u_, r * u_);
        p_.setBrush(Qt::NoBrush);
    }
    void box(double x, double y, double w, double h, double radius = 2)
    {
        p_.drawRoundedRect(rect(x, y, w, h), radius * u_, radius * u_);
    }
    // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. A start of
    // -50 with a span of 100 becomes -800 and 1600, a curve bulging to the right and symmetric
    // about the centre line.
    void arc(double x, double y, double r, double startDegrees, double spanDegrees)
    {
        p_.drawArc(rect(x - r, y - r, 2 * r, 2 * r), int(startDegrees * 16), int(spanDegrees * 16));
    }
    double unit() const { return u_; }
    QPainter& painter() { return p_; }

private:
    QPainter& p_;
    double u_;
};

void drawIcon(QPainter& p, ReaderMenuIcon icon, double size)
{
    Grid g(p, size);
    // The stroke is 1.8 grid units wide, so it scales with the icon: 1.5 at size 20. It has to be
    // set before any shape is drawn, since filled shapes read their colour from this pen.
    p.setPen(QPen(QColor(Qt::black), 1.8 * g.unit(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // There is no default branch: an enumerator added without a case of its own draws nothing and
    // yields a fully transparent icon.
    switch (icon) {
    case ReaderMenuIcon::leave:  // a square with an arrow leaving it to the left
        g.polyline({{10, 4}, {19, 4}, {19, 20}, {10, 20}});
        g.line(15, 12, 3.5, 12);
        g.polyline({{7.5, 8}, {3.5, 12}, {7.5, 16}});
        break;
    case ReaderMenuIcon::close:
        g.line(6, 6, 18, 18);
        g.line(18, 6, 6, 18);
        break;
    case ReaderMenuIcon::fullScreen:
        g.polyline({{4, 9}, {4, 4}, {9, 4}});
        g.polyline({{15, 4}, {20, 4}, {20, 9}});
        g.polyline({{20, 15}, {20, 20}, {15, 20}});
        g.polyline({{9, 20}, {4, 20}, {4, 15}});
        break;
    case ReaderMenuIcon::back:
    case ReaderMenuIcon::previous:
        g.polyline({{15, 5}, {8, 12}, {15, 19}});
        break;
    case ReaderMenuIcon::forward:
    case ReaderMenuIcon::next:
        g.polyline({{9, 5}, {16, 12}, {9, 19}});
        break;
    case ReaderMenuIcon::search:
        g.circle(10.5, 10.5, 6);
        g.line(15, 15, 20, 20);
        break;
    case ReaderMenuIcon::contents:
        for (double y : {6.0, 12.0, 18.0}) {
            g.circle(4.5, y, 0.6, true);
            g.line(8, y, 20, y);
        }
        break;
    case ReaderMenuIcon::autoPageTurn:  // a page with a play mark
        g.polyline({{5, 3.5}, {14, 3.5}, {19, 8.5}, {19, 20.5}, {5, 20.5}}, true);
        g.polyline({{10, 10}, {15, 13.5}, {10, 17}}, true, true);
        break;
    case ReaderMenuIcon::styleEdit:  // a brush over a line
        g.polyline({{14, 4}, {20, 10}, {11, 19}, {5, 13}}, true);
        g.line(9, 9, 15, 15);
        g.line(3.5, 21, 9, 21);
        break;
    case ReaderMenuIcon::speech:
    case ReaderMenuIcon::voice:
        g.polyline({{4, 9.5}, {8, 9.5}, {13, 5}, {13, 19}, {8, 14.5}, {4, 14.5}}, true);
        g.arc(13, 12, 4, -50, 100);
        // Both icons share the loudspeaker and the inner wave; the second, wider wave is what
        // tells speech from voice.
        if (icon == ReaderMenuIcon::speech) {
            g.arc(13, 12, 7.5, -50, 100);
        }
        break;
    case ReaderMenuIcon::play:
        g.polyline({{8, 5}, {19, 12}, {8, 19}}, true, true);
        break;
    case ReaderMenuIcon::pause:
        g.line(9, 5.5, 9, 18.5);
        g.line(15, 5.5, 15, 18.5);
        break;
    case ReaderMenuIcon::stop:
        g.box(6, 6, 12, 12, 1.5);
        break;
    case ReaderMenuIcon::skipBackward:
        g.line(6, 5.5, 6, 18.5);
        g.polyline({{18, 5.5}, {9, 12}, {18, 18.5}}, true, true);
        break;
    case ReaderMenuIcon::skipForward:
        g.line(18, 5.5, 18, 18.5);
        g.polyline({{6, 5.5}, {15, 12}, {6, 18.5}}, true, true);
        break;
    case ReaderMenuIcon::bookmark:
    case ReaderMenuIcon::bookmarkFilled:
        g.polyline({{6.5, 3.5}, {17.5, 3.5}, {17.5, 20.5}, {12, 16}, {6.5, 20.5}}, true,
                   icon == ReaderMenuIcon::bookmarkFilled);
        break;
    case ReaderMenuIcon::themeLight:  // a sun
        g.circle(12, 12, 4);
        // Eight rays at 45-degree steps run from radius 7 to 9.5 around the centre. For i = 2 the
        // cosine is 0 and the sine 1, so the ray goes from (12, 19) to (12, 21.5), downwards
        // because y grows down.
        for (int i = 0; i < 8; ++i) {
            const double a = i * M_PI / 4.0;
            g.line(12 + 7 * std::cos(a), 12 + 7 * std::sin(a), 12 + 9.5 * std::cos(a), 12 + 9.5 * std::sin(a));
        }
        break;
    case ReaderMenuIcon::themeDark: {  // a crescent moon
        QPainterPath moon;
        moon.addEllipse(g.rect(4, 4, 16, 16));
        QPainterPath bite;
        bite.addEllipse(g.rect(9, 1, 15, 15));
        // Subtracting the paths first gives a single crescent outline. Stroking the two discs
        // separately would show the hidden part of both circles.
        p.drawPath(moon.subtracted(bite));
        break;
    }
    case ReaderMenuIcon::themeAuto: {  // automatic brightness: a half-filled disc with an "A"
        g.circle(12, 12, 8.5);
        QPainterPath half;
        half.moveTo(g.at(12, 3.5));
        // The arc starts at the top point set by moveTo and sweeps 180 degrees counter-clockwise
        // over the left side to (12, 20.5). Closing the path adds the straight edge down the
        // middle, so the left half is the filled one.
        half.arcTo(g.rect(3.5, 3.5, 17, 17), 90, 180);
        half.closeSubpath();
        p.setBrush(p.pen().color());
        p.drawPath(half);
        p.setBrush(Qt::NoBrush);
        g.polyline({{13, 16}, {16, 8}, {19, 16}});
        g.line(14, 13.5, 18, 13.5);
        break;
    }
    case ReaderMenuIcon::menu:
        for (double y : {6.5, 12.0, 17.5}) {
            g.line(4, y, 20, y);
        }
        break;
    case ReaderMenuIcon::timer:
        g.circle(12, 13, 7.5);
        g.line(12, 13, 12, 9);
        g.line(12, 13, 15, 15);
        g.line(10, 3, 14, 3);
        break;
    case ReaderMenuIcon::speed:  // a gauge
        g.arc(12, 14, 8.5, 0, 180);
        g.line(3.5, 14, 20.5, 14);
        g.line(12, 14, 16.5, 8.5);
        break;
    case ReaderMenuIcon::save:  // an arrow down into a tray
        g.line(12, 3.5, 12, 14.5);
        g.polyline({{7.5, 10}, {12, 14.5}, {16.5, 10}});
        g.polyline({{4, 15}, {4, 20}, {20, 20}, {20, 15}});
        break;
    case ReaderMenuIcon::image:
        g.box(3.5, 5, 17, 14);
        g.circle(8.5, 9.5, 1.5);
        g.polyline({{3.5, 17}, {9, 12.5}, {13, 16}, {16, 13.5}, {20.5, 17}});
        break;
    case ReaderMenuIcon::plus:
        g.line(12, 5, 12, 19);
        g.line(5, 12, 19, 12);
        break;
    case ReaderMenuIcon::minus:
        g.line(5, 12, 19, 12);
        break;
    case ReaderMenuIcon::splice:  // two pages side by side
        g.box(3.5, 5, 8, 14, 1);
        g.box(12.5, 5, 8, 14, 1);
        break;
    case ReaderMenuIcon::jumpBack: {  // a curved arrow back
        QPainterPath curve;
        curve.moveTo(g.at(7, 9));
        curve.lineTo(g.at(15, 9));
        // The control points at (20, 9) and (20, 19) round the two right-hand corners. The path
        // begins at (7, 9), the same point as the tip of the arrowhead drawn afterwards.
        curve.quadTo(g.at(20, 9), g.at(20, 14));
        curve.quadTo(g.at(20, 19), g.at(15, 19));
        curve.lineTo(g.at(9, 19));
        p.drawPath(curve);
        g.polyline({{10.5, 5.5}, {7, 9}, {10.5, 12.5}});
        break;
    }
    case ReaderMenuIcon::pageSearch:  // a page with a folded corner under a magnifier
        g.polyline({{12, 20.5}, {4.5, 20.5}, {4.5, 3.5}, {13, 3.5}, {18, 8.5}, {18, 11}});
        g.polyline({{13, 3.5}, {13, 8.5}, {18, 8.5}});
        g.circle(15, 15.5, 3.2);
        g.line(17.4, 17.9, 20.5, 21);
        break;
    case ReaderMenuIcon::remove:  // a bin with a lid
        g.line(4, 6.5, 20, 6.5);
        g.polyline({{9.5, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {14.5, 6.5}});
        g.polyline({{6, 6.5}, {7, 20.5}, {17, 20.5}, {18, 6.5}});
        g.line(10, 10.5, 10, 16.5);
        g.line(14, 10.5, 14, 16.5);
        break;
    case ReaderMenuIcon::note:  // a page with written lines and a pen
        g.polyline({{5, 3.5}, {15, 3.5}, {19, 7.5}, {19, 20.5}, {5, 20.5}}, true);
        g.line(8.5, 9.5, 15.5, 9.5);
        g.line(8.5, 13, 15.5, 13);
        g.line(8.5, 16.5, 12.5, 16.5);
        break;
    case ReaderMenuIcon::warning:  // a triangle with an exclamation mark
        g.polyline({{12, 3.5}, {21, 19.5}, {3, 19.5}}, true);
        g.line(12, 9, 12, 13.5);
        g.circle(12, 16.5, 0.5, true);
        break;
    }
}

} // namespace

QIcon readerMenuIcon(ReaderMenuIcon icon, int size)
{
    QPixmap pixmap(size * 2, size * 2);
    // With the ratio set before the painter is created, drawing uses logical units: size 20 gives
    // 40 by 40 pixels, yet drawIcon still works from 0 to 20. Without it the picture would cover
    // just the top left quarter.
    pixmap.setDevicePixelRatio(2.0);
    // A new QPixmap has undefined contents, so it must be cleared before anything is drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    drawIcon(painter, icon, size);
    painter.end();
    return QIcon(pixmap);
}

void setReaderMenuIcon(QAbstractButton& button, ReaderMenuIcon icon, const QColor& color)
{
    const int size = 20;
    QPixmap pixmap = readerMenuIcon(icon, size).pixmap(QSize(size, size), button.devicePixelRatioF());
    QPainter painter(&pixmap);
    // SourceIn keeps the alpha already in the pixmap and takes the colour from the fill. An edge
    // pixel of half opacity stays half opaque in the new colour, so the smoothed outlines survive
    // the tinting.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(pixmap.rect(), color);
    painter.end();
    button.setIcon(QIcon(pixmap));
    button.setIconSize(QSize(size, size));
}
