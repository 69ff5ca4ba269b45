/*
 * Shows content in a panel at the bottom of a window, above a dimmed layer that covers the rest,
 * and can hand a result to a waiting coroutine. open() creates the sheet as a child of the window,
 * and showForResult() waits on its closed future, or uses the cover transition's route when the
 * options ask for it. Buttons, taps, Escape and closeWith() all end in close(), whose order of
 * steps matters to the waiter. layoutPanel() sets the geometry and is run again by window resizes,
 * content layout requests, the height animation and growing scroll ranges.
 */
#include "app/user_widget/default_modal_bottom_sheet.h"

#include "app/ui/library/book_cover_transition.h"
#include "app/user_widget/desktop_dialog.h"
#include "platform/animation_controller.h"
#include "platform/background_task.h"
#include "platform/cubic_bezier_curve.h"
#include "platform/page_navigator.h"

#include <QApplication>
#include <QGridLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kCornerRadius = 16;
constexpr int kHeaderHeight = 20 + 40; // the top padding and the title row

// The title centred over the whole width; the close button 15 in from the right.
QWidget* buildHeader(const QString& text, QWidget* parent, QLabel** title, QToolButton** closeButton)
{
    auto* header = new QWidget(parent);
    // Only the 40 px title row, as the callers add the other 20 px as their column's top margin.
    header->setFixedHeight(kHeaderHeight - 20);
    auto* headerLayout = new QGridLayout(header);
    // The 55 px on the left balance the 40 px button and 15 px margin on the right. With equal
    // margins the title would be centred only over the space beside the button.
    headerLayout->setContentsMargins(55, 0, 15, 0);
    *title = new QLabel(text, header);
    (*title)->setAlignment(Qt::AlignCenter);
    QFont font = (*title)->font();
    font.setPixelSize(20);
    font.setBold(true);
    (*title)->setFont(font);
    headerLayout->addWidget(*title, 0, 0);
    *closeButton = new QToolButton(header);
    (*closeButton)->setObjectName(QStringLiteral("DefaultModalBottomSheetClose"));
    (*closeButton)->setText(QStringLiteral("✕"));
    QFont cross = (*closeButton)->font();
    cross.setPixelSize(25);
    (*closeButton)->setFont(cross);
    (*closeButton)->setAutoRaise(true);
    (*closeButton)->setFixedSize(40, 40);
    headerLayout->addWidget(*closeButton, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    headerLayout->setColumnStretch(0, 1);
    return header;
}

// The same sheet in the cover transition's route: title, close button and content in a
// panel of the sheet's height; the route gives the barrier, the slide and the drag.
QCoro::Task<std::optional<QVariant>> showInCoverRoute(DefaultModalBottomSheet::Options options)
{
    QWidget* window = options.context ? options.context->window() : nullptr;
    if (!window) {
        co_return std::nullopt;
    }
    // Read once, so a panel in this route keeps its height when the window is resized later.
    const double windowHeight = window->height();
    // The options are copied into the builder, so it does not depend on this function's parameter.
    std::function<QWidget*()> builder = [options, windowHeight]() -> QWidget* {
        auto* panel = new QWidget;
        panel->setObjectName(QStringLiteral("DefaultModalBottomSheetPanel"));
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, options.showHeader ? 20 : 0, 0, 0);
        column->setSpacing(0);
        if (options.showHeader) {
            QLabel* title = nullptr;
            QToolButton* closeButton = nullptr;
            column->addWidget(buildHeader(options.title, panel, &title, &closeButton));
            QObject::connect(closeButton, &QToolButton::clicked, panel, [panel]() {
                if (auto* route = detail::BookCoverDetailRoute::openOver(panel)) {
                    route->pop();
                }
            });
        }
        QWidget* content = options.builder ? options.builder() : new QWidget;
        content->setParent(panel);
        column->addWidget(content, 1);
        const double height =
            DefaultModalBottomSheet::panelHeight(options, windowHeight, double(content->sizeHint().height()));
        panel->setFixedHeight(std::max(1, int(std::lround(height))));
        return panel;
    };
    BookCoverTransition::SheetOptions sheet;
    // Only the width is bounded here, since the panel fixes its own height.
    sheet.constraints = QSize(window->width(), QWIDGETSIZE_MAX);
    QPointer<QWidget> context(options.context);
    std::optional<QVariant> value = co_await BookCoverTransition::showSheet(context, builder, sheet);
    co_return value;
}

} // namespace

