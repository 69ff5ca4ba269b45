#pragma once

#include <QPointer>
#include <QScrollArea>

namespace detail {
class BookCoverDetailRoute;
}

// The details page's scroll view: once the content is at its top, a downward drag moves
// the enclosing sheet instead, and on release the sheet closes (a downward fling faster
// than 700 px/s, or less than half open) or springs open again. The content never
// overscrolls at its top.
class BookDetailScrollView : public QScrollArea {
    Q_OBJECT
public:
    static constexpr double closeFlingVelocity = 700;

    explicit BookDetailScrollView(QWidget* child, QWidget* parent = nullptr);

    // One drag step: `delta` pixels of finger movement, positive downwards.
    void applyUserDrag(double delta);
    // The drag's release: `velocity` in scroll units per second, negative for a downward
    // fling. True when it ended a sheet drag.
    bool endDrag(double velocity);
    bool isDraggingSheet() const { return !sheet_.isNull(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scrollBy(double delta);
    double dragSheet(double delta);

    QPointer<detail::BookCoverDetailRoute> sheet_;
    double sheetHeight_ = 0;
    bool pressed_ = false;
    bool dragging_ = false;
    double lastY_ = 0;
    double lastMs_ = 0;
    double velocity_ = 0;
    double remainder_ = 0;
};
