#pragma once

#include <QSizeF>

class QPainter;

// A narrow shade over the spine of a two-page spread.
class SimulatedSpineShadowPainter {
public:
    double strength = 0.3; // kept for callers; the shade does not depend on it

    void paint(QPainter& canvas, QSizeF size) const;
    bool shouldRepaint(const SimulatedSpineShadowPainter&) const { return false; }
};
