#pragma once

#include "app/service/pdf/pdf_engine.h"

#include <chrono>
#include <functional>
#include <memory>

namespace detail {
struct QtPdfEngineWorker;
}

// The PDF engine over Qt PDF. Qt PDF runs in an engine process of the app's own
// (tarvo-pdf-engine), which a job that never returns is ended with; one worker thread
// speaks to it, one job at a time, queued jobs by priority. Remote sources are read for
// the process by the worker through a blocking reader that waits for the owner's event
// loop, so the owner must never block on the worker.
class QtPdfEngine : public PdfEngine {
public:
    // The one engine the readers share; ended when the application ends.
    static std::shared_ptr<QtPdfEngine> shared();

    // A job that runs past `limit` (waits for remote reads not counted) is answered as
    // failed, with every job behind it, and the engine process is ended: Qt PDF cannot be
    // interrupted. The next job starts a fresh process and opens its documents again.
    struct Watchdog {
        std::chrono::steady_clock::duration limit = std::chrono::seconds(30);
        std::function<std::chrono::steady_clock::time_point()> clock; // steady clock when empty
        // Tests: the engine process is started so that it honours holdForTesting().
        bool allowHold = false;
    };

    QtPdfEngine();
    explicit QtPdfEngine(Watchdog watchdog);
    ~QtPdfEngine() override;

    SharedFuture<PdfEngineDocument> open(PdfEngineSource source, std::optional<QString> password,
                                         bool loadAllPageRecords) override;
    SharedFuture<std::vector<QSizeF>> loadPageRecords(quint64 document, int first, int last,
                                                      std::chrono::milliseconds budget,
                                                      PdfJobPriority priority = PdfJobPriority::document) override;
    RenderJob render(quint64 document, int page, QSize scaledSize, QRect clip, PdfJobPriority priority) override;
    bool cancel(quint64 jobId) override;
    SharedFuture<QList<PdfOutlineNode>> outline(quint64 document, PdfJobPriority priority = PdfJobPriority::outline) override;
    SharedFuture<void> dispose(quint64 document) override;

    // Tests: a job that stalls inside the engine process for good, as a file Qt PDF
    // computes on forever does; needs Watchdog::allowHold.
    SharedFuture<void> holdForTesting();

    // Documents open on the worker now (tests check that closes release them).
    int openDocumentCount() const;
    // Jobs the watchdog gave up on since the engine started.
    int stalledJobCount() const;
    // Pages drawn from their one JPEG picture at the size asked, without Qt PDF
    // (PdfScanPage), since the engine started.
    int scanPagesDrawn() const;
    // A job ran past the limit and its process is being ended: every job asked for fails
    // at once.
    bool isStalled() const;

private:
    std::shared_ptr<detail::QtPdfEngineWorker> worker_;
};
