#pragma once

#include <QString>

enum class AppUpdateAvailability { none, optional, required };

// "AppUpdateAvailability." followed by the value's name.
QString toString(AppUpdateAvailability availability);
