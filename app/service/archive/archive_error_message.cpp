/*
 * Turns a caught archive exception into the text a user sees. archiveErrorOwnMessage tests the
 * dynamic type and gives no value for types it does not know; archiveErrorMessage then fills in
 * errorText. The exception_ptr overload rethrows to recover the object and hands standard
 * exceptions to the same path.
 */
#include "app/service/archive/archive_error_message.h"

#include "app/generated/l10n.h"
#include "app/service/archive/archive_damaged_error.h"
#include "app/service/archive/archive_limit_error.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/seven_zip_method_error.h"
#include "app/service/archive/seven_zip_password_exception.h"

#include "platform/tarvo_error.h"

namespace {

QString rarMessage(RarError kind)
{
    switch (kind) {
    case RarError::passwordRequired: return S::texts().enterPassword();
    case RarError::passwordOrCorrupt: return S::texts().rarPasswordOrCorrupt();
    case RarError::unsupported: return S::texts().rarUnsupported();
    case RarError::solidUnsupported: return S::texts().rarSolidUnsupported();
    case RarError::nestedArchive: return S::texts().rarNestedArchiveUnsupported();
    case RarError::multiVolume: return S::texts().rarMultiVolumeUnsupported();
    case RarError::resourceLimit: return S::texts().rarResourceLimit();
    case RarError::invalidArchive: return S::texts().rarInvalidArchive();
    case RarError::cancelled: return S::texts().cancel();
    case RarError::noImages: return S::texts().noImagesInBook();
    case RarError::readFailed: return S::texts().loadFailed();
    }
    // Reached only when the value matches none of the cases. The switch has no default, so a
    // compiler can warn when a new kind is added without a text.
    return S::texts().rarInvalidArchive();
}

} // namespace

std::optional<QString> archiveErrorOwnMessage(const std::exception& error)
{
    // The pointer form of dynamic_cast yields null on a mismatch instead of throwing, so the tests
    // can simply follow one another.
    if (const auto* sevenZip = dynamic_cast<const SevenZipPasswordException*>(&error)) {
        return sevenZip->missingPassword() ? S::texts().enterPassword() : S::texts().sevenZipPasswordOrCorrupt();
    }
    if (const auto* rar = dynamic_cast<const RarArchiveException*>(&error)) {
        return rarMessage(rar->kind());
    }
    if (const auto* method = dynamic_cast<const SevenZipMethodError*>(&error)) {
        return S::texts().sevenZipMethodUnsupported(method->method());
    }
    if (dynamic_cast<const ArchiveDamagedError*>(&error)) {
        return S::texts().archiveDamaged();
    }
    if (const auto* limit = dynamic_cast<const ArchiveLimitError*>(&error)) {
        return limit->kind() == ArchiveLimitError::Kind::directory ? S::texts().archiveDirectoryTooLarge()
                                                                   : S::texts().archiveEntryTooLarge();
    }
    return std::nullopt;
}

QString archiveErrorMessage(const std::exception& error)
{
    // value_or receives its argument already evaluated, so errorText runs even when the error has
    // a text of its own.
    return archiveErrorOwnMessage(error).value_or(errorText(error));
}

QString archiveErrorMessage(std::exception_ptr error)
{
    // std::rethrow_exception must not be given a null pointer; no error gives an empty text.
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return archiveErrorMessage(caught);
    } catch (...) {
        // Something not derived from std::exception was thrown, so there is no object to inspect
        // and the pointer itself is passed on.
        return errorText(error);
    }
}
