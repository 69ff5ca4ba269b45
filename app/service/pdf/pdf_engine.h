#pragma once

#include "platform/shared_future.h"
#include "platform/tarvo_error.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class PdfBlockingReader;

// Order in which the engine's worker takes queued jobs; lower runs first. Jobs of one
// priority run in the order they were asked for.
enum class PdfJobPriority {
    document = 0, // opens, page records, outlines, disposals
    visiblePage,
    spreadPartner,
    turnTarget,
    outline, // the contents a page shows: behind the pages asked for, before background work
    precache,
    preload,
    thumbnail,
};

// One entry of a document's outline: the destination counts pages from 1.
struct PdfOutlineNode {
    QString title;
    std::optional<int> destination;
    QList<PdfOutlineNode> children;
};

// What to open: a file path, or a file of a known size read through a blocking reader.
struct PdfEngineSource {
    QString path;
    qint64 size = 0;
    std::shared_ptr<PdfBlockingReader> reader;
};

struct PdfEngineDocument {
    quint64 id = 0;
    int pageCount = 0;
    // The sizes of the page records loaded while opening, from page 0 on.
    std::vector<QSizeF> loadedPageSizes;
};

// The engine refused the document; `passwordRefused` when it wants another password.
class PdfEngineError : public StateError {
public:
    PdfEngineError(QString message, bool passwordRefused) : StateError(std::move(message)), passwordRefused_(passwordRefused) {}
    bool passwordRefused() const noexcept { return passwordRefused_; }

private:
    bool passwordRefused_;
};

// The PDF engine as the render service sees it. Every call answers on the caller's event
// loop; the work runs elsewhere, one job at a time, queued jobs by priority. A queued
// render can be cancelled, and a running one where the engine can stop it part-way (a
// page drawn from its picture): it then answers none.
class PdfEngine {
public:
    struct RenderJob {
        quint64 jobId = 0;
        SharedFuture<std::optional<QImage>> image;
    };

    virtual ~PdfEngine() = default;

    // Opens the source with the password (none tries without). Loads every page record
    // when `loadAllPageRecords`, else only the first.
    virtual SharedFuture<PdfEngineDocument> open(PdfEngineSource source, std::optional<QString> password,
                                                 bool loadAllPageRecords) = 0;
    // Loads page records from `first` up to `last` (included) until the time budget is
    // spent, at least one; answers their sizes in order from `first`.
    virtual SharedFuture<std::vector<QSizeF>> loadPageRecords(quint64 document, int first, int last,
                                                              std::chrono::milliseconds budget,
                                                              PdfJobPriority priority = PdfJobPriority::document) = 0;
    // Renders the pixels `clip` of the page scaled to `scaledSize`, with annotations,
    // onto white; the image has the clip's size.
    virtual RenderJob render(quint64 document, int page, QSize scaledSize, QRect clip, PdfJobPriority priority) = 0;
    virtual bool cancel(quint64 jobId) = 0;
    // The outline waits behind the pages on screen by default.
    virtual SharedFuture<QList<PdfOutlineNode>> outline(quint64 document, PdfJobPriority priority = PdfJobPriority::outline) = 0;
    virtual SharedFuture<void> dispose(quint64 document) = 0;
};
