#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <functional>
#include <memory>
#include <vector>

class ReaderAssets;
class ReaderPublication;

// Receives, while a paginated section is laid out, its first pages as a partial layout
// once they are final; called again as that count doubles. The partial layout owns no
// painter: whoever holds it drops it for the whole layout once that comes.
using ReaderEarlyPages = std::function<void(std::shared_ptr<ReaderLayout>)>;

// The entry of the page layout engine: one section under one set of settings becomes a
// layout of pages, or, counting, only its page spans. Both run the same pass.
class NativePageLayout {
public:
    NativePageLayout(std::shared_ptr<ReaderPublication> publication, std::shared_ptr<ReaderAssets> assets)
        : publication_(std::move(publication)), assets_(std::move(assets))
    {
    }

    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint = {},
                                                      const ReaderNode* root = nullptr, bool includeFootnotes = false,
                                                      ReaderEarlyPages early = {});
    QCoro::Task<std::vector<int>> countPages(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                             ReaderLayoutCheckpoint checkpoint = {});

private:
    QCoro::Task<std::shared_ptr<ReaderLayout>> run(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                   ReaderLayoutCheckpoint checkpoint, bool countOnly,
                                                   const ReaderNode* root, bool includeFootnotes,
                                                   ReaderEarlyPages early = {});

    std::shared_ptr<ReaderPublication> publication_;
    std::shared_ptr<ReaderAssets> assets_;
};