namespace detail {

// A layer over the sheet in its window (a cover's menu opened in it) has the key to itself.
bool sheetIsBelowLayerOf(const QWidget* window, const QWidget* sheet, const QWidget* target)
{
    // Climbs to the ancestor that is a direct child of the window. If the target is the window
    // itself, the climb passes it and ends at null, which counts as no layer.
    const QWidget* layer = target;
    while (layer && layer->parentWidget() != window) {
        layer = layer->parentWidget();
    }
    if (!layer || layer == sheet) {
        return false;
    }
    // Qt keeps sibling widgets in stacking order, the topmost last. With page, sheet and menu as
    // children, a target in the menu gives 2 > 1 and keeps the key, while one in the page gives 0
    // > 1 and leaves it to the sheet.
    const QObjectList& stack = window->children();
    return stack.indexOf(const_cast<QWidget*>(layer)) > stack.indexOf(const_cast<QWidget*>(sheet));
}

} // namespace detail

// previousFocus_ is read before any content is built, because the content may take the focus and
// close() needs the widget that had it before.
DefaultModalBottomSheet::DefaultModalBottomSheet(Options options, QWidget* window)
    : QWidget(window), window_(window), previousFocus_(window->focusWidget()), context_(options.context), heightFactor_(options.heightFactor),
      fixedHeight_(options.fixedHeight), dynamic_(options.dynamic), dismissible_(options.dismissible),
      onClosed_(std::move(options.onClosed))
{
    setObjectName(QStringLiteral("DefaultModalBottomSheet"));
    // Marks the sheet as a layer for PageNavigator while it is open; close() clears the mark
    // before the deferred deletion.
    setProperty(PageNavigator::layerProperty, true);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::StrongFocus);
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("DefaultModalBottomSheetPanel"));
    // paintEvent() draws the rounded background behind the panel, and a filled panel would cover
    // the corners with a square.
    panel_->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(0, options.showHeader ? 20 : 0, 0, 0);
    column->setSpacing(0);
    if (options.showHeader) {
        QToolButton* closeButton = nullptr;
        QWidget* header = buildHeader(options.title, panel_, &title_, &closeButton);
        connect(closeButton, &QToolButton::clicked, this, [this] {
            // held_ blocks the close button, outside taps and Escape, but a call to close() or
            // closeWith() from code still works.
            if (!held_) {
                close();
            }
        });
        column->addWidget(header);
    }
    content_ = options.builder ? options.builder() : new QWidget;
    if (dynamic_) {
        // Scrolls once the sheet has reached its greatest height.
        auto* scroll = new QScrollArea(panel_);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setWidget(content_);
        // The filter sees the content's layout requests, which tell the sheet that its wanted
        // height may have changed.
        content_->installEventFilter(this);
        column->addWidget(scroll, 1);
        // Created only for a dynamic sheet, so other methods test grow_ to tell the two kinds
        // apart.
        grow_ = new AnimationController(std::chrono::milliseconds(180), nullptr, this);
        connect(grow_, &AnimationController::valueChanged, this, [this](double) { layoutPanel(); });
    } else {
        content_->setParent(panel_);
        column->addWidget(content_, 1);
        content_->installEventFilter(this);
    }
    window->installEventFilter(this);
    // Escape reaches the sheet wherever the keyboard is in its window.
    qApp->installEventFilter(this);
    layoutPanel();
}

// Deleted with its window while open: whoever awaits the sheet must still go on.
DefaultModalBottomSheet::~DefaultModalBottomSheet()
{
    qApp->removeEventFilter(this);
    // onClosed_ is not called on this path, so showForResult() resumes with no result.
    if (!closed_) {
        closed_ = true;
        done_.complete();
    }
}

