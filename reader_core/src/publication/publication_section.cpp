/*
 * Gives a section's start as text, preferring its explicit location to its base CFI; having
 * neither is an error.
 */
#include "reader_core/src/publication/publication_section.h"

#include "platform/tarvo_error.h"

QString PublicationSection::startLocation() const
{
    if (location) {
        return *location;
    }
    if (baseCfi) {
        return baseCfi->toString();
    }
    throw StateError(QStringLiteral("Publication section has no source location"));
}
