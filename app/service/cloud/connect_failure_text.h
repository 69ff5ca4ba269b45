#pragma once

#include <QString>

#include <exception>

// Why a connector's `connect` gave false, for the user: the error's message without its
// kind, with anything that looks like a secret redacted.
QString connectFailureText(const std::exception& error);
