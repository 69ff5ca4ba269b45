#pragma once

#include "app/model/cloud_mount.h"

#include <optional>

class CloudMountController;
class DefaultModalBottomSheet;
class QWidget;

// The sheet that adds or edits a "local_folder" mount: a folder of this computer read
// like remote storage. It saves through the mount controller after it has closed.
class LocalFolderEditPage {
public:
    // Opens the sheet over `context`'s window and returns at once with it.
    static DefaultModalBottomSheet* show(QWidget* context, CloudMountController& controller,
                                         std::optional<CloudMount> mount = std::nullopt);
};
