#pragma once

#include "reader_core/src/enum_by_name.h"

// When the system status bar shows over a reading page.
enum class ReaderSystemStatusBarMode { followMenu, always, hidden };

inline constexpr std::array<const char*, 3> readerSystemStatusBarModeNames = {"followMenu", "always", "hidden"};

inline ReaderSystemStatusBarMode readerSystemStatusBarModeByName(const QString& name)
{
    return enumByName<ReaderSystemStatusBarMode>(readerSystemStatusBarModeNames, name);
}
