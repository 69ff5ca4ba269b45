/*
 * Builds one line, adding path and OS error only when set: "FileSystemException: m, path = 'p' (OS
 * Error: e)".
 */
#include "platform/file_system_error.h"

QString FileSystemError::toString() const
{
    QString text = QStringLiteral("FileSystemException: ") + message();
    if (!path_.isEmpty()) {
        text += QStringLiteral(", path = '") + path_ + QLatin1Char('\'');
    }
    if (!osError_.isEmpty()) {
        text += QStringLiteral(" (OS Error: ") + osError_ + QLatin1Char(')');
    }
    return text;
}
