#pragma once

#include <QByteArray>
#include <QString>

// The content of a "data:" URL, base64 or percent-encoded; FormatError "Invalid data URI"
// when it is malformed.
QByteArray decodeDataUrl(const QString& url);
