#pragma once

#include "app/model/comic_book.h"
#include "app/service/comic_epub_document_budget.h"
#include "app/service/comic_conversion_files.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace detail {
// One entry of an image book's table of contents, in document order.
struct EpubComicTocEntry {
    QString title;
    // Absolute and normalised, without fragment.
    QString targetPath;
};
} // namespace detail

// Turns an image EPUB into numbered image files, one folder per chapter when the book has
// a table of contents. Both working folders have fixed names in the documents folder, so
// one EPUB conversion runs at a time. Every reference read from the book (spine, cover,
// image sources, contents) counts only when it stays inside the unpacked book, and the
// documents read spend one ComicEpubDocumentBudget.
class EpubToComicConverter {
public:
    using Progress = ComicConversionFiles::Progress;

    // "OPF File Not Found"; the XML and manifest errors of the package; the ZIP reader's;
    // the budget's refusals.
    // Extracted within `budget` bytes (by default the comic budget of the file's size), with
    // the bounds of comic pages; an entry they refuse fails the conversion.
    QCoro::Task<> convert(QString epubPath, Progress onProgress = {}, std::optional<qint64> budget = std::nullopt);
    // StateError before the package was analysed.
    const ComicBook& comicBook() const;
    const QString& extractDir() const { return extractDir_; }
    const QString& outputDir() const { return outputDir_; }
    QCoro::Task<> cleanUp();

    // "007_Title": the number padded to three digits, then the cleaned title when there is one.
    static QString buildChapterFolderName(int number, const QString& title);
    // The reference without fragment, percent-decoded (as written when that fails).
    static QString safeDecodePath(const QString& reference);

private:
    QStringList analyzeOpfFile(const QString& opfPath);
    std::optional<QString> coverImage(const QString& path) const;
    QList<detail::EpubComicTocEntry> parseToc(const QString& opfPath) const;
    QList<detail::EpubComicTocEntry> parseNcx(const QString& path) const;
    QList<detail::EpubComicTocEntry> parseNavDocument(const QString& path) const;
    QStringList imagesOfResource(const QString& path) const;
    // A page, contents or cover document within the budget; none when it cannot be read.
    ReaderDocumentPtr readDocument(const QString& path, bool html) const;
    void organizeByChapters(const QStringList& spine, const QList<detail::EpubComicTocEntry>& toc,
                            const Progress& onProgress);
    void copyImagesFlat(const QStringList& images, const Progress& onProgress);
    // The reference resolved against folder, or none when it leads outside the book.
    std::optional<QString> resolve(const QString& folder, const QString& reference) const;
    QString copyImage(const QString& source, const QString& folder, int number);

    std::optional<ComicBook> comicBook_;
    QString extractDir_;
    QString outputDir_;
    // Each reference is checked against the disk once: a contents list may point at the
    // same page thousands of times.
    mutable QHash<QString, std::optional<QString>> resolved_;
    // Set by each conversion, for the size of its file.
    mutable std::optional<ComicEpubDocumentBudget> budget_;
};
