#include "app/ui/reader/comic_toc_grid.h"

#include "app/generated/l10n.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/reader/image_toc_painter.h"
#include "platform/background_task.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

using Item = ComicTocFlatList::Item;

constexpr double kAspect = 0.7;   // picture width over height
constexpr double kLabelSpace = ImageTocPainter::labelSpace;
constexpr double kRowPadding = ImageTocPainter::rowPadding;

} // namespace

ComicTocGrid::ComicTocGrid(Options options, QWidget* parent)
    : ImageTocScrollList(options.thumbnailWidth, parent)
    , options_(std::move(options))
    , cache_(options_.cache ? options_.cache : std::make_shared<DecodedImageCache>(kThumbnailBudgetBytes))
{
    currentFolders_ = ComicTocFlatList::currentFolders(options_.root, options_.currentIndex, options_.currentPath);
    expanded_ = currentFolders_;
    rebuild();
}

ComicTocGrid::~ComicTocGrid() = default;

double ComicTocGrid::itemHeight(int item) const
{
    const Item& line = items_[item];
    if (line.type == Item::Type::header) {
        return kHeaderHeight;
    }
    return layout().widthAtDepth(line.depth) / kAspect + kLabelSpace + 2 * kRowPadding;
}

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
        toggleFolder(line.href);
        return;
    }
    for (const auto& image : line.images) {
        if (thumbnailRect(image.index).contains(point) && options_.onTap) {
            options_.onTap(image.index);
            return;
        }
    }
}

void ComicTocGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    if (paintEmpty(painter)) {
        return;
    }
    const ImageTocPainter draw(this);
    const double top = verticalScrollBar()->value();
    const double bottom = top + viewport()->height();
    const ImageTocLayout geometry = layout();
    QHash<DecodedImageCache::Key, QImage> shown;
    QList<DecodedImageCache::Key> missing;
    painter.setRenderHint(QPainter::Antialiasing);

    for (int i = firstVisibleItem(); i < items_.size() && tops_[i] < bottom; ++i) {
        const Item& line = items_[i];
        const double y = tops_[i] - top;
        if (line.type == Item::Type::header) {
            draw.header(painter, y, viewport()->width(), line.depth, line.title, line.expanded, line.current);
            continue;
        }
        const double w = geometry.widthAtDepth(line.depth);
        const int pixelWidth = thumbnailPixelWidth(line.depth);
        for (int c = 0; c < line.images.size(); ++c) {
            const auto& image = line.images[c];
            const QRectF picture(ImageTocLayout::leftPadding(line.depth) + c * (w + ImageTocLayout::spacing), y + kRowPadding, w,
                                 w / kAspect);
            const DecodedImageCache::Key key{image.path, pixelWidth};
            QImage thumbnail = shown_.value(key);
            if (thumbnail.isNull()) {
                if (std::optional<QImage> cached = cache_->find(key)) {
                    thumbnail = *cached;
                } else if (!failed_.contains(key)) {
                    missing.append(key);
                }
            }
            if (!thumbnail.isNull()) {
                shown.insert(key, thumbnail);
            }
            draw.thumbnail(painter, picture, thumbnail, image.name, image.current);
        }
    }
    // Only what is in view is held; the cache decides about the rest.
    shown_ = std::move(shown);
    requestThumbnails(missing);
}

void ComicTocGrid::requestThumbnails(const QList<DecodedImageCache::Key>& missing)
{
    for (const DecodedImageCache::Key& key : missing) {
        if (loading_.size() >= kMaxLoadsInFlight) {
            return; // the next paint after a load asks for more
        }
        if (loading_.contains(key)) {
            continue;
        }
        loading_.insert(key);
        launchDetached(loadThumbnail(QPointer<ComicTocGrid>(this), cache_, key), QStringLiteral("contents thumbnail"));
    }
}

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
    if (!self) {
        co_return;
    }
    self->loading_.remove(key);
    if (failed) {
        self->failed_.insert(key);
    } else {
        // Held until the next paint decides what is in view, even if the cache let it go.
        self->shown_.insert(key, image);
    }
    self->viewport()->update();
}
