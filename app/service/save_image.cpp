/*
 * Saves image bytes to a file the user picks. The format is detected from the leading bytes and
 * decides the extension; a dialog gives the path, which is cleaned before the write. The dialog
 * and the clock can be replaced through process-wide hooks, with the platform's own used while a
 * hook is empty. Failures, exceptions included, end as a result value, and the two outer functions
 * turn that result into a toast.
 */
#include "app/service/save_image.h"

#include "app/generated/l10n.h"
#include "app/service/user_notice.h"
#include "platform/diagnostics.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <functional>

namespace {

bool startsWith(const QByteArray& bytes, qsizetype offset, QByteArrayView signature)
{
    // The length is tested first because sliced() requires the range to lie within the bytes.
    return bytes.size() >= offset + signature.size() && QByteArrayView(bytes).sliced(offset, signature.size()) == signature;
}

QCoro::Task<std::optional<QString>> platformSaveDialog(QString title, QString suggestedName, QString extension)
{
    QString start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (start.isEmpty()) {
        start = QDir::homePath();
    }
    // For "png" this gives "PNG (*.png)".
    const QString filter = extension.toUpper() + QStringLiteral(" (*.") + extension + u')';
    // This call blocks until the dialog closes, and cancelling it returns an empty string.
    const QString chosen = QFileDialog::getSaveFileName(QApplication::activeWindow(), title, QDir(start).filePath(suggestedName), filter);
    co_return chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen);
}

SaveFileDialog& dialogHook()
{
    static SaveFileDialog dialog;
    return dialog;
}

std::function<qint64()>& clockHook()
{
    static std::function<qint64()> clock;
    return clock;
}

// What may stand in a file name on any system the file may be copied to.
QString cleanFileName(const QString& name)
{
    QString out;
    for (QChar c : name) {
        // Unwanted characters are dropped, not replaced: "a:b" becomes "ab".
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || QStringView(u"/\\:*?\"<>|").contains(c)) {
            continue;
        }
        out += c;
    }
    // No hidden files, no "." or "..", no trailing dots or spaces.
    while (!out.isEmpty() && (out.front() == u'.' || out.front().isSpace())) {
        out.remove(0, 1);
    }
    while (!out.isEmpty() && (out.back() == u'.' || out.back().isSpace())) {
        out.chop(1);
    }
    // The cut is made before savedImagePath() adds the extension, so the final name can be
    // slightly longer than 200 units.
    return out.left(200);
}

void toastFor(SaveImageResult result)
{
    // A cancelled save shows nothing, since the user chose it.
    if (result == SaveImageResult::failed) {
        UserNotice::current().showToast(S::texts().saveFail());
    } else if (result == SaveImageResult::saved) {
        UserNotice::current().showToast(S::texts().saveSuccess());
    }
}

QCoro::Task<std::optional<QByteArray>> readImageFile(QString path)
{
    constexpr qint64 kLargestPage = 256LL * 1024 * 1024;
    QFile file(path);
    // The size is checked before reading, so an oversized file is never loaded into memory.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly) || file.size() > kLargestPage) {
        co_return std::nullopt;
    }
    std::optional<QByteArray> bytes = file.readAll();
    co_return bytes;
}

} // namespace

// Each call copies the bound path into the coroutine's own frame, so a running read does not
// depend on the loader staying alive.
PageImageLoader fileImageLoader(QString path) { return std::bind(readImageFile, std::move(path)); }

QString detectImageExtension(const QByteArray& bytes)
{
    if (startsWith(bytes, 0, "\x89PNG")) {
        return QStringLiteral("png");
    }
    if (startsWith(bytes, 0, "\xFF\xD8\xFF")) {
        return QStringLiteral("jpg");
    }
    if (startsWith(bytes, 0, "GIF8")) {
        return QStringLiteral("gif");
    }
    if (startsWith(bytes, 0, "BM")) {
        return QStringLiteral("bmp");
    }
    // The length is given explicitly because these signatures contain a zero byte, where a view
    // made from the plain literal would end.
    if (startsWith(bytes, 0, QByteArrayView("II*\0", 4)) || startsWith(bytes, 0, QByteArrayView("MM\0*", 4))) {
        return QStringLiteral("tiff");
    }
    // The container formats below need 12 bytes: WEBP is found at offset 8, after RIFF and a
    // four-byte size, and the brand of an ftyp box also fills bytes 8 to 11.
    if (bytes.size() < 12) {
        return QStringLiteral("png");
    }
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WEBP")) {
        return QStringLiteral("webp");
    }
    if (startsWith(bytes, 4, "ftyp")) {
        const QByteArrayView brand = QByteArrayView(bytes).sliced(8, 4);
        if (brand == "avif" || brand == "avis") {
            return QStringLiteral("avif");
        }
        for (const char* heic : {"heic", "heix", "hevc", "hevx", "mif1", "msf1"}) {
            if (brand == heic) {
                return QStringLiteral("heic");
            }
        }
    }
    // Unrecognised content is also named png, so the caller always gets an extension.
    return QStringLiteral("png");
}

