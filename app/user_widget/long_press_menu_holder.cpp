/*
 * Opens a menu from a long press or right click on a widget: an event filter tells a tap from a
 * hold or a drag, and a coroutine gathers the items and puts an overlay over the whole window. The
 * overlay owns a copy of the items and a stack of entered submenus, and builds a fresh box of rows
 * at each change of level. One animation value drives its blur, dimming and box scale. Closing
 * completes a future first, which wakes the coroutine, and then plays the animation backwards
 * before the overlay is deleted.
 */
#include "app/user_widget/long_press_menu_holder.h"

#include "app/generated/l10n.h"
#include "app/service/shown_task.h"
#include "app/ui/image_blur.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/morphing_menu_button.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The rows take their height from the placement's constant because the placement computes the box
// height from it; two separate values would clip rows or leave a gap.
constexpr int kRow = LongPressMenuPlacement::rowHeight;
constexpr int kWidth = LongPressMenuHolder::menuWidth;
constexpr double kRadius = 15;

// One 48-point row: the label, then the icon or, for a submenu, a chevron.
class LongPressMenuRow : public QWidget {
public:
    // A row knows nothing of the menu's levels: it gets a callback, and `back` merely keeps the
    // chevron off the "Go Back" row.
    LongPressMenuRow(const LongPressMenuItem& item, bool back, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), item_(item), back_(back), onTap_(std::move(onTap))
    {
        setObjectName(item.key.isEmpty() ? QStringLiteral("longPressMenuRow") : item.key);
        setAccessibleName(item.label);
        setFixedHeight(kRow);
        setCursor(item.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = DesktopTheme::of(this);
        QColor color = item_.labelColor.value_or(DesktopTheme::roleOr(scheme, QStringLiteral("onSurface"), QStringLiteral("onSurface")));
        if (!item_.enabled) {
            color = DesktopTheme::withOpacity(color, 0.38);
        }
        // The hover tint relies on WA_Hover from the constructor, which repaints the row as the
        // pointer enters and leaves.
        if (item_.enabled && (pressed_ || underMouse())) {
            painter.fillRect(rect(), DesktopTheme::withOpacity(color, pressed_ ? 0.12 : 0.06));
        }
        const bool chevron = item_.isSubmenu() && !back_;
        const int iconBox = chevron ? 18 : 22;
        // In a 240-wide row a 22-pixel icon starts at 240 - 16 - 22 = 202 and the label gets 202 -
        // 12 - 16 = 174 pixels from x = 16; longer labels are elided.
        const QRect iconRect(width() - 16 - iconBox, (height() - iconBox) / 2, iconBox, iconBox);
        QFont font = this->font();
        font.setPixelSize(iconBox);
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(iconRect, Qt::AlignCenter, chevron ? QStringLiteral("›") : item_.icon);
        font.setPixelSize(15);
        painter.setFont(font);
        const QRect text(16, 0, iconRect.left() - 12 - 16, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(item_.label, Qt::ElideRight, text.width()));
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        pressed_ = event->button() == Qt::LeftButton;
        update();
        // Accepted even for a disabled row or another button, so the click does not travel up to
        // the overlay, where a release closes the menu.
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Qt sends the release to the row that took the press, wherever the pointer is by then, so
        // sliding off the row before letting go cancels the tap.
        const bool tap = pressed_ && rect().contains(event->position().toPoint());
        pressed_ = false;
        update();
        event->accept();
        if (tap && item_.enabled && onTap_) {
            // The tap may delete this row: run it last.
            const std::function<void()> run = onTap_;
            run();
        }
    }

private:
    LongPressMenuItem item_;
    bool back_;
    std::function<void()> onTap_;
    bool pressed_ = false;
};

} // namespace

