/*
 * Writes each debug line to the installed sink or, with none set, to stderr as UTF-8, under one
 * mutex so that lines from different threads do not mix.
 */
#include "platform/diagnostics.h"

#include <QMutex>

#include <cstdio>

namespace {

QMutex& sinkMutex()
{
    static QMutex mutex;
    return mutex;
}

DiagnosticsSink& sink()
{
    static DiagnosticsSink current;
    return current;
}

} // namespace

void setDiagnosticsSink(DiagnosticsSink newSink)
{
    QMutexLocker lock(&sinkMutex());
    sink() = std::move(newSink);
}

void debugLog(const QString& line)
{
    QMutexLocker lock(&sinkMutex());
    if (sink()) {
        // The mutex is still held here, so a sink must not call debugLog or setDiagnosticsSink.
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void debugLog(const QString& tag, const QString& line)
{
    debugLog(QLatin1Char('[') + tag + QStringLiteral("] ") + line);
}

void reportBackgroundError(const QString& label, const QString& errorText)
{
    debugLog(label + QStringLiteral(": ") + errorText);
}
