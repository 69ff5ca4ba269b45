/*
 * Shows a session's text as one page or as a scrolled flow and turns input into selections, page
 * drags, scrolling and callbacks. Mouse, tablet and touch events are reduced to one pointer form;
 * a pointer that grabs a selection handle is followed directly, the others go through the gesture
 * arena, whose callbacks lead to taps, long presses and drags. Selections are stored in the
 * session, whose listener then refreshes scroll, overlays and accessible text. Owners hear of a
 * selection when the gesture that made it is complete. Most helpers rely on a session being set,
 * which the input and paint entry points check.
 */
#include "app/user_widget/read_widget/native_reader_view.h"

#include "app/user_widget/read_widget/reader_page_texture_overlay.h"
#include "app/user_widget/read_widget/reader_selection_bubble.h"
#include "app/user_widget/read_widget/wheel_scroll_delta.h"
#include "reader_core/src/layout/reader_assets/reader_paint_pass.h"
#include "reader_core/src/layout/reader_page_texture/reader_page_texture_painter.h"
#include "reader_core/src/layout/reader_view/reader_page_painter.h"

#include <QClipboard>
#include <QDebug>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QTabletEvent>
#include <QTextBoundaryFinder>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <limits>

namespace {

// No device, or one of another type, counts as unknown. The eraser end of a pen is told apart from
// its tip.
ReaderPointerKind kindOf(const QPointingDevice* device)
{
    if (!device) {
        return ReaderPointerKind::unknown;
    }
    switch (device->type()) {
    case QInputDevice::DeviceType::Mouse:
        return ReaderPointerKind::mouse;
    case QInputDevice::DeviceType::TouchScreen:
        return ReaderPointerKind::touch;
    case QInputDevice::DeviceType::TouchPad:
        return ReaderPointerKind::trackpad;
    case QInputDevice::DeviceType::Stylus:
    case QInputDevice::DeviceType::Airbrush:
        return device->pointerType() == QPointingDevice::PointerType::Eraser ? ReaderPointerKind::invertedStylus
                                                                               : ReaderPointerKind::stylus;
    default:
        return ReaderPointerKind::unknown;
    }
}

// Clamps into the half-open rectangle, so the point lies inside it.
QPointF clampInto(QPointF p, const QRectF& r)
{
    return {std::clamp(p.x(), r.left(), r.right() - 0.001), std::clamp(p.y(), r.top(), r.bottom() - 0.001)};
}

// Callers check this before they order two points and build a range from them.
bool sameTree(const SourcePoint& a, const SourcePoint& b)
{
    return a.node()->topNode() == b.node()->topNode();
}

// The page drag: touch and styluses only, eagerly once 8 px mostly sideways.
std::optional<bool> acceptPageDrag(ReaderPointerKind kind, QPointF sum)
{
    // The answer has three states: false refuses the drag, true claims it, and no value waits for
    // more movement. A sum of (6, 6) is about 8.5 long and is accepted, as a tie counts as
    // sideways; (3, 9) stays undecided.
    if (kind == ReaderPointerKind::mouse || kind == ReaderPointerKind::trackpad) {
        return false;
    }
    if (QLineF(QPointF(), sum).length() >= NativeReaderView::pageDragSlop && std::abs(sum.x()) >= std::abs(sum.y())) {
        return true;
    }
    return std::nullopt;
}

// Scroll drags: touch and styluses, along any axis once 8 px long.
std::optional<bool> acceptScrollDrag(ReaderPointerKind kind, QPointF sum)
{
    if (kind == ReaderPointerKind::mouse || kind == ReaderPointerKind::trackpad) {
        return false;
    }
    // Direction plays no part here, so (3, 9), which the page drag leaves open, is accepted at
    // once.
    if (QLineF(QPointF(), sum).length() >= NativeReaderView::pageDragSlop) {
        return true;
    }
    return std::nullopt;
}

void paintBackgroundPicture(QPainter& canvas, const QImage& image, BoxFit fit, double opacity, QSizeF size)
{
    if (image.isNull() || size.isEmpty()) {
        return;
    }
    const QRectF box(QPointF(), size);
    const FittedSizes fitted = applyBoxFit(fit, image.size(), size);
    // Both parts are centred: the source within the picture, in image pixels, and the target
    // within the box.
    const QRectF source = BoxAlignment::center().inscribe(fitted.source, QRectF(QPointF(), QSizeF(image.size())));
    const QRectF target = BoxAlignment::center().inscribe(fitted.destination, box);
    canvas.save();
    // The clip keeps a target that is larger than the box from painting outside it.
    canvas.setClipRect(box);
    canvas.setOpacity(std::clamp(opacity, 0.0, 1.0));
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.drawImage(target, image, source);
    canvas.restore();
}

} // namespace

