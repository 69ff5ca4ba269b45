#include "app/user_page/setting_pages/local_folder_edit_page.h"

DefaultModalBottomSheet* LocalFolderEditPage::show(QWidget*, CloudMountController&, std::optional<CloudMount>)
{
    return nullptr;
}
