#include "app/page_controller/comic_read_page_controller.h"

#include "app/service/edge_trim_service.h"

TrimRect ComicReadPageController::trimRectForVirtualPage(int virtualPage) const
{
    if (!edgeTrim || trimMeasuredWith_ != std::pair(edgeTrimBlack, edgeTrimAggressive) || isBlankPage(virtualPage)) {
        return {};
    }
    const auto found = trimBounds_.constFind(virtualToOriginal(virtualPage));
    if (found == trimBounds_.constEnd()) {
        return {};
    }
    if (!isSplitAtVirtual(virtualPage)) {
        return found->page;
    }
    return showLeftHalf(virtualPage) ? found->leftHalf : found->rightHalf;
}

QCoro::Task<> ComicReadPageController::detectTrimBounds()
{
    // Trimming measures page files; a stream comic has none.
    if (!edgeTrim || trimRunning_ || imagePaths.isEmpty() || closed_ || isStream) {
        co_return;
    }
    const std::pair<bool, bool> with(edgeTrimBlack, edgeTrimAggressive);
    if (trimMeasuredWith_ != with) {
        trimBounds_.clear();
        trimMeasuredWith_ = with;
    }
    const int current = virtualToOriginal(std::clamp(lastRead, 0, std::max(0, totalPages() - 1)));
    QList<int> images;
    QStringList paths;
    for (int i = std::max(0, current - 3); i <= std::min<int>(imagePaths.size() - 1, current + 3); ++i) {
        if (!trimBounds_.contains(i)) {
            images.append(i);
            paths.append(imagePaths[i]);
        }
    }
    if (paths.isEmpty()) {
        co_return;
    }
    trimRunning_ = true;
    QPointer<ComicReadPageController> self(this);
    const EdgeTrimColor color = edgeTrimBlack ? EdgeTrimColor::black : EdgeTrimColor::white;
    const bool aggressive = edgeTrimAggressive;
    QList<PageTrimBounds> bounds;
    try {
        bounds = co_await EdgeTrimService::batchDetectPageTrimBounds(paths, color, aggressive);
    } catch (...) {
        bounds.clear(); // an unreadable page in a converted batch: no trim this time
    }
    if (gone(self)) {
        co_return;
    }
    trimRunning_ = false;
    if (trimMeasuredWith_ != with) {
        co_return; // measured for settings no longer in force
    }
    // A failed pass stores no trim for its images, so it is not run again and again.
    for (qsizetype i = 0; i < images.size(); ++i) {
        trimBounds_.insert(images[i], i < bounds.size() ? bounds[i] : PageTrimBounds());
    }
    emit changed();
}
