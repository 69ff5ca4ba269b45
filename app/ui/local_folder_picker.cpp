/*
 * Registers a directory dialog as the folder service's picker; a cancelled dialog gives an empty
 * path, which is passed on as nullopt.
 */
#include "app/ui/local_folder_picker.h"

#include "app/service/cloud/local_folder_service.h"

#include <QApplication>
#include <QFileDialog>

void LocalFolderPicker::install()
{
    LocalFolderService::setFolderPicker([]() -> std::optional<QString> {
        const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow());
        return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
    });
}
