#pragma once

#include "app/model/cloud_mount.h"

#include <QString>

#include <optional>

class CloudMountController;
class DefaultModalBottomSheet;
class QWidget;

// The sheet that adds or edits a mount of one of the address-and-password kinds:
// "webdav", "smb", "ftp" and "cloudreve". It saves through the mount controller after it
// has closed, under the loading overlay.
class WebDavEditPage {
public:
    // Opens the sheet over `context`'s window and returns at once with it (tests look
    // inside). With a mount it edits that mount (its type wins); without one it adds a
    // mount of `sourceType`.
    static DefaultModalBottomSheet* show(QWidget* context, CloudMountController& controller,
                                         std::optional<CloudMount> mount = std::nullopt,
                                         const QString& sourceType = QStringLiteral("webdav"));
    // Whether this sheet edits mounts of the type.
    static bool handlesType(const QString& type);
};
