#include "reader_core/src/layout/reader_page_transition/native_page_transition_painter.h"

#include "reader_core/src/layout/simulated_page_turn/simulated_curl_region_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_fold_shadow_painter.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_frame_canvas.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_back.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_clipper_revealed.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_shadow.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_page_turn_motion.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_spine_shadow_painter.h"

#include <QLinearGradient>

#include <functional>
#include <QPainter>

namespace {

const QColor kBackVeil(255, 255, 255, 64);

// Maps the scene's own space onto the frame, shifted by x.
QTransform sceneTransform(const ReaderPageScene& scene, QSizeF frame, double x = 0.0)
{
    const QSizeF own = scene.size();
    const double sx = own.width() > 0 ? frame.width() / own.width() : 1.0;
    const double sy = own.height() > 0 ? frame.height() / own.height() : 1.0;
    return QTransform::fromScale(sx, sy) * QTransform::fromTranslate(x, 0);
}

void drawScene(QPainter& canvas, const ReaderPageScene& scene, QSizeF frame, double x = 0.0)
{
    if (scene.image()) {
        // Raster pixels onto device pixels: a plain copy where they match one to one, where
        // the scene's own scaling would take the engine's slower stretching path.
        SimulatedCurlRegionPainter::drawImage(canvas, *scene.image(), frame, QTransform::fromTranslate(x, 0));
        return;
    }
    canvas.save();
    canvas.translate(x, 0);
    canvas.setClipRect(QRectF(QPointF(0, 0), frame), Qt::IntersectClip);
    canvas.setTransform(sceneTransform(scene, frame) * canvas.transform());
    scene.paint(canvas);
    canvas.restore();
}

// The scene inside a path, placed by `placement` (frame space to frame space) after its
// own scaling: its raster drawn through the region's clip when it has one. `under` and
// `over` paint inside the same clip before and after the scene. `image` replaces the raster.
void fillWithScene(QPainter& canvas, const QPainterPath& path, const ReaderPageScene& scene, QSizeF frame,
                   const QTransform& placement = QTransform(), const QImage* image = nullptr,
                   const std::function<void()>& under = {}, const std::function<void()>& over = {})
{
    // A raster laid flat has no edges to smooth; a turned one or a replayed recording has.
    const bool smooth = !placement.isIdentity() || !(image || scene.image());
    SimulatedCurlRegionPainter::paintInside(canvas, path, [&] {
        if (under) {
            under();
        }
        if (!image && scene.image()) {
            image = &*scene.image();
        }
        if (image) {
            SimulatedCurlRegionPainter::drawImage(canvas, *image, frame, placement);
        } else {
            canvas.save();
            canvas.setTransform(sceneTransform(scene, frame) * placement * canvas.transform());
            scene.paint(canvas);
            canvas.restore();
        }
        if (over) {
            over();
        }
    }, smooth);
}

void paintSpine(QPainter& canvas, QSizeF frame)
{
    SimulatedSpineShadowPainter{}.paint(canvas, frame);
}

void paintSimulated(QPainter& canvas, QSizeF frame, const PageTransitionState& state)
{
    const ReaderPageScene& cur = *state.currentScene;
    const ReaderPageScene& tgt = *state.targetScene;
    const QSizeF captured = state.size.isEmpty() ? frame : state.size;
    const double kx = frame.width() / captured.width();
    const double ky = frame.height() / captured.height();
    const auto line = std::make_shared<const StraightLine>(
        QPointF(state.foldLine->point.x() * kx, state.foldLine->point.y() * ky),
        QPointF(state.foldLine->direction.x() * kx, state.foldLine->direction.y() * ky));
    const PageTurningDirection direction = state.forward ? PageTurningDirection::next : PageTurningDirection::prev;

    const QPainterPath revealed =
        SimulatedPageClipperRevealed{line, direction, state.doublePage, state.rightToLeft}.getClip(frame);
    const QPainterPath back =
        SimulatedPageClipperBack{line, direction, state.doublePage, state.rightToLeft}.getClip(frame);
    const SimulatedPageShadow shadow = SimulatedPageShadow::resolve(state.doublePage, state.progress);
    const SimulatedFoldShadowPainter foldShadow{line,
                                                direction,
                                                state.doublePage,
                                                state.rightToLeft,
                                                shadow.revealedOpacity,
                                                shadow.backOpacity,
                                                shadow.width};

    // The current page whole (a plain copy of its raster), then the revealed page inside
    // its clip, the shadow on it, and the back over both with its veil already laid on
    // its raster. The anti-aliased path fills a frame used to make (the flat page's clip,
    // the veil, the shadow along the whole fold) cost about a microsecond a device row
    // each and are gone.
    drawScene(canvas, cur, frame);
    fillWithScene(canvas, revealed, tgt, frame);
    foldShadow.paintRevealedSide(canvas, frame);
    if (state.doublePage) {
        paintSpine(canvas, frame);
    }
    if (!back.isEmpty()) {
        const ReaderPageScene& backScene = state.doublePage ? tgt : cur;
        const QTransform placement = SimulatedPageTurnMotion::toTransform(
            SimulatedPageTurnMotion::backTransform(*line, frame, state.doublePage));
        // A light veil marks the back of a single page; it is laid over the raster once a turn.
        const QImage* image = state.doublePage ? nullptr : backScene.veiledImage(kBackVeil);
        const auto background = [&] {
            if (!backScene.image() || !backScene.opaque()) {
                canvas.fillRect(back.boundingRect(), state.backgroundColor);
            }
        };
        fillWithScene(canvas, back, backScene, frame, placement, image, background, [&] {
            if (!state.doublePage && !image) {
                canvas.fillRect(back.boundingRect(), kBackVeil);
            }
        });
        foldShadow.paintBackSide(canvas, frame);
    }
}

void paintCover(QPainter& canvas, QSizeF frame, const PageTransitionState& state)
{
    const double w = frame.width();
    const double p = state.progress;
    const ReaderPageScene* still = state.forward ? state.targetScene.get() : state.currentScene.get();
    const ReaderPageScene* moving = state.forward ? state.currentScene.get() : state.targetScene.get();
    if (still) {
        drawScene(canvas, *still, frame);
    }
    if (!moving) {
        return;
    }
    const double k = state.rightToLeft ? 1.0 : -1.0;
    const double e = k * w * (state.forward ? p : 1.0 - p);
    drawScene(canvas, *moving, frame, e);
    // The moving page's shadow on the page it uncovers.
    const double x0 = state.rightToLeft ? e - 16.0 : w + e;
    const QRectF strip(QPointF(x0, 0), QPointF(x0 + 16.0, frame.height()));
    const double mid = frame.height() / 2.0;
    QLinearGradient gradient(state.rightToLeft ? QPointF(x0 + 16.0, mid) : QPointF(x0, mid),
                             state.rightToLeft ? QPointF(x0, mid) : QPointF(x0 + 16.0, mid));
    gradient.setColorAt(0.0, QColor::fromRgbF(0, 0, 0, 0.18f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0));
    canvas.fillRect(strip, gradient);
}

} // namespace