namespace detail {

// The box of rows: a column, or a scrolling list once the rows outgrow it.
class LongPressMenuBox : public QWidget {
public:
    // Takes over parentless rows by moving them into its column. `height` and `scrolls` come from
    // the placement and belong together: the rows are higher than the box exactly when `scrolls`
    // is set.
    LongPressMenuBox(QList<QWidget*> rows, int height, bool scrolls, QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("longPressMenuBox"));
        setFixedSize(kWidth, height);
        auto* column = new QWidget;
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        for (QWidget* row : rows) {
            row->setParent(column);
            layout->addWidget(row);
        }
        // The fixed height keeps the resizable scroll area from squeezing the rows into its
        // viewport: it adapts the column's width, and the surplus height scrolls.
        column->setFixedHeight(int(rows.size()) * kRow);
        auto* outer = new QVBoxLayout(this);
        outer->setContentsMargins(0, 0, 0, 0);
        if (scrolls) {
            auto* scroll = new QScrollArea;
            scroll->setObjectName(QStringLiteral("longPressMenuScroll"));
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            scroll->setWidgetResizable(true);
            scroll->viewport()->setAutoFillBackground(false);
            scroll->setAutoFillBackground(false);
            scroll->setWidget(column);
            // The box's own colour shows through; the scroll area would fill the window's.
            column->setAutoFillBackground(false);
            scroll->verticalScrollBar()->setSingleStep(kRow);
            outer->addWidget(scroll);
        } else {
            outer->addWidget(column);
        }
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        // The rows are children and paint over the box's rounded background, so the mask cuts
        // their tints at the corners too. The size is fixed, so setting it once is enough.
        setMask(QRegion(path.toFillPolygon().toPolygon()));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        painter.fillPath(path, MorphingMenuButton::menuSurface(this));
    }
};

} // namespace detail

// ---- placement ------------------------------------------------------------------------------

LongPressMenuPlacement LongPressMenuPlacement::compute(QSize screen, QRect child, int rows, int width, int gap)
{
    // Prefers the space below the child, then above it, then the larger of the two. In an 800x600
    // window a child at (100, 100) of 200x50 with 4 rows needs 192 and has 600 - 100 - 50 - 10 =
    // 440 below, so the box goes to (100, 160).
    LongPressMenuPlacement p;
    const int needed = std::max(0, rows) * rowHeight;
    // The upper limit never drops below one row, which also keeps the clamp's bounds in order in a
    // tiny window. With a height of 300 the limit is 284, so 6 rows (288) scroll.
    const int height = std::clamp(needed, 0, std::max(rowHeight, screen.height() - 2 * margin));
    p.scrolls = needed > height;
    const int x = child.x();
    const int y = child.y();
    int left = x;
    if (x + width > screen.width() - margin) {
        // Lines up the right edges instead: at width 800, a child at x = 600 that is 150 wide
        // gives 600 + 150 - 240 = 510. The margin below wins if this falls off the left edge.
        left = x + child.width() - width;
    }
    left = std::max(left, margin);
    const int below = screen.height() - y - child.height() - gap;
    const int above = y - gap;
    int top = 0;
    if (height <= below) {
        top = y + child.height() + gap;
    } else if (height <= above) {
        p.above = true;
        top = above - height;
    } else if (above > below) {
        p.above = true;
        // The box may cover the child here. With a window height of 400, a child at y = 250 of
        // height 50 and 6 rows, there is 90 below and 240 above for 288, so the top is max(-48, 8)
        // = 8.
        top = std::max(above - height, margin);
    } else {
        // Over the child rather than past the window's bottom edge.
        top = std::min(y + child.height() + gap, screen.height() - margin - height);
    }
    p.box = QRect(left, top, width, height);
    return p;
}

// ---- the holder -----------------------------------------------------------------------------

LongPressMenuHolder::LongPressMenuHolder(QWidget* child) : QObject(child), child_(child), pressTimer_(new QTimer(this))
{
    pressTimer_->setSingleShot(true);
    pressTimer_->setInterval(pressDuration);
    // The hold is recorded before the menu starts, so the release that follows is swallowed by the
    // event filter instead of counting as a tap.
    connect(pressTimer_, &QTimer::timeout, this, [this]() {
        pressFired_ = true;
        pressing_ = false;
        launchShown(showMenu(pressAt_), QStringLiteral("long-press menu"));
    });
    child->installEventFilter(this);
}

LongPressMenuHolder::~LongPressMenuHolder()
{
    // The overlay is a child of the window, not of the holder, and would otherwise stay open after
    // it. Closing also completes the future that showMenu waits on.
    if (overlay_) {
        overlay_->close();
    }
}

QRect LongPressMenuHolder::cellAt(QPoint at) const
{
    if (!child_) {
        return {};
    }
    // Without a finder the whole widget is one cell. Callers treat an empty rectangle as nothing
    // to press, which also covers a widget that is gone.
    return cellFinder_ ? cellFinder_(at) : child_->rect();
}

void LongPressMenuHolder::cancelPress()
{
    // Leaves pressFired_ alone, because the release handler calls this first and reads that flag
    // afterwards.
    pressTimer_->stop();
    pressing_ = false;
}

