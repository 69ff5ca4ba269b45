#pragma once

#include <QString>

#include <functional>

class QWidget;

// What the two drive sync sheets share: the folder row and the
// "Delete Sync Config" / "Confirm" frame.
namespace SyncDriveSheetParts {
// "Sync File Storage Path": a folder icon, the folder on one line and a chevron.
QWidget* pathGroup(const QString& path, std::function<void()> onTap);
// The error colour of `widget`'s theme, as a style sheet.
QString errorStyle(const QWidget* widget);
// The content above "Delete Sync Config" (outlined, in the error colour when
// `destructive`) and "Confirm".
QWidget* sheetLayout(QWidget* content, bool destructive, std::function<void()> onDelete,
                     std::function<void()> onConfirm);
} // namespace SyncDriveSheetParts
