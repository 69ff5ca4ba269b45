#pragma once

#include <QIcon>

// The line pictures of the mount and connection forms that the settings set lacks, on the
// same 24-unit grid, drawn in black for the rows to tint.
enum class ConnectionIcon {
    tag,
    folder,
    person,
    stackedSquares,
    number,
    trash,
    moreVertical,
    plusCircle,
    checkMark,
    backArrow,
    error,
    grid,
    photo,
    document,
};

QIcon connectionIcon(ConnectionIcon icon, int size = 24);
