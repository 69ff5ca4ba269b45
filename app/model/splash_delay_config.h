#pragma once

#include <QString>

// The extra time the launch splash stays: a whole number of seconds, 0 when the text is
// none, limited to 0..10.
class SplashDelayConfig {
public:
    static int parse(const QString& text)
    {
        bool ok = false;
        const int seconds = text.toInt(&ok);
        return ok ? qBound(0, seconds, 10) : 0;
    }
};
