#pragma once

#include <algorithm>
#include <cmath>

// Whether a released drag turns the page: far enough, or a fling its own way.
class NativePageTurnGesture {
public:
    static bool shouldTurn(double dx, double width, double velocity)
    {
        const double threshold = std::clamp(0.15 * width, 48.0, 96.0);
        if (std::abs(dx) >= threshold) {
            return true;
        }
        return std::abs(dx) >= 10 && std::abs(velocity) >= 300 && dx * velocity > 0;
    }
};
