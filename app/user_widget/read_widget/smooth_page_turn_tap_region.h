#pragma once

#include "app/user_widget/pointer_event_once.h"

#include <QEvent>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// Wraps the paged view in the smooth turn style and takes part in taps only where and
// while its owner says so: during a running smooth turn, in the page-turn areas. At the
// pointer-down it lets the owner complete the running turn; a tap it then wins goes to the
// owner's tap handler. The child still receives every event.
class SmoothPageTurnTapRegion : public QWidget {
    Q_OBJECT
public:
    struct TapUp {
        QPoint globalPosition;
        QPoint localPosition;
    };

    SmoothPageTurnTapRegion(QWidget* child, QWidget* parent = nullptr);
    ~SmoothPageTurnTapRegion() override;

    std::function<bool(QPoint globalPosition)> shouldHandlePointer;
    std::function<void()> onPointerDown;
    std::function<void(const TapUp&)> onTapUp;

    // Pointer travel beyond which a press is no longer a tap.
    static constexpr int kTapSlop = 18;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> child_;
    PointerEventOnce once_;
    std::optional<QPoint> down_; // global position of the tracked press
};
