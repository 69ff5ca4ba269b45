#pragma once

#include "app/model/pdf_reader_settings.h"

#include <QRectF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// How document pages become virtual pages (whole pages, halves of wide pages, segments
// of tall pages) and virtual pages become display indices (one page, or a spread of two).
// Built from the settings that shape it and the page sizes known so far; a page whose
// size is not known yet is one virtual page until it arrives.
class PdfPageMapping {
public:
    struct Shape {
        bool splitPage = false;
        bool smartSplit = true;
        bool longImageSegment = false;
        bool firstPageSolo = false;
        bool rtl = false;
        PdfReadMode readMode = PdfReadMode::autoMode;
        // In the automatic mode: the window is wider than tall.
        bool wideWindow = false;
    };
    // The size of a document page in points when it is known.
    using KnownSize = std::function<std::optional<QSizeF>(int page)>;

    void setShape(const Shape& shape) { shape_ = shape; }
    const Shape& shape() const { return shape_; }
    void setPageCount(int pageCount) { pageCount_ = std::max(0, pageCount); }
    int pageCount() const { return pageCount_; }

    void rebuild(const KnownSize& knownSize);
    bool isBuilt() const { return static_cast<int>(virtualPageStarts_.size()) > pageCount_; }

    bool effectiveSplitPage() const;
    int totalPages() const;
    int originalToVirtual(int page) const;
    int virtualToOriginal(int virtualPage) const;
    bool shouldSplitPage(int page, const KnownSize& knownSize) const;
    bool isSplitAtVirtual(int virtualPage, const KnownSize& knownSize) const;
    bool showLeftHalf(int virtualPage, const KnownSize& knownSize) const;
    std::optional<QRectF> pageRegion(int virtualPage) const;
    QString readingPageKey(int virtualPage) const;
    int segmentCount(int page) const;

    bool isLandscape() const;
    int displayPageCount() const;
    int pageToDisplayIndex(int virtualPage) const;
    int displayIndexToFirstPage(int displayIndex) const;
    std::vector<int> pageIndicesForSpread(int displayIndex) const;

    // Where the current page lands after a rebuild: the same document page and piece.
    struct Position {
        int page = 0;
        int piece = 0;
    };
    Position positionOf(int virtualPage) const;
    int restore(const Position& position) const;

    const std::vector<bool>& splitFlags() const { return splitFlags_; }
    const std::vector<int>& segmentCounts() const { return segmentCounts_; }
    const std::vector<int>& virtualPageStarts() const { return virtualPageStarts_; }

    // The shortest text that reads back to the number, with at least one decimal.
    static QString realText(double value);

private:
    Shape shape_;
    int pageCount_ = 0;
    std::vector<bool> splitFlags_;
    std::vector<int> segmentCounts_;
    std::vector<int> virtualPageStarts_;
};