// The fixed height, if given, replaces the window's share as the limit. In a window of 800 with a
// factor of 0.5 the limit is 400: a dynamic sheet with a header and 200 px of content gets 60 +
// 200 = 260, and one with 500 px gets 400. The max() turns the -1 of an invalid size hint into 0.
double DefaultModalBottomSheet::panelHeight(const Options& options, double windowHeight, double contentHeight)
{
    const double limit = options.fixedHeight ? *options.fixedHeight : windowHeight * options.heightFactor;
    if (!options.dynamic) {
        return limit;
    }
    return std::min(limit, (options.showHeader ? kHeaderHeight : 0) + std::max(0.0, contentHeight));
}

double DefaultModalBottomSheet::contentHeight() const
{
    return content_ ? double(content_->sizeHint().height()) : 0.0;
}

// Moves out of the options, so the caller must not reuse them after a sheet was made. The window
// owns the sheet, which deletes itself after closing; without a window the answer is null.
DefaultModalBottomSheet* DefaultModalBottomSheet::open(Options& options)
{
    QWidget* window = options.context ? options.context->window() : nullptr;
    if (!window) {
        return nullptr;
    }
    auto* sheet = new DefaultModalBottomSheet(std::move(options), window);
    // Qualified because the static show(Options) hides QWidget's own show().
    sheet->QWidget::show();
    // Puts the sheet last among the window's children, the order that openOver() and the Escape
    // check rely on.
    sheet->raise();
    // Content that took the focus on showing (a search field) keeps it.
    if (!sheet->isAncestorOf(window->focusWidget())) {
        sheet->setFocus(Qt::PopupFocusReason);
    }
    return sheet;
}

QCoro::Task<std::optional<QVariant>> DefaultModalBottomSheet::showForResult(Options options)
{
    // The caller's callback is taken out of the options and run after the wait, so it does not run
    // in the middle of close().
    std::function<void()> onClosed = options.onClosed;
    options.onClosed = nullptr;
    if (options.coverTransition) {
        std::optional<QVariant> routed = co_await showInCoverRoute(std::move(options));
        if (onClosed) {
            onClosed();
        }
        co_return routed;
    }
    DefaultModalBottomSheet* sheet = open(options);
    if (!sheet) {
        co_return std::nullopt;
    }
    QPointer<DefaultModalBottomSheet> alive(sheet);
    // Taken now, because the sheet may be gone by the time the wait ends.
    const SharedFuture<void> closed = sheet->closedFuture();
    // Shared with the callback below, so the value outlives the sheet.
    auto result = std::make_shared<std::optional<QVariant>>();
    // close() runs this before completing the future, so the result is already copied when the
    // coroutine resumes.
    sheet->onClosed_ = [alive, result]() {
        if (alive) {
            *result = alive->result_;
        }
    };
    co_await closed;
    if (onClosed) {
        onClosed();
    }
    std::optional<QVariant> value = *result;
    co_return value;
}

// Opens the sheet and returns without waiting. On closing, the callback from the options runs
// first and onClose second; if there is no window, neither runs.
void DefaultModalBottomSheet::showPointerInterceptor(Options options, std::function<void()> onClose)
{
    options.coverTransition = false;
    std::function<void()> closed = options.onClosed;
    options.onClosed = [closed, onClose = std::move(onClose)]() {
        if (closed) {
            closed();
        }
        if (onClose) {
            onClose();
        }
    };
    open(options);
}

QCoro::Task<> DefaultModalBottomSheet::show(Options options)
{
    co_await showForResult(std::move(options));
}

DefaultModalBottomSheet* DefaultModalBottomSheet::openOver(const QWidget* widget)
{
    if (!widget || !widget->window()) {
        return nullptr;
    }
    // Direct children come in stacking order, so the reverse walk finds the topmost sheet first.
    const auto sheets = widget->window()->findChildren<DefaultModalBottomSheet*>(Qt::FindDirectChildrenOnly);
    for (auto it = sheets.crbegin(); it != sheets.crend(); ++it) {
        // A sheet under a pushed page is hidden until that page goes.
        if (!(*it)->isClosed() && !(*it)->isHidden()) {
            return *it;
        }
    }
    return nullptr;
}

