#include "app/model/cloud_mount.h"

QString CloudMount::selectionKey() const
{
    return (isLibraryEntry ? QStringLiteral("library:") : QStringLiteral("mount:")) + id;
}

bool CloudMount::isBookServer() const
{
    return type == QLatin1String("komga") || type == QLatin1String("kavita");
}
