/*
 * Chooses between two fixed texts by whether the password was missing; the flag is kept, so
 * toString can derive the same text again.
 */
#include "app/service/archive/seven_zip_password_exception.h"

namespace {

QString passwordText(bool missing)
{
    return missing ? QStringLiteral("7z password required")
                   : QStringLiteral("7z password is incorrect or encrypted data is corrupt");
}

} // namespace

SevenZipPasswordException::SevenZipPasswordException(bool missingPassword)
    : TarvoError(passwordText(missingPassword)), missingPassword_(missingPassword)
{
}

QString SevenZipPasswordException::toString() const
{
    return passwordText(missingPassword_);
}
