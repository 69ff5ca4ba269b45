#pragma once

#include <QString>

#include <optional>

// One distinct image of a book, in reading order.
struct ReaderImageEntry {
    QString path;
    QString location;
    QString description;
    std::optional<QString> svgMarkup;  // for an inline drawing only

    bool operator==(const ReaderImageEntry&) const = default;
};
