/*
 * Draws and drives one tile of a theme palette, and supplies the small disc shown in menus. The
 * hover and focus handlers flip a flag and call restyle, which restarts a single fade; the fade's
 * callback blends fill and border from the colours saved at its start towards the targets the
 * flags now call for, then repaints. A left press starts the hold timer, and whichever comes
 * first, the timeout or the release, decides between onLongPress and onTap. The selected state
 * comes in with the options at construction and stays as it is afterwards.
 */
#include "app/user_widget/read_widget/theme_item.h"

#include "app/user_widget/color_lerp.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <chrono>

namespace {

QColor themeItemRole(const QWidget* widget, const char* name, const char* fallback)
{
    return DesktopTheme::roleOr(DesktopTheme::of(widget), QLatin1String(name), QLatin1String(fallback));
}

// A 16-point disc of the page colour with a faint rim, in the 24-point box of a menu row.
class ThemeItemMenuSwatch : public QWidget {
public:
    explicit ThemeItemMenuSwatch(QColor background) : background_(background)
    {
        setObjectName(QStringLiteral("themeMenuSwatch"));
        // Lets outside code read the colour, as the class has no getter for it.
        setProperty("swatchColour", background);
        // Hover and clicks go to the menu row underneath, so the disc does not swallow them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // In a 24-point box the path is 24 - 9 = 15 wide; half of the 1-point pen on each side
        // brings the disc to 16.
        const QRectF disc = QRectF(rect()).adjusted(4.5, 4.5, -4.5, -4.5);
        painter.setPen(QPen(DesktopTheme::withOpacity(themeItemRole(this, "outline", "onSurface"), 0.5), 1));
        painter.setBrush(background_);
        painter.drawEllipse(disc);
    }

private:
    QColor background_;
};

} // namespace

std::function<QWidget*()> ThemeItem::menuSwatch(QColor background)
{
    // The colour is captured by value, so the factory can be kept and called later. Each call
    // makes a new widget without a parent, which the caller must take over.
    return [background]() -> QWidget* { return new ThemeItemMenuSwatch(background); };
}

ThemeItem::ThemeItem(Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName(QStringLiteral("themeItem"));
    setFixedSize(100, 50);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setToolTip(options_.name);
    setAccessibleName(options_.name);
    setAccessibleDescription(options_.selected ? QStringLiteral("selected") : QString());
    // Both ends of the fade start at the resting colours, so the first paint is right without an
    // animation.
    fill_ = fromFill_ = targetFill();
    border_ = fromBorder_ = targetBorder();
    fade_ = new AnimationController(std::chrono::milliseconds(160), nullptr, this);
    // The targets are worked out again on each step, so the blend ends on the colours of the
    // current state.
    connect(fade_, &AnimationController::valueChanged, this, [this](double t) {
        fill_ = lerpColor(fromFill_, targetFill(), t);
        border_ = lerpColor(fromBorder_, targetBorder(), t);
        update();
    });
    hold_ = new QTimer(this);
    hold_->setSingleShot(true);
    hold_->setInterval(500);
    connect(hold_, &QTimer::timeout, this, [this] {
        // Set before the callback, so that the release ending this hold does not count as a tap as
        // well.
        longPressed_ = true;
        pressed_ = false;
        update();
        if (options_.onLongPress) {
            options_.onLongPress();
        }
    });
}

QColor ThemeItem::targetFill() const
{
    return hovered_ ? themeItemRole(this, "surfaceContainerHighest", "surface")
                    : themeItemRole(this, "surfaceContainerLow", "surface");
}

QColor ThemeItem::targetBorder() const
{
    // Selection and focus share one look: a selected tile that loses focus keeps its primary
    // border.
    return options_.selected || focused_ ? themeItemRole(this, "primary", "onSurface")
                                          : DesktopTheme::withOpacity(themeItemRole(this, "outlineVariant", "onSurface"), 0.55);
}

void ThemeItem::restyle()
{
    // The fade starts from the colours on screen, so a pointer that leaves halfway through turns
    // it back without a jump. They are saved before the value is reset, because the fade's
    // callback overwrites fill_ and border_.
    fromFill_ = fill_;
    fromBorder_ = border_;
    fade_->setValue(0.0);
    fade_->animateTo(1.0, std::nullopt, Curves::easeOutCubic);
}

void ThemeItem::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half the width of the 2-point pen, so the stroke ends at the widget's edge instead of being
    // cut off.
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.setPen(QPen(border_, 2));
    painter.setBrush(fill_);
    painter.drawRoundedRect(outer, 12, 12);
    // A tile of 100 x 50 gives a swatch of 90 x 40. The gap around it is where the hover fill
    // shows.
    const QRectF swatch = outer.adjusted(4, 4, -4, -4);
    QColor edge = options_.text;
    edge.setAlphaF(options_.text.alphaF() * 0.16);
    painter.setPen(QPen(edge, 1));
    painter.setBrush(options_.background);
    painter.drawRoundedRect(swatch, 8, 8);
    QFont glyph = font();
    glyph.setPixelSize(22);
    glyph.setBold(true);
    painter.setFont(glyph);
    painter.setPen(options_.text);
    painter.drawText(swatch, Qt::AlignCenter, QStringLiteral("Aa"));
    // Painted last, so the tint covers the border, swatch and glyph together.
    if (pressed_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(DesktopTheme::withOpacity(themeItemRole(this, "primary", "onSurface"), 0.10));
        painter.drawRoundedRect(outer, 12, 12);
    }
}

void ThemeItem::enterEvent(QEnterEvent*)
{
    // Without this test a repeated event would restart the fade.
    if (!hovered_) {
        hovered_ = true;
        restyle();
    }
}

void ThemeItem::leaveEvent(QEvent*)
{
    if (hovered_) {
        hovered_ = false;
        restyle();
    }
}

void ThemeItem::focusInEvent(QFocusEvent*)
{
    if (!focused_) {
        focused_ = true;
        restyle();
    }
}

void ThemeItem::focusOutEvent(QFocusEvent*)
{
    if (focused_) {
        focused_ = false;
        restyle();
    }
}

void ThemeItem::mousePressEvent(QMouseEvent* event)
{
    // A secondary click acts on the press itself and leaves the hold timer and pressed_ alone.
    if (event->button() == Qt::RightButton) {
        event->accept();
        if (options_.onLongPress) {
            options_.onLongPress();
        }
        return;
    }
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        // Cleared for the new press; a flag left from an earlier hold would block this tap.
        longPressed_ = false;
        hold_->start();
        update();
    }
}

void ThemeItem::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        return;
    }
    hold_->stop();
    // Read before pressed_ is cleared below. Dragging off the tile before letting go cancels the
    // tap.
    const bool tapped = pressed_ && !longPressed_ && rect().contains(event->position().toPoint());
    pressed_ = false;
    update();
    if (tapped && options_.onTap) {
        options_.onTap();
    }
}

void ThemeItem::keyPressEvent(QKeyEvent* event)
{
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && options_.onTap) {
        options_.onTap();
        return;
    }
    if (event->key() == Qt::Key_Menu && options_.onLongPress) {
        options_.onLongPress();
        return;
    }
    // Other keys, and these keys when their callback is not set, get the default handling.
    QWidget::keyPressEvent(event);
}
