#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

// Starts user-asked work nobody awaits (a delete from a menu): its failure is logged
// with the label and shown in the error dialog, never lost.
void launchShown(QCoro::Task<> task, QString label);
