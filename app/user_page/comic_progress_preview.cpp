/*
 * Draws the row of page thumbnails around the page under the progress slider. showAt records the
 * page, takes the strip's geometry from the parent and then rebuilds the tiles: a list of plain
 * Tile values first, the widgets from that list after. Page numbers here are virtual pages,
 * converted to a source image only when a picture is loaded.
 */
#include "app/user_page/comic_progress_preview.h"

#include "app/page_controller/comic_reader/comic_read_page_controller.h"
#include "app/user_widget/read_widget/comic_page_image.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

ComicProgressPreview::ComicProgressPreview(ComicReadPageController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller)
{
    setObjectName(QStringLiteral("comicProgressPreview"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#comicProgressPreview { background: rgba(20, 20, 20, 200); border-radius: 8px; }"
                                 " QLabel { color: white; font-size: 9pt; }"));
    new QHBoxLayout(this);
    hide();
}

// An odd count leaves one tile in the middle. Width 800 gives 6 and is lowered to 5; width 200
// gives 1 and is raised to 3. As both limits are odd, lowering never leaves the range.
int ComicProgressPreview::pageCountForWidth(double width)
{
    int count = std::clamp(static_cast<int>(width / 118.0), 3, 9);
    if (count % 2 == 0) {
        --count;
    }
    return count;
}

int ComicProgressPreview::heightForWindow(int windowHeight)
{
    // A window 300 high gives 140; one of 200 would give 40 and is raised to 96, one of 800 is
    // held at 180.
    return std::clamp(windowHeight - 20 - 116 - 24, 96, 180);
}

void ComicProgressPreview::showAt(int page)
{
    // A drag within one page costs no rebuild. A hidden or empty strip is built even for the same
    // page.
    if (isVisible() && page == page_ && !tiles_.isEmpty()) {
        return;
    }
    page_ = page;
    // Placed before the tiles are made: they size their thumbnails from the strip.
    place();
    rebuild();
    show();
    raise();
}

void ComicProgressPreview::place()
{
    if (QWidget* page = parentWidget()) {
        const int h = heightForWindow(page->height());
        // The strip's lower edge stays 148 pixels above the parent's bottom, whatever its height.
        setGeometry(12, page->height() - 148 - h, page->width() - 24, h);
    }
}

void ComicProgressPreview::rebuild()
{
    tiles_.clear();
    QLayout* row = layout();
    // takeAt hands the item over and the item does not own its widget, so both are deleted.
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!controller_ || controller_->totalPages() <= 0) {
        return;
    }
    const int total = controller_->totalPages();
    // Before the strip has a width, the parent's less the same margins is used; 0 still gives
    // three tiles.
    const int count = pageCountForWidth(width() > 0 ? width() : (parentWidget() ? parentWidget()->width() - 24 : 0));
    for (int i = -(count / 2); i <= count / 2; ++i) {
        const int p = page_ + i;
        Tile tile;
        tile.page = p;
        tile.centre = i == 0;
        tile.placeholder = p < 0 || p >= total;
        if (!tile.placeholder) {
            tile.fileName = controller_->progressPreviewFileName(p);
            tile.label = QString::number(p + 1) + QStringLiteral(" / ") + QString::number(total);
        }
        tiles_.append(tile);
    }
    // Only the order changes: the tiles keep their page and label, and the odd count keeps the
    // centre tile in the middle.
    if (controller_->isRightToLeft && controller_->readMode != ReadMode::verticalScroll) {
        std::reverse(tiles_.begin(), tiles_.end());
    }
    for (const Tile& tile : tiles_) {
        auto* box = new QWidget(this);
        auto* column = new QVBoxLayout(box);
        column->setContentsMargins(2, 2, 2, 2);
        auto* image = new ComicPageImage(box);
        image->setObjectName(tile.centre ? QStringLiteral("comicPreviewCentre") : QString());
        if (tile.placeholder || controller_->isBlankPage(tile.page) || controller_->imagePaths.isEmpty()) {
            image->setBlank();
        } else {
            ComicPageImage::Source source;
            // The clamp needs at least one image, which the test for an empty list above ensures.
            source.path = controller_->pageSourcePath(
                std::clamp(controller_->virtualToOriginal(tile.page), 0, static_cast<int>(controller_->imagePaths.size()) - 1));
            source.decodeWidth = kThumbnailWidth;
            // A split image stands for two virtual pages, so the tile shows just the half that
            // belongs to its page.
            if (controller_->isSplitAtVirtual(tile.page)) {
                source.half = controller_->showLeftHalf(tile.page) ? ComicPageImage::Half::left : ComicPageImage::Half::right;
            }
            image->setSource(source, false);
        }
        column->addWidget(image, 1);
        auto* name = new QLabel(tile.fileName, box);
        name->setAlignment(Qt::AlignCenter);
        auto* label = new QLabel(tile.label, box);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(name);
        column->addWidget(label);
        if (tile.centre) {
            box->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 40); border-radius: 6px;"));
        }
        row->addWidget(box);
    }
}
