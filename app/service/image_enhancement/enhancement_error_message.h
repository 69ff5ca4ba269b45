#pragma once

#include "platform/tarvo_error.h"

#include <QString>

#include <exception>

// The bare message of an error, without its kind: fallback reasons and worker replies
// carry the words the callers look for ("hardware_output_mismatch", ...).
inline QString enhancementErrorMessage(const std::exception& e)
{
    if (const auto* own = dynamic_cast<const TarvoError*>(&e)) {
        return own->message();
    }
    return QString::fromUtf8(e.what());
}
