/*
 * Evaluates the damped spring equation in closed form, so a position can be asked for at any time
 * without stepping through the earlier ones.
 */
#include "reader_core/src/layout/page_turn_scroll_physics/scroll_spring.h"

#include <cmath>

double ScrollSpring::dampingRatio() const
{
    return damping / (2.0 * std::sqrt(mass * stiffness));
}

double ScrollSpring::positionAt(double seconds, double start, double end, double velocity) const
{
    // x'' = -(k/m) x - (c/m) x', with x the distance still to go.
    const double x0 = start - end;
    const double v0 = velocity;
    const double t = seconds;
    const double discriminant = damping * damping - 4.0 * mass * stiffness;
    // Near critical damping the two roots merge, and both r2 - r1 and w, the divisors below, would
    // approach zero.
    if (std::abs(discriminant) < 1e-12) {
        const double r = -damping / (2.0 * mass);
        const double c2 = v0 - r * x0;
        return end + (x0 + c2 * t) * std::exp(r * t);
    }
    if (discriminant > 0) {
        const double root = std::sqrt(discriminant);
        const double r1 = (-damping - root) / (2.0 * mass);
        const double r2 = (-damping + root) / (2.0 * mass);
        // Solves c1 + c2 = x0 and r1 * c1 + r2 * c2 = v0, the position and velocity at t = 0.
        const double c2 = (v0 - r1 * x0) / (r2 - r1);
        const double c1 = x0 - c2;
        return end + c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
    }
    const double w = std::sqrt(4.0 * mass * stiffness - damping * damping) / (2.0 * mass);
    const double r = -damping / (2.0 * mass);
    const double c2 = (v0 - r * x0) / w;
    return end + std::exp(r * t) * (x0 * std::cos(w * t) + c2 * std::sin(w * t));
}

std::shared_ptr<const ScrollSpring> ScrollSpring::standard()
{
    // Damping comes to about 15.56, so the discriminant is 242 - 200 = 42 and positionAt takes the
    // over-damped branch.
    static const auto spring = std::make_shared<const ScrollSpring>(0.5, 100.0, 1.1 * 2.0 * std::sqrt(0.5 * 100.0));
    return spring;
}
