#pragma once

#include <QString>

#include <exception>
#include <optional>

// The localized text shown for an archive error in the import log and on the details page.
// RAR and 7z password errors and archive limits get their own texts; anything else shows its text form.
QString archiveErrorMessage(const std::exception& error);
QString archiveErrorMessage(std::exception_ptr error);
// The archive or limit error's own text; none for any other error.
std::optional<QString> archiveErrorOwnMessage(const std::exception& error);
