#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// An entry of the import log (the log a person can read in the app), or of the debug
// log when that one cannot be written. Never a secret: callers redact first.
QCoro::Task<> syncLog(QString tag, QString text);
