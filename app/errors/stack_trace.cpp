/*
 * Captures up to 64 return addresses through execinfo and writes them as numbered lines, the
 * caller first as #0.
 */
#include "app/errors/stack_trace.h"

#include <QStringList>

#include <execinfo.h>

#include <cstdlib>

QString currentStackTrace()
{
    constexpr int maxFrames = 64;
    void* frames[maxFrames];
    const int count = backtrace(frames, maxFrames);
    char** symbols = backtrace_symbols(frames, count);
    if (!symbols) {
        return {};
    }
    QStringList lines;
    // Frame 0 is this function.
    for (int i = 1; i < count; ++i) {
        lines << QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols[i]));
    }
    // One allocation holds the array and its strings, so a single free releases both.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}
