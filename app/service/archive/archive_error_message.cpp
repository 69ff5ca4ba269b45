#include "app/service/archive/archive_error_message.h"

#include "app/service/archive/archive_texts.h"
#include "app/service/archive/rar_archive_exception.h"
#include "app/service/archive/seven_zip_password_exception.h"

#include "platform/tarvo_error.h"

namespace {

QString rarMessage(RarError kind)
{
    switch (kind) {
    case RarError::passwordRequired: return ArchiveTexts::enterPassword();
    case RarError::passwordOrCorrupt: return ArchiveTexts::rarPasswordOrCorrupt();
    case RarError::unsupported: return ArchiveTexts::rarUnsupported();
    case RarError::solidUnsupported: return ArchiveTexts::rarSolidUnsupported();
    case RarError::nestedArchive: return ArchiveTexts::rarNestedArchiveUnsupported();
    case RarError::multiVolume: return ArchiveTexts::rarMultiVolumeUnsupported();
    case RarError::resourceLimit: return ArchiveTexts::rarResourceLimit();
    case RarError::invalidArchive: return ArchiveTexts::rarInvalidArchive();
    case RarError::cancelled: return ArchiveTexts::cancel();
    case RarError::noImages: return ArchiveTexts::noImagesInBook();
    case RarError::readFailed: return ArchiveTexts::loadFailed();
    }
    return ArchiveTexts::rarInvalidArchive();
}

} // namespace

QString archiveErrorMessage(const std::exception& error)
{
    if (const auto* sevenZip = dynamic_cast<const SevenZipPasswordException*>(&error)) {
        return sevenZip->missingPassword() ? ArchiveTexts::enterPassword() : ArchiveTexts::sevenZipPasswordOrCorrupt();
    }
    if (const auto* rar = dynamic_cast<const RarArchiveException*>(&error)) {
        return rarMessage(rar->kind());
    }
    return errorText(error);
}

QString archiveErrorMessage(std::exception_ptr error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& caught) {
        return archiveErrorMessage(caught);
    } catch (...) {
        return errorText(error);
    }
}
