#pragma once

#include "app/generated/l10n.h"

// One choice of a library sort menu: its label and the method it stores.
struct LibrarySortChoice {
    QString (S::*label)() const;
    const char* value;
};
