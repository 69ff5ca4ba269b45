#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

// Asks over `context`'s window: "Cancel", then the confirming button (named
// "confirmation-yes", in the error colour when `destructive`). Answers yes only for that
// button; "Cancel", a tap outside and Escape answer no.
QCoro::Task<bool> askConfirmation(QWidget* context, QString title, QString text, QString confirmText,
                                  bool destructive = false);