NativeReaderView::NativeReaderView(Params params, QWidget* parent)
    : QWidget(parent),
      params_(std::move(params)),
      arena_({.doubleTap = false, .longPress = true, .drag = true, .scale = false, .acceptDrag = acceptPageDrag},
             {})
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, mouse moves arrive only while a button is held, which is when a selection
    // can be dragged.
    setMouseTracking(false);
    elapsed_.start();
    // Event times and the gesture timer both read this clock, so a supplied one drives them
    // together.
    if (!params_.clock) {
        params_.clock = [this] { return elapsed_.elapsed(); };
    }
    ReaderGestureArena::Callbacks callbacks;
    callbacks.onTap = [this](QPointF p) { tap(p); };
    callbacks.onSecondaryTap = [this](QPointF p) {
        if (params_.onSecondaryTap) {
            params_.onSecondaryTap(p);
        }
    };
    callbacks.onLongPressStart = [this](QPointF p) { longPressStart(p); };
    callbacks.onLongPressMove = [this](QPointF p) {
        // A long press that opened an image sets both flags; the second keeps its later moves and
        // its end from touching the selection.
        if (longPressSelecting_ && !imageOpenedByLongPress_) {
            selectTo(p);
        }
    };
    callbacks.onLongPressEnd = [this](QPointF) {
        if (longPressSelecting_ && !imageOpenedByLongPress_) {
            completeSelection();
        }
    };
    callbacks.onDragStart = [this](QPointF p) {
        // The start decides the kind of drag. Later updates and the end go by whether
        // scrollDragLast_ is set, not by the mode, so a mode change midway does not hand a scroll
        // drag to the page drag.
        if (mode() != Mode::paged) {
            scrollDragLast_ = p;
            scrollDragStart();
            return;
        }
        pageDragDelta_ = {};
        pageDragStarted_ = false;
        axis_ = Axis::undecided;
        updatePageDrag(p);
    };
    callbacks.onDragUpdate = [this](QPointF p) {
        if (scrollDragLast_) {
            scrollDragUpdate(p);
            return;
        }
        updatePageDrag(p);
    };
    callbacks.onDragEnd = [this](QPointF velocity, bool cancelled) {
        if (scrollDragLast_) {
            scrollDragEnd(cancelled ? QPointF() : velocity);
            return;
        }
        endPageDrag(velocity.x(), cancelled);
    };
    // The mode is read on each call, so one arena serves both flows even after the settings
    // change.
    const auto acceptDrag = [this](ReaderPointerKind kind, QPointF sum) {
        return mode() == Mode::paged ? acceptPageDrag(kind, sum) : acceptScrollDrag(kind, sum);
    };
    // This replaces the arena from the initializer list, which has no callbacks and knows the page
    // drag's rule only.
    arena_ = ReaderGestureArena(
        {.doubleTap = false, .longPress = true, .drag = true, .scale = false, .acceptDrag = acceptDrag}, callbacks);
    gestureTimer_.setSingleShot(true);
    connect(&gestureTimer_, &QTimer::timeout, this, &NativeReaderView::tickGestures);
    textureOverlay_ = new ReaderPageTextureOverlay(params_.texture, this);
    textureOverlay_->setVisible(params_.texture != ReaderPageTexture::none);
    bubble_ = new ReaderSelectionBubble(this);
    resolveBackground();
    attachSession();
    syncScroll();
    layoutOverlays();
    updateAccessibleText();
}

NativeReaderView::~NativeReaderView()
{
    // The session is shared and may outlive the view, while its listener holds a pointer to this
    // view.
    if (unlisten_) {
        unlisten_();
    }
}

void NativeReaderView::setParams(Params params)
{
    // Parameters without a clock keep the one in use, so deadlines already set in the arena stay
    // comparable with later times.
    if (!params.clock) {
        params.clock = params_.clock;
    }
    // This must be read before the move below overwrites the old session.
    const bool sessionChanged = params.session != params_.session;
    params_ = std::move(params);
    textureOverlay_->setTexture(params_.texture);
    textureOverlay_->setVisible(params_.texture != ReaderPageTexture::none);
    resolveBackground();
    if (sessionChanged) {
        // The anchor points into the old session's nodes and cannot start a selection in the new
        // one.
        anchor_.reset();
        attachSession();
        syncScroll();
    }
    layoutOverlays();
    updateAccessibleText();
    update();
    noteShown();
}

void NativeReaderView::attachSession()
{
    // The old listener goes first, otherwise a replaced session would still refresh this view. A
    // null session leaves the view without a listener.
    if (unlisten_) {
        unlisten_();
        unlisten_ = nullptr;
    }
    if (params_.session) {
        unlisten_ = params_.session->listen([this] { sessionChanged(); });
    }
}

void NativeReaderView::sessionChanged()
{
    const auto& session = params_.session;
    // An anchor whose node is no longer shown is dropped, so that selectTo does not extend from a
    // place that has left the view.
    if (anchor_ && !session->showsNode(anchor_->node())) {
        anchor_.reset();
    }
    if (!session->selection()) {
        handlesVisible_ = false;
    }
    // A report in flight must not pull the scroll back to a value it is about to replace.
    if (!publishing_ || currentScrollIdentity() != scrollIdentity_) {
        syncScroll();
    }
    updateScrollExtents();
    layoutOverlays();
    updateAccessibleText();
    update();
    noteShown();
}

namespace {

// The page rebuilds the marks' list on every refresh; only other marks are news.
bool sameMarks(const std::vector<ReaderHighlight>* a, const std::vector<ReaderHighlight>* b)
{
    // No list and an empty list count as the same.
    if (!a || !b) {
        return (!a || a->empty()) && (!b || b->empty());
    }
    // The form with both ends also compares the lengths, so an added or removed mark is noticed.
    return std::equal(a->begin(), a->end(), b->begin(), b->end(), [](const ReaderHighlight& x, const ReaderHighlight& y) {
        return x.range == y.range && x.color == y.color && x.underline == y.underline && x.hasNote == y.hasNote;
    });
}

} // namespace

void NativeReaderView::noteShown()
{
    Shown now;
    if (params_.session) {
        if (const auto page = displayPage()) {
            now.fragments = page->fragments;
            now.singleImage = page->singleImage;
        }
        now.layout = syncedLayout_.get();
        // The offset is part of the comparison, so scrolling within an unchanged layout is
        // reported as well.
        now.offset = position_ ? position_->pixels() : 0;
    }
    const bool marksChanged = !sameMarks(shownHighlights_.get(), params_.highlights.get());
    // Holding the list keeps the marks last reported alive, and the next call can compare contents
    // even if the owner has replaced its own list.
    shownHighlights_ = params_.highlights;
    if (now == shown_ && !marksChanged) {
        return;
    }
    // The state is stored before the signal, so a slot that leads back here finds nothing new and
    // the signal does not repeat.
    shown_ = now;
    emit pageShown();
}

