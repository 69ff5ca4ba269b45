#pragma once

#include <qcoro/qcorotask.h>

#include <optional>

class QWidget;

// The questions a mount form asks before it saves.
namespace MountFormQuestions {
// "Server Changed": true for "Keep" (the libraries are looked up on the new server), false
// for "Discard" (reset to the default library), none for "Cancel" or a dismissal.
QCoro::Task<std::optional<bool>> askPreserveLibraries(QWidget* context);
// "This server is not encrypted: the password is sent in clear": whether to go on.
QCoro::Task<bool> askCleartextPassword(QWidget* context);
} // namespace MountFormQuestions
