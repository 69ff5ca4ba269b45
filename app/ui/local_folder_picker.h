#pragma once

// Gives the local folder connector its folder dialog (services show no widgets).
namespace LocalFolderPicker {
void install();
}