void NativeReaderView::resolveBackground()
{
    if (params_.backgroundImage == backgroundPath_) {
        return;
    }
    backgroundPath_ = params_.backgroundImage;
    // Each change of path gets a new number, and a decode that finishes under an older number is
    // thrown away. Without it, a slow first picture could replace a quick second one.
    ++backgroundGeneration_;
    // An empty path needs no decoding, so the old picture goes at once.
    if (backgroundPath_.isEmpty()) {
        background_ = QImage();
        backgroundPending_ = false;
        update();
        return;
    }
    // The path arrives by presets and sync and may name a large picture: it is decoded on
    // the pool, and the picture drawn so far stays until the new one is there, so a theme
    // switch never flashes the bare paper.
    backgroundPending_ = true;
    auto* watcher = new QFutureWatcher<QImage>(this);
    const quint64 generation = backgroundGeneration_;
    // Connected before setFuture, so that a decode that ends quickly cannot finish unnoticed. The
    // deferred deletion leaves the watcher valid for reading its result further down.
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != backgroundGeneration_) {
            return;
        }
        background_ = watcher->result();
        backgroundPending_ = false;
        update();
    });
    // The pool thread works on its own copy of the path and touches no member of the view.
    const QString path = backgroundPath_;
    watcher->setFuture(QtConcurrent::run([path] {
        QImageReader reader(path);
        reader.setAutoTransform(true);
        QImage image = reader.read();
        // A failed read returns a null image. It still becomes the background, and painting skips
        // it, which leaves the plain colour.
        if (image.isNull()) {
            qWarning().noquote() << "Reader background" << path << ":" << reader.errorString();
        }
        return image;
    }));
}

void NativeReaderView::updateAccessibleText()
{
    // Screen readers get the text of the page on screen, one line per block.
    const auto page = displayPage();
    QStringList lines;
    if (page) {
        ReaderPagePainter painter;
        painter.page = page;
        for (const auto& node : painter.semantics(size())) {
            lines.append(node.label);
        }
    }
    const QString text = lines.join(QLatin1Char('\n'));
    // Setting the description notifies assistive tools, so an unchanged text is left alone.
    if (accessibleDescription() != text) {
        setAccessibleDescription(text);
    }
}

QColor NativeReaderView::selectionColor() const
{
    QColor color = params_.themePrimary;
    color.setAlphaF(0.25);
    return color;
}

// An explicit setting wins; with any other value the session's own direction decides. Needs a
// session.
bool NativeReaderView::rtl() const
{
    const QString& direction = params_.session->settings().readDirection;
    if (direction == QLatin1String("ltr")) {
        return false;
    }
    if (direction == QLatin1String("rtl")) {
        return true;
    }
    return params_.session->rightToLeft();
}

// Painting ---------------------------------------------------------------------------

void NativeReaderView::paintEvent(QPaintEvent*)
{
    if (!params_.session) {
        return;
    }
    // Each paint is one pass: deferred pictures not drawn in it may be let go later.
    ReaderPaintPass::begin();
    QPainter canvas(this);
    const auto& session = *params_.session;
    const auto selection = session.selection();
    canvas.fillRect(rect(), session.settings().backgroundColor);
    paintBackgroundPicture(canvas, background_, params_.backgroundFit, params_.backgroundOpacity, size());
    if (mode() == Mode::paged) {
        ReaderPagePainter painter;
        painter.page = session.page();
        // With a picture present the page must not fill its own background, or it would cover the
        // picture just drawn.
        painter.backgroundColor = background_.isNull() ? session.settings().backgroundColor : QColor(Qt::transparent);
        if (selection) {
            painter.selection = std::make_shared<const SourceRange>(selection->range);
        }
        painter.selectionColor = selectionColor();
        painter.highlights = params_.highlights;
        painter.speechRange = params_.speechRange;
        painter.imageRevision = session.imageRevision();
        painter.paint(canvas, size());
    } else {
        paintContinuous(canvas);
        if (params_.showScrollModeScrollbar && position_) {
            // A thin thumb along the scroll axis, as long as the viewport's share.
            const double min = position_->minScrollExtent();
            const double span = position_->maxScrollExtent() - min + position_->viewportDimension();
            // When everything fits, there is nothing to scroll and no thumb.
            if (span > position_->viewportDimension() + 0.5) {
                const bool vertical = isVertical(position_->axisDirection());
                const double track = vertical ? height() : width();
                // With a range of 0 to 3000, a viewport of 1000 and a track of 800, the span is
                // 4000 and the thumb 200 long. At offset 3000 it starts at 600. Its length does
                // not fall below 24 px.
                const double length = std::max(24.0, track * position_->viewportDimension() / span);
                double start = (position_->pixels() - min) / span * track;
                // A reversed axis mirrors the thumb: the start of 600 in an 800 px track with a
                // 200 px thumb becomes 0.
                if (isReversed(position_->axisDirection())) {
                    start = track - start - length;
                }
                const QRectF thumb = vertical ? QRectF(width() - 6, start, 4, length) : QRectF(start, height() - 6, length, 4);
                canvas.fillRect(thumb, QColor(0, 0, 0, 90));
            }
        }
    }
    // The handles come last, so they lie over the text in both flows.
    if (!handlesVisible_ || !selection) {
        return;
    }
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(params_.themePrimary);
    for (const bool isStart : {true, false}) {
        const auto placed = handle(isStart);
        if (!placed) {
            continue;
        }
        // A drop hanging from the caret: the corner at the caret, round elsewhere.
        const QRectF& g = placed->graphic;
        QPainterPath path;
        path.addEllipse(g);
        // The start handle hangs left of its caret, so its square corner is the top right one; the
        // end handle has it at the top left.
        path.addRect(isStart ? QRectF(g.center().x(), g.top(), g.width() / 2, g.height() / 2)
                             : QRectF(g.left(), g.top(), g.width() / 2, g.height() / 2));
        canvas.drawPath(path.simplified());
    }
}

