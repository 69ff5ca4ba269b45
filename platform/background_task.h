#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Starts work nobody waits for. Its failure is reported to the debug console with the
// label, never lost silently and never thrown into the event loop.
void launchDetached(QCoro::Task<> task, QString label);

// How many of those are still running: what must finish before their stores go away.
int detachedTasksRunning();
