/*
 * Holds the English wording of archive errors as inline functions without state, so several source
 * files can include it without clashing definitions.
 */
#pragma once

#include <QString>

// The user-facing texts of archive errors, under the names of the localized text table.
// English until the table is in place; each forwards there afterwards.
namespace ArchiveTexts {

inline QString enterPassword() { return QStringLiteral("Enter Password"); }
inline QString cancel() { return QStringLiteral("Cancel"); }
inline QString loadFailed() { return QStringLiteral("Load Failed"); }
inline QString noImagesInBook() { return QStringLiteral("No images in this book"); }
// The text names both causes and leaves open which of them applies.
inline QString rarPasswordOrCorrupt()
{
    return QStringLiteral("The RAR password is incorrect or the encrypted file is damaged.");
}
inline QString rarUnsupported()
{
    return QStringLiteral("This RAR compression method is not supported. Convert it to ZIP and try again.");
}
// The wording speaks of RAR4 only, so it does not fit a solid archive of another RAR version.
inline QString rarSolidUnsupported()
{
    return QStringLiteral("Solid RAR4 archives are not supported. Convert to a non-solid RAR or ZIP and try again.");
}
inline QString rarNestedArchiveUnsupported()
{
    return QStringLiteral(
        "Streaming cannot open books nested inside this RAR. Import it into the local library to read it.");
}
inline QString rarMultiVolumeUnsupported()
{
    return QStringLiteral(
        "Multi-volume RAR archives are not supported. Combine them into a single-volume archive first.");
}
// The limits are written out in the text, not taken from constants, so they must be kept in step
// with the decoder by hand. The two adjacent literals join into one, and the blank ending the
// first keeps "LZ" and "dictionary" apart.
inline QString rarResourceLimit()
{
    return QStringLiteral("This RAR exceeds the decoding limits: 64 MiB per file or total solid data and a 32 MiB LZ "
                          "dictionary. Convert it to ZIP and try again.");
}
inline QString rarInvalidArchive() { return QStringLiteral("The RAR archive is damaged or invalid."); }
inline QString sevenZipPasswordOrCorrupt()
{
    return QStringLiteral("The 7z password is incorrect or the encrypted file is damaged.");
}

} // namespace ArchiveTexts
