/*
 * Draws a closed control and, on a click or key, an overlay menu parented to the window that
 * morphs out of it. SelectMenuCore holds the entries, the selection and the fade of the closed
 * control; MorphingMenu reads them back through its owner pointer each time it builds rows.
 * Opening runs compute, the overlay's constructor, then the expand animation, whose ticks call
 * relayout. A pick runs handleClose, which tells the owner through closingStarted, then emits
 * picked; closeMenu removes the overlay when the reverse animation ends. Control and overlay can
 * die in either order, so they hold each other through QPointer.
 */
#include "app/user_widget/settings/select_menu.h"

#include "app/user_widget/desktop_theme.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Shared with the placement code, so that entry count times kRow gives the same height compute
// used to choose a side.
constexpr double kRow = SelectMenuPlacement::rowHeight;
constexpr double kWidth = SelectMenuPlacement::menuWidth;

QColor roleOf(const QWidget* widget, const char* role, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(role), QLatin1String(fallback));
}

// One row: leading part, title, check mark on the selected one.
class MenuRow : public QWidget {
public:
    MenuRow(const SelectMenuEntry& entry, bool selected, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent), entry_(entry), selected_(selected), onTap_(std::move(onTap))
    {
        setFixedHeight(int(kRow));
        setObjectName(QStringLiteral("SelectMenuRow"));
        setAccessibleName(entry.title);
        setCursor(entry.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The factory runs once per row, and the row owns the widget it returns. A null result
        // leaves the box empty, but paintEvent still reserves its space.
        if (entry.leading) {
            if (QWidget* leading = entry.leading()) {
                leading->setParent(this);
                leading->setGeometry(16, int((kRow - 24) / 2), 24, 24);
            }
        }
    }

    bool isSelected() const { return selected_; }
    const SelectMenuEntry& entry() const { return entry_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor primary = roleOf(this, "primary", "primary");
        // A disabled row ignores its own color. For an enabled one the entry's color wins over the
        // selection color.
        QColor content = entry_.enabled
                             ? entry_.color.value_or(selected_ ? primary : roleOf(this, "onSurface", "onSurface"))
                             : DesktopTheme::withOpacity(roleOf(this, "onSurface", "onSurface"), 0.38);
        if (selected_) {
            QColor fill = primary;
            fill.setAlpha(25);
            painter.fillRect(rect(), fill);
        }
        int x = 16;
        const bool hasLeading = bool(entry_.leading) || !entry_.imagePath.isEmpty() || !entry_.icon.isNull();
        if (hasLeading) {
            const QRect box(x, (height() - 24) / 2, 24, 24);
            // The leading widget wins over the image and the image over the icon; a leading widget
            // is a child and paints itself, so nothing is drawn for it here.
            if (!entry_.leading && !entry_.imagePath.isEmpty()) {
                painter.drawPixmap(box, QPixmap(entry_.imagePath));
            } else if (!entry_.leading) {
                entry_.icon.paint(&painter, box);
            }
            x += 24 + 16;
        }
        // Room for the check mark and its gap. In a 200-wide row with a leading box, x is 56 and
        // the selected title gets 200 - 56 - 16 - 28 = 100 before it is elided.
        const int checkWidth = selected_ ? 20 + 8 : 0;
        QFont font = this->font();
        font.setPixelSize(15);
        font.setBold(selected_);
        painter.setFont(font);
        painter.setPen(content);
        const QRect textRect(x, 0, width() - x - 16 - checkWidth, height());
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font).elidedText(entry_.title, Qt::ElideRight, textRect.width()));
        if (selected_) {
            QPen pen(content, 2.2);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            const QPointF o(width() - 16 - 20, (height() - 20) / 2.0);
            painter.drawPolyline(QPolygonF{o + QPointF(3.5, 10.5), o + QPointF(8, 15), o + QPointF(16.5, 5.5)});
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release outside the row cancels the tap. A disabled row still swallows it, so the menu
        // stays open.
        if (entry_.enabled && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
            onTap_();
        }
        event->accept();
    }
    // Accepting makes this row receive the release and keeps the press from travelling up to the
    // overlay.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    SelectMenuEntry entry_;
    bool selected_;
    std::function<void()> onTap_;
};

} // namespace

