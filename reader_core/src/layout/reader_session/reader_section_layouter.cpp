#include "reader_core/src/layout/reader_session/reader_section_layouter.h"

#include "reader_core/src/layout/page_layout/reader_group_fragment.h"

#include <algorithm>

namespace {

// Weights fitted to the heap built sections keep (bench/layout_footprint_bench.cpp prints
// both for a long manual's section, the session's tests for small books): a fragment with
// its geometry, source range, shared pointers and the text it shows, and a text painter
// resting once its lines are placed, with its paragraph's text and runs. The shaping a
// painter takes again to paint is held to one budget for all painters, not per layout.
constexpr std::size_t kFragmentBytes = 768;
constexpr std::size_t kPainterBytes = 1024;
// A long section is weighed by a sample of its pages (or of a scrolled page's top
// fragments), so the weighing costs the same for ten pages or a thousand.
constexpr std::size_t kSampledPages = 16;
constexpr std::size_t kSampledFragments = 512;

std::size_t weighedFragmentCount(const std::vector<ReaderPaintFragmentPtr>& top, std::size_t from, std::size_t to)
{
    std::size_t fragments = 0;
    std::vector<const ReaderPaintFragment*> stack;
    for (std::size_t i = from; i < to; ++i) {
        stack.push_back(top[i].get());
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
    }
    return fragments;
}

} // namespace

std::size_t ReaderSectionLayouter::bytesOf(const ReaderLayout& layout) const
{
    std::size_t fragments = 0;
    if (layout.continuousPage()) {
        const std::vector<ReaderPaintFragmentPtr>& top = layout.continuousPage()->fragments;
        const std::size_t sampled = std::min(top.size(), kSampledFragments);
        fragments = sampled == 0 ? 0 : weighedFragmentCount(top, 0, sampled) * top.size() / sampled;
    } else {
        const std::vector<ReaderLayoutPage>& pages = layout.pages();
        const std::size_t stride = std::max<std::size_t>(1, (pages.size() + kSampledPages - 1) / kSampledPages);
        std::size_t sampled = 0;
        for (std::size_t page = 0; page < pages.size(); page += stride, ++sampled) {
            fragments += weighedFragmentCount(pages[page].fragments, 0, pages[page].fragments.size());
        }
        fragments = sampled == 0 ? 0 : fragments * pages.size() / sampled;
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
