/*
 * Puts a picture over a window as a child widget that covers it. The static show decodes the
 * bytes, gives up with nullptr when there is nothing to draw, and otherwise builds the preview,
 * remembers the old focus and shows it. The constructor picks the view: a zoomable page for the
 * image readers, or buildNovelViewer for a text book's picture. Tap, Escape and the close button
 * end in closePreview, which returns the focus, emits closedPreview and closes the widget, and
 * closing deletes it. An event filter on the window keeps the size in step.
 */
#include "app/user_widget/fullscreen_image_previewer.h"

#include "app/generated/l10n.h"
#include "app/service/comic_image_decoder_service.h"
#include "app/service/save_image.h"
#include "app/user_widget/read_widget/novel_image_gallery.h"
#include "app/user_widget/read_widget/novel_image_viewer.h"
#include "app/user_widget/read_widget/novel_picture_view.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/background_task.h"
#include "reader_core/src/layout/reader_assets/reader_svg_picture.h"

#include <QBuffer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

// The picture fitted whole into its rectangle, centred.
class ContainedPicture : public QWidget {
public:
    // Keeps a reference, not a copy, so the image must outlive the painting. The previewer
    // therefore passes its image_ member and not its constructor argument, which is gone once the
    // constructor returns.
    ContainedPicture(const QImage& image, QWidget* parent)
        : QWidget(parent)
        , image_(image)
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (image_.isNull()) {
            return;
        }
        // A 1000 x 500 image in a 400 x 400 widget becomes 400 x 200, placed at (0, 100).
        const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, image_);
    }

private:
    const QImage& image_;
};

void saveDetached(QByteArray bytes)
{
    // The lambda captures nothing and takes the bytes as a parameter: a coroutine keeps its
    // parameters in its own frame, while captures would die with the temporary lambda at the end
    // of this statement.
    launchDetached([](QByteArray b) -> QCoro::Task<> { co_await saveImageWithToast(std::move(b)); }(std::move(bytes)),
                   QStringLiteral("save preview"));
}

// Decoded no wider than the screen's pixels (a text book's picture at its own size); a
// larger picture is scaled down on reading.
QImage decodeForScreen(const QByteArray& bytes, const QWidget* window, bool naturalSize)
{
    if (naturalSize) {
        return QImage::fromData(bytes);
    }
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QScreen* screen = window->screen();
    const double ratio = window->devicePixelRatioF();
    // Logical width times pixel ratio: 1920 at 1.5 gives 2880. A 5760 x 3000 picture is then read
    // at 2880 x 1500; a narrower one, or one whose size the reader cannot tell beforehand, is read
    // at full size. The height stays at 1 or more, so a very flat strip does not round to nothing.
    const int targetWidth = static_cast<int>(std::ceil((screen ? screen->size().width() : window->width()) * ratio));
    const QSize size = reader.size();
    if (size.isValid() && targetWidth > 0 && size.width() > targetWidth) {
        reader.setScaledSize(QSize(targetWidth, std::max(1, static_cast<int>(std::lround(double(size.height()) * targetWidth / size.width())))));
    }
    return reader.read();
}

} // namespace

FullscreenImagePreviewer* FullscreenImagePreviewer::show(QWidget* context, const QByteArray& bytes)
{
    return show(context, bytes, Options());
}

FullscreenImagePreviewer* FullscreenImagePreviewer::show(QWidget* context, const QByteArray& bytes, Options options)
{
    QWidget* window = context ? context->window() : nullptr;
    if (!window || (bytes.isEmpty() && !options.svgSource)) {
        return nullptr;
    }
    QImage image = decodeForScreen(bytes, window, options.novelImage);
    // A text book's AVIF picture opens too: its view converts it.
    const bool convertible = options.novelImage && ComicImageDecoderService::shouldNormalizeBytes(bytes);
    if (image.isNull() && !options.svgSource && !convertible) {
        return nullptr;
    }
    // Read before the constructor runs, because building the gallery already moves the focus.
    QWidget* focus = window->focusWidget();
    auto* previewer = new FullscreenImagePreviewer(window, bytes, std::move(image), std::move(options));
    previewer->previousFocus_ = focus;
    // Qualified because the static show overloads hide QWidget's own.
    previewer->QWidget::show();
    previewer->raise();
    previewer->setFocus();
    return previewer;
}

