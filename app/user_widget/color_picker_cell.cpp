/*
 * Draws a colour swatch button with its caption and optional pencil and bin buttons, and turns
 * input into callbacks that carry the option's id. A click goes to onSelected, while the pencil, a
 * long press and a mouse context menu all end in edit(). A click never changes the selection by
 * itself: the owner answers by calling setSelected(), which runs emphasis_ between 0 and 1, and
 * paintEvent() scales the glow, border and check mark by that value. cellHeight(), resizeEvent()
 * and paintEvent() stack the same constants from the top, so a change to one of them must suit all
 * three.
 */
#include "app/user_widget/color_picker_cell.h"

#include "app/user_widget/desktop_glyph.h"
#include "app/user_widget/desktop_icon_button.h"
#include "app/user_widget/desktop_theme.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleHints>

namespace {

constexpr int captionGap = 4;
constexpr int captionPixels = 11;
constexpr int buttonSize = 40;
using Curves::easeOutCubic;

QFont captionFont(bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(captionPixels);
    font.setBold(bold);
    return font;
}

// Measured in bold whatever the state, so selecting a cell does not change its height or move its
// buttons.
int captionHeight()
{
    return QFontMetrics(captionFont(true)).height();
}

} // namespace

namespace detail {

ColorPickerCell::ColorPickerCell(DesktopColorOption option, QString caption, bool selected, Actions actions,
                                 QWidget* parent)
    : QAbstractButton(parent),
      option_(std::move(option)),
      caption_(std::move(caption)),
      selected_(selected),
      actions_(std::move(actions)),
      emphasis_(new AnimationController(std::chrono::milliseconds(160), nullptr, this))
{
    setObjectName(QStringLiteral("colorPickerCell"));
    setCheckable(true);
    setChecked(selected);
    setText(caption_);
    setAccessibleName(caption_);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // The starting state is set directly, so a cell that is created selected does not animate in.
    emphasis_->setValue(selected ? 1.0 : 0.0);
    connect(emphasis_, &AnimationController::valueChanged, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::clicked, this, [this]() {
        // setDown(false) does not end Qt's own press tracking, so moving the pointer after a long
        // press can push the button down again and make the release a click. The flag swallows
        // that click, or an edit would also select the colour.
        if (longPressed_) {
            return;
        }
        if (actions_.onSelected) {
            actions_.onSelected(option_.id);
        }
    });

    longPress_.setSingleShot(true);
    longPress_.setInterval(QApplication::styleHints()->mousePressAndHoldInterval());
    connect(&longPress_, &QTimer::timeout, this, [this]() {
        // isDown() is false once the pointer has been dragged off the cell, so a press that was
        // moved away does not open the editor.
        if (actions_.onEdit && isDown()) {
            longPressed_ = true;
            setDown(false);
            edit();
        }
    });

    const ColorScheme scheme = DesktopTheme::of(parent);
    if (actions_.onEdit) {
        editButton_ = new DesktopIconButton(desktopGlyphIcon(DesktopGlyph::pencil, scheme.onSurface()),
                                            actions_.editTooltip, this);
        editButton_->setObjectName(QStringLiteral("editButton"));
        connect(editButton_, &QToolButton::clicked, this, [this]() { edit(); });
    }
    if (actions_.onDelete) {
        deleteButton_ = new DesktopIconButton(desktopGlyphIcon(DesktopGlyph::trashCan, scheme.role(QStringLiteral("error"))),
                                              actions_.deleteTooltip, this);
        deleteButton_->setObjectName(QStringLiteral("deleteButton"));
        deleteButton_->setIconColor(scheme.role(QStringLiteral("error")));
        connect(deleteButton_, &QToolButton::clicked, this, [this]() {
            if (actions_.onDelete) {
                actions_.onDelete(option_.id);
            }
        });
    }
}

void ColorPickerCell::setSelected(bool selected)
{
    // An unchanged value must not restart the animation.
    if (selected_ == selected) {
        return;
    }
    selected_ = selected;
    setChecked(selected);
    emphasis_->animateTo(selected ? 1.0 : 0.0, std::nullopt, easeOutCubic);
    // The caption's weight follows selected_ at once rather than emphasis_, so it needs a repaint
    // without waiting for the first animation step.
    update();
}

// Padding, swatch, gap, caption and padding come to 6 + 38 + 4 + caption + 6. A caption 13 px high
// gives 67, or 107 with the 40 px button row.
int ColorPickerCell::cellHeight(bool withButtons)
{
    return paddingY + swatchSize + captionGap + captionHeight() + (withButtons ? buttonSize : 0) + paddingY;
}

QSize ColorPickerCell::sizeHint() const
{
    return {swatchSize + 12, cellHeight(editButton_ || deleteButton_)};
}

// An option without a colour of its own shows the theme's primary colour, looked up on each call
// so that it follows the theme.
QColor ColorPickerCell::swatchColor() const
{
    return option_.color.value_or(DesktopTheme::of(this).primary());
}

QRect ColorPickerCell::swatchRect() const
{
    return {(width() - swatchSize) / 2, paddingY, swatchSize, swatchSize};
}

// Centres the buttons that exist under the caption. In a cell 100 px wide, two buttons take 80 and
// start at x = 10 and 50, while a single one starts at 30.
void ColorPickerCell::resizeEvent(QResizeEvent* event)
{
    QList<DesktopIconButton*> buttons;
    for (DesktopIconButton* button : {editButton_, deleteButton_}) {
        if (button) {
            buttons.append(button);
        }
    }
    const int rowWidth = static_cast<int>(buttons.size()) * buttonSize;
    int x = (width() - rowWidth) / 2;
    const int y = paddingY + swatchSize + captionGap + captionHeight();
    for (DesktopIconButton* button : buttons) {
        button->move(x, y);
        x += buttonSize;
    }
    QAbstractButton::resizeEvent(event);
}

void ColorPickerCell::paintEvent(QPaintEvent*)
{
    const ColorScheme scheme = DesktopTheme::of(this);
    const double emphasis = emphasis_->value();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF swatch = swatchRect();
    const QColor color = swatchColor();

    if (emphasis > 0) {
        // The glow: the swatch's colour at 40 %, blurred 8 px and spread 1 px.
        painter.setPen(Qt::NoPen);
        // Four rounded rectangles, largest first, grow the swatch by 5, 4, 3 and 2 px with alphas
        // 0.02, 0.06, 0.10 and 0.14 at full emphasis. They overlap, so the colour builds up
        // towards the swatch and fades outwards.
        for (int i = 8; i > 0; i -= 2) {
            QColor ring = color;
            ring.setAlphaF(static_cast<float>(0.4 * emphasis * (9 - i) / 20.0));
            painter.setBrush(ring);
            const double grow = 1 + i / 2.0;
            painter.drawRoundedRect(swatch.adjusted(-grow, -grow, grow, grow), 4 + grow, 4 + grow);
        }
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(swatch, 4, 4);
    if (emphasis > 0) {
        QColor border = scheme.onSurface();
        border.setAlphaF(static_cast<float>(emphasis));
        painter.setPen(QPen(border, 3 * emphasis));
        painter.setBrush(Qt::NoBrush);
        // Half the pen's width, which keeps the whole stroke inside the swatch while it thickens
        // from 0 to 3 px.
        const double inset = 1.5 * emphasis;
        painter.drawRoundedRect(swatch.adjusted(inset, inset, -inset, -inset), 4, 4);
        QColor check = option_.checkColor.value_or(QColor(Qt::white));
        check.setAlphaF(static_cast<float>(emphasis));
        // The fade is part of the icon's colour, so the icon is made anew for each paint.
        const QIcon mark = desktopGlyphIcon(DesktopGlyph::checkMark, check);
        mark.paint(&painter, QRectF(swatch.center() - QPointF(10, 10), QSizeF(20, 20)).toRect());
    }
    if (hasFocus()) {
        // The ring lies 4 px outside the swatch, and with half its pen width still fits in the 6
        // px of padding above.
        painter.setPen(QPen(scheme.primary(), 1.5, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(swatch.adjusted(-4, -4, 4, 4), 6, 6);
    }

    // The same font draws and measures the text, as bold text is wider and has to be shortened
    // sooner.
    const QFont font = captionFont(selected_);
    painter.setFont(font);
    painter.setPen(scheme.onSurface());
    const QRect captionRect(2, paddingY + swatchSize + captionGap, width() - 4, captionHeight());
    painter.drawText(captionRect, Qt::AlignHCenter | Qt::AlignVCenter,
                     QFontMetrics(font).elidedText(caption_, Qt::ElideRight, captionRect.width()));
}

void ColorPickerCell::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Each left press starts afresh, and other buttons do not start the long-press timer.
        longPressed_ = false;
        longPress_.start();
    }
    QAbstractButton::mousePressEvent(event);
}

void ColorPickerCell::mouseReleaseEvent(QMouseEvent* event)
{
    longPress_.stop();
    // The base class emits clicked() from inside this call, so longPressed_ may be cleared only
    // after it.
    QAbstractButton::mouseReleaseEvent(event);
    longPressed_ = false;
}

void ColorPickerCell::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepted for every reason, so the parent does not open a menu of its own, but only the mouse
    // starts an edit.
    event->accept();
    if (event->reason() == QContextMenuEvent::Mouse) {
        edit();
    }
}

void ColorPickerCell::edit()
{
    // The context menu calls this without checking, so a cell that cannot be edited has to do
    // nothing here.
    if (actions_.onEdit) {
        actions_.onEdit(option_.id);
    }
}

} // namespace detail
