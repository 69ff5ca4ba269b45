/*
 * Keeps the list of imported reader fonts, where each font is a row in the database plus a file in
 * the font folder, tied together by the file id. Adding writes the bytes under a temporary name,
 * inserts the row and then renames the file into place, undoing the earlier steps when a later one
 * fails. Deleting removes the file first and the row second. Both end by reading the list again
 * from the database, so the held list follows the rows and not the folder's contents.
 */
#include "app/page_controller/settings_page_controller.h"

#include "app/database_controller/database_controller_local_library_operations.h"
#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "app/service/font_name_extractor.h"
#include "app/service/native_text_rule_font.h"
#include "app/service/user_notice.h"
#include "platform/app_paths.h"
#include "platform/controller_registry.h"
#include "platform/file_system_error.h"
#include "platform/tarvo_error.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

#include <chrono>

using FontOps = DatabaseControllerLocalLibraryOperations;

namespace {

// A `fileId` names one file directly inside the font folder; it can arrive by sync, so
// anything that could lead elsewhere is refused.
bool isPlainFontFileName(const QString& fileId)
{
    // Two dots are refused anywhere in the name, so even "a..ttf" is turned down although it leads
    // nowhere else.
    return NativeTextRuleFont::isSafeFileId(fileId) && !fileId.contains(QLatin1String(".."));
}

QString fontFileId(const QByteArray& bytes, const QString& pickedPath)
{
    // The id is the MD5 of the content, the time in milliseconds and the picked file's suffix. A
    // clock of 1700000000123456 microseconds contributes 1700000000123. Picking the same file
    // again later thus gives a new id and does not overwrite the first copy.
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const QString suffix = QFileInfo(pickedPath).suffix();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()) +
           QString::number(micros / 1000) + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
}

} // namespace

QString SettingsPageController::fontFolder()
{
    return AppPaths::documentsDir() + QStringLiteral("/font");
}

QCoro::Task<> SettingsPageController::refreshFontList()
{
    QPointer<SettingsPageController> self(this);
    co_await loadFontList();
    if (self) {
        emit changed();
    }
}

QCoro::Task<> SettingsPageController::loadFontList()
{
    // Replaces the whole list and sends no signal; refreshFontList() adds that for callers who
    // need it.
    QPointer<SettingsPageController> self(this);
    const SqlRows rows = co_await FontOps::queryAllFonts();
    if (!self) {
        co_return;
    }
    QList<QVariantMap> list;
    for (const auto& row : rows) {
        list.append({{QStringLiteral("name"), row.value(QStringLiteral("name"))},
                     {QStringLiteral("fileId"), row.value(QStringLiteral("fileId"))}});
    }
    fontList_ = list;
}

QCoro::Task<> SettingsPageController::addFont()
{
    QPointer<SettingsPageController> self(this);
    const QString path = pickFont_ ? pickFont_()
                                   : QFileDialog::getOpenFileName(ControllerRegistry::instance().find<MainController>()->context(),
                                                                  S::current().importFont(), QString(),
                                                                  QStringLiteral("Fonts (*.ttf *.otf)"));
    if (!path.isEmpty()) {
        QFile picked(path);
        if (!picked.open(QIODevice::ReadOnly)) {
            throw FileSystemError(picked.errorString(), path);
        }
        const QByteArray bytes = picked.readAll();
        picked.close();
        const QString name = FontNameExtractor::extractFontName(bytes);
        const QString fileId = fontFileId(bytes, path);
        const QString folder = fontFolder();
        QDir().mkpath(folder);
        // Written under a name no reader looks for, so a failed add leaves no usable half.
        const QString partial = folder + QLatin1Char('/') + fileId + QStringLiteral(".part");
        QFile copy(partial);
        // A short write or a failed flush counts as a failure too, so a full disk does not lead to
        // a row for a truncated font.
        const bool written = copy.open(QIODevice::WriteOnly | QIODevice::Truncate) && copy.write(bytes) == bytes.size() &&
                             copy.flush();
        copy.close();
        if (!written) {
            QFile::remove(partial);
            UserNotice::current().showToast(S::current().loadFailed() + QStringLiteral(": ") + copy.errorString());
        } else {
            // The row goes in before the rename because the insert is what detects a duplicate
            // name. If the rename then fails, the row is taken out again, so no row is left
            // pointing at a missing file.
            const bool inserted = co_await FontOps::insertFont(name, fileId);
            if (!inserted) {
                QFile::remove(partial); // a font of that name is there already
            } else if (!QFile::rename(partial, folder + QLatin1Char('/') + fileId)) {
                QFile::remove(partial);
                co_await FontOps::deleteFont(name, fileId);
                UserNotice::current().showToast(S::current().loadFailed());
            }
        }
    }
    if (self) {
        co_await refreshFontList();
    }
}

QCoro::Task<> SettingsPageController::deleteFont(QString name, QString fileId)
{
    // Empty when the font folder does not exist, which the check below treats as a refusal.
    // Comparing resolved paths makes sure the file sits directly in that folder.
    const QString folder = QFileInfo(fontFolder()).canonicalFilePath();
    const QFileInfo file(fontFolder() + QLatin1Char('/') + fileId);
    if (!isPlainFontFileName(fileId) || folder.isEmpty() || QFileInfo(file.absolutePath()).canonicalFilePath() != folder) {
        throw ArgumentError(QStringLiteral("(fileId): Not a font file name: \"%1\"").arg(fileId));
    }
    // A file already gone counts as deleted, or the row could never be removed.
    if (file.exists() || file.isSymLink()) {
        // A link whose target is gone reports that it does not exist, so links are tested
        // separately and removed as well.
        QFile removed(file.filePath());
        if (!removed.remove()) {
            throw FileSystemError(removed.errorString(), file.filePath());
        }
    }
    QPointer<SettingsPageController> self(this);
    // Reached only once the file is gone. If removing it throws, the row stays and the deletion
    // can be tried again.
    co_await FontOps::deleteFont(name, fileId);
    if (self) {
        co_await refreshFontList();
    }
}