// Returning true keeps the event from the child. Presses and moves pass through, so the child
// still handles them; a release is taken when it ended a hold or ran the tap action.
bool LongPressMenuHolder::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != child_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Cleared on a press of any button, so a hold whose release never arrived here cannot
        // swallow a later one.
        pressFired_ = false;
        if (mouse->button() == Qt::LeftButton && enabled_ && !showing_ && !cellAt(mouse->position().toPoint()).isEmpty()) {
            pressAt_ = mouse->position().toPoint();
            pressing_ = true;
            pressTimer_->start();
        }
        return false;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Movement up to the platform's drag distance is tolerated; beyond it the press is a drag,
        // so neither the menu nor the tap action follows.
        if (pressing_ && (mouse->position().toPoint() - pressAt_).manhattanLength() >= QApplication::startDragDistance()) {
            cancelPress();
        }
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            return false;
        }
        // Read before cancelPress clears it; it tells whether this release ends a press that
        // started on a cell and did not turn into a drag.
        const bool wasPressing = pressing_;
        cancelPress();
        if (pressFired_) {
            // The press became the menu: no tap follows.
            pressFired_ = false;
            return true;
        }
        if (wasPressing && onTap_) {
            // Runs from a copy, since the action may replace the handler or destroy the holder. No
            // member is touched after the call for the same reason.
            const std::function<void(QPoint)> tap = onTap_;
            tap(mouse->position().toPoint());
            return true;
        }
        return false;
    }
    case QEvent::ContextMenu: {
        auto* menu = static_cast<QContextMenuEvent*>(event);
        if (!enabled_ || cellAt(menu->pos()).isEmpty()) {
            return false;
        }
        // Stops a left press still being timed, so it cannot ask for a menu as well. The event is
        // taken even if showMenu then refuses because one is open.
        cancelPress();
        launchShown(showMenu(menu->pos()), QStringLiteral("long-press menu"));
        return true;
    }
    default:
        return false;
    }
}

