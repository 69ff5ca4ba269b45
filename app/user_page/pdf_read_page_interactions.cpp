// PdfReadPage: taps, zoom, the page menu, splicing, contents and bookmarks.
#include "app/user_page/pdf_read_page.h"

#include "app/generated/l10n.h"
#include "app/service/reader_theme_service.h"
#include "app/service/main_controller.h"
#include "app/page_controller/pdf_reader/pdf_read_page_controller.h"
#include "app/service/pdf/pdf_render_service.h"
#include "app/ui/reader/image_toc_panel.h"
#include "app/ui/reader/pdf_toc_grid.h"
#include "app/user_page/read_pages/edit_pdf_style_page.h"
#include "app/model/reader_tap_zone_config.h"
#include "app/user_widget/default_modal_bottom_sheet.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "app/user_widget/read_widget/pdf_page_renderer.h"
#include "app/user_widget/read_widget/pdf_scroll_view.h"
#include "app/user_widget/read_widget/reader_page_menu.h"
#include "app/page_controller/reader_book_cover_service.h"
#include "app/user_widget/read_widget/pdf_progress_preview_image.h"
#include "platform/background_task.h"
#include "platform/controller_registry.h"
#include "platform/preferences_store.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <set>

namespace {

// Encodes an image as PNG in memory. A null image and a failed save both give nullopt, so the
// loaders below can hand the result on without telling the two apart. The buffer writes straight
// into `bytes`, which is declared first and so outlives it.
std::optional<QByteArray> encodePng(const QImage& image)
{
    if (image.isNull()) {
        return std::nullopt;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// ---- taps and zoom --------------------------------------------------------------------------

void PdfReadPage::handleTapZone(QPoint globalPosition)
{
    if (swipeTookPress_ || (swipeGesture_ && swipeGesture_->isTracking() && swipeGesture_->decided())) {
        return;
    }
    if (isZoomed_) {
        return;
    }
    if (handleCustomTapZone(globalPosition)) {
        return;
    }
    // With tap turning switched off, a tap anywhere opens the menu. This comes after the custom
    // zones, so a custom layout still turns pages when this setting is off.
    if (!controller_->settings().tapToTurnPage) {
        controller_->showMenu();
        return;
    }
    const double x = mapFromGlobal(globalPosition).x();
    const double w = width();
    // The outer thirds turn and the middle opens the menu. On a page 900 wide, x = 299 is the left
    // side, 300 to 600 is the middle and 601 is the right side. Only the side is passed on here,
    // not a reading direction.
    if (x < w / 3.0) {
        turnPageFromSide(false);
    } else if (x > 2.0 * w / 3.0) {
        turnPageFromSide(true);
    } else {
        controller_->showMenu();
    }
}

// Returns false when custom zones are not switched on, which sends the tap on to the default
// thirds. Otherwise it returns true whatever action was found, so a zone with none of the three
// known actions takes the tap and does nothing.
bool PdfReadPage::handleCustomTapZone(QPoint globalPosition)
{
    if (MainController::cachedPreference(QStringLiteral("readerTapZoneMode"), QStringLiteral("default")) != QLatin1String("custom")) {
        return false;
    }
    auto* main = ControllerRegistry::instance().tryFind<MainController>();
    const QStringList actions = ReaderTapZoneConfig::decodeActions(MainController::cachedPreference(QStringLiteral("readerTapZoneActions"), QString()));
    // The tap is converted to this widget's coordinates because the zones are laid out over its
    // size. Column and row weights come from the main controller when one is registered, and fall
    // back to the defaults when it is not.
    const QString action = ReaderTapZoneConfig::actionAt(
        QPointF(mapFromGlobal(globalPosition)), QSizeF(size()), actions,
        main ? main->readerTapZoneColumnWeights() : ReaderTapZoneConfig::defaultWeights,
        main ? main->readerTapZoneRowWeights() : ReaderTapZoneConfig::defaultWeights);
    // Custom zones name the direction itself: no mirroring for right to left.
    if (action == QLatin1String("previous")) {
        launchDetached(pdfPrevPage(), QStringLiteral("PDF page turn"));
    } else if (action == QLatin1String("next")) {
        launchDetached(pdfNextPage(), QStringLiteral("PDF page turn"));
    } else if (action == QLatin1String("menu")) {
        controller_->showMenu();
    }
    return true;
}

// Moves the whole screen into or out of the zoomed state. Zooming in first closes an open read
// menu together with its progress preview, then tells the controller's listeners, so they already
// see the menu as closed.
void PdfReadPage::handleZoomChanged(bool zoomed)
{
    if (zoomed && controller_->showReadMenu()) {
        controller_->setShowReadMenu(false);
        hideProgressPreview();
        emit controller_->changed();
    }
    // The second condition handles a page that was never flagged as zoomed but whose render level
    // was raised through handleScaleChanged: a report of "not zoomed" must still bring that level
    // back to 1. Repeated reports with nothing to change are skipped.
    if (zoomed != isZoomed_ || (!zoomed && renderZoomLevel_ != 1)) {
        isZoomed_ = zoomed;
        if (!zoomed) {
            handleScaleChanged(1.0);
        }
        if (PagerView* view = pager()) {
            // Both conditions are needed: testing the zoom alone would switch dragging back on
            // after a zoom in the mode without animation.
            view->setDragEnabled(!zoomed && !controller_->isNoAnimation());
        }
        // A zoomed strip holds still under drags and the wheel; panning moves it instead.
        if (PdfScrollView* strip = scrollView()) {
            strip->position()->setAllowsUserOffset(!zoomed);
        }
        refreshPageTools();
    }
}

// Turns the continuous zoom scale into a whole render level from 1 to 5. Scales up to 1.05 count
// as unzoomed, larger ones round up: 1.06 gives 2, 2.3 gives 3 and 7 is capped at 5. A pinch
// moving from 2.1 to 2.9 stays at level 3, so the renderers are not disturbed along the way.
void PdfReadPage::handleScaleChanged(double scale)
{
    const int level = scale <= 1.05 ? 1 : std::clamp(static_cast<int>(std::ceil(scale)), 2, 5);
    if (level == renderZoomLevel_) {
        return;
    }
    renderZoomLevel_ = level;
    // A zoomed page renders sharper; the others follow when they are shown.
    if (pageView_) {
        for (PdfPageRenderer* renderer : pageView_->findChildren<PdfPageRenderer*>()) {
            renderer->setZoomScale(level);
        }
    }
}

// ---- spreads and the page menu ----------------------------------------------------------------

std::optional<int> PdfReadPage::spreadVirtualIndexAtPosition(int spread, double x, double width) const
{
    const std::vector<int> pages = controller_->getPageIndicesForSpread(spread);
    if (pages.empty()) {
        return std::nullopt;
    }
    const bool rtl = controller_->settings().rtl;
    const bool rightHalf = width > 0 && x > width / 2;
    if (pages.size() >= 2) {
        // The controller lists a spread in reading order, so right to left swaps the sides. With
        // pages 4 and 5 in a spread 1000 wide, x = 700 gives page 5 from left to right and page 4
        // from right to left.
        const int left = rtl ? pages[1] : pages[0];
        const int right = rtl ? pages[0] : pages[1];
        return rightHalf ? right : left;
    }
    const bool cover = controller_->settings().firstPageSolo && spread == 0;
    // A lone page fills one half. From left to right, a solo cover sits on the right and another
    // lone page, such as the last, on the left. Right to left flips both, which is what the
    // comparison with `rtl` expresses.
    const bool onRight = cover != rtl;
    if (rightHalf == onRight) {
        return pages[0];
    }
    return std::nullopt;
}

// Returns the pages shown together with the given one, ordered from left to right on screen rather
// than in reading order. handlePageLongPress relies on this when it takes the first entry as the
// left half of the combined picture.
std::vector<int> PdfReadPage::displayedVirtualPages(int virtualPage) const
{
    if (!controller_->isLandscape()) {
        return {virtualPage};
    }
    std::vector<int> pages = controller_->getPageIndicesForSpread(controller_->pageToDisplayIndex(virtualPage));
    if (controller_->settings().rtl) {
        std::reverse(pages.begin(), pages.end());
    }
    return pages;
}

// Builds the loaders for the page menu but renders nothing yet: page numbers are fixed at the
// moment of the press, and the images are produced when a loader is called. By then this page may
// be gone, so the loaders hold a QPointer and give nullopt in that case.
void PdfReadPage::handlePageLongPress(int virtualPage)
{
    if (swipeGesture_ && swipeGesture_->isTracking() && swipeGesture_->decided()) {
        return; // held still on a swipe that the page follows
    }
    if (virtualPage < 0 || virtualPage >= controller_->totalPages()) {
        return;
    }
    const int original = controller_->virtualToOriginal(virtualPage);
    const std::vector<int> shown = displayedVirtualPages(virtualPage);
    PageMenuRequest request;
    QPointer<PdfReadPage> self(this);
    // A pair counts as whole when neither side is a split half or a cut-out region and the two
    // come from different original pages. Otherwise joining the originals would show more than is
    // on screen, or the same page twice, so the menu gets just the pressed virtual page.
    const bool wholePair = shown.size() == 2 && !controller_->isSplitAtVirtual(shown[0]) && !controller_->isSplitAtVirtual(shown[1])
                           && !controller_->pageRegion(shown[0]) && !controller_->pageRegion(shown[1])
                           && controller_->virtualToOriginal(shown[0]) != controller_->virtualToOriginal(shown[1]);
    if (wholePair) {
        const int left = controller_->virtualToOriginal(shown[0]);
        const int right = controller_->virtualToOriginal(shown[1]);
        request.selectedPage = [self, original]() -> QCoro::Task<std::optional<QByteArray>> {
            // The inner coroutine takes its values as parameters, which are copied into the
            // coroutine's own frame. Captures would live in the lambda object, which may be
            // destroyed while the coroutine is still waiting.
            return [](QPointer<PdfReadPage> page, int o) -> QCoro::Task<std::optional<QByteArray>> {
                if (!page) {
                    co_return std::nullopt;
                }
                co_return co_await page->loadOriginalPageBytes(o);
            }(self, original);
        };
        request.currentPage = [self, left, right]() -> QCoro::Task<std::optional<QByteArray>> {
            return [](QPointer<PdfReadPage> page, int a, int b) -> QCoro::Task<std::optional<QByteArray>> {
                if (!page) {
                    co_return std::nullopt;
                }
                co_return co_await page->combinePages(a, b);
            }(self, left, right);
        };
    } else {
        request.selectedPage = [self, virtualPage]() -> QCoro::Task<std::optional<QByteArray>> {
            return [](QPointer<PdfReadPage> page, int v) -> QCoro::Task<std::optional<QByteArray>> {
                if (!page) {
                    co_return std::nullopt;
                }
                co_return co_await page->loadPageBytes(v);
            }(self, virtualPage);
        };
    }
    if (onPageMenu) {
        onPageMenu(std::move(request));
        return;
    }
    // Save the page (or the spread) or make it the book's cover.
    launchDetached(ReaderPageMenu::show(this, request.currentPage ? request.currentPage : PageImageLoader(),
                                        std::bind(ReaderBookCoverService::setCover, controller_->book(), std::placeholders::_1, controller_->streamBook()),
                                        request.selectedPage),
                   QStringLiteral("PDF page menu"));
}

// Takes a virtual index, so a split or cropped page is saved as it is read, whereas
// loadOriginalPageBytes takes an original index. After the wait neither function touches a member,
// so they need no check that the page still exists.
QCoro::Task<std::optional<QByteArray>> PdfReadPage::loadPageBytes(int virtualPage)
{
    if (virtualPage < 0 || virtualPage >= controller_->totalPages()) {
        co_return std::nullopt;
    }
    // Widget width is in logical pixels, so it is multiplied by the screen's pixel ratio: 800 at a
    // ratio of 1.5 asks for 1200, before the render service applies its limits.
    const double width = PdfRenderService::clampWidth(this->width() * devicePixelRatioF());
    const std::optional<QImage> image = co_await controller_->getReadingPageImage(virtualPage, width);
    if (!image) {
        co_return std::nullopt;
    }
    co_return encodePng(*image);
}

QCoro::Task<std::optional<QByteArray>> PdfReadPage::loadOriginalPageBytes(int originalPage)
{
    const double width = PdfRenderService::clampWidth(this->width() * devicePixelRatioF());
    const std::optional<QImage> image = co_await controller_->getPageImage(originalPage, width, controller_->effectiveSplitPage());
    if (!image) {
        co_return std::nullopt;
    }
    co_return encodePng(*image);
}

// ---- splicing -------------------------------------------------------------------------------

std::vector<int> PdfReadPage::currentDisplayedOriginalPages() const
{
    const int total = controller_->totalPages();
    if (total == 0) {
        return {};
    }
    if (!controller_->isLandscape()) {
        return {controller_->virtualToOriginal(controller_->currentPage())};
    }
    // The set both sorts and merges. Two virtual halves of original page 3 yield a single 3, so
    // its neighbours for splicing are 2 and 4.
    std::set<int> originals;
    for (int page : controller_->getPageIndicesForSpread(controller_->pageToDisplayIndex(controller_->currentPage()))) {
        originals.insert(controller_->virtualToOriginal(page));
    }
    return {originals.begin(), originals.end()};
}

// Derives the count from the original page behind the last virtual one. If five pages are split
// into ten halves, virtual page 9 maps to original 4, which gives 5. An empty book is handled
// first, as there is no last page to map.
int PdfReadPage::originalPageCount() const
{
    const int total = controller_->totalPages();
    return total == 0 ? 0 : controller_->virtualToOriginal(total - 1) + 1;
}

// In the result true stands for "with previous" and false for "with next", and a direction without
// a neighbour is left out. With originals 2 and 3 shown out of four pages, the answer is just
// {true}. A document of one page gives an empty list, so no sheet opens.
std::vector<bool> PdfReadPage::spliceChoices() const
{
    const std::vector<int> shown = currentDisplayedOriginalPages();
    if (shown.empty()) {
        return {};
    }
    std::vector<bool> choices;
    if (shown.front() > 0) {
        choices.push_back(true);
    }
    if (shown.back() + 1 < originalPageCount()) {
        choices.push_back(false);
    }
    return choices;
}

void PdfReadPage::showSplicePageDialog()
{
    const std::vector<bool> choices = spliceChoices();
    if (choices.empty()) {
        return;
    }
    QPointer<PdfReadPage> self(this);
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().splicePage();
    // The factor shrinks as the page grows, keeping the sheet's height roughly constant: 0.25 for
    // a page 600 high. The lower bound of 300 stops it from going above 0.5.
    options.heightFactor = 150.0 / std::max(height(), 300);
    options.builder = [self, choices]() -> QWidget* {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        for (bool previous : choices) {
            auto* button = new QPushButton(previous ? QStringLiteral("← ") + S::texts().spliceWithPrev()
                                                    : S::texts().spliceWithNext() + QStringLiteral(" →"),
                                           row);
            button->setObjectName(previous ? QStringLiteral("pdfSpliceWithPrev") : QStringLiteral("pdfSpliceWithNext"));
            QObject::connect(button, &QPushButton::clicked, row, [self, previous] {
                if (!self) {
                    return;
                }
                if (DefaultModalBottomSheet* sheet = DefaultModalBottomSheet::openOver(self)) {
                    sheet->close();
                }
                // The task gets its own copies of the page pointer and the direction, so it can go
                // on after the sheet and its button have been closed.
                launchDetached(
                    [](QPointer<PdfReadPage> page, bool withPrevious) -> QCoro::Task<> {
                        const std::optional<QByteArray> bytes = co_await page->splicePage(withPrevious);
                        // Rendering takes time and the reader may close the page meanwhile, so the
                        // pointer is tested again before the result is delivered. Missing bytes
                        // end the task quietly.
                        if (!page || !bytes) {
                            co_return;
                        }
                        if (page->onSplicedImage) {
                            page->onSplicedImage(*bytes);
                        } else {
                            page->showSplicedImage(*bytes);
                        }
                    }(self, previous),
                    QStringLiteral("PDF splice"));
            });
            layout->addWidget(button, 1);
        }
        return row;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("PDF splice sheet"));
}

void PdfReadPage::showSplicedImage(const QByteArray& png)
{
    const QImage image = QImage::fromData(png, "PNG");
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().splicePage();
    options.heightFactor = 0.9;
    // The builder keeps its own QImage instead of a reference to `png`, which belongs to the
    // caller and may be gone by the time the sheet is built.
    options.builder = [image]() -> QWidget* {
        auto* label = new QLabel;
        label->setObjectName(QStringLiteral("pdfSplicedImage"));
        label->setAlignment(Qt::AlignCenter);
        // A label holding a pixmap otherwise asks for at least the pixmap's size, which could push
        // the sheet's layout beyond the space available.
        label->setMinimumSize(1, 1);
        // Fits the picture into 1200 by 900 with its proportions kept. 2400 by 1600 becomes 1200
        // by 800, and a smaller 600 by 400 is enlarged to the same size.
        label->setPixmap(QPixmap::fromImage(image).scaled(QSize(1200, 900), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        return label;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("PDF spliced page"));
}

// Joins the outermost page on screen with its neighbour outside. With originals 3 and 4 shown,
// "previous" combines 2 and 3, and "next" combines 4 and 5.
QCoro::Task<std::optional<QByteArray>> PdfReadPage::splicePage(bool withPrevious)
{
    const std::vector<int> shown = currentDisplayedOriginalPages();
    const int n = originalPageCount();
    if (shown.empty() || n <= 1) {
        co_return std::nullopt;
    }
    int p = withPrevious ? shown.front() - 1 : shown.back();
    int q = withPrevious ? shown.front() : shown.back() + 1;
    // At the ends of the book clamping folds the missing neighbour onto the page itself:
    // "previous" on page 0 gives -1 and 0, which become 0 and 0. The equality test below then
    // returns nullopt instead of a page joined to itself.
    p = std::clamp(p, 0, n - 1);
    q = std::clamp(q, 0, n - 1);
    if (p == q) {
        co_return std::nullopt;
    }
    // Right to left puts the later page on the left.
    if (controller_->settings().rtl) {
        std::swap(p, q);
    }
    co_return co_await combinePages(p, q);
}

// Draws two original pages side by side, `first` always on the left, so callers must settle the
// reading direction beforehand. Fails with nullopt if either render fails or this page is
// destroyed during a wait, since the controller goes with it.
QCoro::Task<std::optional<QByteArray>> PdfReadPage::combinePages(int first, int second)
{
    QPointer<PdfReadPage> self(this);
    // In landscape a page covers half the screen, so rendering each at half width gives a picture
    // about as wide as the screen.
    const double base = controller_->isLandscape() ? width() / 2.0 : width();
    const double width = PdfRenderService::clampWidth(base * devicePixelRatioF());
    // Each render is copied out at once: the cache may let its own image go during the
    // next wait, and the copy keeps the pixels alive until the picture is drawn.
    const std::optional<QImage> a = co_await controller_->getPageImage(first, width);
    if (!self || !a || a->isNull()) {
        co_return std::nullopt;
    }
    const QImage left = a->copy();
    const std::optional<QImage> b = co_await controller_->getPageImage(second, width);
    if (!self || !b || b->isNull()) {
        co_return std::nullopt;
    }
    const QImage right = b->copy();
    const int w = left.width() + right.width();
    const int h = std::max(left.height(), right.height());
    QImage combined(w, h, QImage::Format_ARGB32_Premultiplied);
    // Pages may differ in height and the shorter one is centred: beside a page 1000 high, one of
    // 800 starts at y = 100. The white fill covers the strips above and below it, which would
    // otherwise hold undefined pixels.
    combined.fill(Qt::white);
    {
        QPainter painter(&combined);
        painter.drawImage(0, (h - left.height()) / 2, left);
        painter.drawImage(left.width(), (h - right.height()) / 2, right);
    }
    co_return encodePng(combined);
}

// ---- contents and bookmarks -----------------------------------------------------------------

void PdfReadPage::showToc()
{
    QPointer<PdfReadPage> self(this);
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().readerNavigation();
    options.heightFactor = 0.9;
    options.builder = [self]() -> QWidget* {
        PdfReadPageController* controller = &self->controller();
        const auto closeSheet = [self] {
            if (DefaultModalBottomSheet* sheet = self ? DefaultModalBottomSheet::openOver(self) : nullptr) {
                sheet->close();
            }
        };
        auto* marks = new QWidget;
        auto* marksLayout = new QVBoxLayout(marks);
        marksLayout->setContentsMargins(10, 10, 10, 10);
        auto* list = new QListWidget(marks);
        list->setObjectName(QStringLiteral("pdfBookmarks"));
        list->setSpacing(5);
        auto* empty = new QLabel(S::texts().noBookmark(), marks);
        empty->setAlignment(Qt::AlignCenter);
        marksLayout->addWidget(list);
        marksLayout->addWidget(empty);
        // Rebuilds the whole list from the controller's bookmarks and shows the "no bookmark"
        // label in its place when there are none. It runs once now and again on the controller's
        // change signal.
        const auto refill = [controller, list, empty, closeSheet] {
            list->clear();
            const QList<QVariantMap>& rows = controller->bookmarks();
            empty->setVisible(rows.isEmpty());
            list->setVisible(!rows.isEmpty());
            for (const QVariantMap& row : rows) {
                const QString key = row.value(QStringLiteral("bookmark_cfi")).toString();
                auto* item = new QListWidgetItem(list);
                auto* line = new QWidget(list);
                auto* lineLayout = new QHBoxLayout(line);
                auto* percent = new QLabel(QString::number(row.value(QStringLiteral("percent")).toDouble(), 'f', 2) + QStringLiteral("%"), line);
                auto* title = new QPushButton(row.value(QStringLiteral("title")).toString(), line);
                title->setFlat(true);
                title->setStyleSheet(QStringLiteral("font-weight: bold; text-align: left;"));
                auto* remove = new QPushButton(QStringLiteral("✕"), line);
                remove->setToolTip(S::texts().delete_());
                lineLayout->addWidget(percent);
                lineLayout->addWidget(title, 1);
                lineLayout->addWidget(remove);
                // A list item does not take its size from the widget placed on it, so the hint has
                // to be passed on for the row to get its full height.
                item->setSizeHint(line->sizeHint());
                list->setItemWidget(item, line);
                QObject::connect(title, &QPushButton::clicked, list, [controller, key, closeSheet] {
                    // The stored key is the virtual page index written as text, as toggleBookmark
                    // saves it, so it converts straight back to a jump target.
                    controller->jumpToPage(key.toInt(), false);
                    closeSheet();
                });
                QObject::connect(remove, &QPushButton::clicked, list, [controller, key] {
                    launchDetached(controller->removeBookmark(key, controller->book().bookId), QStringLiteral("PDF bookmark"));
                });
            }
        };
        refill();
        // Using `list` as the context ends the connection when the sheet's list is destroyed, so a
        // later change cannot reach deleted widgets.
        QObject::connect(controller, &PdfReadPageController::changed, list, refill);
        // A tapped thumbnail: the page left is remembered for jumping back.
        const ImageTocPanel::ContentsBuilder contents = [controller, closeSheet](bool showAllPages, double thumbnailWidth) -> QWidget* {
            PdfTocGrid::Options grid;
            grid.showAllPages = showAllPages;
            grid.thumbnailWidth = thumbnailWidth;
            grid.controller = controller;
            grid.onTap = [controller, closeSheet](int virtualPage) {
                // The page must be recorded before the jump replaces it as the current one.
                // Tapping the thumbnail of the current page records nothing, as there would be
                // nowhere to go back to.
                if (virtualPage != controller->currentPage()) {
                    controller->recordJumpBackPage();
                }
                controller->jumpToPage(virtualPage, false);
                closeSheet();
            };
            auto* view = new PdfTocGrid(std::move(grid));
            view->setObjectName(QStringLiteral("pdfTocGrid"));
            if (showAllPages || !controller->outline().isEmpty()) {
                return view;
            }
            // Without an outline the structure is all pages: say so above them.
            auto* box = new QWidget;
            auto* column = new QVBoxLayout(box);
            column->setContentsMargins(0, 0, 0, 0);
            auto* note = new QLabel(S::texts().noContents(), box);
            note->setObjectName(QStringLiteral("pdfTocNoContents"));
            note->setAlignment(Qt::AlignCenter);
            note->setWordWrap(true);
            note->setContentsMargins(8, 8, 8, 4);
            column->addWidget(note);
            column->addWidget(view, 1);
            return box;
        };
        auto* panel = new ImageTocPanel(contents, marks);
        panel->setObjectName(QStringLiteral("pdfToc"));
        return panel;
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("PDF contents"));
}

// Adds a bookmark at the current page when the controller reports none there, otherwise removes
// the reported one. When adding, the mark is set before the save is awaited; when removing, it is
// cleared only after the wait.
QCoro::Task<> PdfReadPage::toggleBookmark()
{
    const int current = controller_->currentPage();
    const int n = controller_->totalPages();
    if (!controller_->currentBookmarkPage()) {
        controller_->setCurrentBookmarkPage(current);
        // The share of the way through the book, rounded to two decimals by going through text:
        // index 1 of 4 pages gives 33.33 and the last page gives 100. A book of one page counts as
        // 100, which also avoids dividing by zero.
        const double percent = n < 2 ? 100.0 : QString::number(static_cast<double>(current) / (n - 1) * 100.0, 'f', 2).toDouble();
        const QString title = S::texts().bookmark() + QStringLiteral(" ") + QString::number(current + 1);
        co_await controller_->addBookmark(controller_->book().bookId, title, QString::number(current), percent);
        co_return;
    }
    // The key comes from the bookmark the controller found, not from the current page, and is
    // taken before the wait so that later page turns cannot change it.
    const QString key = QString::number(*controller_->currentBookmarkPage());
    QPointer<PdfReadPage> self(this);
    co_await controller_->removeBookmark(key, controller_->book().bookId);
    if (!self) {
        co_return;
    }
    controller_->setCurrentBookmarkPage(std::nullopt);
    emit controller_->changed();
}

// Maps a slider position to the nearest virtual page, with 0 as the first and 1 as the last. In a
// book of 11 pages, 0.26 gives 2.6 and so index 3. Positions outside the range are clamped. An
// empty book also yields 0, so callers check for that themselves.
int PdfReadPage::virtualPageForProgress(double x) const
{
    const int n = controller_->totalPages();
    if (n <= 1) {
        return 0;
    }
    return std::clamp(static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * (n - 1))), 0, n - 1);
}

void PdfReadPage::jumpPdfProgress(double x)
{
    if (controller_->totalPages() == 0) {
        return;
    }
    hideProgressPreview();
    const int page = virtualPageForProgress(x);
    if (page != controller_->currentPage()) {
        controller_->recordJumpBackPage();
    }
    const MainController* main = ControllerRegistry::instance().tryFind<MainController>();
    // The last argument is true only when a main controller is registered and uses the chapter
    // progress bar; without one it is false.
    controller_->jumpToPage(page, false, main && main->usesChapterProgressBar());
}

void PdfReadPage::showEditPdfStylePage()
{
    QPointer<PdfReadPage> self(this);
    DefaultModalBottomSheet::Options options;
    options.context = this;
    options.title = S::texts().styleEdit();
    options.heightFactor = 0.6;
    options.builder = [self]() -> QWidget* {
        EditPdfStylePage::Arguments arguments;
        arguments.bookId = self->controller().book().bookId;
        // This points at a member of the page itself, so it is valid only as long as the page
        // lives.
        arguments.styleOwner = &self->styleOwner_;
        arguments.onPresetApplied = [self] {
            if (self) {
                self->reopenAfterStylePreset();
            }
        };
        arguments.pageView = self->reading_;
        arguments.onThemeChanged = [self](const QString&, const QString& param) {
            if (self && self->reading_) {
                // Recolours the reading area at once when the theme changes in the sheet, without
                // rebuilding the page view.
                QPalette background = self->reading_->palette();
                background.setColor(QPalette::Window, ReaderThemeService::backgroundColor(param));
                self->reading_->setPalette(background);
            }
        };
        return new EditPdfStylePage(&self->controller(), arguments);
    };
    launchDetached(DefaultModalBottomSheet::show(std::move(options)), QStringLiteral("PDF style sheet"));
}

// ---- progress preview -----------------------------------------------------------------------

int PdfReadPage::previewPageCountForWidth(double width)
{
    const int n = static_cast<int>(std::floor((width + 8) / 118));
    if (n < 3) {
        return 3;
    }
    if (n >= 10) {
        return 9;
    }
    return n % 2 == 0 ? n - 1 : n;
}

void PdfReadPage::showProgressPreview(double x)
{
    if (controller_->totalPages() == 0) {
        return;
    }
    const int page = virtualPageForProgress(x);
    // A new page, or a hidden strip, rebuilds the tiles at once and marks them unsettled. On the
    // same page a settled strip is left alone, while an unsettled one just has its timer
    // restarted, so continued movement keeps postponing the settling.
    if (!previewVisible_ || previewPage_ != page) {
        previewVisible_ = true;
        previewPage_ = page;
        previewSettled_ = false;
        rebuildProgressPreview();
    } else if (previewSettled_ && previewSettledPage_ == page) {
        return;
    }
    // Resting 120 ms on a page settles the strip there.
    previewTimer_.start();
}

void PdfReadPage::hideProgressPreview()
{
    // The timer is stopped even when nothing is visible, so a pending timeout cannot act on a
    // strip that has been dismissed.
    previewTimer_.stop();
    if (previewVisible_) {
        previewVisible_ = false;
        previewSettled_ = false;
        rebuildProgressPreview();
    }
}

// Throws the old strip away and builds a new one around `previewPage_`. With the preview off, the
// menu closed or no pages, it stops after the deletion, which is how hideProgressPreview removes
// the strip. The pointer is cleared first so that no early return leaves it dangling.
void PdfReadPage::rebuildProgressPreview()
{
    delete previewStrip_;
    previewStrip_ = nullptr;
    const int n = controller_->totalPages();
    if (!previewVisible_ || !controller_->showReadMenu() || n < 1) {
        return;
    }
    previewStrip_ = new QWidget(reading_);
    previewStrip_->setObjectName(QStringLiteral("pdfProgressPreview"));
    previewStrip_->setAttribute(Qt::WA_StyledBackground);
    previewStrip_->setStyleSheet(QStringLiteral("#pdfProgressPreview { background: rgb(30, 30, 30); border-radius: 8px; }"
                                                " QLabel { color: white; font-size: 9pt; }"));
    auto* row = new QHBoxLayout(previewStrip_);
    row->setContentsMargins(0, 0, 0, 0);
    const int k = previewPageCountForWidth(reading_->width() - 24);
    // With 5 tiles this is 2, so the loop runs from -2 to 2 and offset 0, the highlighted tile, is
    // in the centre.
    const int h = k / 2;
    // A local book renders its previews at once; the cache answers pages already rendered.
    const bool mayRender = true;
    QList<QWidget*> tiles;
    for (int i = -h; i <= h; ++i) {
        const int b = previewPage_ + i;
        auto* tile = new QWidget(previewStrip_);
        auto* column = new QVBoxLayout(tile);
        column->setContentsMargins(2, 2, 2, 2);
        // Positions beyond the book keep an empty tile. On the first page of a strip of five, the
        // two left tiles stay blank and the current page remains centred.
        if (b >= 0 && b < n) {
            tile->setObjectName(QStringLiteral("pdf_preview_%1_%2").arg(controller_->documentKey()).arg(b));
            auto* image = new PdfProgressPreviewImage(controller_.get(), b, mayRender, tile);
            image->setMinimumHeight(60);
            column->addWidget(image, 1);
            // The first caption counts pages of the original document, the second the virtual
            // pages. They differ when pages are split: the second half of page 1 reads 1 above and
            // 2 below.
            column->addWidget(new QLabel(S::texts().page() + QStringLiteral(" ") + QString::number(controller_->virtualToOriginal(b) + 1), tile));
            column->addWidget(new QLabel(QStringLiteral("%1 / %2").arg(b + 1).arg(n), tile));
        } else {
            column->addStretch(1);
        }
        if (i == 0) {
            tile->setAttribute(Qt::WA_StyledBackground);
            tile->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 50); border-radius: 6px;"));
        }
        tiles.append(tile);
    }
    // The tiles follow the reading direction, so right to left puts later pages on the left. A
    // vertical strip has no horizontal direction to mirror and keeps the normal order.
    if (controller_->settings().rtl && controller_->settings().readMode != PdfReadMode::verticalScroll) {
        std::reverse(tiles.begin(), tiles.end());
    }
    for (QWidget* tile : tiles) {
        row->addWidget(tile, 1);
    }
    // Limits the strip to between 96 and 180 pixels. A reading area 600 high leaves 440, cut to
    // 180, and the top then lies at 600 - 148 - 180 = 272. The lower edge is therefore always 148
    // above the bottom.
    const int stripHeight = std::clamp(reading_->height() - 20 - 116 - 24, 96, 180);
    previewStrip_->setGeometry(12, reading_->height() - 148 - stripHeight, reading_->width() - 24, stripHeight);
    // A child created after its parent is already visible stays hidden until shown, and raising it
    // puts it above its siblings in the reading area.
    previewStrip_->show();
    previewStrip_->raise();
}

// Carries out the action chosen for a swipe or hot corner. Bookmarking, the cover setting and page
// turns are awaited, so the task ends when they do; the other actions return at once. Nothing of
// the page is used after a wait.
QCoro::Task<> PdfReadPage::swipeAction(ReaderSwipeAction action)
{
    switch (action) {
    case ReaderSwipeAction::none:
        break;
    case ReaderSwipeAction::bookmark:
        co_await toggleBookmark();
        break;
    case ReaderSwipeAction::firstPageSolo:
        // Only spreads have a cover to show alone.
        if (controller_->isLandscape()) {
            co_await controller_->setFirstPageSolo(!controller_->settings().firstPageSolo);
        }
        break;
    case ReaderSwipeAction::leave:
        leave();
        break;
    case ReaderSwipeAction::menu:
        controller_->showMenu();
        break;
    case ReaderSwipeAction::toc:
        showToc();
        break;
    case ReaderSwipeAction::previous:
        co_await pdfPrevPage();
        break;
    case ReaderSwipeAction::next:
        co_await pdfNextPage();
        break;
    }
}
