#pragma once

#include "platform/diagnostics.h"

#include <QStringList>

#include <algorithm>

// Every diagnostics line; toasts without a main page land there as "[toast] ...".
class ToastRecorder {
public:
    ToastRecorder()
    {
        setDiagnosticsSink([this](const QString& line) { lines.append(line); });
    }
    ~ToastRecorder() { setDiagnosticsSink({}); }
    bool saw(const QString& text) const
    {
        return std::any_of(lines.begin(), lines.end(), [&](const QString& line) { return line.endsWith(text); });
    }
    QStringList lines;
};
