#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct TxtChapter {
    std::optional<QString> title;
    QString content;
};

// Turns a plain-text novel into an EPUB 3 file in `outputDir`, named after the title the
// recognition rules find ("<title>.epub", an existing file replaced); answers its path.
// The charset is detected (FormatError "Unable to detect charset." when it cannot be).
QCoro::Task<QString> convertTxtToEpub(QString txtPath, QString outputDir);

// The steps, for the stream cache and for tests.
namespace txt_to_epub {
QString sanitizeFileName(const QString& title);
QString escapeXml(const QString& text);
// Writes the folder of the book and packs it: "mimetype" first and stored, the rest
// deflated. Throws FileSystemError when a file cannot be written.
void writeEpub(const QString& outputPath, const QString& title, const QString& author, const QList<TxtChapter>& chapters);
} // namespace txt_to_epub
