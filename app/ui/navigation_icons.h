#pragma once

#include <QIcon>

// The pictures of the shell's destinations and library sources, drawn as line icons
// (the rail tints them).
enum class NavigationIcon { book, bookFilled, tag, barChart, gear, padlock, folder, cloud };

QIcon navigationIcon(NavigationIcon icon, int size = 24);