DefaultModalBottomSheet* DefaultModalBottomSheet::holding(const QWidget* widget)
{
    // Starts at the parent, so a sheet passed in is not reported as holding itself.
    for (QObject* up = widget ? widget->parent() : nullptr; up; up = up->parent()) {
        if (auto* sheet = qobject_cast<DefaultModalBottomSheet*>(up)) {
            return sheet;
        }
    }
    return nullptr;
}

QString DefaultModalBottomSheet::title() const
{
    return title_ ? title_->text() : QString();
}

void DefaultModalBottomSheet::closeWith(QVariant result)
{
    // Once the sheet is closed, a later call cannot replace the result. It is stored before
    // close(), where onClosed_ reads it.
    if (!closed_) {
        result_ = std::move(result);
    }
    close();
}

void DefaultModalBottomSheet::close()
{
    if (closed_) {
        return;
    }
    // Set before anything else, so a close() triggered by the focus change or a callback below
    // returns at once.
    closed_ = true;
    setProperty(PageNavigator::layerProperty, false);
    qApp->removeEventFilter(this);
    if (window_) {
        window_->removeEventFilter(this);
    }
    // Handed back before hiding: a hidden focus widget passes the focus on as if by Tab,
    // which would mark the window's close button.
    if (window_ && (hasFocus() || isAncestorOf(QApplication::focusWidget()))) {
        // Else the page the sheet was opened from, which is where a person goes on.
        QWidget* back = previousFocus_ && previousFocus_->isVisible() && !isAncestorOf(previousFocus_)
                            ? previousFocus_.data()
                        : context_ && context_->isVisible() && !isAncestorOf(context_) ? context_.data()
                                                                                         : window_.data();
        // The earlier focus is preferred, then the context widget, then the window. The first two
        // must be visible and outside the sheet, which is about to be hidden.
        back->setFocus(Qt::OtherFocusReason);
    }
    // Must come before done_.complete(), or a waiter could resume before its result has been
    // copied.
    if (onClosed_) {
        onClosed_();
    }
    done_.complete();
    hide();
    // Deferred, since close() is often called from a child's signal or an event handler still
    // running on the sheet.
    deleteLater();
}

void DefaultModalBottomSheet::layoutPanel()
{
    if (!window_) {
        return;
    }
    // The sheet fills the whole window, so it can dim the page and catch taps beside the panel.
    setGeometry(window_->rect());
    Options shape;
    shape.heightFactor = heightFactor_;
    shape.fixedHeight = fixedHeight_;
    shape.dynamic = dynamic_;
    double target = panelHeight(shape, window_->height(), contentHeight());
    if (grow_) {
        // A dynamic sheet follows its content over 180 ms, anchored at its top.
        if (shownHeight_ == 0) {
            // The first layout takes its height at once, without an animation from 0.
            shownHeight_ = heightFrom_ = targetHeight_ = target;
        } else if (std::abs(target - targetHeight_) > 0.5) {
            // A new run starts from the height now on screen, so content that changes halfway does
            // not make the panel jump. Differences up to half a pixel are ignored.
            heightFrom_ = shownHeight_;
            targetHeight_ = target;
            grow_->forward(0.0);
        }
        // When nothing is animating, t is 1 and the height is exactly the target. Going from 300
        // to 400, an eased t of 0.5 gives 350.
        const double t = grow_->isAnimating() ? Curves::easeOutCubic(grow_->value()) : 1.0;
        shownHeight_ = heightFrom_ + (targetHeight_ - heightFrom_) * t;
        target = shownHeight_;
    }
    // Growth for scrolling stops topRoom below the window's top, but a sheet that is already
    // taller keeps its own height.
    const double room = std::max(target, double(window_->height() - topRoom));
    target = std::min(room, target + grownBy_);
    const int height = qBound(1, int(std::lround(target)), window_->height());
    panel_->setGeometry(0, window_->height() - height, window_->width(), height);
    // Content may have gained scroll bars since the last layout.
    watchScrollBars();
}

