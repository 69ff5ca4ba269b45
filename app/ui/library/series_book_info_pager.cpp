/*
 * Shows book pages side by side on one strip and slides the strip to bring the chosen page to the
 * centre. The pager makes a slot per page up front; a slot without a ready page starts its own
 * load at once and shows a loading or retry panel until the page is there. currentIndex_ ties the
 * parts together: layout, slide, mouse input and the close rule depend on it. Content takes mouse
 * input in the current slot alone, and the pager's event filter turns clicks elsewhere into a page
 * switch or a close request.
 */
#include "app/ui/library/series_book_info_pager.h"

#include "app/generated/l10n.h"
#include "platform/background_task.h"

#include <QEasingCurve>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

SeriesBookInfoPageSlot::SeriesBookInfoPageSlot(Loader loader, QWidget* initialPage, std::function<void()> onClose,
                                               QWidget* parent)
    : QWidget(parent), loader_(std::move(loader)), onClose_(std::move(onClose)), page_(initialPage)
{
    setObjectName(QStringLiteral("seriesBookInfoPageSlot"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (page_) {
        // A ready page is adopted by the slot and no load is started, so the loader is not called
        // for it.
        page_->setParent(this);
        layout->addWidget(page_);
        return;
    }
    // The task begins to run inside this call, so the layout that showState adds to must already
    // be set.
    launchDetached(load(), QStringLiteral("series page"));
}

void SeriesBookInfoPageSlot::retry()
{
    // Guards against a second load running beside the first and against replacing a page that is
    // already there.
    if (loading_ || page_) {
        return;
    }
    launchDetached(load(), QStringLiteral("series page"));
}

QCoro::Task<> SeriesBookInfoPageSlot::load()
{
    // The slot can be deleted while the loader is suspended, so members may be touched after the
    // wait only once this pointer has been checked.
    QPointer<SeriesBookInfoPageSlot> self(this);
    loading_ = true;
    failed_ = false;
    showState();
    QWidget* loaded = nullptr;
    try {
        QCoro::Task<QWidget*> pending = loader_();
        loaded = co_await std::move(pending);
    } catch (...) {
        // An exception and a null page end the same way, as a failed load with a retry button.
        loaded = nullptr;
    }
    if (!self) {
        // The loader hands over a page without an owner; with the slot gone nobody else would free
        // it.
        delete loaded;
        co_return;
    }
    loading_ = false;
    failed_ = loaded == nullptr;
    if (loaded) {
        page_ = loaded;
        loaded->setParent(this);
        layout()->addWidget(loaded);
        loaded->show();
    }
    showState();
    // showState returns early once there is a page and does not pass the flag on, so the new page
    // gets it here.
    setInteractive(interactive_);
}

// Marking the direct children is enough, because the attribute covers their whole subtree. Mouse
// events then land on the slot itself, where the pager's filter sees them. The flag is remembered
// for children that are added later.
void SeriesBookInfoPageSlot::setInteractive(bool interactive)
{
    interactive_ = interactive;
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents, !interactive);
    }
}

