#pragma once

#include "platform/tarvo_error.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// What a remote book's own bytes say of it. `coverExtension` is the type detected from
// the cover's bytes ("png" for a rendered PDF page), none when they are no known image.
struct StreamMetadataResult {
    std::optional<QString> title;
    std::optional<QString> author;
    std::optional<QString> description;
    std::optional<QByteArray> coverBytes;
    std::optional<QString> coverExtension;
    QStringList tags;
    std::optional<QString> series;
    std::optional<double> seriesIndex;

    // Nothing known but the name: the file name without its extension as the title.
    static StreamMetadataResult plain(const QString& fileName);
    // Nothing known at all, not even a title.
    static StreamMetadataResult empty() { return {}; }
};

// The book needs a password that was not given or did not open it. The caller answers
// with its password library or asks the user.
class StreamMetadataPasswordException : public TarvoError {
public:
    StreamMetadataPasswordException() : TarvoError(QStringLiteral("StreamMetadataPasswordException")) {}
    QString toString() const override { return message(); }
};