void NativePageTransitionPainter::paintFrame(QPainter& canvas, QSizeF frame, const PageTransitionState& state)
{
    if (!state.currentScene || !(frame.width() > 0) || !(frame.height() > 0)) {
        return;
    }
    const bool simulated = state.mode == QLatin1String("simulated");
    const double p = state.progress;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing, true);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform, true);
    canvas.setClipRect(QRectF(QPointF(0, 0), frame), Qt::IntersectClip);
    const ReaderPageScene& cur = *state.currentScene;

    if (p <= 0) {
        drawScene(canvas, cur, frame);
        if (simulated && state.doublePage) {
            paintSpine(canvas, frame);
        }
    } else if (state.completed || (p >= 1 && !state.dragging && !simulated)) {
        if (state.targetScene) {
            drawScene(canvas, *state.targetScene, frame);
        }
        if (simulated && state.doublePage) {
            paintSpine(canvas, frame);
        }
    } else if (simulated) {
        if (state.targetScene && state.foldLine && state.size.width() > 0 && state.size.height() > 0) {
            paintSimulated(canvas, frame, state);
        } else {
            drawScene(canvas, cur, frame);
            if (state.doublePage) {
                paintSpine(canvas, frame);
            }
        }
    } else if (state.mode == QLatin1String("slide")) {
        const double k = state.forward == state.rightToLeft ? 1.0 : -1.0;
        drawScene(canvas, cur, frame, k * frame.width() * p);
        if (state.targetScene) {
            drawScene(canvas, *state.targetScene, frame, k * frame.width() * (p - 1.0));
        }
    } else {
        paintCover(canvas, frame, state);
    }
    canvas.restore();
}

void NativePageTransitionPainter::paintFrame(QPainter& canvas, QSizeF size, double pixelRatio,
                                             const PageTransitionState& state, SimulatedFrameCanvas& aside)
{
    const auto rastered = [](const ReaderPageScenePtr& scene) { return scene && scene->image() && !scene->disposed(); };
    if (!rastered(state.currentScene) || (state.targetScene && !rastered(state.targetScene))) {
        paintFrame(canvas, size, state);
        return;
    }
    // Every mode covers the whole frame with the scenes it has, so opaque scenes make an opaque frame.
    const bool opaque = state.targetScene && state.currentScene->opaque() && state.targetScene->opaque();
    aside.paint(canvas, size, pixelRatio, opaque, [&](QPainter& buffer) { paintFrame(buffer, size, state); });
}
