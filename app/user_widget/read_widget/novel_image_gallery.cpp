#include "app/user_widget/read_widget/novel_image_gallery.h"

#include "app/generated/l10n.h"
#include "app/user_widget/read_widget/novel_image_viewer.h"
#include "app/user_widget/read_widget/novel_picture_view.h"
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
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* galleryButton(const QString& name, const QString& text, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tooltip);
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
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    picture_ = new NovelPictureView;
    viewer_ = new NovelImageViewer(picture_, params_.reduceVisualEffects, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(viewer_);
    viewer_->onTap = [this] {
        if (params_.onClose) {
            params_.onClose();
        }
    };
    viewer_->onSecondaryTap = [this] { saveShown(); };
    viewer_->onStep = [this](int delta) { step(delta); };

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
            pages_.erase(*current_);
            loadPage(*current_);
            showCurrent();
        }
    });

    // The tapped picture shows at once; the index tells later where it stands in the book.
    initial_ = std::make_shared<PageData>();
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
        for (int i = 0; i < sections.size(); ++i) {
            if (sections[i].resource.path == document->path()) {
                location_ = publication->locationFor(i, SourceRange::collapsed(SourcePoint(element)));
                break;
            }
        }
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
        assets_ = std::make_shared<ReaderAssets>(publication, kHeldImages);
    }
    showCurrent();
    if (params_.session) {
        startScan();
    }
}

NovelImageGallery::~NovelImageGallery()
{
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

QByteArray NovelImageGallery::currentBytes() const
{
    const std::shared_ptr<PageData> data = current_ ? (pages_.count(*current_) ? pages_.at(*current_) : nullptr) : initial_;
    return data && data->bytes ? *data->bytes : QByteArray();
}

// ---- the scan -------------------------------------------------------------------------

void NovelImageGallery::startScan()
{
    scanError_.reset();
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

QCoro::Task<> NovelImageGallery::scanRun(QPointer<NovelImageGallery> self, int generation)
{
    if (!self || !self->params_.session) {
        co_return;
    }
    try {
        auto stream = self->params_.session->imageIndex().scan();
        auto it = co_await stream.begin();
        while (it != stream.end()) {
            if (!self || self->scanGeneration_ != generation) {
                co_return;
            }
            self->received(*it);
            co_await ++it;
        }
    } catch (...) {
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
    ++scanCount_;
    if (!fresh) {
        return;
    }
    images_.push_back(entry);
    if (!current_ && entry.path == anchorPath_ && entry.svgMarkup == anchorMarkup_) {
        current_ = int(images_.size()) - 1;
        pages_[*current_] = initial_;
        showCurrent();
    }
    loadNeighbours();
}

// ---- pages ----------------------------------------------------------------------------

void NovelImageGallery::loadNeighbours()
{
    if (!current_) {
        return;
    }
    const int c = *current_;
    for (auto it = pages_.begin(); it != pages_.end();) {
        it = std::abs(it->first - c) > 1 ? pages_.erase(it) : std::next(it);
    }
    for (int index : {c - 1, c, c + 1}) {
        if (index >= 0 && index < int(images_.size()) && !pages_.count(index)) {
            loadPage(index);
        }
    }
}

void NovelImageGallery::loadPage(int index)
{
    auto data = std::make_shared<PageData>();
    pages_[index] = data;
    if (!assets_) {
        data->error = QStringLiteral("No book");
        return;
    }
    launchDetached(loadRun(QPointer<NovelImageGallery>(this), index, data, assets_, images_[size_t(index)]),
                   QStringLiteral("image gallery page"));
}

QCoro::Task<> NovelImageGallery::loadRun(QPointer<NovelImageGallery> self, int index, std::shared_ptr<PageData> data,
                                         std::shared_ptr<ReaderAssets> assets, ReaderImageEntry entry)
{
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
    if (self->current_ == index) {
        self->showCurrent();
    }
}

bool NovelImageGallery::step(int delta)
{
    if (!current_) {
        return false;
    }
    const int next = *current_ + delta;
    if (next < 0 || next >= int(images_.size())) {
        return false;
    }
    current_ = next;
    location_ = images_[size_t(next)].location;
    viewer_->resetZoom();
    loadNeighbours();
    showCurrent();
    return true;
}

void NovelImageGallery::showCurrent()
{
    const std::shared_ptr<PageData> data =
        current_ ? (pages_.count(*current_) ? pages_.at(*current_) : nullptr) : initial_;
    pageRetry_->hide();
    if (!data) {
        picture_->setMessage(QStringLiteral("\u2026"));
    } else if (data->error) {
        picture_->setMessage(S::texts().loadFailed() + QStringLiteral(": ") + *data->error);
        pageRetry_->show();
    } else if (!data->bytes) {
        picture_->setMessage(QStringLiteral("\u2026"));
    } else {
        std::shared_ptr<ReaderSvgPicture> svg;
        if (data->svg) {
            try {
                svg = ReaderSvgPicture::fromMarkup(*data->svg, anchorPath_);
            } catch (...) {
                // Shown from its rendered bytes instead.
                svg.reset();
            }
        }
        if (svg) {
            picture_->setSvg(std::move(svg));
        } else {
            const QImage image = QImage::fromData(*data->bytes);
            if (image.isNull()) {
                picture_->setMessage(S::texts().loadFailed());
            } else {
                picture_->setImage(image);
            }
        }
    }
    save_->setEnabled(data && data->bytes && !data->bytes->isEmpty());
    placeControls();
}

// ---- controls -------------------------------------------------------------------------

void NovelImageGallery::saveShown()
{
    const QByteArray bytes = currentBytes();
    if (!bytes.isEmpty() && params_.onSave) {
        params_.onSave(bytes);
    }
}

void NovelImageGallery::locate()
{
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
    pageRetry_->move((width() - pageRetry_->width()) / 2, height() / 2 + 32);
    pageRetry_->raise();
}

void NovelImageGallery::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) {
        step(event->key() == Qt::Key_Right ? 1 : -1);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NovelImageGallery::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeControls();
}
