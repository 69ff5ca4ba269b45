#pragma once

#include <QString>

// One sentence to read aloud, as it stands in its section's text.
struct ReaderUtterance {
    // Leading white space removed, trailing white space kept.
    QString text;
    // The book locations of the sentence's range and of its end point.
    QString location;
    QString endLocation;
    int sectionIndex = 0;
    // Position in its section's list, over all of the section's text blocks.
    int index = 0;

    bool operator==(const ReaderUtterance&) const = default;
};
