#pragma once

#include <QtGlobal>

namespace detail {

// Nodes made by every tree of the process so far. A hostile-input test bounds a pass's
// work by the difference across it, never by time.
quint64 readerNodesMade();

} // namespace detail
