#include "reader_core/src/layout/page_layout/grow_in_steps.h"

#include "tests/support/async_test.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

struct Wide {
    std::shared_ptr<int> held;
    std::array<double, 5> values{1, 2, 3, 4, 5};
    bool operator==(const Wide&) const = default;
};

// Fills `size` items through assignInSteps, checking at every ask of the checkpoint that
// no step added more than its share; answers the asks.
template <typename T>
int fillCounting(std::vector<T>& items, std::size_t size)
{
    constexpr std::size_t step = detail::growStepBytes / sizeof(T);
    int asks = 0;
    std::size_t seen = 0;
    const ReaderLayoutCheckpoint checkpoint = [&]() -> std::optional<QCoro::Task<>> {
        ++asks;
        EXPECT_LE(items.size() - seen, step);
        EXPECT_LT(items.size(), size) << "asked after the last step";
        seen = items.size();
        return std::nullopt;
    };
    runTask(detail::assignInSteps(checkpoint, items, size));
    EXPECT_LE(items.size() - seen, step);
    return asks;
}

} // namespace

// The table ends as assign() leaves it, whatever it held before, and the checkpoint is
// asked between steps only: a small table costs no ask.
TEST(AssignInSteps, FillsAsAssignWithBoundedStepsBetweenAsks)
{
    constexpr std::size_t step = detail::growStepBytes / sizeof(Wide);
    for (const std::size_t size : {std::size_t(0), std::size_t(1), step - 1, step, step + 1, 3 * step + 5}) {
        SCOPED_TRACE(size);
        std::vector<Wide> items(7, Wide{std::make_shared<int>(3), {}});
        const int asks = fillCounting(items, size);
        EXPECT_EQ(items, std::vector<Wide>(size));
        EXPECT_EQ(asks, size == 0 ? 0 : int((size - 1) / step));
    }
    // Small items go many to a step.
    std::vector<char> bytes;
    EXPECT_EQ(fillCounting(bytes, 2 * detail::growStepBytes), 1);
    EXPECT_EQ(bytes, std::vector<char>(2 * detail::growStepBytes));
}

TEST(AssignInSteps, StopsWhenTheCheckpointThrows)
{
    std::vector<Wide> items;
    const ReaderLayoutCheckpoint canceling = []() -> std::optional<QCoro::Task<>> { throw detail::LayoutCanceled(); };
    EXPECT_THROW(runTask(detail::assignInSteps(canceling, items, 10 * detail::growStepBytes / sizeof(Wide))),
                 detail::LayoutCanceled);
    EXPECT_EQ(items.size(), detail::growStepBytes / sizeof(Wide));
}
