#pragma once

#include "app/model/pager_controller.h"
#include "app/user_widget/read_widget/reader_velocity_tracker.h"

#include <QElapsedTimer>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>

class AnimationClock;
class ReaderScrollPosition;

// A horizontal pager of our own: one item per viewport, built on demand around the current
// page, dragged by the pointer and settled on a page, or moved by its controller. Its
// offset is a ReaderScrollPosition attached to the PagerController, so smooth turns and
// jumps go through the controller. Right to left, page 1 lies left of page 0.
class PagerView : public QWidget {
    Q_OBJECT
public:
    PagerView(PagerController* controller, int itemCount, bool rightToLeft,
              std::function<QWidget*(int index, QWidget* parent)> itemBuilder, AnimationClock* clock = nullptr,
              QWidget* parent = nullptr);
    ~PagerView() override;

    PagerController* controller() const { return controller_; }
    ReaderScrollPosition* position() const { return position_; }
    int itemCount() const { return itemCount_; }
    // Grows or shrinks the pager; the shown page stays where it is.
    void setItemCount(int itemCount);
    // A zoomed page may not be dragged.
    void setDragEnabled(bool enabled) { dragEnabled_ = enabled; }
    // The item of a page when it is built.
    QWidget* itemAt(int index) const { return items_.value(index); }

    // A drag handed over by another surface, the same as the pager's own: the offset
    // follows the pointer's horizontal travel (`delta` since the last update, screen
    // pixels); the end settles as a swipe would with the pointer's horizontal velocity
    // (pixels per second), a cancel settles back on the page the drag started from.
    // A new drag first ends the one in progress.
    void beginDrag();
    void dragBy(double delta);
    void endDrag(double velocity);
    void cancelDrag();
    bool isDragging() const { return dragging_; }

    // The page a drag released at `pixels` settles on: the direction of a fling, else the
    // nearest page; never more than one page from where the drag started.
    static int settleTarget(int startPage, double pixels, double viewport, double velocity, int itemCount);
    static constexpr double kFlingVelocity = 400.0;
    static constexpr int kDragSlop = 8;
    static constexpr int kSettleMs = 250;

    // Called with the page the pager shows whenever it changes (rounded offset).
    std::function<void(int page)> onPageChanged;
    // A drag or animation starts or ends.
    std::function<void(bool scrolling)> onScrollingChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeItems();
    void reportPage();
    void settleOn(int page);
    double direction() const { return rightToLeft_ ? -1.0 : 1.0; }

    QPointer<PagerController> controller_;
    ReaderScrollPosition* position_;
    int itemCount_;
    bool rightToLeft_;
    std::function<QWidget*(int, QWidget*)> builder_;
    QMap<int, QPointer<QWidget>> items_;
    int reportedPage_ = -1;
    bool dragEnabled_ = true;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF pressPoint_;
    QPointF lastPoint_;
    double dragStartPixels_ = 0.0;
    double dragTravel_ = 0.0;
    int dragStartPage_ = 0;
    ReaderVelocityTracker velocity_;
    QElapsedTimer clock_;
};
