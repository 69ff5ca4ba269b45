/*
 * Picks a format when both texts carry its prefix, then parses both and returns the result of that
 * format's compareTo. The prefix test is case-sensitive, and a mixed or unknown pair ends in
 * ArgumentError.
 */
#include "reader_core/src/location/reader_location.h"

#include "platform/tarvo_error.h"
#include "reader_core/src/location/epub_cfi.h"
#include "reader_core/src/location/txt_location.h"

int compareReaderLocations(const QString& a, const QString& b)
{
    if (a.startsWith(QLatin1String("epubcfi(")) && b.startsWith(QLatin1String("epubcfi("))) {
        return EpubCfi::parse(a).compareTo(EpubCfi::parse(b));
    }
    if (a.startsWith(QLatin1String("txtloc(")) && b.startsWith(QLatin1String("txtloc("))) {
        return TxtLocation::parse(a).compareTo(TxtLocation::parse(b));
    }
    throw ArgumentError(QStringLiteral("Locations must belong to the same supported format"));
}