void SeriesBookInfoPageSlot::showState()
{
    // The panel is rebuilt for each state instead of updated, and is simply dropped once a page
    // exists.
    delete panel_;
    panel_ = nullptr;
    if (page_) {
        return;
    }
    // The loading and failed states keep the look of the details sheet, and its close.
    panel_ = new QWidget(this);
    panel_->setObjectName(QStringLiteral("seriesPageState"));
    panel_->setAutoFillBackground(true);
    panel_->setStyleSheet(QStringLiteral("#seriesPageState { border-top-left-radius: 15px; border-top-right-radius: 15px; }"));
    auto* column = new QVBoxLayout(panel_);
    auto* close = new QToolButton(panel_);
    close->setObjectName(QStringLiteral("seriesPageClose"));
    close->setText(QStringLiteral("✕"));
    close->setFixedSize(48, 48);
    connect(close, &QToolButton::clicked, this, [this]() {
        if (onClose_) {
            onClose_();
        }
    });
    column->addWidget(close, 0, Qt::AlignRight);
    column->addStretch();
    if (loading_) {
        auto* spinner = new QLabel(QStringLiteral("⟳"), panel_);
        spinner->setObjectName(QStringLiteral("seriesPageLoading"));
        column->addWidget(spinner, 0, Qt::AlignCenter);
    } else {
        auto* icon = new QLabel(QStringLiteral("⚠"), panel_);
        QFont big = icon->font();
        big.setPixelSize(40);
        icon->setFont(big);
        column->addWidget(icon, 0, Qt::AlignCenter);
        column->addSpacing(12);
        auto* retryButton = new QPushButton(QStringLiteral("⟳ ") + S::texts().retry(), panel_);
        retryButton->setObjectName(QStringLiteral("seriesPageRetry"));
        connect(retryButton, &QPushButton::clicked, this, &SeriesBookInfoPageSlot::retry);
        column->addWidget(retryButton, 0, Qt::AlignCenter);
    }
    column->addStretch();
    layout()->addWidget(panel_);
    panel_->show();
    // The panel is a new child, so it needs the current flag or a neighbour's buttons would take
    // clicks.
    setInteractive(interactive_);
}

// The start index is clamped into range; with a count of 0 it becomes 0 and there are no slots.
SeriesBookInfoPager::SeriesBookInfoPager(int count, int initialIndex, PageKey key, PageLoader load, QWidget* initialPage,
                                         QWidget* parent)
    : QWidget(parent), strip_(new QWidget(this)), currentIndex_(std::clamp(initialIndex, 0, std::max(0, count - 1)))
{
    Q_UNUSED(key) // each slot is made once, so a page keeps its state for the pager's life
    setObjectName(QStringLiteral("seriesBookInfoPager"));
    for (int i = 0; i < count; ++i) {
        // The loader keeps its own copy of the function and the index, as it is called again on a
        // retry.
        SeriesBookInfoPageSlot::Loader loader = [load, i]() { return load(i); };
        auto* slot = new SeriesBookInfoPageSlot(std::move(loader), i == initialIndex ? initialPage : nullptr,
                                                [this]() { emit closeRequested(); }, strip_);
        // Slots, strip and pager are all watched, because a click can land on any of them
        // depending on where the pages stand.
        slot->installEventFilter(this);
        slots_.append(slot);
    }
    strip_->installEventFilter(this);
    installEventFilter(this);
    animation_ = new QPropertyAnimation(strip_, "pos", this);
    animation_->setDuration(kSwitchMs);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    updateInteraction();
}

// Takes the window's full width and 80 % of its height, so a window 1000 high gives 800. Without
// an enclosing window there is nothing to measure, and a square of the page width is used.
QSize SeriesBookInfoPager::sizeHint() const
{
    const QWidget* top = window();
    if (!top || top == this) {
        return {kPageWidth, kPageWidth};
    }
    return {top->width(), std::max(1, int(std::lround(top->height() * 0.8)))};
}

double SeriesBookInfoPager::viewportFraction(double windowWidth)
{
    // A wide window of 1304 gives 652 / 1304 = 0.5, so one page takes half of it and the
    // neighbours show at the sides. The clamp keeps a page from being wider than the window.
    return isWide(windowWidth) && windowWidth > 0 ? std::clamp(652.0 / windowWidth, 0.0, 1.0) : 1.0;
}

bool SeriesBookInfoPager::closesFromEmptySide(double x, double windowWidth, int currentIndex, int count)
{
    const double pageWidth = std::min(windowWidth, double(kPageWidth));
    const double margin = (windowWidth - pageWidth) / 2;
    // The page's edges count as page. When the window is no wider than a page the margin is 0, so
    // no point inside the window closes it.
    if (x >= margin && x <= margin + pageWidth) {
        return false;
    }
    if (!isWide(windowWidth)) {
        return true;
    }
    // Beside a wide window's page stands its neighbour, unless it is the first or last.
    return x > margin + pageWidth ? currentIndex >= count - 1 : currentIndex < 1;
}

