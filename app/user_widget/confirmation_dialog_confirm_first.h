#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

class QWidget;

// The confirmation with the confirming button first, as the series menus order them.
QCoro::Task<bool> askConfirmationConfirmFirst(QWidget* context, QString title, QString text, QString confirmText,
                                              bool destructive = false);
