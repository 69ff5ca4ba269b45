#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Where reading lists live: the local library (by privacy mode) or one stream library.
struct ReadingListScope {
    std::optional<qint64> mountId;
    bool privacyMode = false;

    // "local:" and the private flag, or "stream:" and the library id.
    QString key() const
    {
        return mountId ? QStringLiteral("stream:%1").arg(*mountId)
                       : QStringLiteral("local:%1").arg(privacyMode ? QStringLiteral("true") : QStringLiteral("false"));
    }
    bool operator==(const ReadingListScope&) const = default;
};
