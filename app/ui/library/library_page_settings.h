#pragma once

#include <QString>

class QAbstractScrollArea;

// What the library bodies read of the app's state when they lay out.
class LibraryPageSettings {
public:
    // A setting's stored text, or `fallback`.
    static QString text(const QString& key, const QString& fallback);
    // The window is in the large size class (also with no main controller, as in tools).
    static bool isLarge();
    // The scroll view of a library body: frameless, vertical only, tracking the pointer
    // for hover, focusable for the arrow keys.
    static void setUpScrollView(QAbstractScrollArea& view);
};
