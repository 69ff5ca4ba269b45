#pragma once

#include <QString>

#include <exception>

// Why a connector's `connect` gave false, for the user: the error's message without its
// kind, with anything that looks like a secret redacted; an HTTP login refusal in the
// user's language.
QString connectFailureText(const std::exception& error);
