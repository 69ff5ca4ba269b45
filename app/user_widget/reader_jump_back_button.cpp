/*
 * Fades a push button by painting it at a changing opacity. setShown() picks the target, the
 * animation feeds its values to setOpacity(), and that schedules the repaint. The widget is never
 * hidden here; at zero opacity it paints nothing and ignores the mouse.
 */
#include "app/user_widget/reader_jump_back_button.h"

#include "app/generated/l10n.h"
#include "platform/animation_controller.h"

#include <QStyleOptionButton>
#include <QStylePainter>

ReaderJumpBackButton::ReaderJumpBackButton(std::function<void()> onPressed, QWidget* parent)
    : QPushButton(S::texts().jumpBack(), parent),
      fade_(new AnimationController(std::chrono::milliseconds(fadeMs), nullptr, this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(fade_, &AnimationController::valueChanged, this, [this](double value) { setOpacity(value); });
    connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) {
            onPressed();
        }
    });
}

void ReaderJumpBackButton::setShown(bool shown, bool reduceVisualEffects)
{
    const double target = shown ? 1.0 : 0.0;
    // A repeated request is ignored while its fade runs or once it has arrived, so frequent calls
    // don't restart the fade.
    if (shown == shown_ && (fade_->isAnimating() || fade_->value() == target)) {
        return;
    }
    shown_ = shown;
    // Switches when the fade starts, not when it ends: a button that is fading out already lets
    // clicks through.
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    if (reduceVisualEffects) {
        fade_->setValue(target);
        setOpacity(target);
    } else {
        fade_->animateTo(target);
    }
}

void ReaderJumpBackButton::setOpacity(double opacity)
{
    if (opacity != opacity_) {
        opacity_ = opacity;
        update();
    }
}

void ReaderJumpBackButton::paintEvent(QPaintEvent*)
{
    if (opacity_ <= 0) {
        return;
    }
    // The push button's own drawing, at the fade's opacity.
    QStylePainter painter(this);
    painter.setOpacity(opacity_);
    QStyleOptionButton option;
    initStyleOption(&option);
    painter.drawControl(QStyle::CE_PushButton, option);
}
