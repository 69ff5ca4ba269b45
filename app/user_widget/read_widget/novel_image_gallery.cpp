/*
 * Shows one tapped picture at once, then turns into a pager over the book's pictures while a scan
 * streams their entries in. Each new entry is appended to images_, and the first one matching the
 * anchor path and markup sets current_ and creates the pager. From there swipes and arrow keys
 * both end in pageChanged(), which moves current_, swaps the held neighbours and refreshes the
 * controls. pages_ maps an index to data shared with its loading coroutine, and a result is shown
 * only if the map still holds that same object. The coroutines can outlive the widget, so they
 * check a QPointer after waiting.
 */
#include "app/user_widget/read_widget/novel_image_gallery.h"

#include "app/generated/l10n.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/user_widget/read_widget/novel_image_viewer.h"
#include "app/user_widget/read_widget/novel_picture_view.h"
#include "app/model/pager_controller.h"
#include "app/user_widget/read_widget/pager_view.h"
#include "platform/background_task.h"
#include "platform/tarvo_error.h"
#include "reader_core/src/css/css_resource.h"
#include "reader_core/src/document/reader_document.h"
#include "reader_core/src/document/source_range.h"
#include "reader_core/src/image_index/reader_image_index.h"
#include "reader_core/src/layout/reader_assets/reader_assets.h"
#include "reader_core/src/layout/reader_assets/reader_svg_picture.h"
#include "reader_core/src/layout/reader_session/native_reader_session.h"
#include "reader_core/src/publication/reader_publication.h"

#include <QKeyEvent>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* galleryButton(const QString& name, const QString& text, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tooltip);
    // The visible text may be a bare symbol, so the tooltip doubles as the name read out by
    // assistive tools.
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    button->setStyleSheet(QStringLiteral("QToolButton { color: white; background: rgba(0,0,0,120); border-radius: 18px;"
                                         " min-width: 36px; min-height: 36px; font-size: 16px; }"));
    return button;
}

// The element the picture stands for: an image inside a drawing counts as the drawing.
const ReaderNode* pictureElement(const ReaderNode* node)
{
    if (node && node->isText()) {
        node = node->parent();
    }
    // The climb starts at the node itself and stops at the nearest svg, so within nested drawings
    // the inner one is returned. With no svg above, the starting element comes back; null stays
    // null.
    for (const ReaderNode* up = node; up; up = up->parent()) {
        if (up->isElement() && up->localName() == u"svg") {
            return up;
        }
    }
    return node;
}

} // namespace

