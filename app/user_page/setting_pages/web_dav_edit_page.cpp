#include "app/user_page/setting_pages/web_dav_edit_page.h"

DefaultModalBottomSheet* WebDavEditPage::show(QWidget*, CloudMountController&, std::optional<CloudMount>, const QString&)
{
    return nullptr;
}

bool WebDavEditPage::handlesType(const QString& type)
{
    return type == QLatin1String("webdav") || type == QLatin1String("smb") || type == QLatin1String("ftp") ||
           type == QLatin1String("cloudreve");
}