// ---- the closed control -----------------------------------------------------------------------

SelectMenuCore::SelectMenuCore(Builder builder, QList<SelectMenuEntry> entries, QVariant selected, Options options,
                               QWidget* parent)
    : QWidget(parent), builder_(std::move(builder)), entries_(std::move(entries)), selected_(std::move(selected)),
      options_(options)
{
    setObjectName(QStringLiteral("SelectMenu"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The fade must exist before rebuildClosed, which reads its value for the first control. It
    // starts at 1, fully shown.
    closedFade_ = new AnimationController(options_.duration, nullptr, this);
    closedFade_->setValue(1.0);
    connect(closedFade_, &AnimationController::valueChanged, this, [this](double value) {
        if (closedOpacity_) {
            closedOpacity_->setOpacity(value);
        }
    });
    rebuildClosed();
}

SelectMenuCore::~SelectMenuCore()
{
    // The menu is a child of the window, not of this control, so it would outlive the control if
    // it were not deleted here.
    if (menu_) {
        delete menu_.data();
    }
}

// With duplicate values the first entry wins. An invalid selected value means no selection and
// gives -1, even if an entry holds an invalid value too.
int SelectMenuCore::selectedIndex() const
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (selected_.isValid() && entries_[i].value == selected_) {
            return int(i);
        }
    }
    return -1;
}

// An open menu keeps the placement worked out when it opened. If it opened with 3 entries (168
// high) and now gets 5 (280), it stays 168 high and scrolls.
void SelectMenuCore::setEntries(QList<SelectMenuEntry> entries)
{
    entries_ = std::move(entries);
    rebuildClosed();
    if (menu_) {
        menu_->rebuildRows();
    }
}

void SelectMenuCore::setSelected(QVariant selected)
{
    selected_ = std::move(selected);
    rebuildClosed();
    if (menu_) {
        menu_->rebuildRows();
    }
}

// Replaces the closed control, since its title is fixed when the builder makes it. The builder
// must return a widget, which this control then owns; without a builder an empty widget stands in.
void SelectMenuCore::rebuildClosed()
{
    const int index = selectedIndex();
    const std::optional<QString> title = index >= 0 ? std::optional<QString>(entries_[index].title) : std::nullopt;
    QWidget* next = builder_ ? builder_(title) : new QWidget;
    if (closed_) {
        layout()->removeWidget(closed_);
        closed_->deleteLater();
    }
    closed_ = next;
    closed_->setParent(this);
    // Taps reach the menu, not the control it shows.
    closed_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A widget owns its graphics effect, so each new control needs its own. Starting from the
    // fade's current value keeps a control hidden if it is rebuilt while the menu is open.
    closedOpacity_ = new QGraphicsOpacityEffect(closed_);
    closedOpacity_->setOpacity(closedFade_->value());
    closed_->setGraphicsEffect(closedOpacity_);
    layout()->addWidget(closed_);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    closed_->show();
}

void SelectMenuCore::setClosedVisible(bool visible)
{
    if (options_.hideWhileOpen) {
        closedFade_->animateTo(visible ? 1.0 : 0.0);
    }
}

// The test is on menu_, not open_: during the closing animation menu_ is still set, so a toggle
// then removes the overlay at once instead of opening a new one.
void SelectMenuCore::toggleMenu()
{
    if (menu_) {
        closeMenu();
    } else {
        openMenu();
    }
}

void SelectMenuCore::openMenu()
{
    QWidget* top = window();
    if (menu_ || !top) {
        return;
    }
    // The overlay covers the window's whole area, so placement and box both work in window
    // coordinates.
    const QRectF control(QPointF(mapTo(top, QPoint(0, 0))), QSizeF(size()));
    const SelectMenuPlacement placement = SelectMenuPlacement::compute(
        control, QSizeF(top->size()), int(entries_.size()), options_.overlap, options_.forceDown);
    menu_ = new detail::MorphingMenu(this, top, placement, QSizeF(size()), double(options_.duration.count()),
                                     options_.overlap);
    open_ = true;
    setClosedVisible(false);
}

