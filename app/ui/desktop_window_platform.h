#pragma once

// The desktop platforms whose window controls the frame can draw.
enum class DesktopWindowPlatform { macOS };
