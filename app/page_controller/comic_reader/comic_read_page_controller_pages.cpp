// The map between images and virtual pages of ComicReadPageController.
#include "app/page_controller/comic_reader/comic_read_page_controller.h"

#include "app/generated/l10n.h"
#include "app/service/main_controller.h"
#include "platform/controller_registry.h"

#include <QFileInfo>

#include <cmath>

// The split setting as it applies now: long image segments and horizontal scrolling show whole
// images whatever the user chose.
bool ComicReadPageController::effectiveSplitPage() const
{
    return splitPage && !longImageSegment && readMode != ReadMode::horizontalScroll;
}

// Means two pages side by side, not just the window's shape. In auto mode a square window, or no
// windowSize callback, counts as single page.
bool ComicReadPageController::isLandscape() const
{
    switch (readMode) {
    case ReadMode::doublePage:
        return true;
    case ReadMode::autoMode: {
        const QSize size = windowSize ? windowSize() : QSize();
        return size.width() > size.height();
    }
    default:
        return false;
    }
}

// In landscape, a blank virtual page 0 is put before the first image, so image 0 shares its spread
// with no other image. All later pages move up by one.
bool ComicReadPageController::effectiveFirstPageSolo() const
{
    return firstPageSolo && isLandscape();
}

bool ComicReadPageController::isBlankPage(int virtualPage) const
{
    return effectiveFirstPageSolo() && virtualPage == 0;
}

// Stored flags win, so the answer agrees with pageStarts. Without them smart split goes by shape:
// 1600x1200 is split, 1200x1600 and square images are not.
bool ComicReadPageController::shouldSplitImage(int image) const
{
    if (!effectiveSplitPage()) {
        return false;
    }
    if (!splitFlags.isEmpty() && image >= 0 && image < splitFlags.size()) {
        return splitFlags[image];
    }
    if (!smartSplit) {
        return true;
    }
    if (image >= 0 && image < imageDimensions.size() && imageDimensions[image].isKnown()) {
        return imageDimensions[image].height < imageDimensions[image].width;
    }
    // A local image of unknown size is split until its size is known.
    return true;
}

// Builds pageStarts, where entry i is the first page of image i and one extra entry holds the
// total. Whole, split, whole gives 0, 1, 3, 4. The solo blank page is not counted here; the
// lookups add it.
void ComicReadPageController::rebuildPageMapping()
{
    splitFlags.clear();
    pageStarts = {0};
    invalidatePrefixHeights();
    const int n = static_cast<int>(imagePaths.size());
    if (n == 0) {
        return;
    }
    splitFlags.reserve(n);
    pageStarts.reserve(n + 1);
    for (int i = 0; i < n; ++i) {
        // The stored flags are being rebuilt: decide from the rules alone.
        bool split = false;
        if (effectiveSplitPage()) {
            if (!smartSplit) {
                split = true;
            } else if (i < imageDimensions.size() && imageDimensions[i].isKnown()) {
                split = imageDimensions[i].height < imageDimensions[i].width;
            } else {
                split = true;
            }
        }
        splitFlags.append(split);
        pageStarts.append(pageStarts.back() + (split ? 2 : 1));
    }
    const int total = totalPages();
    // Only keeps lastRead in range; it may now name another image. Callers that must stay on the
    // same image note it before rebuilding.
    if (total > 0 && lastRead >= total) {
        lastRead = total - 1;
    }
}

// The map counts as built only if it has more entries than there are images. Until then the number
// is an estimate that takes all images as split, or none.
int ComicReadPageController::totalPages() const
{
    const int n = static_cast<int>(imagePaths.size());
    const int solo = effectiveFirstPageSolo() ? 1 : 0;
    const bool built = pageStarts.size() > n;
    const int imagePages = n == 0 ? 0 : built ? pageStarts.back() : (effectiveSplitPage() ? 2 * n : n);
    return imagePages + solo;
}

int ComicReadPageController::virtualToOriginal(int virtualPage) const
{
    const int n = static_cast<int>(imagePaths.size());
    if (n == 0 || isBlankPage(virtualPage)) {
        return 0;
    }
    const int v = std::max(0, virtualPage - (effectiveFirstPageSolo() ? 1 : 0));
    int answer = 0;
    if (pageStarts.size() > n) {
        // Binary search for the first image whose successor starts after v. With starts 0, 1, 3, 4
        // and v 2, entry 2 is 3 and entry 1 is 1, so the answer is image 1. Pages past the end
        // give the last image.
        int lo = 0;
        int hi = n - 1;
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (pageStarts[mid + 1] > v) {
                hi = mid;
            } else {
                lo = mid + 1;
            }
        }
        answer = lo;
    } else {
        answer = effectiveSplitPage() ? v / 2 : v;
    }
    return std::clamp(answer, 0, n - 1);
}

