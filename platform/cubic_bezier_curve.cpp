#include "platform/cubic_bezier_curve.h"

#include <cmath>

namespace {

double bezier(double a, double b, double s)
{
    // B(s) for control values 0, a, b, 1.
    const double inverse = 1.0 - s;
    return 3.0 * a * inverse * inverse * s + 3.0 * b * inverse * s * s + s * s * s;
}

double bezierSlope(double a, double b, double s)
{
    const double inverse = 1.0 - s;
    return 3.0 * a * inverse * inverse + 6.0 * (b - a) * inverse * s + 3.0 * (1.0 - b) * s * s;
}

} // namespace

double CubicBezierCurve::transform(double t) const
{
    if (t <= 0.0) {
        return 0.0;
    }
    if (t >= 1.0) {
        return 1.0;
    }
    // Newton's method converges in a few steps on well-behaved curves; bisection
    // finishes the job where the slope is flat. x(s) is monotonic for x1, x2 in [0, 1].
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = bezier(x1_, x2_, s) - t;
        if (std::abs(error) < 1e-9) {
            return bezier(y1_, y2_, s);
        }
        const double slope = bezierSlope(x1_, x2_, s);
        if (std::abs(slope) < 1e-7) {
            break;
        }
        s -= error / slope;
        if (s < 0.0 || s > 1.0) {
            break;
        }
    }
    double low = 0.0;
    double high = 1.0;
    s = t;
    for (int i = 0; i < 64; ++i) {
        const double x = bezier(x1_, x2_, s);
        if (std::abs(x - t) < 1e-9) {
            break;
        }
        if (x < t) {
            low = s;
        } else {
            high = s;
        }
        s = (low + high) / 2.0;
    }
    return bezier(y1_, y2_, s);
}
