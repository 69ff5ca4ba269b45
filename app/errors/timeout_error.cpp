/*
 * Renders the time limit as hours, minutes, seconds and microseconds ahead of the message.
 */
#include "app/errors/timeout_error.h"

QString TimeoutError::toString() const
{
    // Hours are neither padded nor wrapped: 3,723,045 ms gives 1:02:03.045000.
    const qint64 total = duration_.count();
    const qint64 hours = total / 3'600'000;
    const qint64 minutes = (total / 60'000) % 60;
    const qint64 seconds = (total / 1000) % 60;
    const qint64 micros = (total % 1000) * 1000;
    // The message goes in last, so a %1 inside it stays as text.
    return QStringLiteral("TimeoutException after %1:%2:%3.%4: %5")
        .arg(hours)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(micros, 6, 10, QLatin1Char('0'))
        .arg(message());
}
