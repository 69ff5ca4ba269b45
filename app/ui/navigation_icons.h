#pragma once

#include "app/page_controller/cloud_mount_controller.h"

#include <QIcon>

// The pictures of the shell's destinations and library sources, drawn as line icons
// (the rail tints them).
enum class NavigationIcon {
    book,
    bookFilled,
    tag,
    barChart,
    gear,
    padlock,
    folder,
    cloud,
    antenna,
    arrowsUpDown,
    collections,
    cloudDownload,
    archiveBox
};

QIcon navigationIcon(NavigationIcon icon, int size = 24);

// The picture of a mount kind as the mount controller names it.
QIcon mountTypeIcon(MountTypeIcon icon, int size = 24);
