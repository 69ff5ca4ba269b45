#pragma once

#include "reader_core/src/layout/page_layout/native_page_layout.h"

#include <cstddef>
#include <memory>
#include <vector>

// What the session asks of the layout engine: a section laid out, or only counted.
// The engine by default; tests script their own to control timing and failures.
class ReaderSectionLayouter {
public:
    virtual ~ReaderSectionLayouter() = default;
    virtual QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                              ReaderLayoutCheckpoint checkpoint) = 0;
    // The same, handing the first pages to `early` as they are final; by default it
    // hands nothing.
    virtual QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                              ReaderLayoutCheckpoint checkpoint, ReaderEarlyPages early);
    virtual QCoro::Task<std::vector<int>> countPages(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                     ReaderLayoutCheckpoint checkpoint) = 0;
    // About how much heap a built layout holds, for the session's cache budget.
    virtual std::size_t bytesOf(const ReaderLayout& layout) const;
};

class NativeSectionLayouter : public ReaderSectionLayouter {
public:
    NativeSectionLayouter(std::shared_ptr<ReaderPublication> publication, std::shared_ptr<ReaderAssets> assets)
        : engine_(std::move(publication), std::move(assets))
    {
    }
    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint) override;
    QCoro::Task<std::shared_ptr<ReaderLayout>> layout(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                                      ReaderLayoutCheckpoint checkpoint, ReaderEarlyPages early) override;
    QCoro::Task<std::vector<int>> countPages(ReaderDocumentPtr document, ReaderLayoutSettings settings,
                                             ReaderLayoutCheckpoint checkpoint) override;

private:
    NativePageLayout engine_;
};
