/*
 * Adds the "HttpException: " prefix that withoutErrorKind() strips for readers.
 */
#include "app/errors/http_error.h"

QString HttpError::toString() const
{
    return QStringLiteral("HttpException: ") + message();
}
