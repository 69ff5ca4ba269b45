#pragma once

#include <QString>

// One configured mount (or one library of it) as a library source of the shell.
struct CloudMount {
    QString id;
    QString alias;
    QString type;
    // The entry stands for one library of a mount, not the mount itself.
    bool isLibraryEntry = false;

    QString selectionKey() const;
    bool operator==(const CloudMount&) const = default;
};