// The shift starts at 12 pixels away from the settled page and shrinks to 0 as the page comes in.
// Settled on 2 with position 2.25, page 3 gets (1 - 0.25) * 12 = 9; moving back to 1.75, page 1
// gets -9. Other pages are not shifted.
double SeriesBookInfoPager::smallScreenPageOffset(int index, double position, int settledIndex)
{
    if (position > settledIndex && index > settledIndex) {
        return (1 - std::clamp(position - (index - 1), 0.0, 1.0)) * 12;
    }
    if (position < settledIndex && index < settledIndex) {
        return (1 - std::clamp(index + 1 - position, 0.0, 1.0)) * -12;
    }
    return 0;
}

// The strip's x position that centres a page: at width 1304 with a share of 652, page 0 needs 326
// and page 1 needs -326.
double SeriesBookInfoPager::offsetFor(int index) const
{
    const double share = width() * viewportFraction(width());
    return (width() - share) / 2 - index * share;
}

void SeriesBookInfoPager::layoutPages()
{
    const double share = width() * viewportFraction(width());
    // On a wide window 12 pixels of the share stay free, which leaves a gap between neighbours;
    // the page is centred in its share.
    const int contentWidth = int(std::min(share - (isWide(width()) ? 12 : 0), double(kPageWidth)));
    strip_->resize(int(share * slots_.size()), height());
    for (int i = 0; i < slots_.size(); ++i) {
        slots_[i]->setGeometry(int(i * share + (share - contentWidth) / 2), 0, std::max(1, contentWidth), height());
    }
    // A running slide aims at a position worked out for the old width, so it is stopped and the
    // strip jumps to its new place.
    animation_->stop();
    strip_->move(int(offsetFor(currentIndex_)), 0);
    updateInteraction();
}

void SeriesBookInfoPager::updateInteraction()
{
    for (int i = 0; i < slots_.size(); ++i) {
        slots_[i]->setInteractive(i == currentIndex_);
    }
}

void SeriesBookInfoPager::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPages();
}

void SeriesBookInfoPager::switchToPage(int index)
{
    if (index == currentIndex_ || index < 0 || index >= slots_.size()) {
        return;
    }
    // The index changes before the slide ends, so input and the close rule already follow the new
    // page during the animation.
    currentIndex_ = index;
    animation_->stop();
    // Starting from the present position lets a switch made in the middle of a slide go on without
    // a jump.
    animation_->setStartValue(strip_->pos());
    animation_->setEndValue(QPoint(int(offsetFor(index)), 0));
    animation_->start();
    updateInteraction();
    emit currentChanged(index);
}

bool SeriesBookInfoPager::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease) {
        return QWidget::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    // For the strip or the pager the cast gives null, which is not in the list, so the index is
    // -1.
    const int slotIndex = slots_.indexOf(qobject_cast<SeriesBookInfoPageSlot*>(watched));
    if (slotIndex >= 0) {
        // A neighbour's content takes no input: a tap on it brings it forward.
        if (slotIndex != currentIndex_) {
            if (event->type() == QEvent::MouseButtonRelease) {
                switchToPage(slotIndex);
            }
            // Both press and release are consumed here, so neither counts as a click on the empty
            // side.
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }
    // The strip moves and has its own coordinates, so the point is taken in the pager's, which the
    // close rule expects.
    const QPointF at = mapFromGlobal(mouse->globalPosition());
    if (event->type() == QEvent::MouseButtonPress) {
        // The first press is kept as the origin if a second button goes down before a release.
        if (!downAt_) {
            downAt_ = at;
        }
        return true;
    }
    if (downAt_) {
        const QPointF moved = at - *downAt_;
        downAt_.reset();
        // A drag longer than the slop is not a click and closes nothing. The side is judged by
        // where the button was released.
        if (std::hypot(moved.x(), moved.y()) <= kClickSlop &&
            closesFromEmptySide(at.x(), width(), currentIndex_, slots_.size())) {
            emit closeRequested();
        }
    }
    return true;
}
