/*
 * Keeps the paths of existing files from the command line in one process-wide list, which collect
 * adds to and takePending empties, while the sign-in check only scans the arguments it is given.
 */
#include "app/service/launch_files.h"

#include <QFileInfo>

namespace {
QStringList& store()
{
    static QStringList files;
    return files;
}
} // namespace

void LaunchFiles::collect(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-'))) {
            continue;
        }
        // Made absolute now, so that a relative argument still names the same file if the working
        // directory changes later.
        const QFileInfo info(argument);
        if (info.isFile()) {
            store().append(info.absoluteFilePath());
        }
    }
}

QStringList LaunchFiles::pending()
{
    return store();
}

QStringList LaunchFiles::takePending()
{
    QStringList files = store();
    store().clear();
    return files;
}

bool LaunchFiles::isOAuthReturn(const QStringList& arguments)
{
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(QLatin1String("tarvo-reader:"), Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}