// Records the page as a picture that can be replayed later. Everything the drawing needs is
// captured by value, so replaying does not reach back into the view. Handles and scrollbar are
// left out.
ReaderPageScenePtr NativeReaderView::recordScene(std::shared_ptr<const std::vector<ReaderHighlight>> highlights,
                                                 std::shared_ptr<const ReaderLayoutPage> page,
                                                 std::shared_ptr<const SourceRange> speechRange) const
{
    const auto& session = *params_.session;
    // The size is the viewport the text was laid out for, not the widget's current size.
    const QSizeF size = session.settings().viewport;
    ReaderPagePainter painter;
    // Without a page of its own the call records the session's current one.
    painter.page = page ? std::move(page) : session.page();
    if (const auto selection = session.selection()) {
        painter.selection = std::make_shared<const SourceRange>(selection->range);
    }
    painter.selectionColor = selectionColor();
    painter.highlights = std::move(highlights);
    painter.speechRange = std::move(speechRange);
    const QColor background = session.settings().backgroundColor;
    const ReaderPageTexture texture = params_.texture;
    const QImage image = background_;
    const BoxFit fit = params_.backgroundFit;
    const double opacity = params_.backgroundOpacity;
    auto picture = [painter, background, texture, size, image, fit, opacity](QPainter& canvas) {
        canvas.fillRect(QRectF(QPointF(), size), background);
        paintBackgroundPicture(canvas, image, fit, opacity, size);
        painter.paint(canvas, size);
        // On screen the texture is a separate overlay widget, so the recorded picture has to draw
        // it itself, on top of the page.
        if (texture != ReaderPageTexture::none) {
            ReaderPageTexturePainter(texture).paint(canvas, size);
        }
    };
    return std::make_shared<ReaderPageScene>(std::move(picture), size, devicePixelRatioF());
}

void NativeReaderView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutOverlays();
}

void NativeReaderView::layoutOverlays()
{
    textureOverlay_->setGeometry(rect());
    textureOverlay_->raise();
    const auto selection = params_.session ? params_.session->selection() : std::nullopt;
    const auto page = selection && params_.annotationMenu ? displayPage() : nullptr;
    // Without a menu or a selection the bubble gets no rectangles and no menu.
    if (!params_.annotationMenu || !selection) {
        bubble_->place({}, params_.selectionInsets, nullptr);
        return;
    }
    std::vector<QRectF> rects;
    if (page) {
        // Only fragments of the displayed page contribute, so a selection lying elsewhere gives an
        // empty list.
        for (const auto& fragment : page->fragments) {
            for (const QRectF& r : fragment->selection(selection->range)) {
                rects.push_back(r);
            }
        }
    }
    bubble_->place(rects, params_.selectionInsets, params_.annotationMenu);
}

// Keys -------------------------------------------------------------------------------

void NativeReaderView::keyPressEvent(QKeyEvent* event)
{
    // A held key scrolls on in the scrolled flow; a page turns once per press.
    if (!params_.interactive || !params_.session || (event->isAutoRepeat() && mode() == Mode::paged)) {
        // An ignored key event travels on to the parent widget.
        event->ignore();
        return;
    }
    auto& session = *params_.session;
    const auto turn = [&](bool forward) {
        if (params_.onTurn) {
            params_.onTurn(forward);
        }
        event->accept();
    };
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (event->key() == Qt::Key_C && command) {
        // Without a selection the key falls through to the switches below, which ignore it and
        // leave it to the parent.
        if (const auto selection = session.selection()) {
            QGuiApplication::clipboard()->setText(selection->text);
            if (params_.onCopied) {
                params_.onCopied(selection->text);
            }
            event->accept();
            return;
        }
    } else if (event->key() == Qt::Key_Escape && session.selection()) {
        session.clearSelection();
        if (params_.onSelectionReset) {
            params_.onSelectionReset();
        }
        event->accept();
        return;
    }
    if (mode() != Mode::paged) {
        // The scrolled flow moves by a screen for the page keys and by a line for Up/Down.
        const double screen = position_ ? position_->viewportDimension() * 0.9 : 0;
        // Font size 18 and line height 1.2 give a step of 32.4 px. Line heights below 1 count as
        // 1, and the step is at least 1 px.
        const double line = std::max(1.0, session.settings().fontSize * std::max(1.0, session.settings().lineHeight) * 1.5);
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        std::optional<double> delta;
        switch (event->key()) {
        case Qt::Key_PageDown:
            delta = screen;
            break;
        case Qt::Key_PageUp:
            delta = -screen;
            break;
        case Qt::Key_Space:
            delta = shift ? -screen : screen;
            break;
        case Qt::Key_Down:
            delta = line;
            break;
        case Qt::Key_Up:
            delta = -line;
            break;
        default:
            break;
        }
        // If scrollByKey returns false, a fresh press goes on to the page keys below, so Page Down
        // can still turn.
        if (delta && scrollByKey(*delta, !event->isAutoRepeat())) {
            event->accept();
            return;
        }
        // A held key ends here, otherwise each repeat would reach the turns below.
        if (event->isAutoRepeat()) {
            event->ignore();
            return;
        }
    }
    switch (event->key()) {
    case Qt::Key_Left:
        // Left leads forward in a right-to-left book and back in a left-to-right one; Right is the
        // mirror image.
        return turn(rtl());
    case Qt::Key_Right:
        return turn(!rtl());
    case Qt::Key_PageUp:
        return turn(false);
    case Qt::Key_PageDown:
    case Qt::Key_Space:
        return turn(true);
    default:
        event->ignore();
    }
}

