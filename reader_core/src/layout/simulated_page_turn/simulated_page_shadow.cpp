#include "reader_core/src/layout/simulated_page_turn/simulated_page_shadow.h"

#include "platform/cubic_bezier_curve.h"

#include <algorithm>
#include <cmath>

SimulatedPageShadow SimulatedPageShadow::resolve(bool doublePage, double progress)
{
    if (std::isnan(progress)) {
        progress = 0.0;
    }
    // A spread keeps its full band until late and fades it as the page lands on the spine;
    // a single page narrows early and never fades (its fold leaves the page instead).
    const double a = doublePage ? std::clamp((progress - 0.82) / (1.0 - 0.82), 0.0, 1.0)
                                : std::clamp(progress / 0.75, 0.0, 1.0);
    const double fade = doublePage ? std::clamp((progress - 0.92) / (1.0 - 0.92), 0.0, 1.0) : 0.0;
    const double k = doublePage ? Curves::easeIn(a) : Curves::easeOut(a);
    const double c = doublePage ? Curves::easeInOutCubic(fade) : 0.0;
    SimulatedPageShadow shadow;
    shadow.width = 25.0 + (8.0 - 25.0) * k;
    shadow.revealedOpacity = 0.3 * (1.0 - c);
    shadow.backOpacity = doublePage ? 0.3 + (0.15 - 0.3) * c : 0.3;
    return shadow;
}
