#pragma once

class QAbstractItemView;

// Lists of places to go (contents, search results, marks) act like links: one click or
// Enter activates an entry, whatever the platform style says about double clicks.
void activateOnSingleClick(QAbstractItemView* view);