void NativeReaderView::wheelEvent(QWheelEvent* event)
{
    // Paged mode leaves the wheel to the parent, as does a position that takes no user offset.
    if (!params_.interactive || mode() == Mode::paged || !position_ || !position_->allowsUserOffset()) {
        event->ignore();
        return;
    }
    const QPointF delta = wheelScrollDelta(*event);
    // A plain wheel reads on along whatever axis there is, vertical text included; a
    // sideways one moves the page the way it points.
    double along = delta.y();
    // The sideways part counts only when there is no vertical part and the flow runs horizontally.
    // On a reversed axis a delta of 30 becomes -30.
    if (along == 0 && !isVertical(position_->axisDirection())) {
        along = isReversed(position_->axisDirection()) ? -delta.x() : delta.x();
    }
    // A running animation is stopped first, so that it does not go on moving the position after
    // the wheel step.
    position_->stopAnimation();
    position_->pointerScroll(along);
    event->accept();
}

// Pointers ---------------------------------------------------------------------------

bool NativeReaderView::event(QEvent* event)
{
    using Phase = ReaderPointerEvent::Phase;
    const qint64 now = params_.clock();
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Touches come as touch events; the toolkit's mouse copies of them are dropped.
        if (mouse->source() != Qt::MouseEventNotSynthesized) {
            return true;
        }
        // Qt sends a double click in place of the second press, so it counts as a press here.
        const Phase phase = event->type() == QEvent::MouseMove         ? Phase::move
                            : event->type() == QEvent::MouseButtonRelease ? Phase::up
                                                                         : Phase::down;
        Qt::MouseButtons buttons = mouse->buttons();
        // On release, buttons() no longer contains the button that was let go; it is added back so
        // the arena can tell which one it was.
        if (phase == Phase::up) {
            buttons |= mouse->button();
        }
        // The mouse has id 0, touch points their own id plus 1 and the tablet 1000, which keeps
        // them apart in pointersDown_.
        pointer({phase, 0, kindOf(mouse->pointingDevice()), mouse->position(), now, buttons},
                mouse->globalPosition());
        // This has to follow pointer(), because the press handled there clears mouseSelecting_ and
        // sets kind_.
        if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton && params_.interactive
            && params_.session && kind_ == ReaderPointerKind::mouse) {
            // The release that follows completes it, as after a drag.
            mouseSelecting_ = true;
            selectWord(mouse->position());
        }
        return true;
    }
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease: {
        auto* tablet = static_cast<QTabletEvent*>(event);
        const Phase phase = event->type() == QEvent::TabletPress   ? Phase::down
                            : event->type() == QEvent::TabletMove ? Phase::move
                                                                  : Phase::up;
        ReaderPointerKind kind = kindOf(tablet->pointingDevice());
        // Whatever the device reports, a tablet event counts as a pen, with the eraser end as the
        // one exception.
        if (kind != ReaderPointerKind::invertedStylus) {
            kind = ReaderPointerKind::stylus;
        }
        pointer({phase, 1000, kind, tablet->position(), now, Qt::LeftButton}, tablet->globalPosition());
        return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* touch = static_cast<QTouchEvent*>(event);
        const ReaderPointerKind kind = kindOf(touch->pointingDevice());
        if (event->type() == QEvent::TouchCancel) {
            // A cancel may name no points: every touch still down ends.
            std::set<int> down = pointersDown_;
            // The pointer on a handle never entered pointersDown_, as pointer() returns before
            // pointerDown for it, so it is added by hand.
            if (handlePointer_) {
                down.insert(*handlePointer_);
            }
            // The loop runs over a copy, since pointer() erases ids from pointersDown_ on the way.
            for (const int id : down) {
                pointer({Phase::cancel, id, kind, {}, now, Qt::LeftButton}, {});
            }
            event->accept();
            return true;
        }
        for (const QEventPoint& point : touch->points()) {
            Phase phase = Phase::move;
            if (point.state() == QEventPoint::Pressed) {
                phase = Phase::down;
            } else if (point.state() == QEventPoint::Released) {
                phase = Phase::up;
            } else if (point.state() == QEventPoint::Stationary) {
                // A finger that has not moved brings no news while another one does.
                continue;
            }
            pointer({phase, 1 + point.id(), kind, point.position(), now, Qt::LeftButton}, point.globalPosition());
        }
        event->accept();
        return true;
    }
    default:
        return QWidget::event(event);
    }
}

