#pragma once

// An easing curve given by the two control points of a cubic Bézier from (0,0) to (1,1),
// evaluated exactly: x(s) is solved for s, then y(s) is returned.
class CubicBezierCurve {
public:
    constexpr CubicBezierCurve(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}

    double transform(double t) const;
    double operator()(double t) const { return transform(t); }

    double x1() const { return x1_; }
    double y1() const { return y1_; }
    double x2() const { return x2_; }
    double y2() const { return y2_; }

private:
    double x1_, y1_, x2_, y2_;
};

// The standard curves the interface animates with.
namespace Curves {
inline constexpr CubicBezierCurve easeIn(0.42, 0.0, 1.0, 1.0);
inline constexpr CubicBezierCurve easeOut(0.0, 0.0, 0.58, 1.0);
inline constexpr CubicBezierCurve easeInOutCubic(0.645, 0.045, 0.355, 1.0);
inline constexpr CubicBezierCurve easeOutCubic(0.215, 0.61, 0.355, 1.0);
inline constexpr CubicBezierCurve easeInCubic(0.55, 0.055, 0.675, 0.19);
} // namespace Curves
