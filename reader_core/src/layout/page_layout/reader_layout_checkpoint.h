#pragma once

#include "platform/tarvo_error.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// The caller's cooperative yield, called before every element, line and rule batch of a
// layout pass. It answers none on the usual path, so a pass pays neither an allocation
// nor a suspension per element; only when it is time to give way it answers a task to
// await. It throws (LayoutCanceled or anything else) to end the pass.
using ReaderLayoutCheckpoint = std::function<std::optional<QCoro::Task<>>()>;

namespace detail {

// The error by which a checkpoint ends a pass that is no longer wanted.
class LayoutCanceled : public StateError {
public:
    LayoutCanceled() : StateError(QStringLiteral("Layout canceled")) {}
};

} // namespace detail

// Await as `if (auto wait = passCheckpoint(checkpoint)) co_await std::move(*wait);`.
inline std::optional<QCoro::Task<>> passCheckpoint(const ReaderLayoutCheckpoint& checkpoint)
{
    return checkpoint ? checkpoint() : std::nullopt;
}