void NativeReaderView::pointer(const ReaderPointerEvent& event, QPointF global)
{
    using Phase = ReaderPointerEvent::Phase;
    if (!params_.interactive || !params_.session) {
        return;
    }
    // Handles are tried before the arena. A pointer that lands on one stays with it until its
    // release or cancel and is not seen as a tap, drag or long press.
    if (event.phase == Phase::down && !handlePointer_ && handlesVisible_) {
        // Where both targets overlap, the start handle wins.
        for (const bool isStart : {true, false}) {
            const auto placed = handle(isStart);
            const auto selection = params_.session->selection();
            if (placed && selection && placed->target.contains(event.position)) {
                const auto edge = selectionEdge(isStart);
                handlePointer_ = event.id;
                // The end opposite the grabbed one stays fixed. The caret's centre is kept as the
                // point to move, since the finger rests on the drop below the line and would
                // otherwise select text under it.
                handleDrag_ = HandleDrag{isStart ? selection->range.end() : selection->range.start(), global,
                                         edge ? edge->center() : event.position};
                if (params_.onSelectionReset) {
                    params_.onSelectionReset();
                }
                return;
            }
        }
    }
    if (handlePointer_ == event.id) {
        handlePointer(event, global);
        return;
    }
    switch (event.phase) {
    case Phase::down:
        pointerDown(event);
        break;
    case Phase::move:
        pointerMove(event);
        break;
    case Phase::up:
        pointersDown_.erase(event.id);
        break;
    case Phase::cancel:
        pointersDown_.erase(event.id);
        // After a cancel the pointers still down count as part of a multi-touch, so a long press
        // by them opens no image.
        multiTouch_ = true;
        break;
    }
    arena_.handle(event);
    // This comes after the arena, and mouseSelecting_ stays set until the next press, so a tap
    // found in the same release does not clear the fresh selection.
    if (event.phase == Phase::up && mouseSelecting_ && kind_ == ReaderPointerKind::mouse) {
        completeSelection();
    }
    // Any event can add, move or remove a deadline in the arena.
    armGestureTimer();
}

void NativeReaderView::pointerDown(const ReaderPointerEvent& event)
{
    if (pointersDown_.empty()) {
        // A touch that catches a running scroll only stops it.
        pointerStoppedScroll_ = mode() != Mode::paged && position_ && (event.buttons & Qt::LeftButton)
            && position_->isScrolling();
        // The flag lasts until the next first press, and tap() and longPressStart() do nothing
        // while it is set.
        if (pointerStoppedScroll_) {
            position_->stopAnimation();
            position_->setScrolling(false);
        }
    }
    pointersDown_.insert(event.id);
    // A second finger sets this, and a new press that is the only one clears it.
    multiTouch_ = pointersDown_.size() > 1;
    setFocus(Qt::MouseFocusReason);
    kind_ = event.kind;
    downPosition_ = event.position;
    mouseSelecting_ = false;
    longPressSelecting_ = false;
    imageOpenedByLongPress_ = false;
    // The comparison is exact: a right click leaves the handles and the anchor as they are.
    if (event.kind == ReaderPointerKind::mouse && event.buttons == Qt::LeftButton) {
        if (handlesVisible_) {
            handlesVisible_ = false;
            update();
        }
        // The anchor is taken at the press, so a selection begins there and not where the pointer
        // passes the slop. Off the text it is the nearest point, or none if there is no page.
        anchor_ = pointAt(event.position);
    }
}

void NativeReaderView::pointerMove(const ReaderPointerEvent& event)
{
    if (imageOpenedByLongPress_ || kind_ != ReaderPointerKind::mouse || event.kind != ReaderPointerKind::mouse
        || event.buttons != Qt::LeftButton || !downPosition_) {
        return;
    }
    // A shaky click must not select. The distance is checked on each move, so coming back close to
    // the press leaves the selection as it last was.
    if (QLineF(*downPosition_, event.position).length() <= mouseSelectSlop) {
        return;
    }
    // The owner is told once per drag that the old selection is over.
    if (!mouseSelecting_) {
        if (params_.onSelectionReset) {
            params_.onSelectionReset();
        }
        mouseSelecting_ = true;
    }
    selectTo(event.position);
}

void NativeReaderView::handlePointer(const ReaderPointerEvent& event, QPointF global)
{
    using Phase = ReaderPointerEvent::Phase;
    if (event.phase == Phase::move) {
        if (!handleDrag_) {
            return;
        }
        // The caret's centre moves by as much as the pointer: grabbed at global (300, 500) with
        // the centre at (120, 200), a pointer at (310, 500) asks for the text at (130, 200).
        const auto p = pointAt(handleDrag_->downCentre + (global - handleDrag_->downGlobal));
        if (!p || !sameTree(*p, handleDrag_->fixed)) {
            return;
        }
        const SourcePoint& fixed = handleDrag_->fixed;
        // When the moving end passes the fixed one the two swap places, so the range still runs
        // from the earlier point to the later.
        selectRange(p->compareTo(fixed) < 0 ? SourceRange(*p, fixed) : SourceRange(fixed, *p));
        return;
    }
    if (event.phase == Phase::up || event.phase == Phase::cancel) {
        // The drag is over before the owner's callback runs. A cancel keeps the range reached so
        // far and reports it too.
        handlePointer_.reset();
        handleDrag_.reset();
        completeSelection();
    }
}

void NativeReaderView::armGestureTimer()
{
    const auto deadline = arena_.nextDeadline();
    if (!deadline) {
        gestureTimer_.stop();
        return;
    }
    // A deadline that has already passed gives a delay of zero and fires in the next round of the
    // event loop.
    gestureTimer_.start(int(std::max<qint64>(0, *deadline - params_.clock())));
}

void NativeReaderView::tickGestures()
{
    arena_.tick(params_.clock());
    // The timer fires once, so it is set again for whatever deadline is left.
    armGestureTimer();
}

// Taps and long presses ---------------------------------------------------------------

