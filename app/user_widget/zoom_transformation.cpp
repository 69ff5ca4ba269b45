/*
 * Computes zoom matrices and announces changes to the shared one.
 */
#include "app/user_widget/zoom_transformation.h"

ZoomMatrix ZoomMatrix::scaledAround(QPointF focal, double newScale) const
{
    // From scale 1 without translation, focal (100, 50) and newScale 2 give the translation (-100,
    // -50), so content point (100, 50) still shows at (100, 50).
    return {newScale, focal + (translation - focal) * (newScale / scale)};
}

ZoomMatrix ZoomMatrix::lerp(const ZoomMatrix& a, const ZoomMatrix& b, double t)
{
    return {a.scale + (b.scale - a.scale) * t, a.translation + (b.translation - a.translation) * t};
}

void ZoomTransformation::setValue(const ZoomMatrix& value)
{
    // Setting an equal matrix stays silent.
    if (value == value_) {
        return;
    }
    value_ = value;
    emit changed();
}
