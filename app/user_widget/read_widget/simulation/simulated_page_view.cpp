/*
 * Joins a page-turn state, a zoomable stack of page widgets and a curl painter into one view.
 * Mouse events caught by an application-wide filter go to state_, which holds the current page and
 * the turn; its changed signal runs showCurrent. That shows the live widget of the current page
 * or, while a turn has a split, hides the widgets and leaves the stack's paint event to call
 * paintTurn. paintTurn draws from images that grabLogical takes once for a pair of pages, so
 * dragging does not render the page widgets again.
 */
#include "app/user_widget/read_widget/simulation/simulated_page_view.h"

#include "app/user_widget/read_widget/physical_pixel_two_up_layout.h"
#include "app/user_widget/read_widget/simulation/page_turn_curl_geometry.h"
#include "app/user_widget/read_widget/simulation/page_turn_curl_painter.h"
#include "app/user_widget/read_widget/simulation/simulated_page_turn_state.h"
#include "app/user_widget/zoomable_page.h"
#include "reader_core/src/layout/simulated_page_turn/simulated_spine_shadow_painter.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

// The pages of the view: the current logical page as widgets, or the curl painted from
// renditions while a turn runs.
class SimulatedPageStack final : public QWidget {
public:
    explicit SimulatedPageStack(SimulatedPageView* view) : QWidget(view), view_(view) {}

protected:
    // The background is laid first because paintTurn returns without painting when no turn has a
    // split; the page widgets then draw over it as children.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), view_->options_.backgroundColor);
        view_->paintTurn(painter);
    }

private:
    SimulatedPageView* view_;
};

// The spine's shade over a still spread; while a turn runs the curl painter lays it
// between the pages and the leaf.
class SimulatedSpineShade final : public QWidget {
public:
    explicit SimulatedSpineShade(QWidget* parent) : QWidget(parent)
    {
        // The shade is raised above the page widgets, so without this it would take the presses
        // meant for them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        SimulatedSpineShadowPainter{PageTurnCurlPainter::spineStrength}.paint(painter, QSizeF(size()));
    }
};

SimulatedPageView::SimulatedPageView(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    if (!options_.painter) {
        options_.painter = std::make_shared<PageTurnCurlPainter>();
    }
    if (!options_.geometry) {
        options_.geometry = std::make_shared<PageTurnCurlGeometry>();
    }
    // An explicit scale wins over the speed. The lambda holds its own copy of the speed function
    // and calls it each time the scale is asked for, so a changed setting takes effect without
    // rebuilding the view.
    if (!options_.animationSpeedScale && options_.animationSpeed) {
        options_.animationSpeedScale = [speed = options_.animationSpeed] {
            return pageTurnAnimationSpeedFactor(speed());
        };
    }
    const SimulatedPageMapping mapping{options_.pageCount, options_.doublePage, options_.firstPageSolo};
    state_ = std::make_unique<SimulatedPageTurnState>(mapping, options_.currentPage, options_.rightToLeft,
                                                      options_.geometry, options_.clock);
    state_->speedScale = options_.animationSpeedScale;
    state_->onPageChanged = [this](int page) {
        if (onPageChanged) {
            onPageChanged(page);
        }
    };
    state_->onTurnStart = [this] {
        if (onTurnStart) {
            onTurnStart();
        }
    };
    state_->onTurnEnd = [this] {
        if (onTurnEnd) {
            onTurnEnd();
        }
    };
    stack_ = new SimulatedPageStack(this);
    spine_ = new SimulatedSpineShade(stack_);
    zoom_ = new ZoomablePage(stack_, {.doubleTapZoomEnabled = options_.doubleTapZoomEnabled,
                                      .ignoreChildPointersUnlessZoomed = true,
                                      .tweenEveryReset = true,
                                      .clock = options_.clock},
                             this);
    zoom_->onTrackpadZoomStart = [this] { state_->startTrackpadZoom(); };
    zoom_->onZoomChanged = [this](bool zoomed) {
        state_->setZoomed(zoomed);
        state_->setTrackpadZooming(zoom_->isTrackpadZooming());
        if (onZoomChanged) {
            onZoomChanged(zoomed);
        }
    };
    zoom_->onScaleChanged = [this](double scale) {
        state_->setTrackpadZooming(zoom_->isTrackpadZooming());
        if (onScaleChanged) {
            onScaleChanged(scale);
        }
    };
    zoom_->onTapUp = [this](const ZoomablePage::TapUp& tap) {
        if (onTapUp && !state_->isTurning()) {
            onTapUp(tap.globalPosition);
        }
    };
    zoom_->onLongPressStart = [this](QPointF local) {
        if (std::optional<int> page = state_->pageAt(local); page && onLongPressPage) {
            onLongPressPage(*page);
        }
    };
    zoom_->onSecondaryTapUp = [this](const ZoomablePage::TapUp& tap) {
        if (std::optional<int> page = state_->pageAt(tap.localPosition); page && onSecondaryTapPage) {
            onSecondaryTapPage(*page);
        }
    };
    zoom_->allowDoubleTapAt = [this](QPoint global) {
        return allowDoubleTapAt ? allowDoubleTapAt(global) : std::optional<bool>();
    };
    connect(state_.get(), &SimulatedPageTurnState::changed, this, &SimulatedPageView::showCurrent);
    // Presses go to whichever widget lies deepest under the pointer, so the filter sits on the
    // application and eventFilter sorts out the events that belong to this view.
    qApp->installEventFilter(this);
    showCurrent();
}

