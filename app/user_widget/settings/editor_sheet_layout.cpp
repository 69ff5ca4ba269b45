/*
 * Builds the frame of an editor sheet and paints a large button that shrinks while pressed. The
 * sheet is put together once in its constructor, and the widgets passed in become its descendants
 * through the layouts. The button keeps its press progress in an animation: the mouse handlers set
 * the target, each new value asks for a repaint, and painting derives the size from the current
 * value.
 */
#include "app/user_widget/settings/editor_sheet_layout.h"

#include "app/user_widget/desktop_theme.h"
#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QFrame>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

EditorSheetLayout::EditorSheetLayout(Options options, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("EditorSheetLayout"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Missing content is replaced by an empty widget, so the padding and the stretch work the same
    // way.
    QWidget* content = options.content ? options.content : new QWidget;
    auto* padded = new QWidget;
    auto* inner = new QVBoxLayout(padded);
    inner->setContentsMargins(options.contentPadding);
    inner->addWidget(content);
    // Fixed content gets no scroll area, so `scrollArea()` then returns nullptr.
    if (options.fixedContent) {
        column->addWidget(padded, 1);
    } else {
        scroll_ = new QScrollArea;
        scroll_->setFrameShape(QFrame::NoFrame);
        // Lets the content follow the width of the viewport instead of staying at its own size.
        scroll_->setWidgetResizable(true);
        scroll_->setWidget(padded);
        column->addWidget(scroll_, 1);
    }
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("EditorSheetActions"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 10, 20, 10);
    if (options.actions) {
        barLayout->addWidget(options.actions);
    }
    // Buttons of the bar are rectangles with small corners.
    bar->setStyleSheet(QStringLiteral("#EditorSheetActions QPushButton { border-radius: 4px; }"));
    column->addWidget(bar);
}

DefaultButton::DefaultButton(const QString& label, const QIcon& icon, int width, std::function<void()> onTap,
                             QWidget* parent)
    : QWidget(parent), label_(label), icon_(icon), onTap_(std::move(onTap)),
      press_(new AnimationController(std::chrono::milliseconds(120), nullptr, this))
{
    setObjectName(QStringLiteral("DefaultButton"));
    setFixedSize(width, 50);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    connect(press_, &AnimationController::valueChanged, this, [this](double) { update(); });
}

// Progress 0 gives 1.0, 0.5 gives 0.965 and a full press 0.93. The clamp keeps a value outside 0
// to 1 from enlarging the button or shrinking it further.
double DefaultButton::scale() const
{
    return 1.0 - 0.07 * std::clamp(press_->value(), 0.0, 1.0);
}

void DefaultButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = DesktopTheme::of(this);
    const QColor fill = DesktopTheme::roleOr(scheme, QStringLiteral("primaryContainer"), QStringLiteral("primary"));
    const QColor content = scheme.primary();
    const double s = scale();
    // Moves the origin to the centre for the scaling and back again; without this the button would
    // shrink towards its top left corner.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(s, s);
    painter.translate(-width() / 2.0, -height() / 2.0);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 15, 15);
    painter.fillPath(path, fill);
    QFont font = this->font();
    font.setPixelSize(15);
    painter.setFont(font);
    painter.setPen(content);
    const int iconSize = icon_.isNull() ? 0 : 20;
    const int gap = iconSize ? 5 : 0;
    // The 30 pixels keep 15 free on either side. At width 200 with an icon, 200 - 30 - 20 - 5
    // leaves 145 for the text, and a longer label is elided.
    const int free = width() - 30 - iconSize - gap;
    const QString text = QFontMetrics(font).elidedText(label_, Qt::ElideRight, std::max(0, free));
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    // Centres icon, gap and text as one block. At width 200 with an icon and a text of 60, the
    // icon starts at 57 and the text at 82.
    int x = (width() - iconSize - gap - textWidth) / 2;
    if (iconSize) {
        icon_.paint(&painter, QRect(x, (height() - iconSize) / 2, iconSize, iconSize));
        x += iconSize + gap;
    }
    painter.drawText(QRect(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
}

void DefaultButton::mousePressEvent(QMouseEvent* event)
{
    // Shrinking takes 20 ms and growing back 120 ms, so a short click is still visible.
    press_->animateTo(1.0, std::chrono::microseconds(20000), Curves::easeOut);
    event->accept();
}

void DefaultButton::mouseReleaseEvent(QMouseEvent* event)
{
    press_->animateTo(0.0, std::chrono::microseconds(120000), Curves::easeInOutCubic);
    // Letting go outside the button, or with another mouse button, only plays the animation back.
    // The action comes last, so no member is read after it returns.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onTap_) {
        onTap_();
    }
}
