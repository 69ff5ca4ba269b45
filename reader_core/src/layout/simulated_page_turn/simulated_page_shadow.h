#pragma once

// The fold shadow of a curl at one progress: its half-width and the peak opacities on
// the revealed page and on the back of the lifted page.
class SimulatedPageShadow {
public:
    double width = 25.0;
    double revealedOpacity = 0.3;
    double backOpacity = 0.3;

    static SimulatedPageShadow resolve(bool doublePage, double progress);
};
