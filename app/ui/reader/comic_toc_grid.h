#pragma once

#include "app/model/image_toc_node.h"
#include "app/service/decoded_image_cache.h"
#include "app/ui/reader/comic_toc_flat_list.h"

#include "app/ui/reader/image_toc_scroll_list.h"
#include "app/ui/reader/image_toc_thumbnails.h"

#include <QHash>
#include <QSet>
#include <QStringList>

#include <functional>
#include <memory>

// The comic reader's thumbnail contents: rows of page thumbnails under the comic's folder
// tree ("Contents structure") or as one run ("All pages"). It opens with the folders of
// the current page expanded and the current page 0.3 of the way down the view.
//
// Lines are painted, not built as widgets, and only those in view are drawn. Thumbnails
// are decoded at their pixel width into a cache with a byte budget (its own unless one is
// given); the grid keeps only the thumbnails it is showing, so memory stays flat however
// long the comic is. Local comics only.
class ComicTocGrid : public ImageTocScrollList {
    Q_OBJECT
public:
    static constexpr qsizetype kThumbnailBudgetBytes = 24LL * 1024 * 1024;
    static constexpr int kMaxLoadsInFlight = 6;
    static constexpr double kHeaderHeight = 36;

    struct Options {
        bool showAllPages = false;
        double thumbnailWidth = 130;
        ImageTocNode root;
        QStringList imagePaths; // reading order, before any page splitting
        int currentIndex = 0;
        QString currentPath;
        std::function<void(int imageIndex)> onTap;
        std::shared_ptr<DecodedImageCache> cache; // none: a cache of kThumbnailBudgetBytes
    };

    explicit ComicTocGrid(Options options, QWidget* parent = nullptr);
    ~ComicTocGrid() override;

    const QList<ComicTocFlatList::Item>& items() const { return items_; }
    double itemHeight(int item) const override;
    // A thumbnail's cell in content coordinates (the list's top left); empty when none.
    QRectF thumbnailRect(int imageIndex) const;
    int thumbnailPixelWidth(int depth) const;
    DecodedImageCache& cache() const { return *cache_; }
    int loadsInFlight() const { return thumbnails_.inFlight(); }
    // The thumbnails the grid holds for the lines in view.
    int shownCount() const { return thumbnails_.shownCount(); }
    // The images listed whose thumbnails could not be made; they show a broken mark.
    QList<int> brokenThumbnails() const;

    void toggleFolder(const QString& href) { toggleExpanded(href); }

protected:
    int itemCount() const override { return static_cast<int>(items_.size()); }
    int scrollTarget() const override;
    void rebuild() override;
    void widthChanged() override { thumbnails_.clearShown(); }
    void paintEvent(QPaintEvent* event) override;
    void lineTapped(int item, QPointF content) override;

private:
    static QCoro::Task<> loadThumbnail(QPointer<ComicTocGrid> self, std::shared_ptr<DecodedImageCache> cache,
                                       DecodedImageCache::Key key);

    Options options_;
    std::shared_ptr<DecodedImageCache> cache_;
    QSet<QString> currentFolders_;
    QList<ComicTocFlatList::Item> items_;
    ImageTocThumbnails<DecodedImageCache::Key> thumbnails_;
};
