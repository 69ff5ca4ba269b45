/*
 * Shows the outline lines in a scrolling list and renders page thumbnails as they come into view.
 * Outline, current page, width and expanded keys are turned into lines; a paint looks up each
 * visible page among the held thumbnails and in the cache, then starts detached renders for the
 * missing ones. A finished render stores its image and asks for another paint, which draws it.
 * Pages are document pages counted from 0, converted from the controller's virtual page on reading
 * and back to it for a tap.
 */
#include "app/ui/reader/pdf_toc_grid.h"

#include "app/generated/l10n.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/ui/library/empty_list_state.h"
#include "app/ui/reader/image_toc_painter.h"
#include "platform/background_task.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace {

using Item = PdfTocFlatList::Item;

constexpr double kDefaultAspect = 0.707; // width over height of a page of unknown size
// Pages of absurd proportions still get a row the list can scroll through.
constexpr double kMinAspect = 0.1;
// For a thumbnail 130 wide the two limits keep the height between 13 and 1300.
constexpr double kMaxAspect = 10;

} // namespace

// The base takes the width before `options` is moved from; the later initializers therefore read
// `options_`, which is declared ahead of them.
PdfTocGrid::PdfTocGrid(Options options, QWidget* parent)
    : ImageTocScrollList(options.thumbnailWidth, parent)
    , options_(std::move(options))
    , controller_(options_.controller)
    , cache_(options_.cache ? options_.cache : std::make_shared<DecodedImageCache>(kThumbnailBudgetBytes))
{
    if (controller_) {
        outline_ = controller_->outline();
    }
    // Needs the outline, and must precede the first rebuild, which reads the expanded keys. It
    // runs just once, so later rebuilds keep what the user folded or opened.
    expanded_ = PdfTocFlatList::initialExpansion(outline_, currentPage());
    rebuild();
}

// Renders still running find the grid gone and keep nothing.
PdfTocGrid::~PdfTocGrid() = default;

// The guarded pointer turns null when the controller is destroyed; -1 then equals no listed page.
int PdfTocGrid::currentPage() const { return controller_ ? controller_->virtualToOriginal(controller_->currentPage()) : -1; }

double PdfTocGrid::aspect(int page) const
{
    const QSizeF size = controller_ ? controller_->getPageSize(page) : QSizeF();
    // Written as a negated comparison so that NaN also falls back to the default, as does the
    // invalid size used without a controller.
    if (!(size.width() > 0) || !(size.height() > 0)) {
        return kDefaultAspect;
    }
    return std::clamp(size.width() / size.height(), kMinAspect, kMaxAspect);
}

// The tallest page sets the height of its row: at width 100, aspects 0.5 and 2 give 200 and 50, so
// the row takes 200 plus label and padding.
double PdfTocGrid::itemHeight(int item) const
{
    const Item& line = items_[item];
    if (line.type == Item::Type::header) {
        return ImageTocPainter::headerHeight;
    }
    const double w = layout().widthAtDepth(line.depth);
    double tallest = 0;
    for (const auto& image : line.images) {
        tallest = std::max(tallest, w / aspect(image.page));
    }
    return tallest + ImageTocPainter::labelSpace + 2 * ImageTocPainter::rowPadding;
}

// Repeats the placement of `paintLines`, in list coordinates instead of viewport ones. The two
// must change together, or clicks miss the pictures.
QRectF PdfTocGrid::thumbnailRect(int page) const
{
    const ImageTocLayout geometry = layout();
    for (int i = 0; i < items_.size(); ++i) {
        const Item& line = items_[i];
        for (int c = 0; c < line.images.size(); ++c) {
            if (line.images[c].page == page) {
                const double w = geometry.widthAtDepth(line.depth);
                return QRectF(ImageTocLayout::leftPadding(line.depth) + c * (w + ImageTocLayout::spacing),
                              tops_[i] + ImageTocPainter::rowPadding, w, w / aspect(page));
            }
        }
    }
    return {};
}

