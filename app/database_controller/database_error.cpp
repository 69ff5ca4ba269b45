/*
 * Formats a database failure as text with its message and code.
 */
#include "app/database_controller/database_error.h"

QString DatabaseError::toString() const
{
    return QStringLiteral("DatabaseException(%1) (code %2)").arg(message()).arg(resultCode_);
}
