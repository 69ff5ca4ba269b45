#pragma once

#include "reader_core/src/enum_by_name.h"

// How fast an animated page turn runs.
enum class PageTurnAnimationSpeed { fast, medium, slow };

inline constexpr std::array<const char*, 3> pageTurnAnimationSpeedNames = {"fast", "medium", "slow"};

inline PageTurnAnimationSpeed pageTurnAnimationSpeedByName(const QString& name)
{
    return enumByName<PageTurnAnimationSpeed>(pageTurnAnimationSpeedNames, name);
}
