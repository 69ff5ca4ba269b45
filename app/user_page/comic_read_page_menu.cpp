#include "app/user_page/comic_read_page.h"

#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/service/decoded_image_cache.h"
#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "platform/tarvo_error.h"

#include <algorithm>

std::vector<int> ComicReadPage::displayedComicVirtualPages(int virtualPage) const
{
    if (!controller_->isLandscape()) {
        return {virtualPage};
    }
    const int first = 2 * (virtualPage / 2);
    std::vector<int> shown;
    for (int v : {first, first + 1}) {
        if (v >= 0 && v < controller_->totalPages() && !controller_->isBlankPage(v)) {
            shown.push_back(v);
        }
    }
    if (controller_->isRightToLeft) {
        std::reverse(shown.begin(), shown.end());
    }
    return shown;
}

void ComicReadPage::handleComicPageLongPress(int virtualPage)
{
    if (virtualPage < 0 || virtualPage >= controller_->totalPages() || controller_->isBlankPage(virtualPage)) {
        return;
    }
    const QString pressed = controller_->imagePaths.value(controller_->virtualToOriginal(virtualPage));
    const std::vector<int> shown = displayedComicVirtualPages(virtualPage);
    const bool wholeSpread = shown.size() == 2 && !controller_->isSplitAtVirtual(shown[0]) && !controller_->isSplitAtVirtual(shown[1])
                             && controller_->virtualToOriginal(shown[0]) != controller_->virtualToOriginal(shown[1]);
    const QSize area = pageView_ ? pageView_->size() : QSize();
    if (!wholeSpread || area.width() <= 0 || area.height() <= 0) {
        showPageMenu(pressed);
        return;
    }
    // The halves stand on whole physical pixels, as the two-page layout draws them.
    ComicPageCombiner::SpreadLayout layout;
    layout.fit = controller_->pageFit();
    layout.halfSize = QSizeF(PhysicalPixelTwoUpLayout::leftWidth(area.width(), devicePixelRatioF()), area.height());
    // Edge trimming is not drawn on the pages, so neither page loses a margin here.
    const int left = controller_->virtualToOriginal(shown[0]);
    const int right = controller_->virtualToOriginal(shown[1]);
    const QPointer<ComicReadPage> self(this);
    showPageMenu(pressed, [self, left, right, layout]() { return combineComicImages(self, left, right, layout); });
}

void ComicReadPage::openPageMenuAt(QPointF local, double itemWidth)
{
    // Only the page or spread at rest takes presses; the unanimated view reuses its item.
    if (!controller_->isLandscape()) {
        handleComicPageLongPress(controller_->lastRead);
        return;
    }
    const int displayIndex = controller_->displayIndexOf(controller_->lastRead);

    const bool leftSide = local.x() < PhysicalPixelTwoUpLayout::leftWidth(itemWidth, devicePixelRatioF());
    // Right to left puts the first page of the pair on the right.
    const bool first = leftSide != controller_->isRightToLeft;
    handleComicPageLongPress(2 * displayIndex + (first ? 0 : 1));
}

QCoro::Task<std::optional<QByteArray>> ComicReadPage::combineComicImages(QPointer<ComicReadPage> page, int left, int right,
                                                                        std::optional<ComicPageCombiner::SpreadLayout> layout)
{
    std::optional<QByteArray> none;
    if (!page) {
        co_return none;
    }
    const QStringList& paths = page->controller_->imagePaths;
    if (left < 0 || left >= paths.size() || right < 0 || right >= paths.size()) {
        co_return none;
    }
    // A remote comic's pages load through their sources, as its views draw them.
    const QString leftPath = page->controller_->pageSourcePath(left);
    const QString rightPath = page->controller_->pageSourcePath(right);
    // At the width a page is drawn at (never above its own): the pictures the page views
    // hold already, instead of two full-size frames beside them in the shared cache.
    const int width = page->targetWidth(false);
    QImage a;
    QImage b;
    try {
        a = co_await DecodedImageCache::shared().loadFile(leftPath, width);
        b = co_await DecodedImageCache::shared().loadFile(rightPath, width);
    } catch (const TarvoError&) {
        co_return none;
    }
    std::optional<QByteArray> png = ComicPageCombiner::encodePng(ComicPageCombiner::combine(a, b, layout));
    co_return png;
}
