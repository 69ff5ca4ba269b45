#pragma once

#include "app/generated/l10n.h"

#include <QString>

// "Marked as Read": the tables hold the two parts, joined here with the blank a language
// written with spaces needs ("Marked as Read") and without one where it has none ("标记为已读完").
inline QString markedAsLabel(const S& s, const QString& state)
{
    const QString head = s.markedAs();
    const bool spaced = !head.isEmpty() && head.back().script() == QChar::Script_Latin;
    return spaced ? head + QLatin1Char(' ') + state : head + state;
}
