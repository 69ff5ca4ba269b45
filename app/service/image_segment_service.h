#pragma once

#include "app/model/image_dimension.h"
#include "app/model/segment_result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

// Sizes of pictures read from their headers, and the cutting of very tall pictures into
// JPEG parts about twice as tall as wide. Static and stateless: parts live in a cache
// folder, named by the source's path, size and modification time, and are reused.
class ImageSegmentService {
public:
    // At most this many bytes of a file are read for its size.
    static constexpr qsizetype kHeaderReadLimit = 256 * 1024;
    // A picture that would give more parts than this (a lying header) is kept whole.
    static constexpr int kMaxSegmentParts = 200;
    static constexpr int kJpegQuality = 90;

    // One size per path, in order, read on one worker thread; (0, 0) when unknown.
    static QCoro::Task<QList<ImageDimension>> batchGetDimensions(QStringList paths);
    // The page list with tall pictures replaced by their parts. Sizes are read again when
    // none are given or their count differs from the paths'.
    static QCoro::Task<SegmentResult> processImageList(QString outputFolder,
                                                       std::optional<QList<ImageDimension>> dimensions,
                                                       QStringList paths);
    // The part paths of a tall picture, or the source path alone.
    static QCoro::Task<QStringList> segmentImage(ImageDimension dimension, QString sourcePath, QString outputFolder);

    static bool needsSegment(ImageDimension dimension);
    static int computeSegmentCount(ImageDimension dimension);

    // The size in a file's first bytes (PNG, JPEG, GIF, WebP, AVIF, BMP); (0, 0) when the
    // bytes name none. Any thread.
    static ImageDimension parseDimension(const QByteArray& header);
    // The first kHeaderReadLimit bytes of the file parsed; (0, 0) when it cannot be read.
    static ImageDimension readFileDimension(const QString& path);
    // The names the parts of `sourcePath` get in `outputFolder` (count of them).
    static QStringList partPaths(const QString& sourcePath, const QString& outputFolder, int count);
    // Cuts encoded bytes into `count` JPEG parts along the header's size; none when the
    // bytes do not decode to that size. Any thread.
    static QList<QByteArray> splitImage(const QByteArray& bytes, ImageDimension dimension, int count);
};