SimulatedPageView::~SimulatedPageView()
{
    qApp->removeEventFilter(this);
    // Ends a running turn (reported to the owner) while the view is still whole; nothing is
    // shown any more.
    disconnect(state_.get(), nullptr, this, nullptr);
    state_.reset();
}

bool SimulatedPageView::animateToNextPage()
{
    return state_->animateToNextPage();
}

bool SimulatedPageView::animateToPrevPage()
{
    return state_->animateToPrevPage();
}

void SimulatedPageView::jumpToPage(int actualPage)
{
    state_->jumpToPage(actualPage);
}

void SimulatedPageView::setOwnerPage(int currentPage, bool doublePage, bool firstPageSolo)
{
    options_.doublePage = doublePage;
    options_.firstPageSolo = firstPageSolo;
    state_->setOwnerPage(currentPage, doublePage, firstPageSolo);
    // Called directly so the view is brought up to date whether or not the state emits changed.
    // Widgets built for another spread layout have a different key and are deleted there.
    showCurrent();
}

QWidget* SimulatedPageView::logicalPageWidget(int logical)
{
    const SimulatedPageMapping& mapping = state_->mapping();
    const auto key = std::make_tuple(mapping.doublePage, mapping.firstPageSolo, logical);
    // The subscript inserts a null entry for an unknown key, which is erased again below if
    // nothing can be built. The entries are QPointers, so a widget deleted elsewhere reads as null
    // and is built anew.
    if (QWidget* built = built_[key]) {
        return built;
    }
    QWidget* widget = buildContent(logical, options_.pageBuilder, stack_);
    if (!widget) {
        built_.erase(key);
        return nullptr;
    }
    widget->setGeometry(stack_->rect());
    widget->hide();
    built_[key] = widget;
    return widget;
}

QColor SimulatedPageView::pageBackground(int actualPage) const
{
    if (actualPage >= 0 && options_.pageBackgroundColorFor) {
        if (const std::optional<QColor> own = options_.pageBackgroundColorFor(actualPage)) {
            return *own;
        }
    }
    return options_.backgroundColor;
}