// Gives the first page of the image, so a split one opens at its first half. Going from a page to
// its image and back can therefore land one page earlier.
int ComicReadPageController::originalToVirtual(int image) const
{
    const int n = static_cast<int>(imagePaths.size());
    int page = 0;
    if (pageStarts.size() > n && image >= 0 && image < pageStarts.size()) {
        page = pageStarts[image];
    } else {
        page = effectiveSplitPage() ? 2 * image : image;
    }
    return page + (effectiveFirstPageSolo() ? 1 : 0);
}

// In segment mode several displayed pieces may come from one source image; this finds that source.
// Otherwise the index is just clamped.
int ComicReadPageController::displayToOriginalIndex(int image) const
{
    if (longImageSegment && !segmentSourceIndices.isEmpty()) {
        return segmentSourceIndices[std::clamp(image, 0, static_cast<int>(segmentSourceIndices.size()) - 1)];
    }
    const int count = static_cast<int>(sourceImagePaths.isEmpty() ? imagePaths.size() : sourceImagePaths.size());
    return std::clamp(image, 0, std::max(0, count - 1));
}

// Gives the first segment cut from the source image, or the index unchanged if there is none.
int ComicReadPageController::findDisplayIndexForOriginal(int sourceImage) const
{
    if (longImageSegment && !segmentSourceIndices.isEmpty()) {
        const int found = static_cast<int>(segmentSourceIndices.indexOf(sourceImage));
        if (found >= 0) {
            return found;
        }
    }
    return sourceImage;
}

int ComicReadPageController::originalImageToVirtual(int sourceImage) const
{
    return originalToVirtual(findDisplayIndexForOriginal(sourceImage));
}

int ComicReadPageController::virtualToOriginalImage(int virtualPage) const
{
    return displayToOriginalIndex(virtualToOriginal(virtualPage));
}

const QStringList& ComicReadPageController::originalImagePaths() const
{
    return longImageSegment && !sourceImagePaths.isEmpty() ? sourceImagePaths : imagePaths;
}

// Also true for whole and blank pages, so ask isSplitAtVirtual whether there are halves at all.
// With starts 0, 1, 3, page 1 is the first half of image 1: the left one, or the right one when
// reading right to left.
bool ComicReadPageController::showLeftHalf(int virtualPage) const
{
    if (!effectiveSplitPage() || isBlankPage(virtualPage)) {
        return true;
    }
    const int b = virtualPage - (effectiveFirstPageSolo() ? 1 : 0);
    bool left = false;
    const int n = static_cast<int>(imagePaths.size());
    if (pageStarts.size() > n) {
        const int i = virtualToOriginal(virtualPage);
        if (i >= splitFlags.size() || !splitFlags[i]) {
            return true;
        }
        left = b == pageStarts[i];
    } else {
        left = b % 2 == 0;
    }
    return isRightToLeft ? !left : left;
}

bool ComicReadPageController::isSplitAtVirtual(int virtualPage) const
{
    return effectiveSplitPage() && !isBlankPage(virtualPage) && shouldSplitImage(virtualToOriginal(virtualPage));
}

// Rounds up, so 5 pages make 3 spreads.
int ComicReadPageController::displayCount() const
{
    const int total = totalPages();
    return isLandscape() ? (total + 1) / 2 : total;
}

void ComicReadPageController::setSliderFromLastRead()
{
    const int total = totalPages();
    // Page 3 of 7 gives 3 / 6 = 0.5. Fewer than two pages give 0, which also avoids dividing by
    // zero.
    progressSliderValue = total >= 2 ? std::clamp(static_cast<double>(lastRead) / (total - 1), 0.0, 1.0) : 0.0;
}

// The source image is read before the change, because the solo offset follows the setting at once
// and the old lastRead would then name another image.
void ComicReadPageController::updatePageMapSetting(const std::function<void()>& change)
{
    const int source = virtualToOriginalImage(lastRead);
    change();
    rebuildPageMapping();
    lastRead = std::clamp(originalImageToVirtual(source), 0, std::max(0, totalPages() - 1));
    setSliderFromLastRead();
    emit changed();
}

// For a split rule that has already changed. Unlike updatePageMapSetting it does not emit
// changed(), so that is left to the caller.
void ComicReadPageController::keepImageAcrossSplitChange()
{
    // The map still counts the old split, so it still names the image on screen.
    const int source = virtualToOriginalImage(lastRead);
    rebuildPageMapping();
    lastRead = std::clamp(originalImageToVirtual(source), 0, std::max(0, totalPages() - 1));
    setSliderFromLastRead();
}

