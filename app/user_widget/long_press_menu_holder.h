#pragma once

#include "app/user_widget/long_press_menu_item.h"
#include "platform/shared_future.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>

class AnimationController;
class QTimer;

// Where the menu box goes for a pressed child: pure, so every edge can be tried. The box
// is as high as its rows while the window has room for them (a margin from each edge);
// only a window too short for them makes the rows scroll.
struct LongPressMenuPlacement {
    static constexpr int rowHeight = 48;
    static constexpr int margin = 8;

    QRect box;
    bool above = false;
    bool scrolls = false;

    // `child` and `screen` in the overlay's coordinates; `rows` counts "Go Back".
    static LongPressMenuPlacement compute(QSize screen, QRect child, int rows, int width = 240, int gap = 10);
};

namespace detail {
class LongPressMenuOverlay;
}

// Gives a widget, or each cell of a widget that paints its own cells, a context menu: a
// tap runs the tap action, a long press or a right click opens the menu over a dimmed
// and blurred window with a sharp copy of the pressed part. Install it on the widget
// that receives the mouse (a scroll area's viewport).
class LongPressMenuHolder : public QObject {
    Q_OBJECT
public:
    // The items for a press at a point of the child.
    using ItemsBuilder = std::function<QCoro::Task<QList<LongPressMenuItem>>(QPoint)>;
    // The pressed part at a point of the child; an empty rectangle: nothing there.
    using CellFinder = std::function<QRect(QPoint)>;

    static constexpr int menuWidth = 240;
    static constexpr int gap = 10;
    static constexpr std::chrono::milliseconds transitionDuration{250};
    static constexpr std::chrono::milliseconds pressDuration{500};

    explicit LongPressMenuHolder(QWidget* child);
    ~LongPressMenuHolder() override;

    QWidget* child() const { return child_; }
    void setOnTap(std::function<void(QPoint)> onTap) { onTap_ = std::move(onTap); }
    void setItems(QList<LongPressMenuItem> items) { items_ = std::move(items); }
    // Used instead of the fixed items when given.
    void setItemsBuilder(ItemsBuilder builder) { builder_ = std::move(builder); }
    void setCellFinder(CellFinder finder) { cellFinder_ = std::move(finder); }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool isEnabled() const { return enabled_; }
    // Items are being built or the menu is open: a second menu is refused.
    bool isShowing() const { return showing_; }
    detail::LongPressMenuOverlay* overlay() const { return overlay_; }

    // Opens the menu for the part at `at`; completes when it has closed again, at once
    // when nothing opens. A builder's failure reaches the caller.
    QCoro::Task<> showMenu(QPoint at = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect cellAt(QPoint at) const;
    void cancelPress();

    QPointer<QWidget> child_;
    std::function<void(QPoint)> onTap_;
    QList<LongPressMenuItem> items_;
    ItemsBuilder builder_;
    CellFinder cellFinder_;
    bool enabled_ = true;
    bool showing_ = false;
    QTimer* pressTimer_;
    QPoint pressAt_;
    bool pressing_ = false;
    bool pressFired_ = false;
    QPointer<detail::LongPressMenuOverlay> overlay_;
};

namespace detail {

class LongPressMenuBox;

// The open menu: over the whole window, the blurred backdrop, the sharp child copy and
// the menu box; a tap that no row takes closes it.
class LongPressMenuOverlay : public QWidget {
    Q_OBJECT
public:
    // `child` in the coordinates of `window`; `copy` is what the child showed. `pressed`
    // takes the keyboard when the menu closes and nothing had it before.
    LongPressMenuOverlay(QWidget* window, QRect child, QImage copy, QList<LongPressMenuItem> items,
                         QWidget* pressed = nullptr);
    ~LongPressMenuOverlay() override;

    SharedFuture<void> closed() const { return closed_.future(); }
    // The open submenus, innermost last.
    int depth() const { return int(stack_.size()); }
    // The rows shown now, "Go Back" included.
    const QList<LongPressMenuItem>& shownRows() const { return shownRows_; }
    const LongPressMenuPlacement& placement() const { return placement_; }
    QWidget* menuBox() const;
    bool isClosing() const { return closing_; }
    void goBack();
    // Starts the closing animation; the overlay no longer takes input.
    void close();
    void tapRow(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double progress() const;
    void rebuild();
    void relayout();
    void openSubmenu(const LongPressMenuItem& item);
    void giveFocusBack();

    QPointer<QWidget> window_;
    // Where the keyboard was before the menu took it: it goes back there as the menu
    // closes, before a row's action opens a sheet that remembers it.
    QPointer<QWidget> focusBefore_;
    QPointer<QWidget> pressed_;
    QRect child_;
    QImage copy_;
    QImage backdrop_;  // the window at a quarter of its size
    QImage blurred_;   // the backdrop at the blur of the present frame
    double blurredSigma_ = -1;
    QList<LongPressMenuItem> items_;
    QList<LongPressMenuItem> stack_;
    QList<LongPressMenuItem> shownRows_;
    LongPressMenuPlacement placement_;
    LongPressMenuBox* box_ = nullptr;
    AnimationController* animation_;
    bool closing_ = false;
    Completer<void> closed_;
};

} // namespace detail
