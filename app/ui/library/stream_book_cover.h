#pragma once

#include "app/model/color_scheme.h"
#include "app/model/stream_book.h"
#include "app/service/cloud/cloud_file_info.h"
#include "app/ui/library/cover_style_settings.h"

#include <QRectF>
#include <QString>

#include <optional>

class CoverImageCache;
class QPainter;

// The marks of a stream tile the cover settings switch, beyond the ones every cover cell
// reads (`CoverCellSettings`).
struct StreamCoverMarks {
    bool folderTitle = true;
    bool fileType = true;

    // "showSeriesFolderCoverTitle" and "showStreamBookCoverFileType", both on by default.
    static StreamCoverMarks current();
};

// One entry of a stream grid, in the chosen cover style: a book (or an image-folder
// comic) with its cover or the default one, its title, its file type and its reading
// progress; or a folder with its cover or the amber placeholder and the folder tag. It
// only draws: the loads are asked for by the grid around it.
struct StreamBookCover {
    static constexpr double markInset = 7;
    static constexpr double placeholderIconSize = 55;

    CloudFileInfo file;
    std::optional<StreamBook> book;
    std::optional<QString> coverPath;
    std::optional<QString> folderCoverPath;
    bool isFolderComic = false;
    bool reduceEffects = true;
    // The decoded picture's key, beside the path (the custom cover's hash and the file's
    // version): a cover replaced under the same path is decoded anew.
    QString imageKey;
    // Given (with its state) in selection mode: the round check box over the cover.
    std::optional<bool> selectionCheckBox;

    bool isFolderBook() const;
    bool isFolderTile() const { return file.isFolder && !isFolderBook(); }
    // "COMIC" for an image folder, else the extension in capitals ("" without one).
    QString typeText() const;
    // The row's name, else the folder's name or the file's without its extension.
    QString title() const;
    // The picture drawn: the book's cover, a comic folder's or a folder's own.
    std::optional<QString> imagePath() const;

    // Paints into the cell `rect`; gives the cover's rectangle, and in `pictureReady`
    // whether what was drawn is final (no decode still pending).
    QRectF paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings, const StreamCoverMarks& marks,
                 const ColorScheme& scheme, double devicePixelRatio, CoverImageCache& cache,
                 bool* pictureReady = nullptr) const;

    // Amber 300 to amber 600 from the top, a white folder in the centre.
    static void paintFolderPlaceholder(QPainter& painter, const QRectF& box);
    // A folder outline filled in `colour`, fitted to `box`.
    static void paintFolderGlyph(QPainter& painter, const QRectF& box, QColor colour);
};

// The tile that leads back to the parent folder: a left arrow over "Go Back" on the
// theme's highest surface colour, the size of a modern cover.
struct StreamGoBackCover {
    static QRectF paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings, const ColorScheme& scheme);
};
