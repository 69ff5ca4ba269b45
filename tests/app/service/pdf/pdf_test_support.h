/*
 * Declares test helpers for the PDF service: fixture access, outline text, a counting engine
 * wrapper and a scripted password provider. Tests put the wrapper where a real engine would go,
 * then read its public counters to see what was asked for and what has finished.
 */
#pragma once

#include "app/service/pdf/pdf_engine.h"
#include "app/service/pdf/pdf_password_provider.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

QString pdfFixture(const QString& name);
QByteArray pdfFixtureBytes(const QString& name);
// An outline as "title@page" lines, a dash per level, depth first.
QStringList outlineLines(const QList<PdfOutlineNode>& outline);

// Forwards to a real engine, counting calls; while `holdRenders` is set, renders wait for
// `releaseRenders` before they reach the engine.
class CountingPdfEngine : public PdfEngine, public std::enable_shared_from_this<CountingPdfEngine> {
public:
    // The object must be owned by a shared_ptr before render or dispose is called, as both use
    // shared_from_this.
    explicit CountingPdfEngine(std::shared_ptr<PdfEngine> inner);

    SharedFuture<PdfEngineDocument> open(PdfEngineSource source, std::optional<QString> password,
                                         bool loadAllPageRecords) override;
    SharedFuture<std::vector<QSizeF>> loadPageRecords(quint64 document, int first, int last,
                                                      std::chrono::milliseconds budget,
                                                      PdfJobPriority priority = PdfJobPriority::document) override;
    RenderJob render(quint64 document, int page, QSize scaledSize, QRect clip, PdfJobPriority priority) override;
    bool cancel(quint64 jobId) override;
    SharedFuture<QList<PdfOutlineNode>> outline(quint64 document, PdfJobPriority priority = PdfJobPriority::outline) override;
    SharedFuture<void> dispose(quint64 document) override;

    void holdRenders();
    void releaseRenders();

    std::shared_ptr<PdfEngine> inner;
    int opens = 0;
    // Counted when the call arrives, even if the gate holds it; renders minus rendersFinished is
    // the number still waiting or running.
    int renders = 0;
    int rendersFinished = 0;
    int disposals = 0;
    // Rises only once the inner engine's disposal has completed, whereas disposals rises at the
    // call.
    int disposalsFinished = 0;
    QList<std::optional<QString>> passwordsTried;
    // Set only while renders are held; renders asked for when it is empty go straight through.
    std::optional<Completer<void>> gate;
};

// Hands out a fixed list of passwords, then none.
class ListedPasswords : public PdfPasswordProvider {
public:
    explicit ListedPasswords(QStringList passwords) : passwords_(std::move(passwords)) {}
    QCoro::Task<std::optional<QString>> nextPassword() override;
    std::optional<QString> lastPassword() const override { return last_; }
    int asked = 0;

private:
    QStringList passwords_;
    // Keeps the last password handed out even after the list has run dry; empty until the first
    // one is given.
    std::optional<QString> last_;
};
