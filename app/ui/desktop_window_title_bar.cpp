/*
 * Draws the window's title bar and turns pointer input into calls of the supplied actions. State
 * flows downwards: the setters store a value and call refresh(), which recolours the title and
 * passes the state to the row of controls, and the row passes it on to its buttons. Hover is the
 * exception, as the row tracks that itself. A click does not change the bar's own maximized or
 * focused flag; the owner has to call the setters once the window has changed.
 */
#include "app/ui/desktop_window_title_bar.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace detail {

enum class WindowGlyph { cross, minus, fullScreen, exitFullScreen };

// One round window button: a 12 px circle in a 20 x 40 hit area; its glyph shows while
// the pointer is over the row of buttons of a focused window.
class MacOSWindowButton : public QAbstractButton {
public:
    MacOSWindowButton(QColor focusedFill, WindowGlyph glyph, QWidget* parent)
        : QAbstractButton(parent), focusedFill_(focusedFill), glyph_(glyph)
    {
        setFixedSize(20, DesktopWindowTitleBar::barHeight);
        // Tab reaches the button, but a click does not take the focus away from the page.
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::ArrowCursor);
    }

    void setGlyph(WindowGlyph glyph)
    {
        glyph_ = glyph;
        update();
    }
    WindowGlyph glyph() const { return glyph_; }
    // Copies the colours out of the scheme, so a button must be given its state again after a
    // scheme change.
    void setState(bool focused, bool showGlyph, const ColorScheme& scheme, QColor barColor)
    {
        focused_ = focused;
        showGlyph_ = showGlyph;
        outline_ = scheme.role(QStringLiteral("outline"));
        shadow_ = scheme.role(QStringLiteral("shadow"));
        primary_ = scheme.primary();
        barColor_ = barColor;
        update();
    }
    QColor fill() const { return focused_ ? focusedFill_ : outline_; }
    bool showsGlyph() const { return showGlyph_; }

