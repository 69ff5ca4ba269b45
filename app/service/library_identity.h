#pragma once

#include <QString>

// The library's own id: 32 random hexadecimal digits made at its first start and kept
// in its folder ("library_id" in the support folder), so that it moves with the folder
// and never travels with a synced or copied database. Every library of one user shares
// the one keychain entry; this id keeps what each one stores there apart.
class LibraryIdentity {
public:
    // The id kept in `folder`, made and written first when there is none (or it is
    // damaged). Where it cannot be written the id serves this run alone.
    static QString load(const QString& folder);
};
