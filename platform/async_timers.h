#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>

// Resumes after the given time on the current thread's event loop.
QCoro::Task<> delay(std::chrono::milliseconds duration);

// Resumes on the next turn of the event loop, after what is already queued.
QCoro::Task<> nextEventLoopTurn();