protected:
    void focusInEvent(QFocusEvent* event) override
    {
        // The window gives its first button focus when it opens; that is no reason to mark it.
        keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
        QAbstractButton::focusInEvent(event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The hit area is the bar's own colour, which lies behind it already (and so does
        // the bar's bottom line); only keyboard focus marks it.
        painter.setPen(Qt::NoPen);
        // Focus gained by other means than Tab leaves keyboardFocus_ false, so no overlay is drawn
        // although hasFocus() is true.
        if (hasFocus() && keyboardFocus_) {
            QColor overlay = primary_;
            overlay.setAlphaF(0.12f);
            painter.setBrush(overlay);
            // The last pixel row stays free for the bar's bottom line: in a 20 x 40 button the
            // overlay covers rows 0 to 38, and the line lies in row 39.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0, 0, 0, -1), 4, 4);
        }
        // QRectF gives the exact middle, (10, 20) for 20 x 40, where the integer QRect would give
        // (9, 19). The circle then spans x 4 to 16, which leaves 8 px between neighbours.
        const QPointF centre = QRectF(rect()).center();
        QColor border = shadow_.isValid() ? shadow_ : QColor(Qt::black);
        border.setAlphaF(0.18f);
        painter.setPen(QPen(border, 0.5));
        painter.setBrush(fill());
        painter.drawEllipse(centre, 6.0, 6.0);
        if (showGlyph_) {
            paintGlyph(painter, centre);
        }
    }

private:
    void paintGlyph(QPainter& painter, QPointF c) const
    {
        const QColor ink(0x4A, 0x37, 0x34);
        const double h = 3.5; // half of the 7 px glyph
        switch (glyph_) {
        case WindowGlyph::cross:
            painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
            // The ends are pulled in by 0.8 to leave room for the round caps: the strokes run from
            // -2.7 to 2.7 around the centre, and a cap adds 0.6, which stays within the glyph's
            // 3.5.
            painter.drawLine(QPointF(c.x() - h + 0.8, c.y() - h + 0.8), QPointF(c.x() + h - 0.8, c.y() + h - 0.8));
            painter.drawLine(QPointF(c.x() + h - 0.8, c.y() - h + 0.8), QPointF(c.x() - h + 0.8, c.y() + h - 0.8));
            break;
        case WindowGlyph::minus:
            painter.setPen(QPen(ink, 1.2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(c.x() - h, c.y()), QPointF(c.x() + h, c.y()));
            break;
        case WindowGlyph::fullScreen:
        case WindowGlyph::exitFullScreen: {
            // Two corner triangles pointing out (full screen) or in (leave it).
            painter.setPen(Qt::NoPen);
            painter.setBrush(ink);
            const bool out = glyph_ == WindowGlyph::fullScreen;
            const double far = h, near = out ? 0.6 : 0.4;
            QPainterPath path;
            if (out) {
                // With the centre at 0, this triangle has its right angle in the outer corner
                // (-3.5, -3.5) and legs reaching to 0.6, just past the middle. The second is the
                // same one turned by 180 degrees.
                path.addPolygon(QPolygonF({QPointF(c.x() - far, c.y() - far), QPointF(c.x() + near, c.y() - far),
                                           QPointF(c.x() - far, c.y() + near)}));
                path.addPolygon(QPolygonF({QPointF(c.x() + far, c.y() + far), QPointF(c.x() - near, c.y() + far),
                                           QPointF(c.x() + far, c.y() - near)}));
            } else {
                // Here the right angle sits near the middle, at (-0.4, -0.4), and the legs run out
                // to -3.5. The mirrored triangle starts at 0.4, so a gap of 0.8 separates the two.
                path.addPolygon(QPolygonF({QPointF(c.x() - near, c.y() - near), QPointF(c.x() - far, c.y() - near),
                                           QPointF(c.x() - near, c.y() - far)}));
                path.addPolygon(QPolygonF({QPointF(c.x() + near, c.y() + near), QPointF(c.x() + far, c.y() + near),
                                           QPointF(c.x() + near, c.y() + far)}));
            }
            painter.drawPath(path);
            break;
        }
        }
    }

    QColor focusedFill_;
    WindowGlyph glyph_;
    bool focused_ = true;
    bool showGlyph_ = false;
    bool keyboardFocus_ = false;
    QColor outline_;
    QColor shadow_;
    QColor primary_;
    QColor barColor_;
};

// Close, minimize and maximize in a row, 8 px in from the left and 4 px from the right.
class MacOSWindowControls : public QWidget {
public:
    MacOSWindowControls(const DesktopWindowTitleBar::Tooltips& tooltips, const DesktopWindowTitleBar::Actions& actions,
                        QWidget* parent)
        : QWidget(parent), tooltips_(tooltips)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 0, 4, 0);
        row->setSpacing(0);
        close_ = new MacOSWindowButton(QColor(0xFF5F57), WindowGlyph::cross, this);
        close_->setObjectName(QStringLiteral("windowCloseButton"));
        close_->setToolTip(tooltips.close);
        minimize_ = new MacOSWindowButton(QColor(0xFFBD2E), WindowGlyph::minus, this);
        minimize_->setObjectName(QStringLiteral("windowMinimizeButton"));
        minimize_->setToolTip(tooltips.minimize);
        maximize_ = new MacOSWindowButton(QColor(0x28C840), WindowGlyph::exitFullScreen, this);
        maximize_->setObjectName(QStringLiteral("windowMaximizeButton"));
        // The order of this list is the order from the left. Each lambda keeps its own copy of its
        // action, so it does not depend on the lifetime of the actions argument, and a click with
        // an empty action does nothing.
        for (auto [button, action] : {std::pair{close_, actions.close}, std::pair{minimize_, actions.minimize},
                                      std::pair{maximize_, actions.toggleMaximize}}) {
            row->addWidget(button);
            QObject::connect(button, &QAbstractButton::clicked, this, [action = action]() {
                if (action) {
                    action();
                }
            });
        }
        // Must follow the loop, since the size comes from the filled layout: 8 + 3 * 20 + 4 = 72
        // px wide and 40 px high. The title bar uses this width to place its title.
        setFixedSize(sizeHint());
    }

    // The values are kept because a later enter or leave event updates the buttons from them,
    // without a call from the bar.
    void setState(bool maximized, bool focused, const ColorScheme& scheme, QColor barColor)
    {
        maximized_ = maximized;
        focused_ = focused;
        scheme_ = scheme;
        barColor_ = barColor;
        refresh();
    }
    bool isHovered() const { return hovered_; }

protected:
    // Hover is tracked for the row, not for each button, so the glyphs appear together and stay
    // while the pointer goes from one button to the next.
    void enterEvent(QEnterEvent* event) override
    {
        QWidget::enterEvent(event);
        hovered_ = true;
        refresh();
    }
    void leaveEvent(QEvent* event) override
    {
        QWidget::leaveEvent(event);
        hovered_ = false;
        refresh();
    }

private:
    void refresh()
    {
        maximize_->setToolTip(maximized_ ? tooltips_.restore : tooltips_.maximize);
        maximize_->setGlyph(maximized_ ? WindowGlyph::fullScreen : WindowGlyph::exitFullScreen);
        const bool glyphs = hovered_ && focused_;
        for (MacOSWindowButton* button : {close_, minimize_, maximize_}) {
            button->setState(focused_, glyphs, scheme_, barColor_);
        }
    }

    DesktopWindowTitleBar::Tooltips tooltips_;
    MacOSWindowButton* close_;
    MacOSWindowButton* minimize_;
    MacOSWindowButton* maximize_;
    ColorScheme scheme_;
    QColor barColor_;
    bool maximized_ = false;
    bool focused_ = true;
    bool hovered_ = false;
};

} // namespace detail

