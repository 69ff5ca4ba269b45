#pragma once

#include "app/errors/framework_error_report.h"

#include <QApplication>

#include <functional>

// The application object. An exception that escapes an event handler ends here instead
// of unwinding through the event loop: errors while building, laying out or painting go
// to the toolkit-error handler, all others to the uncaught-error handler. Without a
// handler they are only logged.
class TarvoApplication : public QApplication {
    Q_OBJECT
public:
    using FrameworkErrorHandler = std::function<void(const FrameworkErrorReport&)>;

    TarvoApplication(int& argc, char** argv);

    void setFrameworkErrorHandler(FrameworkErrorHandler handler) { frameworkHandler_ = std::move(handler); }
    void setUncaughtErrorHandler(FrameworkErrorHandler handler) { uncaughtHandler_ = std::move(handler); }

    bool notify(QObject* receiver, QEvent* event) override;

    // The part of the toolkit at work for an event type.
    static FrameworkErrorReport::Layer layerOf(int eventType);

private:
    FrameworkErrorHandler frameworkHandler_;
    FrameworkErrorHandler uncaughtHandler_;
};
