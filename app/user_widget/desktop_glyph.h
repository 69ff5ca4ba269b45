#pragma once

#include <QColor>
#include <QIcon>

// The few line glyphs the desktop controls draw themselves, so they look the same with
// every icon theme.
enum class DesktopGlyph { pencil, trashCan, checkMark };

QIcon desktopGlyphIcon(DesktopGlyph glyph, const QColor& color, int size = 20);
