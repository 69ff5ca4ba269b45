#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

// The standard confirmation dialog over `context`'s window: the title, the content in a
// scrolling area, "Confirm" and "Cancel". "Confirm" starts `onConfirm` (when given) and
// closes; "Cancel" and a tap outside only close. Completes as soon as the dialog is
// shown: callers act on the answer inside `onConfirm`.
QCoro::Task<> showTarvoDefaultDialog(QWidget* context, QString title, QString content,
                                     std::function<void()> onConfirm = {});
