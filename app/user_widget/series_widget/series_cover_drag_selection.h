#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <functional>
#include <optional>

class QScrollArea;
class QTimer;
class QWidget;

// Drag selection over a series page's covers. While the page selects (the ids are given),
// a horizontal drag that starts on a cover toggles the run of covers from there to the
// pointer against the selection as it was when the drag began, and the page's scroll view
// scrolls by itself near its top and bottom edges. Vertical drags and taps pass through.
class SeriesCoverDragSelection : public QObject {
public:
    // The cover at a point of the surface: `start` asks for the cover itself (none in the
    // spacing or past the last cover); otherwise the nearest cover of the grid.
    using IndexAt = std::function<int(QPoint at, bool start)>;
    using Selected = std::function<QList<qint64>()>;
    using Changed = std::function<void(const QList<qint64>&)>;

    SeriesCoverDragSelection(QWidget* surface, QScrollArea* scroll, IndexAt indexAt, Selected selected, Changed changed);

    // The covers' ids in grid order; empty while the page does not select. Another list
    // ends a running drag.
    void setOrderedIds(const QList<qint64>& ids);
    const QList<qint64>& orderedIds() const { return ids_; }

    // The drag's steps, in the surface's coordinates.
    void begin(QPoint at);
    void move(QPoint at);
    void end();
    bool isDragging() const { return anchor_.has_value(); }
    double autoScrollSpeed() const { return speed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateRange(QPoint at);
    void stepAutoScroll();

    QPointer<QWidget> surface_;
    QPointer<QScrollArea> scroll_;
    IndexAt indexAt_;
    Selected selected_;
    Changed changed_;
    QList<qint64> ids_;
    QTimer* timer_;
    std::optional<QPoint> pressAt_;
    bool dragging_ = false;
    std::optional<int> anchor_;
    std::optional<int> last_;
    QList<qint64> base_;
    QPoint lastPoint_;
    double speed_ = 0;
};
