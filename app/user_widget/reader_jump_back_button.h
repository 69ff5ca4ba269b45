#pragma once

#include <QPushButton>

#include <functional>

class AnimationController;
class QGraphicsOpacityEffect;

// "GO Back" to where the reader was before a jump. It fades in and out over 300 ms (at
// once with reduced visual effects); while faded out it lets the pointer through.
class ReaderJumpBackButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int fadeMs = 300;

    ReaderJumpBackButton(std::function<void()> onPressed, QWidget* parent);

    void setShown(bool shown, bool reduceVisualEffects);
    bool shown() const { return shown_; }
    double opacity() const;

private:
    AnimationController* fade_;
    QGraphicsOpacityEffect* effect_;
    bool shown_ = false;
};
