#pragma once

#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/layout/page_layout/reader_layout.h"
#include "reader_core/src/layout/page_layout/reader_layout_checkpoint.h"

#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

class ReaderAssets;
class ReaderPublication;

// Receives, while a paginated section is laid out, its first pages as a partial layout
// once they are final; called again as that count doubles. The partial layout owns no
// painter: whoever holds it drops it for the whole layout once that comes.
// With `wanted` set, pages are copied only while it answers true: a preload nobody moves
// into copies no page, and a move that starts waiting gets the final pages at the next
// page break.
struct ReaderEarlyPages {
    std::function<void(std::shared_ptr<ReaderLayout>)> hand;
    std::function<bool()> wanted;

    ReaderEarlyPages() = default;
    ReaderEarlyPages(std::nullptr_t) {}
    template <typename F, typename = std::enable_if_t<std::is_invocable_v<F&, std::shared_ptr<ReaderLayout>>
                                                      && !std::is_same_v<std::decay_t<F>, ReaderEarlyPages>>>
    ReaderEarlyPages(F hand) : hand(std::move(hand))
    {
    }
    explicit operator bool() const { return bool(hand); }
    void operator()(std::shared_ptr<ReaderLayout> partial) const { hand(std::move(partial)); }
};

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
