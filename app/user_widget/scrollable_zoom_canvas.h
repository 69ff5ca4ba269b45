#pragma once

#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/zoom_transformation.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AnimationClock;
class QWheelEvent;
class ReaderScrollController;

// Shows a page or a whole scrolled view under the zoom matrix and pans it while zoomed,
// keeping the scaled content over the whole canvas. With a scroll controller, the part of
// a pan that runs past the content's edge along the scroll axis scrolls the view instead,
// so panning a zoomed strip of pages continues into the next pages. A fling glides on.
// Scaling itself belongs to the zoomable page.
class ScrollableZoomCanvas : public QWidget {
    Q_OBJECT
public:
    ScrollableZoomCanvas(QWidget* child, ZoomTransformation* transformation, ReaderScrollController* scrollController,
                         AnimationClock* clock = nullptr, QWidget* parent = nullptr);
    ~ScrollableZoomCanvas() override;

    void setPanEnabled(bool enabled);
    bool panEnabled() const { return panEnabled_; }
    void setScrollController(ReaderScrollController* controller);
    void setTransformation(ZoomTransformation* transformation);
    std::function<void()> onInteractionEnd;

    // The matrix kept valid: translations within [size × (1 − scale), 0]; with handOver the
    // overflow along the scroll axis moves the scroll view.
    ZoomMatrix constrain(const ZoomMatrix& matrix, bool handOver);
    // Pans by the offset; whether anything moved.
    bool pan(QPointF offset);
    bool handleWheel(const QWheelEvent& event);
    // A fling at the end of a pan, in pixels per second.
    void endPan(QPointF velocity);
    void stopGlide();
    bool isGliding() const { return glide_.has_value(); }

    static constexpr double kPanThreshold = 1.05;
    static constexpr double kMinFlingSpeed = 50.0;
    static constexpr double kFriction = 0.135;

private:
    bool filterOnce(QEvent* event);
    PointerEventOnce once_;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onTransformChanged();
    void onTick();
    void showChildDirectly(bool direct);

    QPointer<QWidget> child_;
    QWidget* surface_ = nullptr; // paints the child through the matrix while zoomed
    QPointer<ZoomTransformation> transformation_;
    QPointer<ReaderScrollController> scrollController_;
    AnimationClock* clock_;
    bool panEnabled_ = false;
    double lastScale_ = 1.0;
    struct Glide {
        QPointF velocity;
        double startMs = 0.0;
        double lastValue = 0.0;
    };
    std::optional<Glide> glide_;
    struct Drag {
        QPointF last;
        QPointF velocity;
        quint64 lastTime = 0;
    };
    std::optional<Drag> drag_;
    QMetaObject::Connection tick_;
};
