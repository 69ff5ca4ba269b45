#pragma once

#include <QString>

// The error dialog on the main page: "Error", the message as plain text, "Copy" (puts
// the message on the clipboard) and "Confirm". A tap outside closes it too. Ends the
// launch splash's wait for a reopened book, so the dialog is not hidden behind it.
// Does nothing but log while no main page exists.
void showErrorDialog(const QString& message);
