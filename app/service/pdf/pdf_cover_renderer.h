#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// A PDF book's cover: its first page `width` pixels wide, the height in proportion but
// never above `maxHeight`, rendered on the PDF engine's worker onto white (a page is
// transparent where nothing is drawn, and JPEG keeps no alpha) and stored as JPEG.
class PdfCoverRenderer {
public:
    // None when the file has no page or the page has no size; the engine's error (or the
    // damaged page tree's) when it does not open.
    static QCoro::Task<std::optional<QByteArray>> render(QString path, QString password, int width, int maxHeight);
};