// Returns null when the index maps to no pages or there is no builder; callers treat that as a
// missing page or fall back.
QWidget* SimulatedPageView::buildContent(int logical, const std::function<QWidget*(int)>& builder, QWidget* parent)
{
    const SimulatedPageMapping& mapping = state_->mapping();
    const std::vector<int> pages = mapping.actualPages(logical);
    if (pages.empty() || !builder) {
        return nullptr;
    }
    if (!mapping.doublePage) {
        QWidget* widget = builder(pages.front());
        widget->setParent(parent);
        return widget;
    }
    const bool rtl = options_.rightToLeft;
    // -1 marks a half without a page. A lone page that is not the solo first one goes to the side
    // read first: left, or right when rtl is set.
    int left = -1;
    int right = -1;
    // The pages come in reading order, so right-to-left swaps the halves: pages 3 and 4 give left
    // 3 and right 4, or left 4 and right 3 when rtl is set.
    if (pages.size() == 2) {
        left = rtl ? pages[1] : pages[0];
        right = rtl ? pages[0] : pages[1];
    } else if (logical == 0 && mapping.firstPageSolo) {
        (rtl ? left : right) = pages.front(); // the cover faces the spine from the right
    } else {
        (rtl ? right : left) = pages.front();
    }
    return new PhysicalPixelTwoUpLayout(left >= 0 ? builder(left) : nullptr, right >= 0 ? builder(right) : nullptr,
                                        pageBackground(left), pageBackground(right), devicePixelRatioF(), rtl, parent);
}

void SimulatedPageView::showCurrent()
{
    const int current = state_->currentLogicalPage();
    const bool curling = state_->isTurning() && state_->split().has_value();
    const SimulatedPageMapping& mapping = state_->mapping();
    // Keep the current page and its neighbours built; drop the rest.
    for (auto it = built_.begin(); it != built_.end();) {
        const auto& [doublePage, solo, logical] = it->first;
        // For example, moving from logical page 4 to 5 turns the kept range 3 to 5 into 4 to 6:
        // page 3 is deleted here and 6 is built by the loop below.
        const bool keep = it->second && doublePage == mapping.doublePage && solo == mapping.firstPageSolo &&
                          std::abs(logical - current) <= 1;
        if (!keep) {
            delete it->second.data();
            it = built_.erase(it);
        } else {
            ++it;
        }
    }
    for (int logical = current - 1; logical <= current + 1; ++logical) {
        if (QWidget* widget = logicalPageWidget(logical)) {
            // All page widgets are hidden while curling, because children paint over their parent
            // and would cover the curl drawn by the stack.
            widget->setVisible(logical == current && !curling);
        }
    }
    if (!curling) {
        // Resetting puts both page numbers back to -1, so the next turn grabs fresh images instead
        // of reusing those of an earlier one.
        turn_ = TurnImages{};
    }
    spine_->setGeometry(stack_->rect());
    spine_->setVisible(mapping.doublePage && !curling);
    // A page widget built just now is stacked above its older siblings, so the shade has to be
    // raised after the loop.
    spine_->raise();
    stack_->update();
}

