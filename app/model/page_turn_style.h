#pragma once

#include "reader_core/src/enum_by_name.h"

// How the paged modes change pages: at once, sliding, or with a page curl. Stored by name.
enum class PageTurnStyle { none, smooth, simulated };

inline constexpr std::array<const char*, 3> pageTurnStyleNames = {"none", "smooth", "simulated"};

inline QString pageTurnStyleText(PageTurnStyle style)
{
    return QStringLiteral("PageTurnStyle.") + enumName(pageTurnStyleNames, style);
}
