/*
 * Turns wheel events into scroll distances and tells trackpads from wheels, using the event alone.
 */
#include "app/user_widget/read_widget/wheel_scroll_delta.h"

#include <QPointingDevice>
#include <QWheelEvent>

QPointF wheelScrollDelta(const QWheelEvent& event)
{
    if (!event.pixelDelta().isNull()) {
        return -QPointF(event.pixelDelta());
    }
    // The sign flips: an angle delta of -120 becomes +60.
    return -QPointF(event.angleDelta()) / 2.0;
}

bool isTrackpadScroll(const QWheelEvent& event)
{
    const QPointingDevice* device = event.pointingDevice();
    // The device can be null, in which case the phase alone decides.
    return (device && device->type() == QInputDevice::DeviceType::TouchPad) || event.phase() != Qt::NoScrollPhase;
}
