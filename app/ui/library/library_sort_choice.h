#pragma once

#include "app/generated/l10n.h"
#include "app/user_widget/sort_menu_widget.h"

#include <iterator>

// One choice of a library sort menu: its label, the method it stores and its glyph.
struct LibrarySortChoice {
    QString (S::*label)() const;
    const char* value;
    const char* icon;

    // The choices as the sort menu's items, in the current language.
    template <std::size_t N>
    static QList<SortMenuItem> items(const LibrarySortChoice (&choices)[N])
    {
        const S& s = S::texts();
        QList<SortMenuItem> list;
        for (const LibrarySortChoice& c : choices) {
            list.append({QString::fromLatin1(c.value), (s.*c.label)(), QString::fromUtf8(c.icon)});
        }
        return list;
    }
};
