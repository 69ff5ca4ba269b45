#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// Keeping a page image: the extension is read from the bytes, the user picks where it goes
// and the bytes are written there. Only the folder of the chosen path is taken as given;
// the file name is cleaned of separators and other characters no file name may hold.
enum class SaveImageResult { saved, cancelled, failed };

// Encoded page bytes, or none when the page has no image.
using PageImageLoader = std::function<QCoro::Task<std::optional<QByteArray>>()>;

// The bytes of a page's image file; none when it cannot be read or is implausibly large.
PageImageLoader fileImageLoader(QString path);

// "png", "jpg", "gif", "bmp", "tiff", "webp", "avif", "heic"; "png" for anything else.
QString detectImageExtension(const QByteArray& bytes);

// The platform's save dialog: the chosen path, or none when the user cancelled.
using SaveFileDialog = std::function<QCoro::Task<std::optional<QString>>(QString title, QString suggestedName, QString extension)>;
// Tests: another dialog and clock (milliseconds since the epoch); empty restores them.
void setSaveFileDialog(SaveFileDialog dialog);
void setSaveImageClock(std::function<qint64()> clock);

// The path the bytes go to for a chosen path: its folder, and its file name cleaned and
// carrying the extension; none when nothing of the name is left and no suggestion is given.
std::optional<QString> savedImagePath(const QString& chosenPath, const QString& extension, const QString& suggestedName);

QCoro::Task<SaveImageResult> saveImageToFile(QByteArray bytes, QString dialogTitle);
// Loads the page, saves it and tells the user how it went ("Save Fail", "Save Success";
// nothing when cancelled). Never fails.
QCoro::Task<SaveImageResult> saveReaderPageImage(PageImageLoader loader);
// The preview's save: the bytes are already there.
QCoro::Task<SaveImageResult> saveImageWithToast(QByteArray bytes);
