#pragma once

#include <QString>

// The logical way a page turns; as the side of a fold correction, `next` means the fold
// starts at the right edge and `prev` at the left.
enum class PageTurningDirection { none, next, prev };

inline QString pageTurningDirectionText(PageTurningDirection direction)
{
    switch (direction) {
    case PageTurningDirection::next:
        return QStringLiteral("PageTurningDirection.next");
    case PageTurningDirection::prev:
        return QStringLiteral("PageTurningDirection.prev");
    case PageTurningDirection::none:
        break;
    }
    return QStringLiteral("PageTurningDirection.none");
}
