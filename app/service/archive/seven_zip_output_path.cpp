/*
 * Builds the path for an archive entry in two stages: the name is checked as text, then the joined
 * and cleaned path is compared with the output root.
 */
#include "app/service/archive/seven_zip_output_path.h"

#include "platform/tarvo_error.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace detail {

QString sevenZipSafeOutputPath(const QString& outputDirectory, const QString& entryName)
{
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Also matches a drive without a slash, such as C:name.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (name.startsWith(QLatin1Char('/')) || drive.match(name).hasMatch()) {
        throw FormatError(QStringLiteral("Invalid absolute path in 7z archive"));
    }
    const QStringList segments = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (segments.contains(QStringLiteral(".."))) {
        throw FormatError(QStringLiteral("Invalid relative path in 7z archive"));
    }
    const QString root = QDir::cleanPath(QFileInfo(outputDirectory).absoluteFilePath());
    const QString result = segments.isEmpty() ? root : QDir::cleanPath(root + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    // The trailing slash matters: without it, /out2/a would pass as lying below /out. An empty
    // name yields the root itself.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (result != root && !result.startsWith(prefix)) {
        throw FormatError(QStringLiteral("Invalid output path in 7z archive"));
    }
    return result;
}

} // namespace detail
