#include "app/user_widget/reader_jump_back_button.h"

#include "app/generated/l10n.h"
#include "platform/animation_controller.h"

#include <QGraphicsOpacityEffect>

ReaderJumpBackButton::ReaderJumpBackButton(std::function<void()> onPressed, QWidget* parent)
    : QPushButton(S::texts().jumpBack(), parent),
      fade_(new AnimationController(std::chrono::milliseconds(fadeMs), nullptr, this)),
      effect_(new QGraphicsOpacityEffect(this))
{
    effect_->setOpacity(0);
    setGraphicsEffect(effect_);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(fade_, &AnimationController::valueChanged, this, [this](double value) { effect_->setOpacity(value); });
    connect(this, &QPushButton::clicked, this, [onPressed = std::move(onPressed)] {
        if (onPressed) {
            onPressed();
        }
    });
}

void ReaderJumpBackButton::setShown(bool shown, bool reduceVisualEffects)
{
    const double target = shown ? 1.0 : 0.0;
    if (shown == shown_ && (fade_->isAnimating() || fade_->value() == target)) {
        return;
    }
    shown_ = shown;
    setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    if (reduceVisualEffects) {
        fade_->setValue(target);
        effect_->setOpacity(target);
    } else {
        fade_->animateTo(target);
    }
}

double ReaderJumpBackButton::opacity() const
{
    return effect_->opacity();
}
