#include "app/service/failed_files_text.h"

#include "app/generated/l10n.h"

QString FailedFilesText::downloads(const QStringList& names)
{
    const S& s = S::texts();
    const QString joined = names.join(QStringLiteral(", "));
    return names.size() == 1 ? s.fileNotDownloaded(joined) : s.filesNotDownloaded(names.size(), joined);
}

QString FailedFilesText::serverDeletes(const QStringList& names)
{
    const S& s = S::texts();
    const QString joined = names.join(QStringLiteral(", "));
    return names.size() == 1 ? s.fileNotDeletedOnServer(joined) : s.filesNotDeletedOnServer(names.size(), joined);
}
