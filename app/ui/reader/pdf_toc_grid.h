#pragma once

#include "app/service/decoded_image_cache.h"
#include "app/ui/reader/image_toc_scroll_list.h"
#include "app/ui/reader/image_toc_thumbnails.h"
#include "app/ui/reader/pdf_toc_flat_list.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class PdfReadPageController;

// The PDF reader's thumbnail contents: the outline as collapsible lines whose leaf entries
// expand into their pages ("Contents structure"), or all pages as one run ("All pages",
// and for books without an outline). It opens with the entries of the current page
// expanded and the current page 0.3 of the way down the view.
//
// Thumbnails are rendered for the lines in view, each page once at a time, through the
// reader's render service at a width of 300, into a cache with a byte budget (its own
// unless one is given); the grid holds only the thumbnails it is showing, so memory stays
// flat however long the book is.
class PdfTocGrid : public ImageTocScrollList {
    Q_OBJECT
public:
    static constexpr qsizetype kThumbnailBudgetBytes = 24LL * 1024 * 1024;
    static constexpr int kRenderWidth = 300;

    struct Options {
        bool showAllPages = false;
        double thumbnailWidth = 130;
        PdfReadPageController* controller = nullptr;
        std::function<void(int virtualPage)> onTap;
        std::shared_ptr<DecodedImageCache> cache; // none: a cache of kThumbnailBudgetBytes
    };

    explicit PdfTocGrid(Options options, QWidget* parent = nullptr);
    ~PdfTocGrid() override;

    const QList<PdfTocFlatList::Item>& items() const { return items_; }
    double itemHeight(int item) const override;
    // A document page's picture area in content coordinates; empty when it is not listed.
    QRectF thumbnailRect(int page) const;
    DecodedImageCache& cache() const { return *cache_; }
    int rendersInFlight() const { return thumbnails_.inFlight(); }
    int shownCount() const { return thumbnails_.shownCount(); }

    void toggleEntry(const QString& key) { toggleExpanded(key); }

protected:
    int itemCount() const override { return static_cast<int>(items_.size()); }
    int scrollTarget() const override;
    void rebuild() override;
    void widthChanged() override { thumbnails_.clearShown(); }
    void paintEvent(QPaintEvent* event) override;
    void lineTapped(int item, QPointF content) override;

private:
    double aspect(int page) const;
    int currentPage() const;
    static DecodedImageCache::Key keyFor(int page);
    static QCoro::Task<> renderThumbnail(QPointer<PdfTocGrid> self, QPointer<PdfReadPageController> controller,
                                         std::shared_ptr<DecodedImageCache> cache, int page);

    Options options_;
    QPointer<PdfReadPageController> controller_;
    std::shared_ptr<DecodedImageCache> cache_;
    QList<PdfOutlineNode> outline_; // as it was when the grid opened
    QList<PdfTocFlatList::Item> items_;
    ImageTocThumbnails<int> thumbnails_;
};