NovelImageGallery::NovelImageGallery(Params params, QWidget* parent) : QWidget(parent), params_(std::move(params))
{
    // Lets the gallery take keyboard focus, which keyPressEvent() needs for the arrow keys.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    content_ = new QWidget;
    // The stack shows one child at a time: the tapped picture now, the pager once makePager() adds
    // it. The viewer zooms content_ as a whole, so the change leaves its surface in place.
    auto* stack = new QStackedLayout(content_);
    stack->setContentsMargins(0, 0, 0, 0);
    initialPicture_ = new NovelPictureView;
    initialPicture_->setObjectName(QStringLiteral("novel-gallery-initial"));
    stack->addWidget(initialPicture_);
    viewer_ = new NovelImageViewer(content_, params_.reduceVisualEffects, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(viewer_);
    viewer_->onTap = [this] {
        if (params_.onClose) {
            params_.onClose();
        }
    };
    viewer_->onSecondaryTap = [this] { saveShown(); };

    const auto& texts = S::texts();
    retry_ = galleryButton(QStringLiteral("novel-image-retry"), QStringLiteral("\u21bb"), texts.retry(), this);
    save_ = galleryButton(QStringLiteral("novel-image-save"), QStringLiteral("\u2913"), texts.save(), this);
    locate_ = galleryButton(QStringLiteral("novel-image-locate"), QStringLiteral("\u2316"), texts.locateInText(), this);
    pageRetry_ = galleryButton(QStringLiteral("novel-gallery-page-retry"), texts.retry(), texts.retry(), this);
    retry_->hide();
    pageRetry_->hide();
    connect(retry_, &QToolButton::clicked, this, [this] { retryScan(); });
    connect(save_, &QToolButton::clicked, this, [this] { saveShown(); });
    connect(locate_, &QToolButton::clicked, this, [this] { locate(); });
    connect(pageRetry_, &QToolButton::clicked, this, [this] {
        if (current_) {
            // A fresh entry replaces the failed one, so a late result for the old entry no longer
            // matches the map and is dropped.
            pages_.erase(*current_);
            loadPage(*current_);
        }
    });

    // The tapped picture shows at once; the index tells later where it stands in the book.
    initial_ = std::make_shared<PageData>();
    // This sets the optional even for an empty array, so the tapped picture never counts as
    // loading; saving checks for emptiness separately.
    initial_->bytes = params_.bytes;
    if (params_.hit && params_.hit->graphic()) {
        initial_->svg = params_.hit->graphic()->svg();
        anchorPath_ = params_.hit->graphic()->source();
    }
    const ReaderNode* element = params_.hit ? pictureElement(params_.hit->point().node()) : nullptr;
    const ReaderDocument* document = element ? ReaderDocument::ownerOf(element) : nullptr;
    if (params_.session && document) {
        const std::shared_ptr<ReaderPublication> publication = params_.session->publication();
        const QList<PublicationSection> sections = publication->sections();
        // The location needs a section index, found by comparing paths. Without a match location_
        // stays empty, and locate() then just closes the gallery.
        for (int i = 0; i < sections.size(); ++i) {
            if (sections[i].resource.path == document->path()) {
                location_ = publication->locationFor(i, SourceRange::collapsed(SourcePoint(element)));
                break;
            }
        }
        // The anchor must take the same form as the index entry it is compared with in received().
        // An svg whose one child element is an image counts as that image file; other drawings are
        // known by section path plus markup, since one section can hold several. For example, an
        // image directly inside the svg gives the image's path, but an image inside a group gives
        // the markup, because its parent is the group.
        if (element->localName() == u"svg") {
            const ReaderNode* only = element->firstElement(u"image");
            int childElements = 0;
            for (const ReaderNode* child : element->children()) {
                childElements += child->isElement() ? 1 : 0;
            }
            std::optional<QString> reference;
            if (only && childElements == 1 && only->parent() == element) {
                reference = only->attribute(u"href");
                if (!reference) {
                    reference = only->attribute(u"xlink:href");
                }
            }
            if (reference) {
                anchorPath_ = resolveCssResource(document->path(), *reference);
            } else {
                anchorPath_ = document->path();
                anchorMarkup_ = ReaderImageIndex::svgMarkup(*element);
            }
        }
        // Made only when there is both a session and a document; without it loadPage() records an
        // error instead of loading.
        assets_ = std::make_shared<ReaderAssets>(publication, kHeldImages);
    }
    // The scan starts last because a QCoro task runs at once up to its first suspension, and
    // received() uses the widgets and the anchor set up above.
    showCurrent();
    if (params_.session) {
        startScan();
    }
}

NovelImageGallery::~NovelImageGallery()
{
    // The QPointer in scanRun() is cleared only by the base class destructor, so until then the
    // raised generation is what turns away a scan that resumes, for instance during the cancel
    // below.
    ++scanGeneration_;
    if (params_.session) {
        params_.session->imageIndex().cancel();
    }
    if (assets_) {
        assets_->dispose();
    }
}

std::vector<int> NovelImageGallery::heldPages() const
{
    std::vector<int> held;
    for (const auto& [index, data] : pages_) {
        held.push_back(index);
    }
    return held;
}

std::shared_ptr<NovelImageGallery::PageData> NovelImageGallery::currentData() const
{
    // Before the tapped picture is found there is no index, so initial_ stands in. Afterwards null
    // means the current page has no entry, and callers must allow for it.
    if (!current_) {
        return initial_;
    }
    const auto it = pages_.find(*current_);
    return it != pages_.end() ? it->second : nullptr;
}

QByteArray NovelImageGallery::currentBytes() const
{
    const std::shared_ptr<PageData> data = currentData();
    return data && data->bytes ? *data->bytes : QByteArray();
}

NovelPictureView* NovelImageGallery::picture() const
{
    if (!pager_ || !current_) {
        return initialPicture_;
    }
    return qobject_cast<NovelPictureView*>(pager_->itemAt(*current_));
}

// ---- the scan -------------------------------------------------------------------------

void NovelImageGallery::startScan()
{
    scanError_.reset();
    // images_ is kept while the count restarts, which lets received() tell replayed entries from
    // new ones. Raising the generation makes an earlier run stop at its next check.
    scanCount_ = 0;
    retry_->hide();
    launchDetached(scanRun(QPointer<NovelImageGallery>(this), ++scanGeneration_), QStringLiteral("image gallery scan"));
}

void NovelImageGallery::retryScan()
{
    if (params_.session) {
        startScan();
    }
}

// Static, with its arguments taken by value, so nothing in the coroutine's frame depends on the
// gallery staying alive between steps.
QCoro::Task<> NovelImageGallery::scanRun(QPointer<NovelImageGallery> self, int generation)
{
    if (!self || !self->params_.session) {
        co_return;
    }
    try {
        auto stream = self->params_.session->imageIndex().scan();
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            // The gallery may have closed or restarted the scan during the wait, so both are
            // checked before each entry is handed over.
            if (!self || self->scanGeneration_ != generation) {
                co_return;
            }
            self->received(*it);
            co_await ++it;
        }
    } catch (...) {
        // A failure of a superseded scan is ignored. The button is shown before placeControls(),
        // which gives it a slot only when it is not hidden.
        if (self && self->scanGeneration_ == generation) {
            self->scanError_ = errorText(std::current_exception());
            self->retry_->show();
            self->placeControls();
        }
    }
}

