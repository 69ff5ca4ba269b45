#pragma once

#include <qcoro/qcorotask.h>

// Runs a read-aloud command of a button and waits for it; a failure becomes the toast
// "Load Failed: …". Never fails itself.
QCoro::Task<> runReaderSpeechAction(QCoro::Task<> action);
