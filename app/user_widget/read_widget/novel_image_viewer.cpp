#include "app/user_widget/read_widget/novel_image_viewer.h"

#include "app/user_widget/zoom_transformation.h"
#include "app/user_widget/zoomable_page.h"

#include <QMouseEvent>
#include <QVBoxLayout>

#include <cmath>

NovelImageViewer::NovelImageViewer(QWidget* content, bool reduceVisualEffects, QWidget* parent)
    : QWidget(parent), content_(content), reduceVisualEffects_(reduceVisualEffects)
{
    setAttribute(Qt::WA_TranslucentBackground);
    zoomable_ = new ZoomablePage(content, ZoomablePage::Options{.doubleTapZoomEnabled = true}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(zoomable_);
    zoomable_->onTapUp = [this](const ZoomablePage::TapUp&) {
        if (onTap) {
            onTap();
        }
    };
    zoomable_->onSecondaryTapUp = [this](const ZoomablePage::TapUp&) {
        if (onSecondaryTap) {
            onSecondaryTap();
        }
    };
    // Watched, not taken: the zoomable page still sees every event.
    content->installEventFilter(this);
    zoomable_->installEventFilter(this);
}

void NovelImageViewer::resetZoom()
{
    if (reduceVisualEffects_) {
        zoomable_->transformation()->setValue(ZoomMatrix());
    } else {
        zoomable_->animateToIdentity();
    }
}

bool NovelImageViewer::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && zoomable_->scale() <= fittedScale) {
            dragStart_ = mouse->globalPosition();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (dragStart_ && mouse->button() == Qt::LeftButton) {
            const QPointF travel = mouse->globalPosition() - *dragStart_;
            dragStart_.reset();
            if (std::abs(travel.x()) >= stepDistance && std::abs(travel.x()) > 2 * std::abs(travel.y()) && onStep
                && zoomable_->scale() <= fittedScale) {
                onStep(travel.x() < 0 ? 1 : -1);
            }
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