void NovelImageGallery::received(const ReaderImageEntry& entry)
{
    // A restarted scan replays what it found before; those are held already.
    const bool fresh = scanCount_ >= int(images_.size());
    // Counts replayed entries as well. With 5 pictures held, a restarted scan skips counts 0 to 4
    // and appends the sixth entry; this relies on the scan repeating its order.
    ++scanCount_;
    if (!fresh) {
        return;
    }
    images_.push_back(entry);
    if (pager_) {
        pager_->setItemCount(int(images_.size()));
    }
    // The first match wins, so a file used twice in the book opens at its earlier entry. location_
    // is left alone here and still points at the tapped element. Markup is compared too, because
    // drawings in one section share a path; for image files it is unset on both sides.
    if (!current_ && entry.path == anchorPath_ && entry.svgMarkup == anchorMarkup_) {
        current_ = int(images_.size()) - 1;
        // The page reuses the tapped picture's data, so it is not loaded again. The entry must
        // exist before makePager(), which shows the current page.
        pages_[*current_] = initial_;
        makePager();
    }
    // Runs for each new entry because the picture after the current one may arrive only now.
    loadNeighbours();
}

// ---- pages ----------------------------------------------------------------------------

void NovelImageGallery::loadNeighbours()
{
    if (!current_) {
        return;
    }
    const int c = *current_;
    // Keeps the window of current_ and one page either side. Moving from 5 to 6 drops 4 and loads
    // 7, while 5 and 6 stay.
    for (auto it = pages_.begin(); it != pages_.end();) {
        if (std::abs(it->first - c) <= 1) {
            ++it;
            continue;
        }
        // Its view may still be built during a drag; it lets go of the decoded picture too.
        const int index = it->first;
        // The entry goes first, so that showPage() finds none and puts the waiting mark on the
        // view, which releases its picture. The index was copied because erasing invalidates the
        // iterator.
        it = pages_.erase(it);
        showPage(index);
    }
    // At the ends a neighbour falls outside the list and is skipped: at index 0 only 0 and 1 are
    // tried. Pages already in the map, loading or failed ones included, are not started again.
    for (int index : {c - 1, c, c + 1}) {
        if (index >= 0 && index < int(images_.size()) && !pages_.count(index)) {
            loadPage(index);
        }
    }
}

void NovelImageGallery::loadPage(int index)
{
    auto data = std::make_shared<PageData>();
    // Entered in the map before the load starts, so the page counts as held and loadNeighbours()
    // does not request it twice.
    pages_[index] = data;
    if (!assets_) {
        data->error = QStringLiteral("No book");
        showPage(index);
        return;
    }
    // Shows the waiting mark, and hides the page's retry button if this is the current page. The
    // entry is passed on as a copy, since images_ can reallocate while the load waits.
    showPage(index);
    launchDetached(loadRun(QPointer<NovelImageGallery>(this), index, data, assets_, images_[size_t(index)]),
                   QStringLiteral("image gallery page"));
}

