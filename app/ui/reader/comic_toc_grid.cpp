/*
 * Shows the flattened comic contents and loads their thumbnails on demand. rebuild asks the flat
 * list for lines and has the base class place them; the base class also calls it when the width
 * changes or a folder is toggled. Painting looks up each visible cell's thumbnail, then starts
 * loads for the keys still wanted. A finished load records its result and requests a repaint,
 * which shows the picture and can start further loads.
 */
#include "app/ui/reader/comic_toc_grid.h"

#include "app/generated/l10n.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/reader/image_toc_painter.h"
#include "platform/background_task.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

using Item = ComicTocFlatList::Item;

constexpr double kAspect = 0.7;   // picture width over height
constexpr double kLabelSpace = ImageTocPainter::labelSpace;
constexpr double kRowPadding = ImageTocPainter::rowPadding;

} // namespace

// The cache is chosen from options_, so options_ must stay declared before cache_.
ComicTocGrid::ComicTocGrid(Options options, QWidget* parent)
    : ImageTocScrollList(options.thumbnailWidth, parent)
    , options_(std::move(options))
    , cache_(options_.cache ? options_.cache : std::make_shared<DecodedImageCache>(kThumbnailBudgetBytes))
{
    currentFolders_ = ComicTocFlatList::currentFolders(options_.root, options_.currentIndex, options_.currentPath);
    // A copy, because tapping changes expanded_ while currentFolders_ keeps the highlight even on
    // a folder the user has closed.
    expanded_ = currentFolders_;
    rebuild();
}

ComicTocGrid::~ComicTocGrid() = default;

// Must agree with what is painted, since line tops and hit tests build on it. A cell 140 wide
// gives 140 / 0.7 + 20 + 2 * 4 = 228.
double ComicTocGrid::itemHeight(int item) const
{
    const Item& line = items_[item];
    if (line.type == Item::Type::header) {
        return kHeaderHeight;
    }
    return layout().widthAtDepth(line.depth) / kAspect + kLabelSpace + 2 * kRowPadding;
}

// Rounds up so the decoded picture is not narrower than its cell: 101.3 at a ratio of 1.5 gives
// 152. The floor of 1 covers a view too narrow for any cell. The width is part of the cache key,
// so the same image at another depth can be a separate entry.
int ComicTocGrid::thumbnailPixelWidth(int depth) const
{
    return std::max(1, static_cast<int>(std::ceil(layout().widthAtDepth(depth) * devicePixelRatioF())));
}

QRectF ComicTocGrid::thumbnailRect(int imageIndex) const
{
    const ImageTocLayout geometry = layout();
    for (int i = 0; i < items_.size(); ++i) {
        const Item& line = items_[i];
        for (int c = 0; c < line.images.size(); ++c) {
            if (line.images[c].index == imageIndex) {
                const double w = geometry.widthAtDepth(line.depth);
                // At depth 1, column 2 and cell width 100, the left edge is 22 + 2 * 105 = 232.
                // The top is not reduced by the scroll position.
                return QRectF(ImageTocLayout::leftPadding(line.depth) + c * (w + ImageTocLayout::spacing), tops_[i] + kRowPadding, w,
                              w / kAspect + kLabelSpace);
            }
        }
    }
    return {};
}

void ComicTocGrid::rebuild()
{
    items_ = ComicTocFlatList::build(options_.showAllPages, options_.root, options_.imagePaths, options_.currentIndex, layout(),
                                     expanded_, currentFolders_);
    placeLines();
}

int ComicTocGrid::scrollTarget() const { return ComicTocFlatList::currentRow(items_); }

void ComicTocGrid::lineTapped(int item, QPointF point)
{
    const Item& line = items_[item];
    if (line.type == Item::Type::header) {
        // Toggling replaces items_, so the line reference must not be used after this call.
        toggleFolder(line.href);
        return;
    }
    for (const auto& image : line.images) {
        // Both the point and the rectangle are in content coordinates. A tap in the gap between
        // cells matches none and does nothing.
        if (thumbnailRect(image.index).contains(point) && options_.onTap) {
            options_.onTap(image.index);
            return;
        }
    }
}

QList<int> ComicTocGrid::brokenThumbnails() const
{
    QList<int> broken;
    for (const Item& line : items_) {
        for (const auto& image : line.images) {
            // Asks with the key of the present width, the same one painting uses, so a failure
            // recorded at another width does not count.
            if (thumbnails_.hasFailed({image.path, thumbnailPixelWidth(line.depth)})) {
                broken.append(image.index);
            }
        }
    }
    return broken;
}

void ComicTocGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const bool painted = paintLines(painter, items_, [this](const Item& line, int column, double left, double top, double w) {
        const auto& image = line.images[column];
        const DecodedImageCache::Key key{image.path, thumbnailPixelWidth(line.depth)};
        return Cell{QRectF(left, top, w, w / kAspect), thumbnails_.lookup(key, [&] { return cache_->find(key); }), image.name,
                    image.current, thumbnails_.hasFailed(key)};
    });
    if (painted) {
        // Loads start only after the whole paint, when the lookups have shown which thumbnails the
        // visible lines want.
        for (const DecodedImageCache::Key& key : thumbnails_.finishPaint(kMaxLoadsInFlight)) {
            launchDetached(loadThumbnail(QPointer<ComicTocGrid>(this), cache_, key), QStringLiteral("contents thumbnail"));
        }
    }
}

// Static, with the cache shared by value, so a load can finish after the grid is destroyed. The
// grid is reached only through the guarded pointer.
QCoro::Task<> ComicTocGrid::loadThumbnail(QPointer<ComicTocGrid> self, std::shared_ptr<DecodedImageCache> cache,
                                          DecodedImageCache::Key key)
{
    QImage image;
    bool failed = false;
    try {
        image = co_await cache->loadFile(key.source, key.decodeWidth);
    } catch (const std::exception&) {
        failed = true; // the placeholder stays
    }
    // The grid may have been deleted while the load was suspended, so this check must come before
    // any use of self.
    if (!self) {
        co_return;
    }
    if (failed) {
        self->thumbnails_.failed(key);
    } else {
        self->thumbnails_.loaded(key, image);
    }
    self->viewport()->update();
}
