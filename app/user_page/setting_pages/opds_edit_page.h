#pragma once

#include "app/model/cloud_mount.h"

#include <optional>

class CloudMountController;
class DefaultModalBottomSheet;
class QWidget;

// The sheet that adds or edits an OPDS catalogue mount ("opds"): the server form without
// libraries, with the scan settings.
class OpdsEditPage {
public:
    // Opens the sheet over `context`'s window and returns at once with it.
    static DefaultModalBottomSheet* show(QWidget* context, CloudMountController& controller,
                                         std::optional<CloudMount> mount = std::nullopt);
};
