#pragma once

#include "app/model/comic_book.h"
#include "app/service/comic_conversion_files.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Turns an image MOBI, AZW3 or AZW4 into numbered image files: the image records of the
// record database, in record order, without rendering any text. Single use; the working
// folder has a fixed name in the documents folder, so one MOBI conversion runs at a time.
class MobiToComicConverter {
public:
    using Progress = ComicConversionFiles::Progress;

    // FormatError "Invalid Mobi file: failed to parse header"; RangeError when a record
    // number lies past the record offset table (a truncated file).
    QCoro::Task<> convert(QString filePath, Progress onProgress = {});
    // StateError before a successful conversion.
    const ComicBook& comicBook() const;
    const QString& extractDir() const { return extractDir_; }
    QCoro::Task<> cleanUp();

    static constexpr quint32 kNoImageIndex = 0xFFFFFFFFu;

private:
    void convertSync(const QString& filePath, const Progress& onProgress);

    std::optional<ComicBook> comicBook_;
    QString extractDir_;
};