// Passing an empty function to either setter brings back the platform dialog or the system time.
void setSaveFileDialog(SaveFileDialog dialog) { dialogHook() = std::move(dialog); }
void setSaveImageClock(std::function<qint64()> clock) { clockHook() = std::move(clock); }

std::optional<QString> savedImagePath(const QString& chosenPath, const QString& extension, const QString& suggestedName)
{
    // Split as written: the folder is never walked up by a ".." in the name.
    const qsizetype slash = chosenPath.lastIndexOf(u'/');
    // "a.png" goes to the current folder, "/a.png" to the root and "/pics/a.png" to "/pics".
    const QString folder = slash < 0 ? QDir::currentPath() : slash == 0 ? QStringLiteral("/") : chosenPath.left(slash);
    QString name = cleanFileName(chosenPath.mid(slash + 1));
    // A name made only of dots, spaces or forbidden characters is empty after cleaning, and the
    // suggested name takes its place.
    if (name.isEmpty()) {
        name = cleanFileName(suggestedName);
    }
    if (name.isEmpty()) {
        return std::nullopt;
    }
    const QString suffix = u'.' + extension;
    // The detected format wins over what was typed: with png, "photo.jpg" becomes "photo.jpg.png",
    // while "PHOTO.PNG" stays as it is.
    if (!name.endsWith(suffix, Qt::CaseInsensitive)) {
        name += suffix;
    }
    return QDir(folder).filePath(name);
}

QCoro::Task<SaveImageResult> saveImageToFile(QByteArray bytes, QString dialogTitle)
{
    if (bytes.isEmpty()) {
        co_return SaveImageResult::failed;
    }
    try {
        const QString extension = detectImageExtension(bytes);
        const qint64 now = clockHook() ? clockHook()() : QDateTime::currentMSecsSinceEpoch();
        const QString suggested = QStringLiteral("image_") + QString::number(now) + u'.' + extension;
        const SaveFileDialog dialog = dialogHook() ? dialogHook() : SaveFileDialog(platformSaveDialog);
        const std::optional<QString> chosen = co_await dialog(dialogTitle, suggested, extension);
        // Cancelling is kept apart from failing so that no error is reported for it.
        if (!chosen) {
            co_return SaveImageResult::cancelled;
        }
        const std::optional<QString> path = savedImagePath(*chosen, extension, suggested);
        if (!path) {
            co_return SaveImageResult::failed;
        }
        QSaveFile file(*path);
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed or
        // short write leaves an existing file of that name unchanged. The order of the tests means
        // commit() is reached only after a complete write.
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            debugLog(QStringLiteral("save_image"), QStringLiteral("Cannot write ") + *path + QStringLiteral(": ") + file.errorString());
            co_return SaveImageResult::failed;
        }
        co_return SaveImageResult::saved;
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("save_image"), QString::fromUtf8(error.what()));
    }
    // Reached only after an exception was caught and logged above.
    co_return SaveImageResult::failed;
}

QCoro::Task<SaveImageResult> saveReaderPageImage(PageImageLoader loader)
{
    SaveImageResult result = SaveImageResult::failed;
    try {
        std::optional<QByteArray> bytes = co_await loader();
        // A loader that delivers no bytes leaves the result at failed, and the toast reports it.
        if (bytes) {
            result = co_await saveImageToFile(std::move(*bytes), S::texts().save());
        }
    } catch (const std::exception& error) {
        debugLog(QStringLiteral("save_image"), QString::fromUtf8(error.what()));
        result = SaveImageResult::failed;
    }
    toastFor(result);
    co_return result;
}

QCoro::Task<SaveImageResult> saveImageWithToast(QByteArray bytes)
{
    const SaveImageResult result = co_await saveImageToFile(std::move(bytes), S::texts().save());
    // Shown after the save has ended, so the toast tells the real outcome.
    toastFor(result);
    co_return result;
}
