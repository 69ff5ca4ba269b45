/*
 * Turns the kind of a RAR failure into text: the bare name is the base, and both the prefixed form
 * and the exception's full text are built on it.
 */
#include "app/service/archive/rar_archive_exception.h"

QString rarErrorName(RarError kind)
{
    // There is no default case, so compilers that check enum switches can report a kind added
    // without a name.
    switch (kind) {
    case RarError::passwordRequired: return QStringLiteral("passwordRequired");
    case RarError::passwordOrCorrupt: return QStringLiteral("passwordOrCorrupt");
    case RarError::unsupported: return QStringLiteral("unsupported");
    case RarError::solidUnsupported: return QStringLiteral("solidUnsupported");
    case RarError::nestedArchive: return QStringLiteral("nestedArchive");
    case RarError::multiVolume: return QStringLiteral("multiVolume");
    case RarError::resourceLimit: return QStringLiteral("resourceLimit");
    case RarError::invalidArchive: return QStringLiteral("invalidArchive");
    case RarError::cancelled: return QStringLiteral("cancelled");
    case RarError::noImages: return QStringLiteral("noImages");
    case RarError::readFailed: return QStringLiteral("readFailed");
    }
    // Reached only by a value outside the enumerators, such as an out-of-range index cast to
    // RarError.
    return QStringLiteral("invalidArchive");
}

QString rarErrorText(RarError kind)
{
    return QStringLiteral("RarError.") + rarErrorName(kind);
}

QString RarArchiveException::toString() const
{
    return QStringLiteral("RAR ") + rarErrorName(kind_) + QStringLiteral(": ") + message();
}
