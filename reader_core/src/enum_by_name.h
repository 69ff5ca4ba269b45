#pragma once

#include "platform/tarvo_error.h"

#include <QString>

#include <array>
#include <optional>

// Stored enumerations are kept by value name. A name that is none of the values is an
// invalid-argument error, as a lookup by name is everywhere in the system.
template <typename E, size_t N>
std::optional<E> tryEnumByName(const std::array<const char*, N>& names, const QString& name)
{
    for (size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i])) {
            return static_cast<E>(i);
        }
    }
    return std::nullopt;
}

template <typename E, size_t N>
E enumByName(const std::array<const char*, N>& names, const QString& name)
{
    if (auto found = tryEnumByName<E>(names, name)) {
        return *found;
    }
    throw ArgumentError(QStringLiteral("No enum value with that name: \"%1\"").arg(name));
}

template <typename E, size_t N>
QString enumName(const std::array<const char*, N>& names, E value)
{
    return QLatin1String(names[static_cast<size_t>(value)]);
}
