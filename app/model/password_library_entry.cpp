/*
 * Builds a password entry from a database row, checking the column types before any value is
 * converted.
 */
#include "app/model/password_library_entry.h"

#include "platform/tarvo_error.h"

PasswordLibraryEntry PasswordLibraryEntry::fromMap(const QVariantMap& row)
{
    const QVariant id = row.value(QStringLiteral("password_id"));
    const QVariant password = row.value(QStringLiteral("password"));
    const QVariant created = row.value(QStringLiteral("createTime"));
    // QVariant would convert a number to text or a missing value to 0 without complaint, so types
    // are compared exactly.
    if ((id.typeId() != QMetaType::LongLong && id.typeId() != QMetaType::Int) ||
        password.typeId() != QMetaType::QString || created.typeId() != QMetaType::QString) {
        throw FormatError(QStringLiteral("Malformed password library row"));
    }
    return PasswordLibraryEntry{id.toLongLong(), password.toString(), created.toString()};
}
