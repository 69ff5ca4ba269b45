/*
 * Draws a menu panel that grows out of a toolbar button and shrinks back into it. openMenu() asks
 * the subclass for its rows, settles side and size through MorphingMenuPlacement, and creates a
 * MorphingMenuPanel as a child of the window. The panel's animation drives relayout(), which sizes
 * a clip around rows laid out at full size. A tap outside or Escape goes through handleClose():
 * the button is told at once, the box shrinks, and closeMenu() then removes the panel and emits
 * menuClosed().
 */
#include "app/user_widget/morphing_menu_button.h"

#include "app/service/shown_task.h"
#include "app/user_widget/desktop_theme.h"
#include "app/user_widget/icon_tint.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPanelRow = MorphingMenuButton::rowHeight;
constexpr double kPanelRadius = 15;

QColor panelRole(const QWidget* widget, const char* role)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(role), QLatin1String(role));
}

// A 56-point row, or a 1-point divider inset 12 at both sides.
class MorphingRowWidget : public QWidget {
public:
    MorphingRowWidget(const MorphingMenuRow& row, QWidget* parent) : QWidget(parent), row_(row)
    {
        setObjectName(row.key.isEmpty() ? QStringLiteral("morphingMenuRow") : row.key);
        setAccessibleName(row.label);
        setFixedHeight(row.divider ? 1 : kPanelRow);
        if (!row.divider) {
            setCursor(row.enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
            // Makes Qt repaint the row as the pointer enters or leaves, which the hover fill in
            // paintEvent() depends on.
            setAttribute(Qt::WA_Hover);
        }
    }

    const MorphingMenuRow& row() const { return row_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (row_.divider) {
            painter.fillRect(rect().adjusted(12, 0, -12, 0),
                             DesktopTheme::withOpacity(panelRole(this, "outlineVariant"), 0.5));
            return;
        }
        const bool selected = row_.selected.value_or(false);
        QColor color = selected ? panelRole(this, "primary") : panelRole(this, "onSurface");
        if (!row_.enabled) {
            color = DesktopTheme::withOpacity(color, 0.38);
        }
        if (selected) {
            QColor fill = panelRole(this, "primary");
            fill.setAlpha(25);
            painter.fillRect(rect(), fill);
        } else if (row_.enabled && underMouse()) {
            painter.fillRect(rect(), DesktopTheme::withOpacity(color, 0.06));
        }
        const QRect icon(16, (height() - 24) / 2, 24, 24);
        // An image wins over a picture, a picture over the glyph. The image keeps its proportions:
        // one of 48 × 24 is drawn 24 × 12, centred. If it cannot be loaded the space stays blank,
        // without falling back to the others.
        if (!row_.imagePath.isEmpty()) {
            const QPixmap image(row_.imagePath);
            const QSize fitted = image.size().scaled(icon.size(), Qt::KeepAspectRatio);
            painter.drawPixmap(QRect(icon.center() - QPoint(fitted.width() / 2, fitted.height() / 2), fitted), image);
        } else if (!row_.picture.isNull()) {
            painter.drawPixmap(icon, tintedIconPixmap(row_.picture, icon.size(), devicePixelRatioF(), color));
        } else {
            QFont glyph = font();
            glyph.setPixelSize(20);
            painter.setFont(glyph);
            painter.setPen(color);
            painter.drawText(icon, Qt::AlignCenter, row_.icon);
        }
        QFont label = font();
        label.setPixelSize(15);
        label.setWeight(selected ? QFont::Bold : QFont::Normal);
        painter.setFont(label);
        painter.setPen(color);
        // A selected row gives up 28 pixels for the tick and its gap: at a width of 220 the text
        // starts at 56 and has 120 pixels, against 148 in other rows.
        const int right = width() - 16 - (selected ? 20 + 8 : 0);
        const QRect text(icon.right() + 1 + 16, 0, right - icon.right() - 1 - 16, height());
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(label).elidedText(row_.label, Qt::ElideRight, text.width()));
        if (selected) {
            QPen pen(color, 2.2);
            pen.setCapStyle(Qt::RoundCap);
            painter.setPen(pen);
            const QPointF o(width() - 16 - 20, (height() - 20) / 2.0);
            painter.drawPolyline(QPolygonF{o + QPointF(3.5, 10.5), o + QPointF(8, 15), o + QPointF(16.5, 5.5)});
        }
    }
    // Accepted so that the release comes to this row and the press does not travel up to the
    // panel's mousePressEvent().
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        if (!row_.divider && row_.enabled && event->button() == Qt::LeftButton
            && rect().contains(event->position().toPoint()) && row_.onTap) {
            // The tap may rebuild the rows and delete this one: run it from a copy.
            const std::function<void()> tap = row_.onTap;
            tap();
        }
    }

