/*
 * Computes the geometry of a page curl from an anchor on a page edge and a moving point. The point
 * is eased towards the pointer during a drag and towards a target or back afterwards; splitLine
 * derives the fold from anchor and point, and the matrices built from that fold place the back of
 * the page. Spreads and single pages differ in their anchors, targets and spans, so these must be
 * changed together.
 */
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"

#include "platform/cubic_bezier_curve.h"

#include <algorithm>
#include <cmath>

namespace {

CurlMatrix4 identity()
{
    return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// The product applies b first, then a.
CurlMatrix4 multiply(const CurlMatrix4& a, const CurlMatrix4& b)
{
    CurlMatrix4 r{};
    for (int c = 0; c < 4; ++c) {
        for (int row = 0; row < 4; ++row) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) {
                sum += a[k * 4 + row] * b[c * 4 + k];
            }
            r[c * 4 + row] = sum;
        }
    }
    return r;
}

} // namespace

QPointF SimulatedPageTurnMotion::edgeAnchor(QSizeF size, QPointF point, bool doublePage, double dx)
{
    // NaN fails every comparison, so without its own test it would fall through to the right edge.
    if (std::isnan(dx) || dx >= 0) {
        return {0.0, point.y()};
    }
    return {doublePage ? size.width() - 1.0 : size.width(), point.y()};
}

// The end point of a full turn, level with the anchor. A spread stops one unit inside the opposite
// edge; a single page runs far past it: at width 400 a right anchor leads to -480 and a left one
// to 880.
QPointF SimulatedPageTurnMotion::target(QSizeF size, QPointF anchor, bool doublePage)
{
    const double w = size.width();
    if (anchor.x() > w / 2.0) {
        return {doublePage ? 1.0 : -1.2 * w, anchor.y()};
    }
    return {doublePage ? w - 1.0 : 2.2 * w, anchor.y()};
}

// Starts at the anchor shifted by the pointer's sideways travel and ends on the pointer itself.
// With origin 300, pointer 280 and anchor 400, x goes from 380 to 280 as t runs from 0 to 1.
QPointF SimulatedPageTurnMotion::virtualPosition(QPointF origin, QPointF pointer, QPointF anchor, double t)
{
    const double e = Curves::easeOut(t);
    double x = pointer.x() + (anchor.x() - origin.x()) * (1.0 - e);
    // The point may not pass outside its own edge; a left anchor is at 0, so a positive x means
    // the right one.
    x = anchor.x() > 0 ? std::min(x, anchor.x()) : std::max(x, anchor.x());
    const double y = origin.y() + (pointer.y() - origin.y()) * e;
    return {x, y};
}

QPointF SimulatedPageTurnMotion::settlePosition(QPointF start, QPointF target, bool cancelling, double t)
{
    const double e = Curves::easeOut(t);
    const double x = start.x() + (target.x() - start.x()) * e;
    // A cancelled curl drops back to its edge height sooner than it slides back.
    const double f = cancelling ? 1.0 - (1.0 - e) * (1.0 - e) : e;
    // At e = 0.5 a cancelled curl has f = 0.75: three quarters of the height is done at half the
    // slide.
    const double y = start.y() + (target.y() - start.y()) * f;
    return {x, y};
}

double SimulatedPageTurnMotion::foldProgress(QSizeF size, QPointF anchor, QPointF current, bool doublePage)
{
    // At least 1, so a tiny size cannot divide by zero. A single page's target is 2.2 widths from
    // its anchor, so progress reaches 1 before the point arrives there.
    const double span = std::max(doublePage ? size.width() - 2.0 : size.width(), 1.0);
    const double progress = std::abs(current.x() - anchor.x()) / span;
    // std::clamp would let a NaN through, hence the test before it.
    return std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

PageTurnMath::SplitResult SimulatedPageTurnMotion::splitLine(QSizeF size, QPointF anchor, QPointF current,
                                                             bool doublePage, bool rightToLeft, PageTurnMath& math)
{
    const auto splitLineOf = math.splitLineFunction();
    return doublePage ? PageTurnMath::calculateDoubleSidePageTurning(size, anchor, current, rightToLeft, splitLineOf)
                      : PageTurnMath::calculateSinglePageTurning(size, anchor, current, rightToLeft, splitLineOf);
}

bool SimulatedPageTurnMotion::shouldLock(QPointF delta)
{
    const double dx = std::abs(delta.x());
    // A drag of (8, 20) locks, as 0.35 * 20 is 7; (8, 24) does not, as that gives 8.4.
    return dx >= lockDistance && dx >= lockSlope * std::abs(delta.y());
}

// Mirrors points over the line and leaves those on it in place. A vertical fold at x = 100 gives a
// = -1, d = 1 and e = 200, so x maps to 200 - x and y stays.
CurlMatrix4 SimulatedPageTurnMotion::reflectionMatrix(const StraightLine& line)
{
    const double l = PlaneVector::length(line.direction);
    if (l < PlaneVector::zeroTolerance) {
        return identity();
    }
    const double ux = line.direction.x() / l;
    const double uy = line.direction.y() / l;
    const double px = line.point.x();
    const double py = line.point.y();
    const double a = 2 * ux * ux - 1;
    const double b = 2 * ux * uy;
    const double d = 2 * uy * uy - 1;
    const double e = 2 * px * uy * uy - 2 * py * ux * uy;
    const double f = 2 * py * ux * ux - 2 * px * ux * uy;
    return {a, b, 0, 0, b, d, 0, 0, 0, 0, 1, 0, e, f, 0, 1};
}

CurlMatrix4 SimulatedPageTurnMotion::backTransform(const StraightLine& line, QSizeF size, bool doublePage)
{
    if (!doublePage) {
        return reflectionMatrix(line);
    }
    // Maps x to width - x before the reflection. Two mirrorings make a rotation, so a spread's
    // back is not drawn reversed.
    CurlMatrix4 mirror = identity();
    mirror[0] = -1.0;
    mirror[12] = size.width();
    return multiply(reflectionMatrix(line), mirror);
}

QTransform SimulatedPageTurnMotion::toTransform(const CurlMatrix4& m)
{
    // QTransform(m11, m12, m21, m22, dx, dy) maps x to m11*x + m21*y + dx.
    return QTransform(m[0], m[1], m[4], m[5], m[12], m[13]);
}

QRectF SimulatedPageTurnMotion::turningArea(QSizeF size, bool doublePage, bool rightToLeft,
                                           PageTurningDirection direction)
{
    const double w = size.width();
    const double h = size.height();
    if (!doublePage) {
        return QRectF(0, 0, w, h);
    }
    const bool next = direction == PageTurningDirection::next;
    // Next turns the right half when reading left to right and the left half when reading right to
    // left; the other direction swaps them.
    if (next != rightToLeft) {
        return QRectF(QPointF(w / 2.0, 0), QPointF(w, h));
    }
    return QRectF(QPointF(0, 0), QPointF(w / 2.0, h));
}

QPainterPath SimulatedPageTurnMotion::polygonPath(const PageTurnMath::Polygon& points)
{
    QPainterPath path;
    if (points.size() < 3) {
        return path;
    }
    path.moveTo(points.front());
    for (size_t i = 1; i < points.size(); ++i) {
        path.lineTo(points[i]);
    }
    path.closeSubpath();
    return path;
}