void NativeReaderView::tap(QPointF position)
{
    // Such a tap belongs to a gesture that has already done its work: a selection, an opened image
    // or a stopped scroll.
    if (mouseSelecting_ || longPressSelecting_ || pointerStoppedScroll_) {
        return;
    }
    auto& session = *params_.session;
    // With a selection present a tap only clears it; links, images and marks under the finger need
    // another tap.
    if (session.selection()) {
        session.clearSelection();
        if (params_.onSelectionReset) {
            params_.onSelectionReset();
        }
        return;
    }
    const auto page = displayPage();
    if (!page) {
        if (params_.onTap) {
            params_.onTap(position);
        }
        return;
    }
    const std::optional<ReaderHit> hit = page->hit(position);
    if (params_.highlights) {
        const QSizeF viewport = session.settings().viewport;
        // Goes from the last mark to the first, so where marks overlap the later one in the list
        // is chosen.
        for (auto it = params_.highlights->rbegin(); it != params_.highlights->rend(); ++it) {
            bool tapped = false;
            // The note badge is tested before the marked text. Its right and bottom edges do not
            // belong to it.
            if (const auto badge = it->noteBadgeBounds(*page, viewport)) {
                tapped = position.x() >= badge->left() && position.x() < badge->right()
                         && position.y() >= badge->top() && position.y() < badge->bottom();
            }
            for (const auto& fragment : page->fragments) {
                if (tapped) {
                    break;
                }
                // The walk over the rectangles cannot be stopped from inside, so the result is
                // gathered with "or".
                ReaderPagePainter::forEachHighlightRect(fragment, it->range, [&](const QRectF& rect, bool) {
                    tapped = tapped || rect.contains(position);
                });
            }
            if (tapped) {
                // The mark becomes the selection first, and the owner then gets what the session
                // holds, not the mark itself.
                session.select(it->range);
                if (const auto selection = session.selection(); selection && params_.onSelection) {
                    params_.onSelection(*selection);
                }
                return;
            }
        }
    }
    // Links and footnotes come before images, so a linked picture follows its link. An image set
    // to open on a long press falls through to the plain tap.
    if (hit && (hit->href() || hit->footnoteNode())) {
        if (params_.onLinkTap) {
            params_.onLinkTap(hit->withTapOffset(position));
        }
    } else if (hit && hit->graphic() && params_.imageViewerTrigger == ReaderImageViewerTrigger::tap) {
        if (params_.onImage) {
            params_.onImage(hit->withTapOffset(position));
        }
    } else if (params_.onTap) {
        params_.onTap(position);
    }
}

void NativeReaderView::longPressStart(QPointF position)
{
    if (pointerStoppedScroll_) {
        return;
    }
    auto& session = *params_.session;
    const auto page = displayPage();
    const std::optional<ReaderHit> hit = page ? page->hit(position) : std::nullopt;
    // An image opens only for a single pointer, with nothing selected and no link on it. The test
    // stands before the mouse check, so a held mouse button can open one too.
    if (!mouseSelecting_ && !multiTouch_ && !session.selection() && hit && hit->graphic() && !hit->href()
        && !hit->footnoteNode() && params_.imageViewerTrigger == ReaderImageViewerTrigger::longPress) {
        // The two flags together make the rest of this gesture inert: moves, end and tap all check
        // them.
        longPressSelecting_ = true;
        imageOpenedByLongPress_ = true;
        if (params_.onImage) {
            params_.onImage(hit->withTapOffset(position));
        }
        return;
    }
    // The mouse selects by dragging or double-clicking, so holding it still selects nothing.
    if (kind_ == ReaderPointerKind::mouse) {
        return;
    }
    longPressSelecting_ = true;
    // Set even if no character is found; without a selection no handle is drawn.
    handlesVisible_ = true;
    update();
    if (params_.onSelectionReset) {
        params_.onSelectionReset();
    }
    selectCharacter(position);
}

// Page drags ----------------------------------------------------------------------------

void NativeReaderView::updatePageDrag(QPointF position)
{
    if (kind_ == ReaderPointerKind::mouse || longPressSelecting_ || !params_.interactive || !downPosition_) {
        return;
    }
    // Measured from the press, so the first reported distance already includes the slop and the
    // page sits under the finger.
    const QPointF delta = position - *downPosition_;
    pageDragDelta_ = delta;
    // The axis is settled once per drag. A delta of (5, 7) is about 8.6 long and settles it as
    // vertical, after which no later sideways move starts a page drag.
    if (axis_ == Axis::undecided && QLineF(QPointF(), delta).length() >= pageDragSlop) {
        axis_ = std::abs(delta.x()) >= std::abs(delta.y()) ? Axis::horizontal : Axis::vertical;
    }
    if (axis_ != Axis::horizontal) {
        return;
    }
    if (!pageDragStarted_) {
        // A diagonal such as (6, 6) settles the axis as horizontal but is reported only once its
        // sideways part alone reaches 8 px.
        if (std::abs(delta.x()) < pageDragSlop) {
            return;
        }
        pageDragStarted_ = true;
        if (params_.onPageDragStart) {
            params_.onPageDragStart(*downPosition_);
        }
    }
    if (params_.onPageDrag) {
        params_.onPageDrag(delta);
    }
}

void NativeReaderView::endPageDrag(double velocity, bool cancelled)
{
    // A drag that was never reported as started has no end either, so the owner's start and end
    // calls come in pairs.
    if (!pageDragStarted_) {
        return;
    }
    pageDragStarted_ = false;
    if (params_.onPageDragEnd) {
        params_.onPageDragEnd(velocity, cancelled);
    }
    pageDragDelta_ = {};
}

// Selection ------------------------------------------------------------------------------

