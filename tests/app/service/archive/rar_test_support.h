#pragma once

#include "app/service/archive/rar_archive_exception.h"

#include <functional>
#include <optional>

// The kind of RarArchiveException an action fails with, or none when it succeeds.
inline std::optional<RarError> rarFailure(const std::function<void()>& action)
{
    try {
        action();
        return std::nullopt;
    } catch (const RarArchiveException& error) {
        return error.kind();
    }
}
