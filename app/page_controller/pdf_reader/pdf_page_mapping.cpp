#include "app/page_controller/pdf_reader/pdf_page_mapping.h"

#include "app/service/pdf/pdf_render_service.h"

#include <algorithm>
#include <cmath>

QString PdfPageMapping::realText(double value)
{
    return PdfRenderService::realText(value);
}

bool PdfPageMapping::effectiveSplitPage() const
{
    return shape_.splitPage && !shape_.longImageSegment && shape_.readMode != PdfReadMode::horizontalScroll;
}

void PdfPageMapping::rebuild(const KnownSize& knownSize)
{
    splitFlags_.assign(static_cast<size_t>(pageCount_), false);
    segmentCounts_.assign(static_cast<size_t>(pageCount_), 1);
    virtualPageStarts_.assign(1, 0);
    const bool halves = effectiveSplitPage();
    for (int page = 0; page < pageCount_; ++page) {
        const std::optional<QSizeF> size = knownSize ? knownSize(page) : std::nullopt;
        int segments = 1;
        if (shape_.longImageSegment && size && size->width() > 0 && size->height() / size->width() > 3) {
            segments = static_cast<int>(std::ceil(size->height() / (2 * size->width())));
        }
        bool split = false;
        if (halves) {
            if (!shape_.smartSplit) {
                split = true;
            } else if (size) {
                split = size->width() <= 0 || size->height() <= 0 || size->width() > size->height();
            }
        }
        splitFlags_[static_cast<size_t>(page)] = split;
        segmentCounts_[static_cast<size_t>(page)] = std::max(1, segments);
        virtualPageStarts_.push_back(virtualPageStarts_.back() + (split ? 2 : std::max(1, segments)));
    }
}

int PdfPageMapping::totalPages() const
{
    if (isBuilt()) {
        return virtualPageStarts_.back();
    }
    return effectiveSplitPage() ? pageCount_ * 2 : pageCount_;
}

int PdfPageMapping::originalToVirtual(int page) const
{
    if (!effectiveSplitPage() && !shape_.longImageSegment) {
        return page;
    }
    if (isBuilt() && page >= 0 && page < static_cast<int>(virtualPageStarts_.size())) {
        return virtualPageStarts_[static_cast<size_t>(page)];
    }
    return page * 2;
}

int PdfPageMapping::virtualToOriginal(int virtualPage) const
{
    if (pageCount_ == 0) {
        return 0;
    }
    if (!effectiveSplitPage() && !shape_.longImageSegment) {
        return std::clamp(virtualPage, 0, pageCount_ - 1);
    }
    if (!isBuilt()) {
        return std::clamp(virtualPage / 2, 0, pageCount_ - 1);
    }
    int lo = 0;
    int hi = pageCount_ - 1;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (virtualPage < virtualPageStarts_[static_cast<size_t>(mid + 1)]) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return std::clamp(lo, 0, pageCount_ - 1);
}

bool PdfPageMapping::shouldSplitPage(int page, const KnownSize& knownSize) const
{
    if (!effectiveSplitPage()) {
        return false;
    }
    if (!splitFlags_.empty() && page >= 0 && page < static_cast<int>(splitFlags_.size())) {
        return splitFlags_[static_cast<size_t>(page)];
    }
    const std::optional<QSizeF> size = knownSize ? knownSize(page) : std::nullopt;
    if (shape_.smartSplit && (!size || (size->width() > 0 && size->height() > 0 && size->width() <= size->height()))) {
        return false;
    }
    return true;
}

bool PdfPageMapping::isSplitAtVirtual(int virtualPage, const KnownSize& knownSize) const
{
    return effectiveSplitPage() && shouldSplitPage(virtualToOriginal(virtualPage), knownSize);
}

bool PdfPageMapping::showLeftHalf(int virtualPage, const KnownSize& knownSize) const
{
    if (!effectiveSplitPage()) {
        return true;
    }
    bool first = true;
    if (!isBuilt()) {
        first = virtualPage % 2 == 0;
    } else {
        const int page = virtualToOriginal(virtualPage);
        if (!shouldSplitPage(page, knownSize)) {
            return true;
        }
        first = virtualPage == originalToVirtual(page);
    }
    return shape_.rtl ? !first : first;
}

