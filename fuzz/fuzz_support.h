#pragma once

// Helpers the fuzz targets share.
#include "platform/tarvo_error.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QList>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace fuzz {

// Runs a read of hostile input; a refusal in our own words is the expected way out.
template <typename Read>
void refusedOrRead(Read read)
{
    try {
        read();
    } catch (const TarvoError&) {
    }
}

inline QByteArray bytes(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// The input written to a file of this name in a folder that lives as long as the process.
inline QString writeInput(const uint8_t* data, size_t size, const QString& name)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

// An application object for targets whose code needs an event loop or the toolkit's
// text machinery.
inline void ensureApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
}

// A toolkit application with fonts, for targets that shape or draw text.
inline void ensureGuiApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = QCoreApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
    (void)app;
}

// Every folder the code under test writes (TARVO_HOME) in a temporary one of the process,
// set before anything asks for a path.
inline void ensureHome()
{
    static QTemporaryDir home;
    static const bool set = qputenv("TARVO_HOME", home.path().toLocal8Bit());
    (void)set;
}

namespace detail {

inline QCoro::Task<> guarded(QCoro::Task<> task, bool* done, std::exception_ptr* error)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
    *done = true;
}

} // namespace detail

// Runs a coroutine to its end on the event loop and rethrows its error, as the app would
// meet it; QCoro's waitFor would hang on an error.
inline void runBlocking(QCoro::Task<> task)
{
    bool done = false;
    std::exception_ptr error;
    QCoro::Task<> outer = detail::guarded(std::move(task), &done, &error);
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    if (error) {
        std::rethrow_exception(error);
    }
}

// A work budget: a slow input becomes a finding of its own (a crash with its stack)
// instead of a timeout of the harness.
inline void spend(long& steps, long budget, const char* what)
{
    if (++steps > budget) {
        fprintf(stderr, "fuzz: %s took more than %ld steps\n", what, budget);
        abort();
    }
}

// The input cut at every 0x1E byte (the record separator): one input feeds several
// files, so the mutator can change each while the others stay valid.
inline QList<QByteArray> parts(const uint8_t* data, size_t size)
{
    return bytes(data, size).split('\x1e');
}

} // namespace fuzz
