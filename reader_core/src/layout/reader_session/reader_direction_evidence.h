#pragma once

#include <QString>

// One finding about a book's reading direction, stored per book and layout.
struct ReaderDirectionEvidence {
    int section = 0;
    QString path;
    bool rtl = false;
    QString source;  // "body-start", "confirmed" or "vertical"

    bool operator==(const ReaderDirectionEvidence&) const = default;
};
