#pragma once

#include <QList>
#include <QSet>
#include <QVariant>

#include <optional>

// Ids as the library tables store them: series ids of local books are decimal texts
// ("null" when none), lists of ids keep their first-seen order without repeats.
inline std::optional<qint64> parseStoredId(const QVariant& value)
{
    if (!value.isValid() || value.isNull()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 id = value.toString().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

inline QList<qint64> uniqueIntList(const QList<qint64>& ids)
{
    QList<qint64> out;
    QSet<qint64> seen;
    for (qint64 id : ids) {
        if (!seen.contains(id)) {
            seen.insert(id);
            out.append(id);
        }
    }
    return out;
}
