#include "app/user_widget/fullscreen_image_previewer.h"

#include "app/service/save_image.h"
#include "app/user_widget/zoomable_page.h"
#include "platform/background_task.h"

#include <QBuffer>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace {

// The picture fitted whole into its rectangle, centred.
class ContainedPicture : public QWidget {
public:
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
        const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
        const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter.drawImage(target, image_);
    }

private:
    const QImage& image_;
};

// Decoded no wider than the screen's pixels; a larger picture is scaled down on reading.
QImage decodeForScreen(const QByteArray& bytes, const QWidget* window)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QScreen* screen = window->screen();
    const double ratio = window->devicePixelRatioF();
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
    QWidget* window = context ? context->window() : nullptr;
    if (!window || bytes.isEmpty()) {
        return nullptr;
    }
    QImage image = decodeForScreen(bytes, window);
    if (image.isNull()) {
        return nullptr;
    }
    auto* previewer = new FullscreenImagePreviewer(window, bytes, std::move(image));
    previewer->QWidget::show();
    previewer->raise();
    previewer->setFocus();
    return previewer;
}

FullscreenImagePreviewer::FullscreenImagePreviewer(QWidget* window, QByteArray bytes, QImage image)
    : QWidget(window)
    , bytes_(std::move(bytes))
    , image_(std::move(image))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setGeometry(window->rect());
    window->installEventFilter(this);
    auto* picture = new ContainedPicture(image_, nullptr);
    zoomable_ = new ZoomablePage(picture, ZoomablePage::Options{.doubleTapZoomEnabled = false}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(zoomable_);
    zoomable_->onTapUp = [this](const ZoomablePage::TapUp&) { closePreview(); };
    const auto save = [this] { launchDetached([](QByteArray b) -> QCoro::Task<> { co_await saveImageWithToast(std::move(b)); }(bytes_),
                                              QStringLiteral("save preview")); };
    zoomable_->onLongPress = save;
    zoomable_->onSecondaryTapUp = [save](const ZoomablePage::TapUp&) { save(); };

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
    connect(group, &QAbstractAnimation::finished, opacity, [this] { setGraphicsEffect(nullptr); });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void FullscreenImagePreviewer::closePreview()
{
    emit closedPreview();
    close();
}

bool FullscreenImagePreviewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        resize(parentWidget()->size());
    }
    return QWidget::eventFilter(watched, event);
}

void FullscreenImagePreviewer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 200));
}

void FullscreenImagePreviewer::mousePressEvent(QMouseEvent* event) { event->accept(); }
void FullscreenImagePreviewer::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void FullscreenImagePreviewer::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void FullscreenImagePreviewer::wheelEvent(QWheelEvent* event) { event->accept(); }
