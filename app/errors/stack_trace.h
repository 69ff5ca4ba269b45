#pragma once

#include <QString>

// The calling thread's stack as text, one frame a line, for diagnostics reports. C++
// exceptions carry no stack of their own, so a caught error is reported with the stack
// of the place that caught it.
QString currentStackTrace();
