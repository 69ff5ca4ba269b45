#pragma once

#include <QByteArray>
#include <QString>

// Resource bytes to text: UTF-16 after a byte order mark, else strict UTF-8 without its
// mark. FormatError for a truncated UTF-16 text or malformed UTF-8.
QString decodePublicationText(const QByteArray& bytes);
