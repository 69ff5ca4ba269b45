/*
 * Keeps one process-wide record of which reader owns the system UI and whether its menu shows, and
 * derives the status bar's visibility from that record and the user's preference. Entering takes
 * ownership unconditionally, while leaving and menu changes count only when the caller's token
 * matches the current owner. Each change moves the generation on, so a caller that kept an earlier
 * number can tell it is outdated.
 */
#include "app/service/reader_system_ui_service.h"

#include "app/service/main_controller.h"
#include "app/service/reader_desktop_fullscreen_service.h"
#include "app/service/desktop_window_manager.h"
#include "platform/controller_registry.h"

namespace {

struct State {
    const void* owner = nullptr;
    bool menuVisible = false;
    int generation = 0;
};

State& state()
{
    static State current;
    return current;
}

} // namespace

const void* ReaderSystemUiService::owner()
{
    return state().owner;
}

bool ReaderSystemUiService::menuVisible()
{
    return state().menuVisible;
}

int ReaderSystemUiService::generation()
{
    return state().generation;
}

bool ReaderSystemUiService::shouldShowStatusBar()
{
    const auto* main = ControllerRegistry::instance().tryFind<MainController>();
    // Without a registered controller, or before its preferences are cached, the bar counts as
    // hidden.
    const ReaderSystemStatusBarMode mode =
        main && MainController::hasCachedPrefs() ? main->systemStatusBarMode() : ReaderSystemStatusBarMode::hidden;
    switch (mode) {
    case ReaderSystemStatusBarMode::hidden:
        return false;
    case ReaderSystemStatusBarMode::always:
        return true;
    case ReaderSystemStatusBarMode::followMenu:
        return state().menuVisible;
    }
    return false;
}

SharedFuture<void> ReaderSystemUiService::enterReaderFullscreen(const void* owner)
{
    state().owner = owner;
    state().menuVisible = false;
    ReaderDesktopFullscreenService::instance().attachReader(owner);
    ++state().generation;
    return SharedFuture<void>::ready();
}

SharedFuture<void> ReaderSystemUiService::exitReaderFullscreen(const void* owner)
{
    // If reader B enters before reader A has left, A's late exit finds B's token here and returns,
    // so B's state stays and no full-screen exit is requested.
    if (!owner || owner != state().owner) {
        return SharedFuture<void>::ready();
    }
    state().owner = nullptr;
    state().menuVisible = false;
    ++state().generation;
    return ReaderDesktopFullscreenService::instance().exit(owner);
}

void ReaderSystemUiService::setReaderMenuVisible(const void* owner, bool visible)
{
    if (!owner || owner != state().owner || visible == state().menuVisible) {
        return;
    }
    state().menuVisible = visible;
    ++state().generation;
}

SharedFuture<void> ReaderSystemUiService::refresh()
{
    if (state().owner) {
        ++state().generation;
    }
    return SharedFuture<void>::ready();
}

SharedFuture<void> ReaderSystemUiService::enterDesktopFullscreen(const void* owner)
{
    return ReaderDesktopFullscreenService::instance().enter(owner);
}