private:
    MorphingMenuRow row_;
};

// The growing box: the panel colour under a rounded clip.
class MorphingClip : public QWidget {
public:
    explicit MorphingClip(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("morphingMenuBox")); }
    double opacity = 1;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = MorphingMenuButton::menuSurface(this);
        fill.setAlphaF(fill.alphaF() * opacity);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kPanelRadius, kPanelRadius);
        painter.fillPath(path, fill);
    }
};

} // namespace

// ---- placement ------------------------------------------------------------------------------

MorphingMenuPlacement MorphingMenuPlacement::compute(QRect button, int windowHeight, int needed, int panelWidth)
{
    MorphingMenuPlacement p;
    p.panelWidth = panelWidth;
    const int below = windowHeight - button.y() - button.height();
    const int above = button.y();
    // Below is preferred, then above; if neither holds the menu, the larger side wins and the
    // height is cut to it. In a window 300 high, a button at y 200 and 40 high has 60 below and
    // 200 above, so a need of 224 opens upward with maxHeight 200.
    if (needed <= below) {
        p.maxHeight = needed;
    } else if (needed <= above) {
        p.upward = true;
        p.maxHeight = needed;
    } else {
        p.upward = above > below;
        p.maxHeight = std::max(0, std::min(p.upward ? above : below, needed));
    }
    // Right edges line up unless that would push the panel past the window's left edge: with a
    // button at x 100, 40 wide, a 220 panel would start at -80, so left edges are used.
    p.alignLeft = button.x() + button.width() - panelWidth < 0;
    return p;
}

// Measured in bold because the panel keeps the width it opened with when the selection moves to
// another row. The fixed parts add up to 102: a widest label of 200 gives 302, one of 100 is
// raised to 220, and one of 300 is held at 360 and shortened when painted.
int MorphingMenuPlacement::widthFor(const QList<MorphingMenuRow>& rows, const QFont& font)
{
    QFont label = font;
    label.setPixelSize(15);
    label.setWeight(QFont::Bold);
    const QFontMetrics metrics(label);
    int widest = 0;
    for (const MorphingMenuRow& row : rows) {
        if (!row.divider) {
            widest = std::max(widest, metrics.horizontalAdvance(row.label));
        }
    }
    // The row's icon and gaps before the text, the selection mark and margin after it.
    const int needed = 16 + 24 + 16 + widest + 8 + 20 + 16 + 2;
    return std::clamp(needed, width, maxWidth);
}

// The edges at the button stay put whatever the size, so the panel seems to grow from its corner:
// right-aligned to a button at x 700, 40 wide, w 110 gives left 630 and w 220 gives 520.
QRect MorphingMenuPlacement::boxFor(QRect button, int w, int h) const
{
    const int left = alignLeft ? button.left() : button.x() + button.width() - w;
    const int top = upward ? button.y() - h : button.y() + button.height();
    return {left, top, w, h};
}

// ---- the button -----------------------------------------------------------------------------

MorphingMenuButton::MorphingMenuButton(QWidget* parent) : QToolButton(parent)
{
    setFixedSize(40, 40);
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setStyleSheet(QStringLiteral("QToolButton { border-radius: 4px; }"));
    connect(this, &QToolButton::clicked, this, [this]() { toggleMenu(); });
}