FullscreenImagePreviewer::FullscreenImagePreviewer(QWidget* window, QByteArray bytes, QImage image, Options options)
    : QWidget(window)
    , bytes_(std::move(bytes))
    , image_(std::move(image))
{
    setAttribute(Qt::WA_DeleteOnClose);
    // No layout of the window manages this child, so it sizes itself here and in eventFilter. It
    // is still hidden, so Qt holds the resize event back until it is shown, when close_ exists for
    // placeClose.
    setGeometry(window->rect());
    window->installEventFilter(this);
    if (options.novelImage) {
        buildNovelViewer(std::move(options));
    } else {
        auto* picture = new ContainedPicture(image_, nullptr);
        zoomable_ = new ZoomablePage(picture, ZoomablePage::Options{.doubleTapZoomEnabled = false}, this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(zoomable_);
        zoomable_->onTapUp = [this](const ZoomablePage::TapUp&) { closePreview(); };
        // saveDetached takes its own copy of the bytes, so a save under way does not depend on the
        // preview staying open.
        const auto save = [this] { saveDetached(bytes_); };
        zoomable_->onLongPress = save;
        zoomable_->onSecondaryTapUp = [save](const ZoomablePage::TapUp&) { save(); };
    }

    // Escape and this button close it as a tap does.
    close_ = new QToolButton(this);
    close_->setObjectName(QStringLiteral("imagePreviewClose"));
    close_->setText(QStringLiteral("\u2715"));
    close_->setToolTip(S::texts().close());
    close_->setFixedSize(48, 48);
    close_->setStyleSheet(QStringLiteral("QToolButton { color: white; font-size: 22px; border: none; border-radius: 24px;"
                                         " background: rgba(0, 0, 0, 110); }"
                                         "QToolButton:hover { background: rgba(255, 255, 255, 40); }"));
    connect(close_, &QToolButton::clicked, this, &FullscreenImagePreviewer::closePreview);
    placeClose();

    // Slides up from one height below while it fades in.
    auto* opacity = new QGraphicsOpacityEffect(this);
    setGraphicsEffect(opacity);
    auto* group = new QParallelAnimationGroup(this);
    auto* fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    auto* slide = new QPropertyAnimation(this, "pos", group);
    slide->setStartValue(QPoint(0, window->height()));
    slide->setEndValue(QPoint(0, 0));
    for (QPropertyAnimation* animation : {fade, slide}) {
        animation->setDuration(300);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    // Clearing the effect deletes it and ends the detour of painting the whole preview through it.
    // The animation group deletes itself when it stops.
    connect(group, &QAbstractAnimation::finished, opacity, [this] { setGraphicsEffect(nullptr); });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void FullscreenImagePreviewer::buildNovelViewer(Options options)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The gallery needs both the session and the hit; with one missing, the picture opens alone
    // below.
    if (options.session && options.hit) {
        NovelImageGallery::Params params;
        params.session = options.session;
        params.hit = options.hit;
        params.bytes = bytes_;
        params.onNavigate = std::move(options.onNavigate);
        params.onSave = [](QByteArray bytes) { saveDetached(std::move(bytes)); };
        params.onClose = [this] { closePreview(); };
        params.reduceVisualEffects = options.reduceVisualEffects;
        gallery_ = new NovelImageGallery(std::move(params), this);
        layout->addWidget(gallery_);
        gallery_->setFocus();
        return;
    }
    // A text book's picture has no save gesture of its own; a tap closes it.
    auto* picture = new NovelPictureView;
    std::shared_ptr<ReaderSvgPicture> svg;
    if (options.svgSource) {
        // Markup that cannot be parsed leaves svg empty, and the choice below goes on to the
        // bytes.
        try {
            svg = ReaderSvgPicture::fromMarkup(*options.svgSource, QString());
        } catch (...) {
            svg.reset();
        }
    }
    // First match wins: SVG, decoded image, bytes to convert, then the failure text. That last
    // case is reached when show let the picture in for its SVG source, the markup failed and the
    // bytes give nothing either.
    if (svg) {
        picture->setSvg(std::move(svg));
    } else if (!image_.isNull()) {
        picture->setImage(image_);
    } else if (ComicImageDecoderService::shouldNormalizeBytes(bytes_)) {
        picture->showConverted(bytes_);
    } else {
        picture->setMessage(S::texts().loadFailed());
    }
    novelViewer_ = new NovelImageViewer(picture, options.reduceVisualEffects, this);
    novelViewer_->onTap = [this] { closePreview(); };
    layout->addWidget(novelViewer_);
}

void FullscreenImagePreviewer::closePreview()
{
    // Handed back before hiding: a hidden focus widget passes the keyboard on as by Tab.
    if (previousFocus_ && previousFocus_->isVisible() && !isAncestorOf(previousFocus_)) {
        previousFocus_->setFocus(Qt::OtherFocusReason);
    }
    // Emitted while the preview is still whole; WA_DeleteOnClose takes effect in close().
    emit closedPreview();
    close();
}

bool FullscreenImagePreviewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // Changes the size and leaves the position alone, so a resize during the opening slide
        // does not disturb the animated pos.
        resize(parentWidget()->size());
    }
    return QWidget::eventFilter(watched, event);
}

void FullscreenImagePreviewer::placeClose()
{
    // Sixteen pixels from the top and right edges: at a width of 1000 the 48 pixel button stands
    // at x = 936. Raising it keeps it above the picture view.
    close_->move(width() - close_->width() - 16, 16);
    close_->raise();
}

void FullscreenImagePreviewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeClose();
}

void FullscreenImagePreviewer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        closePreview();
        return;
    }
    // QWidget ignores keys it has no use for, so they travel on to the parent window.
    QWidget::keyPressEvent(event);
}

void FullscreenImagePreviewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Black at 200 of 255, about 78 %, so the window still shows dimly behind the picture.
    painter.fillRect(rect(), QColor(0, 0, 0, 200));
}

// An ignored mouse or wheel event is passed to the parent widget, here the window; accepting it in
// these four handlers ends it.
void FullscreenImagePreviewer::mousePressEvent(QMouseEvent* event) { event->accept(); }
void FullscreenImagePreviewer::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void FullscreenImagePreviewer::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void FullscreenImagePreviewer::wheelEvent(QWheelEvent* event) { event->accept(); }
