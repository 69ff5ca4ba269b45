#pragma once

#include <QString>

// What the library bodies read of the app's state when they lay out.
class LibraryPageSettings {
public:
    // A setting's stored text, or `fallback`.
    static QString text(const QString& key, const QString& fallback);
    // The window is in the large size class (also with no main controller, as in tools).
    static bool isLarge();
};
