#pragma once

#include <QPushButton>

#include <functional>

class AnimationController;

// "GO Back" to where the reader was before a jump. It fades in and out over 300 ms (at
// once with reduced visual effects); while faded out it lets the pointer through. It
// paints its own fade: it rides in the menu's header, which fades with an effect of its
// own, and Qt cannot paint one graphics effect inside another.
class ReaderJumpBackButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int fadeMs = 300;

    ReaderJumpBackButton(std::function<void()> onPressed, QWidget* parent);

    void setShown(bool shown, bool reduceVisualEffects);
    bool shown() const { return shown_; }
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setOpacity(double opacity);

    AnimationController* fade_;
    double opacity_ = 0;
    bool shown_ = false;
};