QColor MorphingMenuButton::menuSurface(const QWidget* widget)
{
    const ColorScheme scheme = DesktopTheme::of(widget);
    return scheme.brightness() == Brightness::dark
               ? DesktopTheme::roleOr(scheme, QStringLiteral("surfaceContainerHigh"), QStringLiteral("surface"))
               : scheme.surface();
}

// The panel is a child of the window, so Qt would not delete it along with the button. If it has
// already gone, the QPointer yields null and the delete does nothing.
MorphingMenuButton::~MorphingMenuButton()
{
    // A page that goes away takes its open panel with it.
    delete panel_.data();
}

void MorphingMenuButton::setGlyph(const QString& glyph)
{
    QFont f = font();
    f.setPixelSize(20);
    setFont(f);
    setText(glyph);
}

void MorphingMenuButton::toggleMenu()
{
    if (open_) {
        closeMenu();
    } else {
        openMenu();
    }
}

void MorphingMenuButton::openMenu()
{
    QWidget* window = this->window();
    // A panel that is still shrinking also stops this, so a press during the closing opens no
    // second one.
    if (!window || panel_) {
        return;
    }
    const QRect button(mapTo(window, QPoint(0, 0)), size());
    QList<MorphingMenuRow> shown = rows();
    const MorphingMenuPlacement placement = MorphingMenuPlacement::compute(
        button, window->height(), neededHeight(), MorphingMenuPlacement::widthFor(shown, font()));
    panel_ = new detail::MorphingMenuPanel(this, window, placement, std::move(shown),
                                           std::clamp(contentHeight(), 0, placement.maxHeight), scrolls());
    open_ = true;
    setDown(true);
}

// Hiding gives the keyboard back through hideEvent(), and deletion is deferred because the call
// may come from the panel's own runClose(). panel_ and open_ are cleared before the signal, so a
// handler may open the menu again. With nothing shown, no signal is sent.
void MorphingMenuButton::closeMenu()
{
    const bool wasShown = panel_ || open_;
    if (panel_) {
        panel_->hide();
        panel_->deleteLater();
        panel_ = nullptr;
    }
    if (open_) {
        open_ = false;
        setDown(false);
    }
    if (wasShown) {
        emit menuClosed();
    }
}

// From here isOpen() is false while panel() still returns the shrinking panel; menuClosed() waits
// for closeMenu().
void MorphingMenuButton::closingStarted()
{
    open_ = false;
    setDown(false);
}

void MorphingMenuButton::refreshPanel()
{
    if (panel_ && !panel_->isClosing()) {
        panel_->setRows(rows());
    }
}

// ---- the panel ------------------------------------------------------------------------------