QCoro::Task<> NovelImageGallery::loadRun(QPointer<NovelImageGallery> self, int index, std::shared_ptr<PageData> data,
                                         std::shared_ptr<ReaderAssets> assets, ReaderImageEntry entry)
{
    // Compares the data object as well as the index: a page dropped and requested again has a new
    // object, so the older run's result is discarded.
    const auto current = [&] {
        return self && self->pages_.count(index) && self->pages_.at(index) == data;
    };
    try {
        ReaderGraphicPtr graphic;
        if (entry.svgMarkup) {
            graphic = co_await assets->inlineSvg(*entry.svgMarkup, entry.path);
        } else {
            graphic = co_await assets->graphic(entry.path);
        }
        // The bytes are fetched for drawings too, because saving and the fallback in showData()
        // use them.
        QByteArray bytes = co_await assets->previewBytes(graphic);
        if (!current()) {
            co_return;
        }
        data->bytes = std::move(bytes);
        data->svg = graphic->svg();
    } catch (...) {
        if (!current()) {
            co_return;
        }
        data->error = errorText(std::current_exception());
    }
    // self needs no new check: both paths here have just passed current(), with no suspension
    // since.
    self->showPage(index);
}

// Runs once, from received(), after current_ and its page entry are set; the controller starts at
// that index.
void NovelImageGallery::makePager()
{
    pagerController_ = new PagerController(*current_, this);
    pager_ = new PagerView(pagerController_, int(images_.size()), false,
                           [this](int index, QWidget* parent) { return buildPage(index, parent); });
    // It moves only by the drags the viewer hands over, so zooming and swiping share one surface.
    pager_->setDragEnabled(false);
    pager_->onPageChanged = [this](int page) { pageChanged(page); };
    auto* stack = static_cast<QStackedLayout*>(content_->layout());
    stack->addWidget(pager_);
    stack->setCurrentWidget(pager_);
    // Sized by hand so that the pager does not have to wait for the next layout pass.
    pager_->setGeometry(content_->rect());
    // The tapped picture now shows as its page.
    initialPicture_->setMessage(QString());
    // The viewer starts a swipe only while onDragStart is set, so until this point a drag at the
    // fitted size does not page.
    viewer_->onDragStart = [this](QPointF) { pager_->beginDrag(); };
    viewer_->onDragUpdate = [this](const NovelImageViewer::DragUpdate& update) { pager_->dragBy(update.primaryDelta); };
    viewer_->onDragEnd = [this](const NovelImageViewer::DragEnd& end) { pager_->endDrag(end.primaryVelocity); };
    viewer_->onDragCancel = [this] { pager_->cancelDrag(); };
    showCurrent();
}

QWidget* NovelImageGallery::buildPage(int index, QWidget* parent)
{
    auto* view = new NovelPictureView(parent);
    view->setObjectName(QStringLiteral("novel-gallery-page-%1").arg(index));
    // The pager may ask for a view before, during or after the load. fillPage() covers each case,
    // and showPage() refreshes the view later.
    fillPage(view, index);
    return view;
}

void NovelImageGallery::fillPage(NovelPictureView* view, int index) const
{
    const auto it = pages_.find(index);
    if (it == pages_.end()) {
        view->setMessage(QStringLiteral("\u2026"));
    } else {
        // An SVG's own references resolve against its file (or its section for a drawing).
        showData(view, *it->second, index < int(images_.size()) ? images_[size_t(index)].path : anchorPath_);
    }
}

void NovelImageGallery::pageChanged(int page)
{
    // Repeated reports of the same page end here, which lets step() call this after the pager may
    // already have done so.
    if (!current_ || page == *current_ || page < 0 || page >= int(images_.size())) {
        return;
    }
    // current_ must move first, because loadNeighbours() centres its window on it. showCurrent()
    // comes last, when the page's entry exists.
    current_ = page;
    location_ = images_[size_t(page)].location;
    loadNeighbours();
    showCurrent();
}

bool NovelImageGallery::step(int delta)
{
    if (!current_ || !pager_) {
        return false;
    }
    const int next = *current_ + delta;
    if (next < 0 || next >= int(images_.size())) {
        return false;
    }
    // A drag in progress would compete with the jump, and a zoom left from the old picture would
    // carry over to the next, since both share one surface.
    pager_->cancelDrag();
    viewer_->resetZoom();
    pagerController_->showPage(next);
    // The pager reports the page as it moves there; unsized, it cannot.
    pageChanged(next);
    return true;
}

