#pragma once

#include <QString>

// A short message near the bottom of the main page, shown for 3 s and faded in and out.
// Toasts queue: each waits until the one before it is gone. Does nothing but log while
// no main page exists.
void showDefaultToast(const QString& message);
