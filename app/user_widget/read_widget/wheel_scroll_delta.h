#pragma once

#include <QPointF>

class QWheelEvent;

// A wheel event as a scroll delta in logical pixels, positive when the content should move
// on (down or right): a trackpad's pixel delta as it is, a mouse wheel's notch as 60 pixels
// (three lines of 20).
QPointF wheelScrollDelta(const QWheelEvent& event);
// Whether the event comes from a trackpad (pixel deltas or scroll phases) rather than a wheel.
bool isTrackpadScroll(const QWheelEvent& event);
