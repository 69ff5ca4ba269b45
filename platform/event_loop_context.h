#pragma once

#include <QObject>

#include <functional>

// Runs a callable later on the event loop of the calling thread. Completions of
// shared futures and stream events go through here so a completer never re-enters
// the code that is waiting on it.
void postToCurrentThread(std::function<void()> callable);

// The hidden per-thread object that queued callables are delivered through.
QObject* currentThreadContext();
