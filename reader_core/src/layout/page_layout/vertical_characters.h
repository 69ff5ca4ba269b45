#pragma once

#include <QStringView>

namespace detail {

// How one user-perceived character of vertical text is set: sideways as text, or upright
// as a glyph object, perhaps turned a further quarter so that brackets and dashes take
// their vertical forms, and perhaps centred by its ink rather than its box.
struct VerticalCharacter {
    bool upright = false;
    int quarterTurns = 0;
    bool measuresInk = false;

    // The character's class, the first set that holds it: brackets and quotes, dashes
    // and ellipses, punctuation, then East Asian and supplementary-plane characters.
    static VerticalCharacter of(QStringView character);
};

} // namespace detail
