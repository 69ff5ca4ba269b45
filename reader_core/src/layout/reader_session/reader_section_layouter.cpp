#include "reader_core/src/layout/reader_session/reader_section_layouter.h"

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"

namespace {

// Weights measured on built sections (bench/reader_session_bench.cpp prints the heap a
// page really takes beside this estimate): a fragment with its geometry, source range and
// shared pointers, and a text painter with its shaped lines.
constexpr std::size_t kFragmentBytes = 320;
constexpr std::size_t kPainterBytes = 3072;

} // namespace

std::size_t ReaderSectionLayouter::bytesOf(const ReaderLayout& layout) const
{
    std::size_t fragments = 0;
    std::vector<const ReaderPaintFragment*> stack;
    const auto walk = [&](const ReaderLayoutPage& page) {
        for (const ReaderPaintFragmentPtr& fragment : page.fragments) {
            stack.push_back(fragment.get());
        }
        while (!stack.empty()) {
            const ReaderPaintFragment* fragment = stack.back();
            stack.pop_back();
            ++fragments;
            if (const ReaderPaintFragment* inner = ReaderLayoutPage::wrapped(*fragment)) {
                stack.push_back(inner);
            } else if (const auto* group = dynamic_cast<const ReaderGroupFragment*>(fragment)) {
                for (const ReaderPaintFragmentPtr& child : group->children()) {
                    stack.push_back(child.get());
                }
            }
        }
    };
    if (layout.continuousPage()) {
        walk(*layout.continuousPage());
    } else {
        for (const ReaderLayoutPage& page : layout.pages()) {
            walk(page);
        }
    }
    return fragments * kFragmentBytes + std::size_t(layout.painterCount()) * kPainterBytes
        + layout.pages().size() * sizeof(ReaderLayoutPage);
}

QCoro::Task<std::shared_ptr<ReaderLayout>> NativeSectionLayouter::layout(ReaderDocumentPtr document,
                                                                         ReaderLayoutSettings settings,
                                                                         ReaderLayoutCheckpoint checkpoint)
{
    co_return co_await engine_.layout(std::move(document), std::move(settings), std::move(checkpoint));
}

QCoro::Task<std::shared_ptr<ReaderLayout>> ReaderSectionLayouter::layout(ReaderDocumentPtr document,
                                                                         ReaderLayoutSettings settings,
                                                                         ReaderLayoutCheckpoint checkpoint,
                                                                         ReaderEarlyPages)
{
    co_return co_await layout(std::move(document), std::move(settings), std::move(checkpoint));
}

QCoro::Task<std::shared_ptr<ReaderLayout>> NativeSectionLayouter::layout(ReaderDocumentPtr document,
                                                                         ReaderLayoutSettings settings,
                                                                         ReaderLayoutCheckpoint checkpoint,
                                                                         ReaderEarlyPages early)
{
    co_return co_await engine_.layout(std::move(document), std::move(settings), std::move(checkpoint), nullptr, false,
                                      std::move(early));
}

QCoro::Task<std::vector<int>> NativeSectionLayouter::countPages(ReaderDocumentPtr document,
                                                                ReaderLayoutSettings settings,
                                                                ReaderLayoutCheckpoint checkpoint)
{
    co_return co_await engine_.countPages(std::move(document), std::move(settings), std::move(checkpoint));
}
