#pragma once

#include "reader_core/src/enum_by_name.h"

#include <chrono>
#include <cmath>

// How fast an animated page turn runs.
enum class PageTurnAnimationSpeed { fast, medium, slow };

inline constexpr std::array<const char*, 3> pageTurnAnimationSpeedNames = {"fast", "medium", "slow"};

inline PageTurnAnimationSpeed pageTurnAnimationSpeedByName(const QString& name)
{
    return enumByName<PageTurnAnimationSpeed>(pageTurnAnimationSpeedNames, name);
}

inline QString pageTurnAnimationSpeedText(PageTurnAnimationSpeed speed)
{
    return QStringLiteral("PageTurnAnimationSpeed.") + enumName(pageTurnAnimationSpeedNames, speed);
}

// The number every page-turn duration is multiplied by.
inline double pageTurnAnimationSpeedFactor(PageTurnAnimationSpeed speed)
{
    switch (speed) {
    case PageTurnAnimationSpeed::fast:
        return 2.0 / 3.0;
    case PageTurnAnimationSpeed::slow:
        return 1.5;
    case PageTurnAnimationSpeed::medium:
        break;
    }
    return 1.0;
}

// A duration at the chosen speed, to the nearest microsecond (halves away from zero).
inline std::chrono::microseconds scalePageTurnDuration(PageTurnAnimationSpeed speed, std::chrono::microseconds duration)
{
    return std::chrono::microseconds(
        std::llround(static_cast<double>(duration.count()) * pageTurnAnimationSpeedFactor(speed)));
}
