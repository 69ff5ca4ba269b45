#pragma once

#include <memory>

// A damped spring that settles a scroll position onto its target.
class ScrollSpring {
public:
    ScrollSpring(double mass, double stiffness, double damping) : mass(mass), stiffness(stiffness), damping(damping) {}

    double mass;
    double stiffness;
    double damping;

    double dampingRatio() const;
    // Where a spring released at `start` with `velocity` (units per second) stands after
    // `seconds`, settling towards `end`.
    double positionAt(double seconds, double start, double end, double velocity) const;

    // The settling spring of a scroll view that asks for none in particular: mass 0.5,
    // stiffness 100, slightly over-damped (ratio 1.1), so a page lands without bouncing.
    static std::shared_ptr<const ScrollSpring> standard();
};
