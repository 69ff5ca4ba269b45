#pragma once

#include "app/model/reader_hot_corner.h"
#include "app/model/reader_swipe_action.h"

#include <QWidget>

#include <array>
#include <functional>

class QToolButton;

// Invisible 32 x 32 tap targets in the corners of a reading page, each running the
// action bound to its corner. A corner bound to nothing has no target, and the targets
// are the only part that takes input. The binding is asked again on every tap.
class ReaderHotCorners : public QWidget {
    Q_OBJECT
public:
    static constexpr int targetSize = 32;

    ReaderHotCorners(std::function<ReaderSwipeAction(ReaderHotCorner)> actionFor,
                     std::function<void(ReaderSwipeAction)> onAction, QWidget* parent = nullptr);

    // Placed over the reading area, inside the given insets.
    void refresh(bool enabled, QMargins insets = {});
    QToolButton* target(ReaderHotCorner corner) const { return targets_[static_cast<size_t>(corner)]; }

    static QString cornerName(ReaderHotCorner corner);
    static QString cornerLabel(ReaderHotCorner corner);
    static QString actionLabel(ReaderSwipeAction action);

private:
    std::function<ReaderSwipeAction(ReaderHotCorner)> actionFor_;
    std::function<void(ReaderSwipeAction)> onAction_;
    std::array<QToolButton*, 4> targets_{};
};
