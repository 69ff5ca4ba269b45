#pragma once

#include <exception>

// Whether a caught failure is a cancellation (the cancelled CloudHttpError, or
// CancelledError): the remote readers pass those on and treat every other as a failure.
bool isStreamReadCancellation(const std::exception_ptr& error);