// Ends every close: directly from a toggle or a hide, or after the reverse animation. menu_ is
// cleared at once while the object itself waits for the event loop, so a new menu can be opened
// straight away.
void SelectMenuCore::closeMenu()
{
    if (menu_) {
        menu_->hide();
        menu_->deleteLater();
        menu_ = nullptr;
    }
    // After an animated close closingStarted has already cleared open_, so the fade back is not
    // started twice.
    if (open_) {
        open_ = false;
        setClosedVisible(true);
    }
}

void SelectMenuCore::closingStarted()
{
    open_ = false;
    setClosedVisible(true);
}

void SelectMenuCore::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void SelectMenuCore::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        toggleMenu();
    }
    event->accept();
}

void SelectMenuCore::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        toggleMenu();
        return;
    }
    QWidget::keyPressEvent(event);
}

// A minimized window also sends a hide event, but its widgets still count as visible, so the menu
// survives that.
void SelectMenuCore::hideEvent(QHideEvent* event)
{
    // A menu whose control left the screen goes with it.
    if (menu_ && !isVisible()) {
        closeMenu();
    }
    QWidget::hideEvent(event);
}

// ---- the open menu ----------------------------------------------------------------------------

namespace detail {

MorphingMenu::MorphingMenu(SelectMenuCore* owner, QWidget* window, SelectMenuPlacement placement,
                           QSizeF controlSize, double duration, bool overlap)
    : QWidget(window), owner_(owner), window_(window), placement_(placement), controlSize_(controlSize),
      overlap_(overlap)
{
    setObjectName(QStringLiteral("SelectMenuOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    clip_ = new QWidget(this);
    clip_->setObjectName(QStringLiteral("SelectMenuBox"));
    expand_ = new AnimationController(std::chrono::milliseconds(qint64(duration)), nullptr, this);
    scroll_ = new AnimationController(std::chrono::milliseconds(200), nullptr, this);
    connect(expand_, &AnimationController::valueChanged, this, [this](double) { relayout(); });
    connect(scroll_, &AnimationController::valueChanged, this, [this](double) {
        if (scrollArea_) {
            scrollArea_->verticalScrollBar()->setValue(int(std::lround(scroll_->value())));
        }
    });
    // The window's size and the control's position both decide where the box goes, so both are
    // watched.
    window->installEventFilter(this);
    owner->installEventFilter(this);
    // Rows come first because relayout needs contentHeight_ and content_ to size the box.
    rebuildRows();
    setGeometry(window->rect());
    relayout();
    show();
    raise();
    if (scrollArea_ && placement_.upward) {
        // A reversed list starts at its end, where the first entry is; its range is known
        // once it is shown.
        scrollArea_->verticalScrollBar()->setValue(scrollArea_->verticalScrollBar()->maximum());
    }
    // The continuation may run after the overlay is gone, hence the guarded pointer. The scroll to
    // the selection waits for a completed opening and is skipped if a close has begun.
    QPointer<MorphingMenu> self(this);
    const SharedFuture<AnimationOutcome> opening = expand_->forward(0.0);
    opening.then([self, opening]() {
        if (self && !self->closing_ && opening.await_resume() == AnimationOutcome::completed) {
            self->scrollToSelected();
        }
    });
}

MorphingMenu::~MorphingMenu()
{
    if (window_) {
        window_->removeEventFilter(this);
    }
    if (owner_) {
        owner_->removeEventFilter(this);
    }
}

// The controller's value is taken as linear time and curved here, so size, corner radius, opacity
// and shadow stay in step.
double MorphingMenu::progress() const
{
    const double t = std::clamp(expand_->value(), 0.0, 1.0);
    return closing_ ? Curves::easeInCubic(t) : Curves::easeOutCubic(t);
}

// Throws away the old rows and builds new ones from the owner's current entries, keeping the
// scroll offset. Also runs while the menu is open or closing, when the owner's data changes.
void MorphingMenu::rebuildRows()
{
    if (!owner_) {
        return;
    }
    const int scrollValue = scrollArea_ ? scrollArea_->verticalScrollBar()->value() : 0;
    // Deleting content_ takes the column, the rows and the opacity effect with it, so the raw
    // pointers to them must be reset or replaced before relayout runs again.
    delete content_;
    content_ = nullptr;
    scrollArea_ = nullptr;
    rows_.clear();
    const QList<SelectMenuEntry>& entries = owner_->entries();
    const double needed = double(entries.size()) * kRow;
    contentHeight_ = std::clamp(needed, 0.0, placement_.height);
    // With a placement height of 300, five entries (280) fit and six (336) scroll.
    const bool scrolling = needed > placement_.height;

    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QVariant selected = owner_->selected();
    QPointer<MorphingMenu> self(this);
    for (const SelectMenuEntry& entry : entries) {
        const QVariant value = entry.value;
        auto* row = new MenuRow(entry, selected.isValid() && entry.value == selected,
                                [self, value]() {
                                    // Once closing has begun further taps are dropped, so one menu
                                    // reports at most one pick.
                                    if (!self || self->closing_) {
                                        return;
                                    }
                                    QPointer<SelectMenuCore> owner = self->owner_;
                                    self->handleClose();
                                    // Reported at once: the page rebuilds while the menu shrinks.
                                    if (owner) {
                                        emit owner->picked(value);
                                    }
                                },
                                column);
        // rows_ keeps entry order even when the layout below is reversed.
        rows_.append(row);
    }
    // The first entry stays next to the control: bottom to top when opening upward.
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        layout->addWidget(placement_.upward ? rows_[rows_.size() - 1 - i] : rows_[i]);
    }
    column->setFixedSize(int(kWidth), int(needed));

    if (scrolling) {
        scrollArea_ = new QScrollArea(clip_);
        scrollArea_->setObjectName(QStringLiteral("SelectMenuScroll"));
        scrollArea_->setFrameShape(QFrame::NoFrame);
        scrollArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scrollArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scrollArea_->setWidgetResizable(false);
        scrollArea_->viewport()->setAutoFillBackground(false);
        // The scroll bar is always shown and takes its width from the viewport, so the column and
        // its rows are narrowed by that much.
        column->setFixedWidth(int(kWidth) - scrollArea_->verticalScrollBar()->sizeHint().width());
        for (QWidget* row : rows_) {
            row->setFixedWidth(column->width());
        }
        scrollArea_->setWidget(column);
        content_ = scrollArea_;
        scrollArea_->verticalScrollBar()->setValue(scrollValue);
    } else {
        column->setParent(clip_);
        content_ = column;
    }
    content_->setFixedSize(int(kWidth), int(contentHeight_));
    contentOpacity_ = new QGraphicsOpacityEffect(content_);
    content_->setGraphicsEffect(contentOpacity_);
    content_->show();
    relayout();
}

// The position is read afresh on each call, but the size stays the one the control had when the
// menu opened.
QRectF MorphingMenu::controlRect() const
{
    if (!owner_ || !window_) {
        return {};
    }
    // A sheet that rebuilt may have taken the control out of this window: mapTo would walk
    // off the end of its parents.
    if (!window_->isAncestorOf(owner_)) {
        return {QPointF(window_->mapFromGlobal(owner_->mapToGlobal(QPoint(0, 0)))), controlSize_};
    }
    return {QPointF(owner_->mapTo(window_, QPoint(0, 0))), controlSize_};
}

// Places everything for the current progress. For a 120 by 40 control and content 224 high, t =
// 0.5 gives a box of 160 by 132 with a corner radius of 8.
void MorphingMenu::relayout()
{
    if (!window_) {
        return;
    }
    setGeometry(window_->rect());
    const double t = progress();
    const QRectF control = controlRect();
    const double width = control.width() + (kWidth - control.width()) * t;
    const double height = control.height() + (contentHeight_ - control.height()) * t;
    box_ = placement_.boxFor(control, width, height, overlap_);
    clip_->setGeometry(box_.toAlignedRect());
    clip_->setVisible(owner_ && owner_->isVisible() && window_->isAncestorOf(owner_));
    QPainterPath path;
    const double radius = 12 * (1 - t) + 4 * t;
    path.addRoundedRect(QRectF(QPointF(0, 0), box_.size()), radius, radius);
    // The mask is in the clip's own coordinates, so its path starts at 0, 0; it cuts the square
    // rows to the rounded corners.
    clip_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    if (content_) {
        // Laid out at the final size from the corner next to the control; the box uncovers it.
        const int y = placement_.upward ? int(std::lround(box_.height() - contentHeight_)) : 0;
        const int x = placement_.alignRight ? int(std::lround(box_.width() - kWidth)) : 0;
        content_->move(x, y);
    }
    if (contentOpacity_) {
        contentOpacity_->setOpacity(t);
    }
    update();
}

void MorphingMenu::paintEvent(QPaintEvent*)
{
    if (!clip_->isVisible()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = progress();
    const double radius = 12 * (1 - t) + 4 * t;
    // While opening the fill is opaque from the start; while closing it fades, uncovering the
    // control beneath.
    const double opacity = closing_ ? t : 1.0;
    // The shadow grows with the menu, below it or above it as it opens.
    const double blur = 10 * t;
    const double offset = (placement_.upward ? -4 : 4) * t;
    // Stacked translucent rings, widest first, add up to a soft shadow that is darkest next to the
    // box. Fully open there are 10 rings, each with alpha int(255 * 0.2 / 11) = 4.
    for (int i = int(std::ceil(blur)); i > 0; --i) {
        QPainterPath ring;
        ring.addRoundedRect(box_.translated(0, offset).adjusted(-i, -i, i, i), radius + i, radius + i);
        painter.fillPath(ring, QColor(0, 0, 0, int(255 * 0.2 * t * opacity / (blur + 1))));
    }
    const ColorScheme scheme = DesktopTheme::of(this);
    QColor fill = scheme.brightness() == Brightness::dark
                      ? DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHigh"), QStringLiteral("surface"))
                      : scheme.surface();
    fill.setAlphaF(fill.alphaF() * opacity);
    QPainterPath box;
    box.addRoundedRect(box_, radius, radius);
    painter.fillPath(box, fill);
}

void MorphingMenu::mousePressEvent(QMouseEvent* event)
{
    // The barrier: a tap outside the menu only closes it.
    if (!box_.contains(event->position())) {
        handleClose();
    }
    event->accept();
}

// Events are watched, not consumed. relayout moves the overlay and its children, not the watched
// widgets, so it does not trigger itself.
bool MorphingMenu::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move || event->type() == QEvent::Show
        || event->type() == QEvent::Hide) {
        relayout();
    }
    return QWidget::eventFilter(watched, event);
}

void MorphingMenu::handleClose()
{
    if (closing_) {
        return;
    }
    // Set before anything else, because progress switches curves on it and repeated calls return
    // early.
    closing_ = true;
    if (owner_) {
        owner_->closingStarted();
    }
    scroll_->stop();
    QPointer<MorphingMenu> self(this);
    // The overlay stays alive until the animation ends. The owner then removes it; if the owner is
    // gone, the overlay deletes itself.
    expand_->reverse().then([self]() {
        if (self && self->owner_) {
            self->owner_->closeMenu();
        } else if (self) {
            self->deleteLater();
        }
    });
}

void MorphingMenu::scrollToSelected()
{
    if (!owner_ || !scrollArea_) {
        return;
    }
    const int index = owner_->selectedIndex();
    QScrollBar* bar = scrollArea_->verticalScrollBar();
    if (index < 0 || bar->maximum() <= 0) {
        return;
    }
    const qsizetype count = owner_->entries().size();
    // Row position from the top of the list, which is reversed in an upward menu.
    const double position = placement_.upward ? double(count - index - 1) : double(index);
    // Centers the row in the view. Index 5 of 10 opening downward at height 300 gives 280 - 122 =
    // 158, within the bar's range of 0 to 260.
    const double target = std::clamp(position * kRow - (placement_.height - kRow) / 2, 0.0, double(bar->maximum()));
    // The controller must start from the bar's current offset, or the list would jump before it
    // moves.
    scroll_->setValue(bar->value());
    scroll_->animateTo(target, std::chrono::microseconds(200000), Curves::easeOutCubic);
}

} // namespace detail
