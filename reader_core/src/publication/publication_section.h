#pragma once

#include "reader_core/src/location/epub_cfi.h"
#include "reader_core/src/publication/publication_resource.h"

#include <optional>

// One item of the reading order.
struct PublicationSection {
    QString idref;
    PublicationResource resource;
    // The package-level CFI of the spine item (EPUB, MOBI).
    std::optional<EpubCfi> baseCfi;
    // A ready location text of the section start (TXT).
    std::optional<QString> location;
    bool linear = true;
    QSet<QString> properties;

    // The location text, else the base CFI's text; StateError when neither is set.
    QString startLocation() const;
};
