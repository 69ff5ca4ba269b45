#pragma once

#include <QString>

#include <functional>

// Plain lines to the debug console (stderr). Callers never pass secrets here:
// passwords, tokens and keys stay out of every line.
void debugLog(const QString& line);
void debugLog(const QString& tag, const QString& line); // "[tag] line"

// Errors of background housekeeping the user need not see: one labelled line.
void reportBackgroundError(const QString& label, const QString& errorText);

// Tests capture the console; nullptr restores stderr.
using DiagnosticsSink = std::function<void(const QString&)>;
void setDiagnosticsSink(DiagnosticsSink sink);
