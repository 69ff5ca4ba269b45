#pragma once

// The view reads the session's selection; one definition keeps the two from disagreeing
// about its layout.
#include "reader_core/src/layout/reader_session/reader_selection.h"
