#include "app/service/native_text_rule_font.h"

#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/layout/paragraph/font_registry.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

// Paths registered in this process. Registering is synchronous on the UI thread, so
// overlapping loads cannot both get past the check.
QSet<QString>& loadedPaths()
{
    static QSet<QString> paths;
    return paths;
}

} // namespace

NativeTextRuleFont::NativeTextRuleFont(QString fileId, QString name, QString file)
    : fileId_(std::move(fileId)), name_(std::move(name)), file_(std::move(file))
{
}

QString NativeTextRuleFont::familyFor(const QString& fileId)
{
    return QStringLiteral("tarvo_user_") + fileId;
}

bool NativeTextRuleFont::isSafeFileId(const QString& fileId)
{
    return !fileId.isEmpty() && fileId != QLatin1String(".") && fileId != QLatin1String("..") && !fileId.contains(u'/')
           && !fileId.contains(u'\\') && !fileId.contains(QChar(0)) && QFileInfo(fileId).fileName() == fileId;
}

QCoro::Task<bool> NativeTextRuleFont::load() const
{
    if (!QFileInfo(file_).isFile()) {
        co_return false;
    }
    if (loadedPaths().contains(file_)) {
        co_return true;
    }
    QFile file(file_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (QFileInfo::exists(file_)) {
            throw FileSystemError(QStringLiteral("Cannot read the font file"), file_);
        }
        co_return false;
    }
    const QByteArray bytes = file.readAll();
    try {
        FontRegistry::instance().registerFamily(familyFor(fileId_), {bytes});
    } catch (const FormatError&) {
        // A damaged font only loses its rules their font; the rules still apply.
        co_return false;
    }
    loadedPaths().insert(file_);
    co_return true;
}
