#pragma once

#include "app/user_widget/pointer_event_once.h"
#include "app/user_widget/read_widget/reader_velocity_tracker.h"

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>

class ZoomablePage;

// The zoom-and-pan surface of a text book's full-screen picture. While the content is at
// its fitted size a horizontal drag is not a pan: it goes to a pager through the drag
// hooks, so one surface both zooms the shown picture and swipes to the next one. Without
// a start hook a drag at the fitted size does nothing.
class NovelImageViewer : public QWidget {
    Q_OBJECT
public:
    NovelImageViewer(QWidget* content, bool reduceVisualEffects, QWidget* parent = nullptr);
    ~NovelImageViewer() override;

    ZoomablePage* zoomablePage() const { return zoomable_; }
    QWidget* content() const { return content_; }
    bool reduceVisualEffects() const { return reduceVisualEffects_; }
    // Back to the fitted size, at once when visual effects are reduced.
    void resetZoom();
    // Whether a drag is handed to the pager now.
    bool isPaging() const { return paging_; }

    // A press may become a swipe only at this scale or below.
    static constexpr double fittedScale = 1.001;
    // The horizontal travel, in pixels, at which a swipe takes over.
    static constexpr double swipeStart = 2;

    struct DragUpdate {
        // The pointer's travel since the last update, along x only.
        QPointF delta;
        QPointF globalPosition;
        quint64 timestampMs = 0;
        double primaryDelta = 0;
    };
    struct DragEnd {
        // Pixels per second, along x only.
        QPointF velocity;
        double primaryVelocity = 0;
    };

    std::function<void()> onTap;
    std::function<void()> onSecondaryTap;
    // The pager's drag hooks; a swipe starts only while onDragStart is set.
    std::function<void(QPointF globalPosition)> onDragStart;
    std::function<void(const DragUpdate&)> onDragUpdate;
    std::function<void(const DragEnd&)> onDragEnd;
    std::function<void()> onDragCancel;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void filterOnce(QEvent* event);
    void dropSwipe(bool cancel);

    QWidget* content_;
    ZoomablePage* zoomable_;
    bool reduceVisualEffects_;
    PointerEventOnce once_;
    std::optional<QPointF> swipeOrigin_;
    QPointF lastSwipePoint_;
    bool paging_ = false;
    // The press that handed a drag to the pager is no tap.
    bool pressPaged_ = false;
    ReaderVelocityTracker velocity_;
};