void PdfTocGrid::rebuild()
{
    // Without a controller there are no pages: headers may remain, but without numbers or rows.
    const int pages = controller_ ? controller_->pageCount() : 0;
    items_ = PdfTocFlatList::build(options_.showAllPages, outline_, pages, currentPage(), layout(), expanded_);
    thumbnails_.clearFailed(); // asked again once the lines are rebuilt
    placeLines();
}

int PdfTocGrid::scrollTarget() const
{
    int row = PdfTocFlatList::currentRow(items_);
    if (row < 0) {
        // The current page lies under a collapsed entry: its deepest highlighted line.
        for (int i = 0; i < items_.size(); ++i) {
            // The loop runs on after a match: children follow their parents in the list, so the
            // last match is the innermost.
            if (items_[i].type == Item::Type::header && items_[i].current) {
                row = i;
            }
        }
    }
    return row;
}

void PdfTocGrid::lineTapped(int item, QPointF point)
{
    const Item& line = items_[item];
    if (line.type == Item::Type::header) {
        // An entry with a page jumps there on one click; its chevron (or an entry without
        // a page) folds and unfolds.
        const QRectF chevron = ImageTocPainter::chevronBox(line.depth).adjusted(-6, -10, 6, 10);
        // The chevron box is relative to its line, so the line's top is taken off the point first.
        // The box is widened by 6 at the sides and 10 above and below.
        if (line.destination && !chevron.contains(QPointF(point.x(), point.y() - itemTop(item))) && options_.onTap
            && controller_) {
            options_.onTap(controller_->originalToVirtual(*line.destination - 1));
            return;
        }
        toggleEntry(line.key);
        return;
    }
    for (const auto& image : line.images) {
        QRectF cell = thumbnailRect(image.page);
        // A click on the page number under the picture counts as one on the page.
        cell.setHeight(cell.height() + ImageTocPainter::labelSpace);
        if (cell.contains(point) && options_.onTap && controller_) {
            options_.onTap(controller_->originalToVirtual(image.page));
            return;
        }
    }
}

// The key holds page and width but not the book, so a cache passed in the options must serve a
// single document.
DecodedImageCache::Key PdfTocGrid::keyFor(int page)
{
    return {QStringLiteral("pdf-toc:%1").arg(page), kRenderWidth};
}

void PdfTocGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const bool painted = paintLines(painter, items_, [this](const Item& line, int column, double left, double top, double w) {
        const int page = line.images[column].page;
        return Cell{QRectF(left, top, w, w / aspect(page)), thumbnails_.lookup(page, [&] { return cache_->find(keyFor(page)); }),
                    QString::number(page + 1), line.images[column].current, thumbnails_.hasFailed(page)};
    });
    if (painted) {
        // The render service queues the renders; a page renders once at a time.
        for (int page : thumbnails_.finishPaint()) {
            // `finishPaint` has already marked these pages as loading and returned its own list,
            // so a render that ends at once can report back without disturbing the loop.
            launchDetached(renderThumbnail(QPointer<PdfTocGrid>(this), controller_, cache_, page), QStringLiteral("PDF contents thumbnail"));
        }
    }
}

// Static, with its arguments by value: grid and controller may both be destroyed during the wait,
// so the coroutine keeps guarded pointers and its own share of the cache.
QCoro::Task<> PdfTocGrid::renderThumbnail(QPointer<PdfTocGrid> self, QPointer<PdfReadPageController> controller,
                                          std::shared_ptr<DecodedImageCache> cache, int page)
{
    std::optional<QImage> image;
    if (controller) {
        try {
            image = co_await controller->getPageImage(page, kRenderWidth);
        } catch (const std::exception&) {
            image.reset(); // the placeholder stays
        }
    }
    if (!self) {
        co_return;
    }
    // As long as the grid lives, a null result must be reported too; otherwise the page would stay
    // marked as loading and not be asked for again.
    if (!image || image->isNull()) {
        self->thumbnails_.failed(page);
        co_return;
    }
    // A copy of its own: the render service may let its image go.
    const QImage own = *image;
    cache->insert(keyFor(page), own);
    self->thumbnails_.loaded(page, own);
    // Schedules a paint instead of painting now, so renders that finish close together can share
    // one.
    self->viewport()->update();
}
