/*
 * Loads a user's font file by name and registers it under a family derived from that name. The
 * name is checked first, then the registry, and only then the file system, so a family already
 * registered costs no file access.
 */
#include "reader_core/src/layout/reader_font_fallback/reader_user_fonts.h"

#include "platform/app_paths.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/paragraph/font_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString ReaderUserFonts::familyOf(const QString& fileName)
{
    return QStringLiteral("tarvo_user_") + fileName;
}

bool ReaderUserFonts::isBareFileName(const QString& fileName)
{
    return !fileName.isEmpty() && fileName != u"." && fileName != u".." && !fileName.contains(u'/')
           && !fileName.contains(u'\\') && !fileName.contains(QChar(0));
}

std::optional<QString> ReaderUserFonts::load(const QString& fileName, std::optional<QString> folder)
{
    if (!isBareFileName(fileName)) {
        return std::nullopt;
    }
    const QString family = familyOf(fileName);
    FontRegistry& registry = FontRegistry::instance();
    // A hit ignores the folder argument and does not reread a file that has changed since.
    if (registry.hasFamily(family)) {
        return family;
    }
    const QString root = QFileInfo(folder.value_or(QDir(AppPaths::documentsDir()).filePath(QStringLiteral("font"))))
                             .canonicalFilePath();
    // The canonical path is empty for a missing file and has links resolved. Its parent must equal
    // root, so a link into a subfolder is refused too.
    const QString path = QFileInfo(QDir(root).filePath(fileName)).canonicalFilePath();
    // A link may point anywhere; what is opened must still lie in the folder.
    if (root.isEmpty() || path.isEmpty() || QFileInfo(path).absolutePath() != root || !QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    QFile file(path);
    // The size is tested before readAll, so an oversized file is not read into memory.
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFontFileBytes) {
        return std::nullopt;
    }
    try {
        registry.registerFamily(family, {file.readAll()});
    } catch (const FormatError&) {
        return std::nullopt;
    }
    return family;
}