std::optional<SourcePoint> NativeReaderView::pointAt(QPointF position) const
{
    const auto page = displayPage();
    if (!page) {
        return std::nullopt;
    }
    if (const auto hit = page->hit(position)) {
        return hit->point();
    }
    // The nearest point: each top-level fragment answers for the position clamped into
    // its bounds; on equal distances the earlier fragment stays.
    std::optional<SourcePoint> best;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& fragment : page->fragments) {
        const QRectF bounds = fragment->bounds();
        // A fragment without a source or without area has no text point to offer.
        if (!fragment->source() || bounds.left() >= bounds.right() || bounds.top() >= bounds.bottom()) {
            continue;
        }
        const QPointF c = clampInto(position, bounds);
        const QPointF d = c - position;
        // The squared distance is enough for comparing. For a point at y = 50 between fragments
        // ending at 40 and starting at 70, it is about 100 against 400, and the upper one answers.
        const double distance = QPointF::dotProduct(d, d);
        if (distance < bestDistance) {
            // The best distance changes only on a real hit, so a near fragment that finds nothing
            // does not shut out a farther one that does.
            if (const auto hit = fragment->hit(c)) {
                best = hit->point();
                bestDistance = distance;
            }
        }
    }
    return best;
}

void NativeReaderView::selectCharacter(QPointF position)
{
    selectAround(position, QTextBoundaryFinder::Grapheme);
}

void NativeReaderView::selectWord(QPointF position)
{
    selectAround(position, QTextBoundaryFinder::Word);
}

void NativeReaderView::selectAround(QPointF position, QTextBoundaryFinder::BoundaryType unit)
{
    const auto p = pointAt(position);
    if (!p || !p->node()->isText()) {
        return;
    }
    const QString& text = p->node()->text();
    // Behind the last character there is nothing to select.
    if (p->offset() >= text.size()) {
        return;
    }
    QTextBoundaryFinder finder(unit, text);
    finder.setPosition(p->offset());
    // An offset on a boundary is itself the start. Otherwise the search goes back: in "hello
    // world" offset 8 leads to 6, and the next boundary at 11 gives "world".
    const int start = finder.isAtBoundary() ? p->offset() : int(finder.toPreviousBoundary());
    finder.setPosition(start);
    const int end = int(finder.toNextBoundary());
    // The finder returns -1 when there is no further boundary.
    if (start < 0 || end <= start) {
        return;
    }
    // A word is picked, never the blank between two.
    if (unit == QTextBoundaryFinder::Word && text.mid(start, end - start).trimmed().isEmpty()) {
        return;
    }
    // Moves later in the same gesture extend the selection from the start of this unit.
    anchor_ = SourcePoint(p->node(), start);
    selectRange(SourceRange(*anchor_, SourcePoint(p->node(), end)));
}

void NativeReaderView::selectTo(QPointF position)
{
    if (!anchor_) {
        return;
    }
    const auto p = pointAt(position);
    if (!p || !sameTree(*anchor_, *p)) {
        return;
    }
    // Dragging back past the anchor swaps the ends, as a range runs from its earlier point to its
    // later one.
    selectRange(anchor_->compareTo(*p) > 0 ? SourceRange(*p, *anchor_) : SourceRange(*anchor_, *p));
}

bool NativeReaderView::selectRange(const SourceRange& range)
{
    // An empty range changes nothing, so a selection made before stays as it is.
    if (range.isCollapsed()) {
        return false;
    }
    // Many moves stay within one character and give the same range again; those do not reach the
    // session.
    if (const auto current = params_.session->selection(); current && current->range == range) {
        return false;
    }
    params_.session->select(range);
    return true;
}

void NativeReaderView::completeSelection()
{
    // Called at the end of a gesture; while it runs, the session's selection changes without a
    // call to onSelection.
    if (const auto selection = params_.session->selection(); selection && params_.onSelection) {
        params_.onSelection(*selection);
    }
}

std::optional<detail::ReaderSelectionEdge> NativeReaderView::selectionEdge(bool isStart) const
{
    const auto selection = params_.session->selection();
    const auto page = displayPage();
    if (!selection || !page) {
        return std::nullopt;
    }
    return detail::ReaderSelectionEdge::find(page->fragments,
                                             isStart ? selection->range.start() : selection->range.end(), !isStart);
}

std::optional<NativeReaderView::Handle> NativeReaderView::handle(bool isStart) const
{
    const auto edge = selectionEdge(isStart);
    // The one-pixel margin keeps the handle of a caret standing right on the widget's edge. A
    // caret further out, such as one scrolled away, has none.
    if (!edge || !QRectF(rect()).adjusted(-1, -1, 1, 1).contains(edge->center())) {
        return std::nullopt;
    }
    // The start handle hangs left of the caret's foot, the end handle right of it.
    const QPointF foot = edge->end;
    const QRectF graphic(isStart ? foot - QPointF(handleSize, 0) : foot, QSizeF(handleSize, handleSize));
    // The area that takes the pointer is centred on the drop and at least as large as it.
    QRectF target(QPointF(), QSizeF(std::max(handleSize, handleTargetSize), std::max(handleSize, handleTargetSize)));
    target.moveCenter(graphic.center());
    // The target is pushed back inside the view, though the drop may hang over the edge: a target
    // 40 px wide in a 400 px view keeps its left between 0 and 360. In a view narrower than the
    // target the upper bound becomes 0, since std::clamp needs ordered bounds.
    target.moveLeft(std::clamp(target.left(), 0.0, std::max(0.0, width() - target.width())));
    target.moveTop(std::clamp(target.top(), 0.0, std::max(0.0, height() - target.height())));
    return Handle{graphic, target};
}

std::optional<QRectF> NativeReaderView::handleTarget(bool isStart) const
{
    // The same two conditions decide whether the handles are painted, so no target is reported for
    // a hidden handle.
    if (!handlesVisible_ || !params_.session->selection()) {
        return std::nullopt;
    }
    const auto placed = handle(isStart);
    return placed ? std::optional<QRectF>(placed->target) : std::nullopt;
}