namespace detail {

MorphingMenuPanel::MorphingMenuPanel(MorphingMenuButton* host, QWidget* window, MorphingMenuPlacement placement,
                                     QList<MorphingMenuRow> rows, int contentHeight, bool scrolls)
    : QWidget(window), host_(host), window_(window), placement_(placement), contentHeight_(contentHeight),
      scrolls_(scrolls), clip_(new MorphingClip(this)),
      animation_(new AnimationController(MorphingMenuButton::animationDuration, nullptr, this))
{
    setObjectName(QStringLiteral("morphingMenuPanel"));
    window->installEventFilter(this);
    host->installEventFilter(this);
    connect(animation_, &AnimationController::valueChanged, this, &MorphingMenuPanel::relayout);
    setRows(std::move(rows));
    setGeometry(window->rect());
    show();
    raise();
    // Read before setFocus(), or the panel would remember itself as the widget to give the
    // keyboard back to.
    focusBefore_ = QApplication::focusWidget();
    setFocusPolicy(Qt::StrongFocus);
    setFocus(Qt::PopupFocusReason);
    animation_->forward(0.0);
}

MorphingMenuPanel::~MorphingMenuPanel()
{
    // Gone with its button (a bar made again while it shrank) before it was hidden: the
    // keyboard goes back all the same, or nothing would have it.
    if (isVisible()) {
        // This cannot be left to hideEvent(): once this destructor has run, virtual calls no
        // longer reach this class.
        giveFocusBack();
    }
    if (window_) {
        window_->removeEventFilter(this);
    }
    if (host_) {
        host_->removeEventFilter(this);
    }
}

// While closing, the value runs from 1 down to 0, so the ease-in curve is walked backwards: the
// box shrinks fast at first and settles slowly, with the same feel as when it grows.
double MorphingMenuPanel::progress() const
{
    const double v = std::clamp(animation_->value(), 0.0, 1.0);
    return closing_ ? Curves::easeInCubic(v) : Curves::easeOutCubic(v);
}

// Builds fresh row widgets but keeps the panel's width and contentHeight_, which were settled at
// opening. Without scrolling, rows beyond that height are cut off by the clip.
void MorphingMenuPanel::setRows(QList<MorphingMenuRow> rows)
{
    rows_ = std::move(rows);
    int scrollValue = 0;
    if (auto* old = qobject_cast<QScrollArea*>(content_)) {
        scrollValue = old->verticalScrollBar()->value();
    }
    if (content_) {
        // The tapped row may be in it: it goes once the tap has returned.
        content_->hide();
        content_->deleteLater();
    }
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    int full = 0;
    QList<QWidget*> widgets;
    for (const MorphingMenuRow& row : rows_) {
        widgets.append(new MorphingRowWidget(row, column));
        full += row.divider ? 1 : kPanelRow;
    }
    // The first row stays next to the button: bottom to top when opening upward.
    for (qsizetype i = 0; i < widgets.size(); ++i) {
        layout->addWidget(placement_.upward ? widgets[widgets.size() - 1 - i] : widgets[i]);
    }
    column->setFixedSize(placement_.panelWidth, full);
    if (scrolls_ && full > contentHeight_) {
        auto* scroll = new QScrollArea(clip_);
        scroll->setObjectName(QStringLiteral("morphingMenuScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(true);
        scroll->viewport()->setAutoFillBackground(false);
        scroll->setAutoFillBackground(false);
        // Lifts the fixed width set above, so that the scroll area can narrow the column beside
        // its scroll bar; the height stays fixed.
        column->setMinimumWidth(0);
        column->setMaximumWidth(QWIDGETSIZE_MAX);
        // Has to come before the last reset below, because QScrollArea::setWidget() turns the
        // widget's background fill on.
        scroll->setWidget(column);
        // The panel's own colour shows through; the scroll area would fill the window's.
        column->setAutoFillBackground(false);
        content_ = scroll;
        QScrollBar* bar = scroll->verticalScrollBar();
        // Set by hand because the scroll area does not have its final size yet and setValue()
        // clamps to the range: ten rows, 560 high, in a box of 224 give 0 to 336. Opening upward
        // starts at the end, where the first row lies.
        bar->setRange(0, full - contentHeight_);
        bar->setValue(scrollValue ? scrollValue : (placement_.upward ? bar->maximum() : 0));
    } else {
        column->setParent(clip_);
        content_ = column;
    }
    content_->setFixedSize(placement_.panelWidth, scrolls_ && full > contentHeight_ ? contentHeight_ : full);
    // content_ owns the effect, so the old one goes with the old content; the pointer must move on
    // to the new one before relayout() uses it.
    contentOpacity_ = new QGraphicsOpacityEffect(content_);
    content_->setGraphicsEffect(contentOpacity_);
    content_->show();
    relayout();
}

QStringList MorphingMenuPanel::selectedRows() const
{
    QStringList keys;
    for (const MorphingMenuRow& row : rows_) {
        if (row.selected.value_or(false)) {
            keys.append(row.key);
        }
    }
    return keys;
}

void MorphingMenuPanel::relayout()
{
    if (!window_ || !host_) {
        return;
    }
    if (!window_->isAncestorOf(host_)) {
        // The button left the window (its bar was replaced): nothing to hang from.
        clip_->hide();
        return;
    }
    setGeometry(window_->rect());
    const double t = progress();
    const QRect button(host_->mapTo(window_, QPoint(0, 0)), host_->size());
    box_ = placement_.boxFor(button, int(std::lround(placement_.panelWidth * t)), int(std::lround(contentHeight_ * t)));
    clip_->setGeometry(box_);
    clip_->setVisible(host_->isVisible() && !box_.isEmpty());
    static_cast<MorphingClip*>(clip_)->opacity = closing_ ? t : 1.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(box_.size())), kPanelRadius, kPanelRadius);
    // The mask also cuts the rows, which are children of the clip and would otherwise paint over
    // its rounded corners.
    clip_->setMask(QRegion(path.toFillPolygon().toPolygon()));
    if (content_) {
        // Laid out at full size; the growing box uncovers it from the button's side.
        content_->move(0, placement_.upward ? box_.height() - content_->height() : 0);
    }
    if (contentOpacity_) {
        // Squared while closing, so the rows fade ahead of the box: at half progress they are at
        // 0.25 and the box at 0.5.
        contentOpacity_->setOpacity(closing_ ? t * t : t);
    }
    update();
}

void MorphingMenuPanel::paintEvent(QPaintEvent*)
{
    if (!clip_->isVisible()) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double t = progress();
    const double opacity = closing_ ? t : 1.0;
    const double blur = 10 * t;
    const QRectF box(box_);
    const double offset = (placement_.upward ? -4 : 4) * t;
    // The shadow is a stack of faint rounded shapes, largest first. Fully open there are ten, each
    // black at alpha 4 (51 / 11, cut to an integer); more of them overlap near the box, so it
    // darkens inward.
    for (int i = int(std::ceil(blur)); i > 0; --i) {
        QPainterPath ring;
        ring.addRoundedRect(box.translated(0, offset).adjusted(-i, -i, i, i), kPanelRadius + i, kPanelRadius + i);
        painter.fillPath(ring, QColor(0, 0, 0, int(255 * 0.2 * t * opacity / (blur + 1))));
    }
}

void MorphingMenuPanel::mousePressEvent(QMouseEvent* event)
{
    // The layer takes the tap: the page under it does not react.
    event->accept();
    if (!box_.contains(event->position().toPoint())) {
        launchShown(handleClose(), QStringLiteral("menu"));
    }
}

void MorphingMenuPanel::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Taken while shrinking too, so that a second Escape does not go on to the page.
        event->accept();
        if (!closing_) {
            launchShown(handleClose(), QStringLiteral("menu"));
        }
        return;
    }
    QWidget::keyPressEvent(event);
}

