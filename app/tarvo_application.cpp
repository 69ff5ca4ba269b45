/*
 * Turns exceptions that escape event delivery into reports for the installed error handlers. The
 * report carries the exception, a stack trace and the layer read from the event type, and its own
 * failsStartup decides which of the two handlers receives it.
 */
#include "app/tarvo_application.h"

#include "app/errors/stack_trace.h"
#include "platform/diagnostics.h"
#include "platform/tarvo_error.h"

#include <QEvent>

TarvoApplication::TarvoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

FrameworkErrorReport::Layer TarvoApplication::layerOf(int eventType)
{
    using Layer = FrameworkErrorReport::Layer;
    switch (eventType) {
    case QEvent::Polish:
    case QEvent::PolishRequest:
    case QEvent::Show:
    case QEvent::ShowToParent:
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
    case QEvent::StyleChange:
    case QEvent::PaletteChange:
    case QEvent::FontChange:
        return Layer::building;
    case QEvent::Paint:
    case QEvent::Expose:
    case QEvent::PlatformSurface:
        return Layer::rendering;
    case QEvent::LayoutRequest:
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::UpdateRequest:
    case QEvent::UpdateLater:
        return Layer::scheduling;
    default:
        return Layer::other;
    }
}

bool TarvoApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // std::current_exception yields the exception only while it is being handled, so the
        // report has to be built inside this catch block.
        const FrameworkErrorReport report{std::current_exception(), currentStackTrace(), layerOf(event->type())};
        const FrameworkErrorHandler& handler = report.failsStartup() ? frameworkHandler_ : uncaughtHandler_;
        if (handler) {
            handler(report);
        } else {
            reportBackgroundError(QStringLiteral("Uncaught error"), errorText(report.error));
        }
        // False tells the sender that the event was not handled. The exception ends here, so the
        // event loop goes on with the next event.
        return false;
    }
}
