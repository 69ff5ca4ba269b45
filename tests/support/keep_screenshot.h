#pragma once

#include <QDir>
#include <QString>
#include <QWidget>

// With TARVO_SCREENSHOT_DIR set, saves what the widget shows as <name>.png there, for a
// look at a test's screen; otherwise does nothing.
inline void keepScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TARVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}
