/*
 * Finds the speech bubble under a point and shows it in an overlay, at most one of which is held
 * at a time. tryShow has hitTest convert the global point into image fractions and the found box
 * back to global coordinates, then maps that box into the window for a new overlay. The overlay is
 * held by a QPointer, so overlay_ turns null by itself when the overlay is destroyed.
 */
#include "app/user_widget/bubble_zoom_controller.h"

#include "app/user_widget/bubble_zoom_overlay.h"

#include <QWidget>

BubbleZoomController::~BubbleZoomController()
{
    dispose();
}

std::optional<BubbleHit> BubbleZoomController::hitTest(const QList<BubblePageImage>& images, QPointF global)
{
    std::optional<BubbleHit> hit;
    // The loop runs on after a hit, so a later image, drawn on top, replaces it. Within one image
    // the first matching region wins.
    for (const BubblePageImage& page : images) {
        // The tests for empty rectangles and a null image also keep the divisions below from
        // dividing by zero.
        if (!page.visible || page.opacity == 0.0 || !page.enabled || !page.result || page.result->isEmpty() ||
            page.image.isNull() || page.destination.isEmpty() || page.source.isEmpty()) {
            continue;
        }
        const QRectF& d = page.destination;
        const QRectF& s = page.source;
        // The right and bottom edges are excluded, so a point on the edge shared by two adjoining
        // images belongs to one of them.
        if (global.x() < d.left() || global.x() >= d.right() || global.y() < d.top() || global.y() >= d.bottom()) {
            continue;
        }
        if (page.clip && !page.clip->contains(global)) {
            continue;
        }
        const double iw = page.image.width();
        const double ih = page.image.height();
        // Regions are in fractions of the whole image, not of the painted part. With destination x
        // from 100 to 500, source x from 0 to 800 and an image 1600 wide, global x 300 gives 400 /
        // 1600 = 0.25.
        const QPointF point(((global.x() - d.left()) * s.width() / d.width() + s.left()) / iw,
                            ((global.y() - d.top()) * s.height() / d.height() + s.top()) / ih);
        for (const BubbleRegion& region : page.result->regions) {
            if (!region.contains(point)) {
                continue;
            }
            // The inverse of the mapping above: 0.25 leads back to 300.
            const auto toGlobalX = [&](double x) { return (x * iw - s.left()) * d.width() / s.width() + d.left(); };
            const auto toGlobalY = [&](double y) { return (y * ih - s.top()) * d.height() / s.height() + d.top(); };
            hit = BubbleHit{page.image, region, page.effects,
                            QRectF(QPointF(toGlobalX(region.rect.left), toGlobalY(region.rect.top)),
                                   QPointF(toGlobalX(region.rect.right), toGlobalY(region.rect.bottom)))};
            break;
        }
    }
    return hit;
}

bool BubbleZoomController::tryShow(QWidget* window, const QRectF& pageArea, const QList<BubblePageImage>& images,
                                   QPointF global)
{
    if (!window || !pageArea.contains(global)) {
        return false;
    }
    const std::optional<BubbleHit> hit = hitTest(images, global);
    if (!hit) {
        return false;
    }
    // An open zoom is removed only once a new bubble is found; a tap that misses leaves it alone.
    dispose();
    const QPointF topLeft = window->mapFromGlobal(hit->rect.topLeft());
    const QPointF bottomRight = window->mapFromGlobal(hit->rect.bottomRight());
    // The overlay keeps its own copy of the page; the page keeps its own.
    overlay_ = new BubbleZoomOverlay(window, hit->image.copy(), hit->region, hit->effects,
                                     QRectF(topLeft, bottomRight), clock_);
    overlay_->show();
    overlay_->raise();
    overlay_->setFocus(Qt::OtherFocusReason);
    return true;
}

void BubbleZoomController::close()
{
    // overlay_ is not cleared, so dispose() can still remove the overlay while it is closing.
    if (overlay_) {
        overlay_->close();
    }
}

void BubbleZoomController::dispose()
{
    if (auto* overlay = overlay_.data()) {
        // Cleared first, so a call back into the controller during dispose finds no overlay to
        // remove twice.
        overlay_ = nullptr;
        overlay->dispose();
    }
}

BubbleZoomOverlay* BubbleZoomController::overlay() const
{
    return overlay_.data();
}
