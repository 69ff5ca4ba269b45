#pragma once

#include "app/model/reader_system_status_bar_mode.h"
#include "platform/shared_future.h"

// The system UI while a reader is open: which reader owns it, whether its menu shows and
// so whether the status bar should. A desktop window has no system bars to hide, so
// applying changes nothing there beyond the state; full screen belongs to the desktop
// full-screen service. Calls of a reader that no longer owns it change nothing, and a
// generation makes a late, outdated application harmless.
class ReaderSystemUiService {
public:
    static SharedFuture<void> enterReaderFullscreen(const void* owner);
    static SharedFuture<void> exitReaderFullscreen(const void* owner);
    static void setReaderMenuVisible(const void* owner, bool visible);
    static SharedFuture<void> refresh();
    static SharedFuture<void> enterDesktopFullscreen(const void* owner);

    static const void* owner();
    static bool menuVisible();
    static int generation();
    // What the bars would show for the owner now.
    static bool shouldShowStatusBar();
};