QCoro::Task<> LongPressMenuHolder::showMenu(QPoint at)
{
    if (!enabled_ || showing_) {
        co_return;
    }
    // The coroutine can outlive both the holder and the child while it is suspended, so each is
    // checked again after every wait.
    QPointer<LongPressMenuHolder> self(this);
    QPointer<QWidget> child = child_;
    // Set before the first wait, so a second request is refused while the items are still being
    // built, and reset on every later path on which the holder survives.
    showing_ = true;
    QList<LongPressMenuItem> items;
    try {
        if (builder_) {
            // The copy lives in the coroutine's frame, so replacing the builder while its task is
            // suspended does not destroy the callable that is running.
            const ItemsBuilder builder = builder_;
            items = co_await builder(at);
        } else {
            items = items_;
        }
    } catch (...) {
        if (self) {
            self->showing_ = false;
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // Found only now, as the cells may have moved or gone while the items were built.
    const QRect cell = child ? cellAt(at) : QRect();
    if (!child || !child->isVisible() || !enabled_ || items.isEmpty() || cell.isEmpty()) {
        showing_ = false;
        co_return;
    }
    QWidget* window = child->window();
    const QRect inWindow(child->mapTo(window, cell.topLeft()), cell.size());
    // Taken before the overlay exists, so the copy shows the part as it was, without dimming or
    // blur.
    const QImage copy = child->grab(cell).toImage();
    auto* overlay = new detail::LongPressMenuOverlay(window, inWindow, copy, std::move(items), child);
    overlay_ = overlay;
    const SharedFuture<void> closed = overlay->closed();
    // The future completes when closing starts, not when the animation ends, so a new menu can be
    // opened while the old one is still fading.
    co_await closed;
    if (self) {
        self->showing_ = false;
    }
}

// ---- the overlay ----------------------------------------------------------------------------

namespace detail {

LongPressMenuOverlay::LongPressMenuOverlay(QWidget* window, QRect child, QImage copy, QList<LongPressMenuItem> items,
                                           QWidget* pressed)
    : QWidget(window), window_(window), pressed_(pressed), child_(child), copy_(std::move(copy)), items_(std::move(items)),
      animation_(new AnimationController(LongPressMenuHolder::transitionDuration, nullptr, this))
{
    setObjectName(QStringLiteral("longPressMenuOverlay"));
    setFocusPolicy(Qt::StrongFocus);
    // The window as it was before the menu came: the overlay blurs this picture.
    backdrop_ = ImageBlur::quarter(window->grab().toImage());
    // Must come before rebuild, which places the box by the overlay's own size.
    setGeometry(window->rect());
    window->installEventFilter(this);
    connect(animation_, &AnimationController::valueChanged, this, [this]() {
        if (box_) {
            // The live box shows only when the menu is fully open; during the animation paintEvent
            // draws a scaled picture of it instead.
            box_->setVisible(!closing_ && animation_->value() >= 1.0);
        }
        update();
    });
    rebuild();
    show();
    raise();
    // Must be read before setFocus below, which would make the overlay its own answer. A focus
    // widget in another window is not remembered.
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window() == window->window()) {
        focusBefore_ = focus;
    }
    setFocus(Qt::PopupFocusReason);
    animation_->forward(0.0);
}

LongPressMenuOverlay::~LongPressMenuOverlay()
{
    // Covers an overlay destroyed without close(), for instance together with its window; the
    // coroutine waiting in showMenu would otherwise never resume.
    if (!closed_.isCompleted()) {
        closed_.complete();
    }
}

QWidget* LongPressMenuOverlay::menuBox() const
{
    return box_;
}

double LongPressMenuOverlay::progress() const
{
    // The same value runs 0 to 1 on opening and back on closing, with a different curve each way.
    // Both curves give 1 at 1, so closing a fully open menu starts without a jump.
    const double v = std::clamp(animation_->value(), 0.0, 1.0);
    return closing_ ? Curves::easeInCubic(v) : Curves::easeOutCubic(v);
}

void LongPressMenuOverlay::rebuild()
{
    // The innermost submenu supplies the items; an empty stack means the top level.
    const QList<LongPressMenuItem>& items = stack_.isEmpty() ? items_ : stack_.last().children;
    shownRows_.clear();
    QList<QWidget*> rows;
    QPointer<LongPressMenuOverlay> self(this);
    if (!stack_.isEmpty()) {
        LongPressMenuItem back;
        back.key = QStringLiteral("goBack");
        back.label = S::texts().goBack();
        back.icon = QStringLiteral("‹");
        shownRows_.append(back);
    }
    shownRows_.append(items);
    for (int i = 0; i < shownRows_.size(); ++i) {
        // Each row carries its index in shownRows_, so that list and the rows must be filled
        // together and in the same order.
        rows.append(new LongPressMenuRow(shownRows_[i], i == 0 && !stack_.isEmpty(), [self, i]() {
            if (self) {
                self->tapRow(i);
            }
        }, nullptr));
    }
    // The count includes "Go Back": a submenu of 3 items is placed as 4 rows, 192 high.
    placement_ = LongPressMenuPlacement::compute(size(), child_, int(rows.size()), kWidth, LongPressMenuHolder::gap);
    if (box_) {
        box_->hide();
        // Deleted later because a tap on one of this box's rows can be what led here, and that
        // row's mouse handler is still running.
        box_->deleteLater();
    }
    box_ = new LongPressMenuBox(rows, placement_.box.height(), placement_.scrolls, this);
    box_->move(placement_.box.topLeft());
    // A child added to a visible parent stays hidden until shown, so a submenu opened in a settled
    // menu needs this call; no animation step would follow to show it.
    box_->setVisible(!closing_ && animation_->value() >= 1.0);
    update();
}

void LongPressMenuOverlay::tapRow(int index)
{
    if (closing_ || index < 0 || index >= shownRows_.size()) {
        return;
    }
    // A copy, because openSubmenu and goBack rebuild shownRows_ and would leave a reference
    // dangling.
    const LongPressMenuItem item = shownRows_[index];
    if (!item.enabled) {
        return;
    }
    // Inside a submenu, row 0 is "Go Back"; at the top level, row 0 is an ordinary item.
    if (!stack_.isEmpty() && index == 0) {
        goBack();
    } else if (item.isSubmenu()) {
        openSubmenu(item);
    } else {
        // Closed first, so a page the action opens lies above the library, not the menu.
        close();
        if (item.onTap) {
            item.onTap();
        }
    }
}

void LongPressMenuOverlay::openSubmenu(const LongPressMenuItem& item)
{
    stack_.append(item);
    rebuild();
}

void LongPressMenuOverlay::goBack()
{
    if (!stack_.isEmpty()) {
        stack_.removeLast();
        rebuild();
    }
}

void LongPressMenuOverlay::close()
{
    if (closing_) {
        return;
    }
    // Set first: it turns repeated calls into no-ops, stops row taps and switches progress() to
    // the closing curve.
    closing_ = true;
    // Lets clicks reach the window beneath while the overlay fades out.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Done before the future completes, so whatever resumes from it already finds the keyboard
    // back in its place.
    giveFocusBack();
    if (box_) {
        box_->hide();
    }
    closed_.complete();
    QPointer<LongPressMenuOverlay> self(this);
    // The overlay stays alive to paint the way out. The guard covers a window that is destroyed,
    // overlay included, before the animation ends.
    animation_->reverse().then([self]() {
        if (self) {
            self->deleteLater();
        }
    });
}

void LongPressMenuOverlay::giveFocusBack()
{
    // If the focus has already moved outside the overlay, it is left where it is.
    if (!hasFocus() && !isAncestorOf(QApplication::focusWidget())) {
        return;
    }
    // A bare clearFocus leaves the window without a focus widget, and the next sheet or
    // dialog has nothing to hand back: the keyboard then lands on the first button of the
    // window's focus chain (its title bar's close button).
    if (focusBefore_ && focusBefore_->isVisible() && !isAncestorOf(focusBefore_)) {
        focusBefore_->setFocus(Qt::PopupFocusReason);
    } else if (pressed_ && pressed_->isVisible()) {
        pressed_->setFocus(Qt::PopupFocusReason);
    } else if (window_) {
        window_->setFocus(Qt::PopupFocusReason);
    } else {
        clearFocus();
    }
}

void LongPressMenuOverlay::relayout()
{
    if (window_) {
        setGeometry(window_->rect());
        // The submenu stack is kept, so a resize places the current level anew rather than
        // returning to the top.
        rebuild();
    }
}

bool LongPressMenuOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == window_ && event->type() == QEvent::Resize) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void LongPressMenuOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = progress();
    const double sigma = 6 * t;
    // Sigma grows to 6, so there are at most 12 distinct blurs, from 0.5 to 6. A sigma of 2.8
    // gives round(5.6) / 2 = 3, and the cached picture is reused until the step changes.
    if (sigma >= 0.5) {
        // Quantised: one blur per half step of sigma, not per frame.
        const double step = std::round(sigma * 2) / 2;
        if (step != blurredSigma_) {
            blurred_ = ImageBlur::blurQuarter(backdrop_, step);
            blurredSigma_ = step;
        }
        painter.drawImage(rect(), blurred_);
    } else {
        painter.drawImage(rect(), backdrop_);
    }
    painter.fillRect(rect(), QColor(0, 0, 0, int(std::lround(255 * 0.35 * t))));
    // Drawn after the blur and the dimming, which is what keeps the pressed part sharp and bright.
    painter.drawImage(child_, copy_);

    // The box: opacity and scale follow t about the corner next to the child.
    const QRectF full(placement_.box);
    const double scale = 0.8 + 0.2 * t;
    const QPointF origin = placement_.above ? full.bottomLeft() : full.topLeft();
    // Scaling about `origin` keeps the edge next to the child in place. A 240x192 box at (100,
    // 160) below its child is 216x172.8 at t = 0.5, still with its top left at (100, 160); above a
    // child the bottom left stays put.
    const QRectF box(origin + (full.topLeft() - origin) * scale, full.size() * scale);
    painter.setOpacity(std::clamp(t, 0.0, 1.0));
    const double offset = placement_.above ? -4 : 4;
    // The shadow is ten nested rounded shapes, each with alpha int(4.63) = 4. They overlap most
    // near the box, so it darkens towards the edge; the offset shifts it away from the child.
    for (int i = 10; i > 0; --i) {
        QPainterPath ring;
        ring.addRoundedRect(box.translated(0, offset).adjusted(-i, -i, i, i), kRadius + i, kRadius + i);
        painter.fillPath(ring, QColor(0, 0, 0, int(255 * 0.2 / 11)));
    }
    if (box_ && !box_->isVisible()) {
        // Drawn from a picture while it grows or shrinks; the live box takes over once open.
        const QPixmap picture = box_->grab();
        QPainterPath clip;
        clip.addRoundedRect(box, kRadius * scale, kRadius * scale);
        painter.setClipPath(clip);
        painter.drawPixmap(box, picture, QRectF(picture.rect()));
    }
}

void LongPressMenuOverlay::mousePressEvent(QMouseEvent* event)
{
    // Accepting the press makes the overlay the receiver of the matching release and keeps the
    // click from the window beneath.
    event->accept();
}

void LongPressMenuOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap no row took, the child copy included.
    event->accept();
    close();
}

void LongPressMenuOverlay::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
        // Steps back one level at a time, so the menu closes only from its top level.
        if (stack_.isEmpty()) {
            close();
        } else {
            goBack();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace detail
