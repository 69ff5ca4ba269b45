#include "reader_core/src/layout/reader_session/reader_section_layouter.h"

QCoro::Task<std::shared_ptr<ReaderLayout>> NativeSectionLayouter::layout(ReaderDocumentPtr document,
                                                                         ReaderLayoutSettings settings,
                                                                         ReaderLayoutCheckpoint checkpoint)
{
    co_return co_await engine_.layout(std::move(document), std::move(settings), std::move(checkpoint));
}

QCoro::Task<std::vector<int>> NativeSectionLayouter::countPages(ReaderDocumentPtr document,
                                                                ReaderLayoutSettings settings,
                                                                ReaderLayoutCheckpoint checkpoint)
{
    co_return co_await engine_.countPages(std::move(document), std::move(settings), std::move(checkpoint));
}
