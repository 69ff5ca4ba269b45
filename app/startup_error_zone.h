#pragma once

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

class StartupGuard;
class TarvoApplication;

// Where errors that escape to the event loop go for the whole run: while the start is
// guarded they fail it ("uncaught-startup"), and they always reach the toolkit's error
// reporting. Covers event handlers (through the application object), work launched with
// `launch`, and exceptions that would end the process (through std::terminate).
class StartupErrorZone {
public:
    static void install(TarvoApplication& application, StartupGuard& guard);
    static void handle(std::exception_ptr error, const QString& stackTrace);
    // Starts work nobody waits for; its error goes through the zone, then to the log.
    static void launch(QCoro::Task<> task, QString label);

private:
    static QPointer<StartupGuard>& guard();
};