QImage SimulatedPageView::grabLogical(int logical, bool back)
{
    const SimulatedPageMapping& mapping = state_->mapping();
    const std::vector<int> pages = mapping.actualPages(logical);
    const QColor fill = !mapping.doublePage && !pages.empty() ? pageBackground(pages.front()) : options_.backgroundColor;
    QImage image(stack_->size() * devicePixelRatioF(), PageTurnCurlPainter::rasterFormat(fill));
    image.setDevicePixelRatio(devicePixelRatioF());
    image.fill(fill);
    QWidget* widget = nullptr;
    std::unique_ptr<QWidget> surface;
    if (back && options_.turnSurfaceBuilder) {
        // The back's widget is built without a parent for this one image, and the unique_ptr keeps
        // it alive through the render below. If none is built, the page's own widget is used.
        surface.reset(buildContent(logical, options_.turnSurfaceBuilder, nullptr));
        widget = surface.get();
    }
    if (!widget) {
        widget = logicalPageWidget(logical);
    }
    if (widget) {
        widget->resize(stack_->size());
        // DrawChildren leaves out the window background, so the fill above stays visible where the
        // page paints nothing.
        widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    return image;
}

void SimulatedPageView::paintTurn(QPainter& painter)
{
    const std::optional<SimulatedPageCurlGeometry::Split> split = state_->split();
    if (!state_->isTurning() || !split) {
        return;
    }
    const int current = state_->currentLogicalPage();
    const int neighbour = split->direction == SimulatedPageCurlGeometry::Direction::next ? current + 1 : current - 1;
    const bool hasNeighbour = !state_->mapping().actualPages(neighbour).empty();
    const bool doublePage = state_->mapping().doublePage;
    // The pair of pages is the cache key. Turning forward from page 4 gives 4 and 5; if the split
    // changes direction, the pair becomes 4 and 3 and all three images are taken again.
    if (turn_.logical != current || turn_.neighbour != neighbour) {
        turn_.logical = current;
        turn_.neighbour = neighbour;
        turn_.current = grabLogical(current, false);
        turn_.revealed = hasNeighbour ? grabLogical(neighbour, false) : turn_.current;
        // A spread's leaf carries the neighbour on its back; a single page (or a spread at
        // the book's edge) turns onto its own back, veiled.
        turn_.backMirrored = hasNeighbour && doublePage;
        turn_.back = grabLogical(turn_.backMirrored ? neighbour : current, true);
        if (!turn_.backMirrored) {
            turn_.back = PageTurnCurlPainter::veiled(turn_.back);
        }
    }
    const SimulatedPageCurlPainter::Frame frame{QSizeF(stack_->size()), *split,         doublePage,
                                                options_.rightToLeft,   turn_.current,  turn_.revealed,
                                                turn_.back,             turn_.backMirrored, state_->foldProgress()};
    PageTurnCurlPainter::paintFrame(painter, *options_.painter, frame, options_.backgroundColor, devicePixelRatioF(),
                                    turn_.canvas);
}

void SimulatedPageView::resizeEvent(QResizeEvent*)
{
    zoom_->setGeometry(rect());
    state_->setViewSize(QSizeF(size()));
    // Hidden neighbours are resized as well, since they got their geometry when built and may be
    // shown next.
    for (auto& [key, widget] : built_) {
        if (widget) {
            widget->setGeometry(QRect(QPoint(), size()));
        }
    }
    spine_->setGeometry(QRect(QPoint(), size()));
}

// Observes without consuming: each path returns false, so the pages and the zoom widget still get
// the event.
bool SimulatedPageView::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) ||
        !PointerEventOnce::isWithin(this, watched)) {
        return false;
    }
    // Qt may offer one mouse event to several nested widgets in turn as it propagates; it must
    // count once, or a single press would reach the state repeatedly.
    if (!once_.firstTime(event)) {
        return false;
    }
    const auto* mouse = static_cast<QMouseEvent*>(event);
    // The event's own position is relative to the watched widget, which varies; mapping from
    // global gives the state one fixed frame.
    const QPointF local = mapFromGlobal(mouse->globalPosition());
    const double ms = double(mouse->timestamp());
    if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
        state_->pointerDown(0, local, ms);
        if (!state_->isTurning()) {
            // The press may start a drag: its first frame should not wait for the buffer
            // and the band threads.
            const std::vector<int> pages = state_->mapping().actualPages(state_->currentLogicalPage());
            const QColor fill = !state_->mapping().doublePage && !pages.empty() ? pageBackground(pages.front())
                                                                                 : options_.backgroundColor;
            turn_.canvas.prepare(QSizeF(stack_->size()), devicePixelRatioF(),
                                 fill.alpha() == 255 || options_.backgroundColor.alpha() == 255);
        }
    } else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton)) {
        state_->pointerMove(0, local, ms);
    } else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton) {
        state_->pointerUp(0);
    }
    return false;
}
