#pragma once

#include "app/model/color_scheme.h"

// The colours of the root pages (window frame, splash): the main controller's scheme
// once it is registered, else the default blue scheme; dark when the system's palette
// is dark.
ColorScheme desktopWindowColorScheme();
