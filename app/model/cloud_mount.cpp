#include "app/model/cloud_mount.h"

QString CloudMount::selectionKey() const
{
    return (isLibraryEntry ? QStringLiteral("library:") : QStringLiteral("mount:")) + id;
}