DesktopWindowTitleBar::DesktopWindowTitleBar(DesktopWindowPlatform platform, const QString& title, Tooltips tooltips,
                                             Actions actions, QWidget* parent)
    : QWidget(parent), platform_(platform), actions_(std::move(actions)), titleText_(title)
{
    setObjectName(QStringLiteral("desktopWindowTitleBar"));
    setFixedHeight(barHeight);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The drag area is the whole bar; the title sits in it, centred on macOS, and passes
    // the pointer through to the bar.
    title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("desktopWindowTitle"));
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setAlignment(Qt::AlignCenter);
    QFont font = title_->font();
    font.setPixelSize(13);
    font.setWeight(QFont::DemiBold);
    title_->setFont(font);
    // Reads the member, because the actions parameter has been moved from by now.
    controls_ = new detail::MacOSWindowControls(tooltips, actions_, this);
    // Comes last, as it writes to both title_ and controls_.
    refresh();
}

void DesktopWindowTitleBar::setMaximized(bool maximized)
{
    // An unchanged value causes no refresh; setFocused and setSeeThrough follow the same rule,
    // while setColorScheme refreshes on each call.
    if (maximized_ != maximized) {
        maximized_ = maximized;
        refresh();
    }
}

void DesktopWindowTitleBar::setFocused(bool focused)
{
    if (focused_ != focused) {
        focused_ = focused;
        refresh();
    }
}

void DesktopWindowTitleBar::setColorScheme(const ColorScheme& scheme)
{
    scheme_ = scheme;
    refresh();
}

void DesktopWindowTitleBar::setSeeThrough(bool seeThrough)
{
    if (seeThrough_ != seeThrough) {
        seeThrough_ = seeThrough;
        refresh();
    }
}

QColor DesktopWindowTitleBar::barColor() const
{
    QColor color = scheme_.role(QStringLiteral("surfaceContainerLow"));
    if (!color.isValid()) {
        color = scheme_.surface();
    }
    // Applied after the fallback, so it holds for either colour. With alpha 0 the fill in
    // paintEvent leaves what lies behind untouched, while the bottom line is still drawn.
    if (seeThrough_) {
        color.setAlpha(0);
    }
    return color;
}

void DesktopWindowTitleBar::refresh()
{
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, scheme_.role(QStringLiteral("onSurfaceVariant")));
    title_->setPalette(palette);
    controls_->setState(maximized_, focused_, scheme_, barColor());
    update();
}

void DesktopWindowTitleBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The title is centred on the whole bar, clear of the buttons, and elided to fit.
    const int side = controls_->width() + 8;
    // The margin is taken on both sides, although the buttons are only at the left, to keep the
    // title centred on the bar. With controls 72 px wide, side is 80, and a 1200 px bar gives the
    // title 1040 px; at 160 px or less it gets 0.
    const int width = qMax(0, this->width() - 2 * side);
    title_->setGeometry(side, 0, width, height());
    // Elides from the stored full title, not from the label's text, so that the title grows back
    // when the bar widens.
    title_->setText(title_->fontMetrics().elidedText(titleText_, Qt::ElideRight, width));
    controls_->move(0, (height() - controls_->height()) / 2);
}

void DesktopWindowTitleBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), barColor());
    QColor line = scheme_.role(QStringLiteral("outlineVariant"));
    line.setAlphaF(0.7f);
    painter.fillRect(QRect(0, height() - 1, width(), 1), line);
}

void DesktopWindowTitleBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        pressPosition_ = event->position().toPoint();
    }
    QWidget::mousePressEvent(event);
}

void DesktopWindowTitleBar::mouseMoveEvent(QMouseEvent* event)
{
    // The move starts once the pointer has really moved, so a double click stays one.
    if (pressPosition_ && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - *pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the action runs, so one press starts at most one move. With a start
        // distance of 10, moving 6 px across and 4 px down is enough, 6 and 3 is not.
        pressPosition_.reset();
        if (actions_.startDragging) {
            actions_.startDragging();
        }
    }
    QWidget::mouseMoveEvent(event);
}

void DesktopWindowTitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    pressPosition_.reset();
    QWidget::mouseReleaseEvent(event);
}

// Does not call the base class, whose default handler calls mousePressEvent and would store a
// press position again; a slight move during the second click could then start a drag.
void DesktopWindowTitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    pressPosition_.reset();
    if (event->button() == Qt::LeftButton && actions_.toggleMaximize) {
        actions_.toggleMaximize();
    }
}
