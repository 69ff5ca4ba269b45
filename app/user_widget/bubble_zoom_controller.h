#pragma once

#include "app/model/reader_image_effects.h"
#include "app/service/image_enhancement/bubble_detection_service.h"

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRectF>

#include <optional>

class AnimationClock;
class BubbleZoomOverlay;
class QWidget;

// One page image as a reader view paints it, for the bubble tap: the views keep a list of
// these in stacking order (the last is drawn on top).
struct BubblePageImage {
    QImage image;            // the decoded page image
    QRectF destination;      // where it is painted, global coordinates
    QRectF source;           // the part of the image painted, image pixels
    bool visible = true;
    double opacity = 1.0;
    std::optional<QRectF> clip; // what the ancestors leave visible, global; none: no clip
    bool enabled = false;       // bubble zoom is on for this page
    std::optional<BubbleDetectionResult> result;
    ReaderImageEffects effects;
};

struct BubbleHit {
    QImage image;
    BubbleRegion region;
    ReaderImageEffects effects;
    QRectF rect; // the bubble's box, global coordinates
};

// The reader page's bubble zoom: finds the bubble under a tap and opens its overlay.
class BubbleZoomController {
public:
    explicit BubbleZoomController(AnimationClock* clock = nullptr) : clock_(clock) {}
    ~BubbleZoomController();

    // The bubble under a global point: hidden, transparent and clipped images are skipped;
    // the image drawn last wins.
    static std::optional<BubbleHit> hitTest(const QList<BubblePageImage>& images, QPointF global);
    // Opens the zoom of the bubble under the point over `window` (replacing an open one);
    // true when one opened, and the reader then ignores the tap.
    bool tryShow(QWidget* window, const QRectF& pageArea, const QList<BubblePageImage>& images, QPointF global);
    // Closes an open zoom with its animation.
    void close();
    // Removes an open zoom at once.
    void dispose();
    BubbleZoomOverlay* overlay() const;

private:
    AnimationClock* clock_;
    QPointer<BubbleZoomOverlay> overlay_;
};
