#pragma once

#include <QString>

// One configured mount (or one library of it) as a library source of the shell.
struct CloudMount {
    QString id;
    QString alias;
    QString type;
    // The entry stands for one library of a mount, not the mount itself.
    bool isLibraryEntry = false;
    // The parts of stream book keys that name the server and the account.
    QString identityUrl;
    QString identityAccount;
    // A flat library lists its books without folders.
    bool flatMode = false;
    // Books of the mount may be read remotely by byte ranges ("streamEnabled").
    bool streamEnabled = false;
    // The limit of the stream cache while this mount is in use, in MB ("streamCacheSize").
    int streamCacheSize = 512;

    // Komga and Kavita serve libraries and series, not folders.
    bool isBookServer() const;

    QString selectionKey() const;
    bool operator==(const CloudMount&) const = default;
};