void DefaultModalBottomSheet::watchScrollBars()
{
    for (QScrollBar* bar : panel_->findChildren<QScrollBar*>()) {
        if (bar->orientation() == Qt::Vertical) {
            // UniqueConnection allows this to run after every layout without connecting twice, and
            // works only with a member function as the slot. The queued call lets the running
            // layout finish before the panel's height changes again.
            connect(bar, &QScrollBar::rangeChanged, this, &DefaultModalBottomSheet::growForScrolling,
                    Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        }
    }
}

void DefaultModalBottomSheet::growForScrolling()
{
    // A queued call can still arrive after the sheet has closed.
    if (closed_ || !window_) {
        return;
    }
    int hidden = 0;
    for (QAbstractScrollArea* area : panel_->findChildren<QAbstractScrollArea*>()) {
        QScrollBar* bar = area->verticalScrollBar();
        // A list inside a row scrolls within the row, whatever the sheet's height.
        if (!area->isVisible() || area->height() < 64 || bar->maximum() <= bar->minimum()) {
            continue;
        }
        // Turns the scroll range into pixels. A list that scrolls by items, with a range of 5, a
        // page of 10 and a viewport of 400, hides 5 * 400 / 10 = 200 px; for pixel scrolling the
        // page is the viewport, so the range stays as it is. The max() avoids a division by zero.
        hidden = std::max(hidden, (bar->maximum() - bar->minimum()) * area->viewport()->height() / std::max(1, bar->pageStep()));
    }
    const double room = window_->height() - topRoom;
    if (hidden > 0 && panel_->height() < room) {
        // Adds to earlier growth up to the free room: a panel of 400 with room for 700 and 500
        // hidden grows by 300.
        grownBy_ += std::min<double>(hidden, room - panel_->height());
        layoutPanel();
    }
}

// Installed on the content, the window and the application, so events of the first two arrive here
// twice and their handling must bear repeating.
bool DefaultModalBottomSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        if (grow_) {
            layoutPanel();
        } else {
            // A sheet of fixed height does not follow its content, but new scroll bars in it still
            // have to be watched.
            watchScrollBars();
        }
    }
    if (watched == window_ && event->type() == QEvent::Resize) {
        layoutPanel();
    }
    // The keyboard may sit on the page below (focus taken while the window was hidden):
    // Escape still closes the topmost sheet, unless a dialog above it takes the key.
    if (event->type() == QEvent::KeyPress && dismissible_ && !held_ && !closed_ && watched->isWidgetType() &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        const auto* target = static_cast<QWidget*>(watched);
        if (window_ && target->window() == window_ && openOver(window_) == this && !DesktopDialog::topmostOver(window_) &&
            !detail::sheetIsBelowLayerOf(window_, this, target)) {
            close();
            // Consumes the key, so the focused widget does not act on the same Escape.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DefaultModalBottomSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Black at 138 of 255, about 54 %, over the whole window.
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
    QPainterPath path;
    const QRectF panel = panel_->geometry();
    // The shape reaches 16 px below the panel, so its lower rounded corners fall outside the
    // window and only the upper ones show.
    path.addRoundedRect(panel.adjusted(0, 0, 0, kCornerRadius), kCornerRadius, kCornerRadius);
    painter.fillPath(path, palette().window());
}

void DefaultModalBottomSheet::mousePressEvent(QMouseEvent* event)
{
    if (dismissible_ && !held_ && !panel_->geometry().contains(event->position().toPoint())) {
        close();
        return;
    }
    // Accepting the press keeps it from passing to the window underneath, both inside the panel
    // and beside a sheet that may not be dismissed.
    event->accept();
}

void DefaultModalBottomSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && dismissible_ && !held_) {
        close();
        return;
    }
    // Other keys, and Escape while the sheet is held or not dismissible, get QWidget's default
    // handling.
    QWidget::keyPressEvent(event);
}
