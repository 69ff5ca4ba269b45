/*
 * Renders a failed start as text for a report.
 */
#include "app/errors/startup_failure.h"

#include "platform/tarvo_error.h"

QString StartupFailure::errorText() const
{
    // Without the leading :: the name would find this member, which takes no argument.
    return ::errorText(error_);
}

QString StartupFailure::diagnostics() const
{
    return QStringLiteral("Stage: ") + stage_ + QLatin1Char('\n') + errorText() + QStringLiteral("\n\n") + stackTrace_;
}
