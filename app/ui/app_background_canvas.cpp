/*
 * Paints the picture behind a widget tree and keeps it in step with the controller's settings.
 * Everything passes through refresh, which runs on construction, reparenting, showing, suppression
 * and each change signal of the controller. It asks the controller's image cache for the file, and
 * takePreparedImage collects the decoded result later. paintEvent then scales that image when it
 * is first needed and reuses the result until the size, fit or image changes.
 */
#include "app/ui/app_background_canvas.h"

#include "app/service/main_controller.h"
#include "platform/controller_registry.h"
#include "platform/diagnostics.h"

#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>

AppBackgroundCanvas::AppBackgroundCanvas(QWidget* child, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setChild(child);
    refresh();
}

AppBackgroundCanvas::~AppBackgroundCanvas() = default;

// The old child only leaves the layout: it stays a child widget of this canvas and is neither
// hidden nor deleted here. Passing null leaves the canvas empty.
void AppBackgroundCanvas::setChild(QWidget* child)
{
    if (child_ == child) {
        return;
    }
    if (child_) {
        layout()->removeWidget(child_);
    }
    child_ = child;
    if (child) {
        layout()->addWidget(child);
    }
}

AppBackgroundCanvas* AppBackgroundCanvas::scopeOf(const QWidget* widget)
{
    if (!ControllerRegistry::instance().isRegistered<MainController>()) {
        return nullptr;
    }
    // The walk runs to the top instead of stopping at the first hit, so the last match wins. With
    // canvas A around canvas B, a widget inside B gets A; if A is suppressed it gets B.
    AppBackgroundCanvas* outermost = nullptr;
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (auto* canvas = qobject_cast<AppBackgroundCanvas*>(const_cast<QWidget*>(at)); canvas && !canvas->suppressed_) {
            outermost = canvas;
        }
    }
    return outermost;
}

QRect AppBackgroundCanvas::fittedRect(QSize image, QSize area, BackgroundImageFit fit)
{
    if (fit == BackgroundImageFit::stretch || image.isEmpty() || area.isEmpty()) {
        return QRect(QPoint(0, 0), area);
    }
    // A 400x200 picture in a 300x300 area grows to 600x300 and lands at x = (300 - 600) / 2 =
    // -150, so 150 units are cut off on either side.
    const QSize covered = image.scaled(area, Qt::KeepAspectRatioByExpanding);
    return QRect(QPoint((area.width() - covered.width()) / 2, (area.height() - covered.height()) / 2), covered);
}

void AppBackgroundCanvas::setSuppressed(bool suppressed)
{
    if (suppressed_ != suppressed) {
        suppressed_ = suppressed;
        refresh();
    }
}

void AppBackgroundCanvas::connectController()
{
    auto* controller = ControllerRegistry::instance().tryFind<MainController>();
    // Refresh calls this each time, and this early return keeps it from connecting the same
    // controller twice.
    if (controller == controller_) {
        return;
    }
    if (controller_) {
        disconnect(controller_, nullptr, this, nullptr);
    }
    controller_ = controller;
    if (controller) {
        connect(controller, &MainController::changed, this, &AppBackgroundCanvas::refresh);
    }
}

void AppBackgroundCanvas::refresh()
{
    connectController();
    // When the canvas does not draw, the path reads as empty. The code below then releases both
    // images and clears the active flag without a separate branch.
    const bool drawing = controller_ && isDrawing();
    const QString path = drawing ? controller_->appBackgroundImagePath() : QString();
    const BackgroundImageFit fit = drawing ? controller_->appBackgroundImageFit() : BackgroundImageFit::crop;
    const int transparency = drawing ? controller_->appBackgroundImageTransparency() : 0;
    // A nested canvas paints nothing, so the root's picture shows through it.
    setAttribute(Qt::WA_NoSystemBackground, !drawing);
    // Only a new path drops the decoded picture. A change of fit or transparency keeps it and
    // merely repaints.
    if (path != path_) {
        path_ = path;
        image_ = QImage();
        scaled_ = QPixmap();
        if (!path.isEmpty()) {
            AppBackgroundImageCache& cache = controller_->appBackgroundImageCache();
            if (cache.path() == path && !cache.image().isNull()) {
                image_ = cache.image(); // prepared at start-up: the first frame has it
            }
            // The result may arrive after the canvas is gone or has moved on to another path,
            // hence the guarded pointer and the path comparison.
            cache.prepare(path).then([self = QPointer<AppBackgroundCanvas>(this), path]() {
                if (self && self->path_ == path) {
                    self->takePreparedImage();
                }
            });
        }
    }
    fit_ = fit;
    transparency_ = transparency;
    update();
    const bool active = drawing && !path.isEmpty();
    if (active != active_) {
        // The flag is stored before the signal goes out, because the connected slots read it back
        // through isActive.
        active_ = active;
        emit activeChanged(active);
    }
}

void AppBackgroundCanvas::takePreparedImage()
{
    if (!controller_) {
        return;
    }
    const AppBackgroundImageCache& cache = controller_->appBackgroundImageCache();
    // The cache belongs to the controller and holds one path at a time, which may no longer be the
    // one this canvas wants.
    if (cache.path() != path_) {
        return;
    }
    image_ = cache.image();
    scaled_ = QPixmap();
    // After a failed load the path and the active flag stay set, so paintEvent shows colour fills
    // without a picture.
    if (image_.isNull()) {
        debugLog(QStringLiteral("应用背景图加载失败: ") + cache.error());
    }
    update();
}

bool AppBackgroundCanvas::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show) {
        // Whether this canvas draws depends on what lies above it.
        refresh();
    }
    return QWidget::event(event);
}

void AppBackgroundCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    scaled_ = QPixmap();
}

void AppBackgroundCanvas::paintEvent(QPaintEvent*)
{
    if (!controller_ || !isDrawing()) {
        return;
    }
    QPainter painter(this);
    const QColor surface = palette().color(QPalette::Window);
    painter.fillRect(rect(), surface);
    if (path_.isEmpty()) {
        return;
    }
    if (!image_.isNull()) {
        if (scaled_.isNull() || scaledFor_ != size() || scaledFit_ != fit_) {
            // Scaled once per size, so repaints of the pages above only blit it.
            const QRect target = fittedRect(image_.size(), size(), fit_);
            // The pixmap is made in device pixels but drawn in logical ones: at ratio 2 an 800x600
            // canvas gets 1600x1200 pixels, and the target rectangle needs no conversion.
            const qreal ratio = devicePixelRatioF();
            QPixmap pixmap(size() * ratio);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            QPainter scaler(&pixmap);
            scaler.setRenderHint(QPainter::SmoothPixmapTransform);
            scaler.drawImage(target, image_);
            scaler.end();
            scaled_ = pixmap;
            scaledFor_ = size();
            scaledFit_ = fit_;
        }
        painter.drawPixmap(0, 0, scaled_);
    }
    QColor veil = surface;
    // A setting of 72 gives the veil an alpha of 0.72, which leaves the picture a weight of 28
    // percent; at 100 the picture vanishes.
    veil.setAlphaF(float(transparency_) / 100.0f);
    painter.fillRect(rect(), veil);
}
