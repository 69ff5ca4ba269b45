/*
 * Holds one thing to draw at a time, an image, an SVG picture or a message, and paints it centred.
 * Each setter clears the other two and requests a repaint, so switching content also releases the
 * old picture. showConverted() goes through the same setters as its converter reports progress.
 */
#include "app/user_widget/read_widget/novel_picture_view.h"

#include "app/generated/l10n.h"
#include "app/user_widget/resampled_image.h"

#include "reader_core/src/layout/reader_assets/reader_svg_picture.h"

#include <QPainter>

NovelPictureView::NovelPictureView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void NovelPictureView::setImage(QImage image)
{
    image_ = std::move(image);
    svg_.reset();
    message_.clear();
    update();
}

void NovelPictureView::setSvg(std::shared_ptr<ReaderSvgPicture> picture)
{
    svg_ = std::move(picture);
    image_ = QImage();
    message_.clear();
    update();
}

void NovelPictureView::setMessage(QString message)
{
    image_ = QImage();
    svg_.reset();
    message_ = std::move(message);
    update();
}

QSizeF NovelPictureView::pictureSize() const
{
    if (svg_) {
        return svg_->size();
    }
    // A null image gives an invalid size, which counts as empty, so paintEvent() falls back to the
    // message.
    return image_.isNull() ? QSizeF() : QSizeF(image_.size());
}

void NovelPictureView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QSizeF own = pictureSize();
    if (own.isEmpty()) {
        if (!message_.isEmpty()) {
            painter.setPen(Qt::white);
            painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, message_);
        }
        return;
    }
    // Small pictures are enlarged as well: 400 by 200 in an 800 by 600 widget becomes 800 by 400,
    // drawn at (0, 100).
    const QSizeF fitted = own.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (svg_) {
        // Rasterised at the target's size only, however large the picture says it is.
        svg_->paint(painter, target, QRectF(QPointF(), own));
    } else {
        painter.drawImage(target, image_);
    }
}

void NovelPictureView::showConverted(const QByteArray& bytes)
{
    // AVIF (or a WebP the toolkit fails on): the page's converter makes a PNG copy once,
    // and the page waits with its progress mark until it comes.
    auto* converter = findChild<ResampledImage*>(QString(), Qt::FindDirectChildrenOnly);
    // Reads the converter's state afresh on each call, so it serves both the signal and the direct
    // call at the end.
    const auto show = [this](const ResampledImage* source) {
        if (source->compatibleBytes()) {
            setImage(QImage::fromData(*source->compatibleBytes(), "PNG"));
        } else if (source->isLoadingCompatible()) {
            setMessage(QStringLiteral("\u2026"));
        } else {
            setMessage(S::texts().loadFailed());
        }
    };
    // The converter is a child found again on later calls. Connecting only on creation keeps
    // repeated calls from adding handlers.
    if (!converter) {
        converter = new ResampledImage(this);
        connect(converter, &ResampledImage::changed, this, [converter, show] { show(converter); });
    }
    ResampledImage::Config config;
    config.bytes = bytes; // the natural size, unfiltered
    converter->configure(config);
    converter->setShown(true);
    converter->ensureCompatibleSource();
    // Called directly as well, since the result may already be there with no further signal to
    // announce it.
    show(converter);
}
