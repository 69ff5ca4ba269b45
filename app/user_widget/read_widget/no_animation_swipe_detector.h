#pragma once

#include <QPointF>

// The horizontal swipe of the unanimated page style: one tracked pointer decides after 8 px
// whether it moves across or along, and a horizontal release past 12 % of the window width
// (36 to 80 px) turns a page. Movement while a second pointer is down is ignored, and
// lifting the tracked pointer while another is still down turns nothing.
class NoAnimationSwipeDetector {
public:
    enum class Turn { none, next, previous };

    void pointerDown(int pointer);
    void pointerMove(int pointer, QPointF delta);
    // What the release of the pointer asks for, in a window of this width.
    Turn pointerUp(int pointer, double windowWidth, bool rightToLeft, bool disabled);
    void pointerCancel();

    static double threshold(double windowWidth);
    static constexpr double kDecideDistance = 8.0;

private:
    double dx_ = 0.0;
    double dy_ = 0.0;
    bool decided_ = false;
    bool horizontal_ = false;
    int pointer_ = -1;
    int pointerCount_ = 0;
};