QCoro::Task<> ComicReadPageController::setFirstPageSolo(bool on)
{
    updatePageMapSetting([this, on] { firstPageSolo = on; });
    if (mainController_) {
        co_await mainController_->putData(QStringLiteral("firstPageSolo"), on ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

QCoro::Task<> ComicReadPageController::setSplitPage(bool on)
{
    updatePageMapSetting([this, on] { splitPage = on; });
    if (mainController_) {
        co_await mainController_->putData(QStringLiteral("splitPage"), on ? QStringLiteral("true") : QStringLiteral("false"));
    }
}

// ---- splicing ------------------------------------------------------------------------

bool ComicReadPageController::canSpliceWithPrevious() const
{
    const int i = virtualToOriginal(lastRead);
    // In landscape the previous pair is the two images before the current one, so two must exist.
    return isLandscape() ? i >= 2 : i >= 1;
}

bool ComicReadPageController::canSpliceWithNext() const
{
    return virtualToOriginal(lastRead) + 1 < imagePaths.size();
}

// Picks the two images to join, in left to right order. From image 4, next gives 4 and 5; previous
// gives 3 and 4, or 2 and 3 in landscape. Right to left reading swaps them. The clamps can make
// both equal at the ends of the book.
ComicReadPageController::SplicePair ComicReadPageController::splicePair(bool withPrevious) const
{
    const int n = static_cast<int>(imagePaths.size());
    int i = virtualToOriginal(lastRead);
    if (withPrevious) {
        i = isLandscape() ? i - 1 : i;
    } else {
        i = i + 1;
    }
    const int p = std::clamp(i - 1, 0, std::max(0, n - 1));
    const int q = std::clamp(i, 0, std::max(0, n - 1));
    return isRightToLeft ? SplicePair{q, p} : SplicePair{p, q};
}

// ---- image information ---------------------------------------------------------------

std::optional<ComicImageInfo> ComicReadPageController::imageInfoForVirtualPage(int virtualPage) const
{
    if (virtualPage < 0 || virtualPage >= totalPages() || isBlankPage(virtualPage)) {
        return std::nullopt;
    }
    const int image = virtualToOriginal(virtualPage);
    if (image < 0 || image >= imageDimensions.size() || !imageDimensions[image].isKnown()) {
        return std::nullopt;
    }
    // The byte size stays empty unless the stream reports one or the local file exists.
    ComicImageInfo info{imageDimensions[image].width, imageDimensions[image].height, std::nullopt};
    if (isStream) {
        info.sizeBytes = streamImageSizeBytes(image);
        return info;
    }
    const QFileInfo file(imagePaths.value(image));
    if (file.isFile()) {
        info.sizeBytes = file.size();
    }
    return info;
}

QList<ComicReadPageController::ImageInfoPlacement> ComicReadPageController::imageInfoPlacements() const
{
    QList<ImageInfoPlacement> placements;
    const int total = totalPages();
    if (!comicImageInfoOverlay || !menuVisible || total <= 0) {
        return placements;
    }
    const auto add = [&](bool right, int page) {
        if (const std::optional<ComicImageInfo> info = imageInfoForVirtualPage(page)) {
            placements.append({right, info->text()});
        }
    };
    const int p = std::clamp(lastRead, 0, total - 1);
    if (isLandscape() && !isScrollMode(readMode)) {
        // Rounds down to the spread's first page: 5 gives 4 and 5. That page is on the left, or on
        // the right when reading right to left, and the last spread may lack its second page.
        const int d = 2 * (p / 2);
        const int e = d + 1;
        add(isRightToLeft, d);
        if (e < total) {
            add(!isRightToLeft, e);
        }
        return placements;
    }
    add(true, p);
    return placements;
}

int ComicReadPageController::virtualPageForProgress(double fraction) const
{
    const int total = totalPages();
    if (total <= 1) {
        return 0;
    }
    if (mainController_ && mainController_->usesChapterProgressBar()) {
        return progressBarPageForFraction(fraction);
    }
    // Rounds to the nearest page: 0.5 of 8 pages is 3.5, giving page 4.
    return std::clamp(static_cast<int>(std::lround(std::clamp(fraction, 0.0, 1.0) * (total - 1))), 0, total - 1);
}

// Uses the source image's file name, so all segments of a long image show the same one. Blank
// pages and empty books get a number counted from 1.
QString ComicReadPageController::progressPreviewFileName(int virtualPage) const
{
    const QStringList& originals = originalImagePaths();
    if (!originals.isEmpty() && !isBlankPage(virtualPage)) {
        const int image = std::clamp(virtualToOriginalImage(virtualPage), 0, static_cast<int>(originals.size()) - 1);
        return QFileInfo(originals[image]).fileName();
    }
    return S::texts().page() + QLatin1Char(' ') + QString::number(virtualPage + 1);
}