int PdfPageMapping::segmentCount(int page) const
{
    if (page < 0 || page >= static_cast<int>(segmentCounts_.size())) {
        return 1;
    }
    return segmentCounts_[static_cast<size_t>(page)];
}

std::optional<QRectF> PdfPageMapping::pageRegion(int virtualPage) const
{
    if (!shape_.longImageSegment) {
        return std::nullopt;
    }
    const int page = virtualToOriginal(virtualPage);
    const int count = segmentCount(page);
    if (count <= 1) {
        return std::nullopt;
    }
    const int piece = virtualPage - originalToVirtual(page);
    if (piece < 0 || piece >= count) {
        return std::nullopt;
    }
    return QRectF(QPointF(0, static_cast<double>(piece) / count), QPointF(1, static_cast<double>(piece + 1) / count));
}

QString PdfPageMapping::readingPageKey(int virtualPage) const
{
    QString key = QString::number(virtualToOriginal(virtualPage));
    if (const std::optional<QRectF> region = pageRegion(virtualPage)) {
        key += QLatin1Char(':') + realText(region->top()) + QLatin1Char(',') + realText(region->bottom());
    }
    return key;
}

bool PdfPageMapping::isLandscape() const
{
    switch (shape_.readMode) {
    case PdfReadMode::doublePage:
        return true;
    case PdfReadMode::autoMode:
        return shape_.wideWindow;
    default:
        return false;
    }
}

int PdfPageMapping::displayPageCount() const
{
    const int total = totalPages();
    if (!isLandscape() || total <= 1) {
        return total;
    }
    return shape_.firstPageSolo ? total / 2 + 1 : (total + 1) / 2;
}

int PdfPageMapping::pageToDisplayIndex(int virtualPage) const
{
    int index = virtualPage;
    if (isLandscape()) {
        if (shape_.firstPageSolo) {
            index = virtualPage == 0 ? 0 : (virtualPage - 1) / 2 + 1;
        } else {
            index = virtualPage / 2;
        }
    }
    return std::clamp(index, 0, std::max(displayPageCount() - 1, 0));
}

int PdfPageMapping::displayIndexToFirstPage(int displayIndex) const
{
    if (!isLandscape()) {
        return displayIndex;
    }
    if (shape_.firstPageSolo) {
        return displayIndex == 0 ? 0 : 2 * displayIndex - 1;
    }
    return 2 * displayIndex;
}

std::vector<int> PdfPageMapping::pageIndicesForSpread(int displayIndex) const
{
    if (!isLandscape()) {
        return {displayIndex};
    }
    const int total = totalPages();
    const int d = displayIndex;
    if (shape_.firstPageSolo) {
        if (d == 0) {
            return {0};
        }
        if (2 * d >= total) {
            return {2 * d - 1};
        }
        return {2 * d - 1, 2 * d};
    }
    if (2 * d >= total) {
        return {};
    }
    if (2 * d + 1 >= total) {
        return {2 * d};
    }
    return {2 * d, 2 * d + 1};
}

PdfPageMapping::Position PdfPageMapping::positionOf(int virtualPage) const
{
    const int page = virtualToOriginal(virtualPage);
    return Position{page, virtualPage - originalToVirtual(page)};
}

int PdfPageMapping::restore(const Position& position) const
{
    int pieces = 1;
    if (position.page + 1 < static_cast<int>(virtualPageStarts_.size())) {
        pieces = virtualPageStarts_[static_cast<size_t>(position.page + 1)] - virtualPageStarts_[static_cast<size_t>(position.page)];
    }
    const int target = originalToVirtual(position.page) + std::clamp(position.piece, 0, std::max(pieces - 1, 0));
    return std::clamp(target, 0, std::max(totalPages() - 1, 0));
}