void MorphingMenuPanel::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    giveFocusBack();
}

void MorphingMenuPanel::giveFocusBack()
{
    QWidget* focus = QApplication::focusWidget();
    // If the tapped action has already moved the keyboard elsewhere, say into a dialog, it is left
    // there.
    if (focusBefore_ && focusBefore_->isVisible() && (!focus || focus == this || isAncestorOf(focus))) {
        focusBefore_->setFocus(Qt::PopupFocusReason);
    }
}

bool MorphingMenuPanel::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched == window_ || watched == host_) {
            relayout();
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<> MorphingMenuPanel::handleClose()
{
    return runClose(QPointer<MorphingMenuPanel>(this));
}

// Static, with the panel held by a QPointer, because the panel may be deleted while the shrinking
// is awaited; self is therefore tested again after the wait. A second call during the closing
// returns at once.
QCoro::Task<> MorphingMenuPanel::runClose(QPointer<MorphingMenuPanel> self)
{
    if (!self || self->closing_) {
        co_return;
    }
    self->closing_ = true;
    if (self->host_) {
        self->host_->closingStarted();
    }
    const SharedFuture<AnimationOutcome> shrinking = self->animation_->reverse();
    co_await shrinking;
    if (!self) {
        co_return;
    }
    // The host removes the panel and emits menuClosed(); without a host the panel deletes itself.
    if (self->host_) {
        self->host_->closeMenu();
    } else {
        self->deleteLater();
    }
}

} // namespace detail
