#pragma once

#include <qcoro/qcorotask.h>

class QWidget;
class StartupGuard;

// The preparation of a start: nine named steps, one after the other, each through the
// guard. Completes when all are done; the first failing step's error propagates.
QCoro::Task<> prepareApp(StartupGuard* guard, QWidget* window);