void NovelImageGallery::showPage(int index)
{
    if (pager_) {
        if (auto* view = qobject_cast<NovelPictureView*>(pager_->itemAt(index))) {
            fillPage(view, index);
        }
    }
    // Comparing an empty current_ with an index gives false, so nothing is refreshed before the
    // tapped picture is found.
    if (current_ == index) {
        showCurrent();
    }
}

void NovelImageGallery::showCurrent()
{
    const std::shared_ptr<PageData> data = currentData();
    // data is not null here: received() fills the page entry before the pager is made, and earlier
    // than that currentData() returns initial_.
    if (!pager_) {
        showData(initialPicture_, *data, anchorPath_);
    }
    pageRetry_->setVisible(data && data->error);
    save_->setEnabled(data && data->bytes && !data->bytes->isEmpty());
    placeControls();
}

void NovelImageGallery::showData(NovelPictureView* view, const PageData& data, const QString& svgBase)
{
    // Binds by position, so the names must follow the field order of PageData. svg and error have
    // the same type, so swapping those fields would still compile and show markup as an error.
    const auto& [bytes, svgMarkup, error] = data;
    if (error) {
        view->setMessage(S::texts().loadFailed() + QStringLiteral(": ") + *error);
        return;
    }
    // Neither an error nor bytes means the load is still running.
    if (!bytes) {
        view->setMessage(QStringLiteral("\u2026"));
        return;
    }
    std::shared_ptr<ReaderSvgPicture> svg;
    if (svgMarkup) {
        try {
            svg = ReaderSvgPicture::fromMarkup(*svgMarkup, svgBase);
        } catch (...) {
            // Shown from its rendered bytes instead.
            svg.reset();
        }
    }
    if (svg) {
        view->setSvg(std::move(svg));
        return;
    }
    // Tried in order: the toolkit's own decoder, then the converter for formats it could not read,
    // then the failure text.
    const QImage image = QImage::fromData(*bytes);
    if (!image.isNull()) {
        view->setImage(image);
    } else if (ComicImageDecoderService::shouldNormalizeBytes(bytes)) {
        view->showConverted(*bytes);
    } else {
        view->setMessage(S::texts().loadFailed());
    }
}

// ---- controls -------------------------------------------------------------------------

void NovelImageGallery::saveShown()
{
    // The secondary tap comes here as well as the button, so the check for bytes cannot be left to
    // the button's disabled state.
    const QByteArray bytes = currentBytes();
    if (!bytes.isEmpty() && params_.onSave) {
        params_.onSave(bytes);
    }
}

void NovelImageGallery::locate()
{
    // Both values are copied before onClose, which may destroy the gallery; no member is touched
    // after that call.
    const QString location = location_;
    std::function<QCoro::Task<>(QString)> navigate = params_.onNavigate;
    if (params_.onClose) {
        params_.onClose();
    }
    if (navigate && !location.isEmpty()) {
        launchDetached(navigate(location), QStringLiteral("image gallery locate"));
    }
}

void NovelImageGallery::placeControls()
{
    const int size = 40;
    const int gap = 12;
    // Buttons are laid out from the right edge inwards. In an 800 by 600 gallery the top is 536
    // and the left edges are 736 for locate, 684 for save and 632 for retry. Retry is last, so
    // hiding it leaves no gap.
    int right = width() - 24;
    const int top = height() - 24 - size;
    for (QToolButton* button : {locate_, save_, retry_}) {
        if (button->isHidden() && button == retry_) {
            continue;
        }
        button->setGeometry(right - size, top, size, size);
        button->raise();
        right -= size + gap;
    }
    pageRetry_->adjustSize();
    // Placed below the middle because the failure message is centred in the picture.
    pageRetry_->move((width() - pageRetry_->width()) / 2, height() / 2 + 32);
    pageRetry_->raise();
}

void NovelImageGallery::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) {
        step(event->key() == Qt::Key_Right ? 1 : -1);
        // Accepted even when there is nothing to step to, so an arrow key at either end does not
        // reach the parent. Other keys go to the base class, which lets them travel on.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NovelImageGallery::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The buttons float above the layout, so nothing else moves them when the size changes.
    placeControls();
}
