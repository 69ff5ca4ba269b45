/*
 * Slides and fades a menu panel and builds the panel's frame, place and dividers. One animation
 * value from 0 to 1 drives everything: apply() derives geometry, opacity and visibility from it
 * together with place_ and visible_. Each setter changes its own input and calls apply() again, so
 * the panel can be moved in the middle of a slide without losing its progress.
 */
#include "app/user_widget/reader_menu_transition.h"

#include "platform/animation_controller.h"
#include "platform/cubic_bezier_curve.h"

#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QWidget>

namespace detail {

ReaderMenuTransition::ReaderMenuTransition(QWidget* panel, QPointF hiddenOffset)
    : QObject(panel),
      panel_(panel),
      hiddenOffset_(hiddenOffset),
      animation_(new AnimationController(std::chrono::milliseconds(durationMs), nullptr, this)),
      opacity_(new QGraphicsOpacityEffect(panel))
{
    panel->setGraphicsEffect(opacity_);
    connect(animation_, &AnimationController::valueChanged, this, &ReaderMenuTransition::apply);
    apply();
}

double ReaderMenuTransition::value() const
{
    return animation_->value();
}

void ReaderMenuTransition::setPlace(const QRect& place)
{
    place_ = place;
    apply();
}

void ReaderMenuTransition::setVisible(bool visible, bool reduceMotion)
{
    // A repeated request passes while an animation runs, so a call with reduceMotion can still cut
    // a slide short.
    if (visible == visible_ && !animation_->isAnimating()) {
        return;
    }
    visible_ = visible;
    if (reduceMotion) {
        animation_->setValue(visible ? 1.0 : 0.0);
    } else {
        const auto curve = [](double t) { return Curves::easeOutCubic.transform(t); };
        animation_->animateTo(visible ? 1.0 : 0.0, std::chrono::milliseconds(durationMs), curve);
    }
    // Needed even before the animation's first step: visible_ has changed, and apply() uses it to
    // show the panel.
    apply();
}

void ReaderMenuTransition::apply()
{
    if (!panel_) {
        return;
    }
    const double shown = animation_->value();
    const double away = 1.0 - shown;
    // With an offset of (0, 1), a height of 80 and a value of 0.25, the panel stands 0.75 * 80 =
    // 60 px below its place.
    const QPoint shift(qRound(hiddenOffset_.x() * away * place_.width()), qRound(hiddenOffset_.y() * away * place_.height()));
    panel_->setGeometry(place_.translated(shift));
    opacity_->setOpacity(shown);
    // While fading out, visible_ is already false, so the panel stays until the value reaches 0.
    panel_->setVisible(shown > 0.0 || visible_);
}

QRect readerMenuPanelPlace(QSize area, int maxWidth, int height, bool atTop)
{
    // In an area of 1000 x 700 with maxWidth 640 and height 80, the bottom panel is 640 wide at
    // (180, 600); an area 400 wide gives 352 at x 24. Below 48 the width is 0 instead of negative.
    const int width = qMin(maxWidth, qMax(0, area.width() - 48));
    return QRect((area.width() - width) / 2, atTop ? 20 : area.height() - 20 - height, width, height);
}

QWidget* makeReaderMenuSurface(QWidget* parent, const QString& objectName)
{
    auto* surface = new QFrame(parent);
    surface->setObjectName(objectName);
    // Fully opaque: any see-through lets the page's text show between the buttons.
    surface->setAutoFillBackground(true);
    surface->setFrameShape(QFrame::StyledPanel);
    QPalette palette = surface->palette();
    QColor fill = palette.color(QPalette::Window);
    fill.setAlpha(255);
    palette.setColor(QPalette::Window, fill);
    surface->setPalette(palette);
    return surface;
}

QWidget* makeReaderMenuVerticalDivider(QWidget* parent)
{
    auto* holder = new QWidget(parent);
    holder->setFixedSize(17, 28);
    auto* line = new QFrame(holder);
    line->setFrameShape(QFrame::VLine);
    line->setGeometry(8, 0, 1, 28);
    return holder;
}

} // namespace detail
