#pragma once

#include "app/model/book.h"
#include "app/model/color_scheme.h"
#include "app/ui/library/cover_style_settings.h"

#include <QRectF>
#include <QString>

#include <optional>

class CoverImageCache;
class QPainter;

// The fraction the progress marks show: all of it for a read book, else the percent
// clamped to 0..100.
double coverReadProgressValue(double readPercent, const QString& readStatus);

// The round progress mark, 20 x 20, and the 4 high bar along a cover's bottom edge.
struct CoverReadProgressBadge {
    static constexpr double size = 20;
    static void paint(QPainter& painter, QPointF topLeft, qint64 readPercent, const QString& readStatus);
};
struct CoverReadProgressBar {
    static constexpr double height = 4;
    static void paint(QPainter& painter, const QRectF& cover, qint64 readPercent, const QString& readStatus,
                      QColor primary);
    // The theme colour 0.12 lighter, for the filled part.
    static QColor brighter(QColor colour);
};

// The cover cell of one local book, in the chosen cover style: the picture (or the
// default cover), the progress mark, the cloud mark of a book only on the sync backend
// and the title. It only draws; its callers handle input.
struct BookCover {
    static constexpr double markInset = 7;
    static constexpr double modernRadius = 5;

    Book book;
    QString appPath;
    // A stream book's cover, found by its caller; else the local one below.
    QString readyCoverPath;
    QString imageKey;
    bool selectionMode = false;
    // Given (with its state) only in selection mode, drawn only in the realistic style.
    std::optional<bool> selectionCheckBox;

    // The ready path, else "<appPath>/image/<id>.jpg".
    QString coverPath() const;
    // Paints into the cell `rect`; `cover` gets the rectangle the cover took and
    // `pictureReady` whether the picture drawn is the final one (no decode still pending).
    void paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings, const ColorScheme& scheme,
               double devicePixelRatio, CoverImageCache& cache, QRectF* cover = nullptr,
               bool* pictureReady = nullptr) const;
};

// The tile of a series among books: the cover of its cover book with its name, the
// "系列" mark and its number of books ("12册"), in the chosen cover style. It only draws.
struct SeriesCover {
    static constexpr double markHeight = 20;
    static constexpr double seriesMarkWidth = 30;

    QString appPath;
    QString name;
    qint64 coverId = 0;
    std::optional<qint64> bookCount;
    QString imageKey;
    bool reduceVisualEffects = false;
    // A ready cover path (stream series); else "<appPath>/image/<coverId>.jpg".
    std::optional<QString> readyCoverPath;
    // From "showSeriesCoverBookCount" and "showSeriesFolderCoverTitle" (both on by default).
    bool showBookCount = true;
    bool showTitle = true;

    static bool shouldShowBookCount();
    static bool shouldShowCoverTitle();
    // The same literal text in every language.
    static QString countText(qint64 count);
    static QString seriesMarkText();

    QString coverPath() const;
    void paint(QPainter& painter, const QRectF& rect, const CoverCellSettings& settings, const ColorScheme& scheme,
               double devicePixelRatio, CoverImageCache& cache, QRectF* cover = nullptr,
               bool* pictureReady = nullptr) const;
};
