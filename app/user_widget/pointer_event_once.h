#pragma once

#include <QEvent>
#include <QPointF>

#include <functional>

class QObject;
class QWidget;

// Views that watch the pointer events of all their descendants (through an application
// event filter) see an event again each time a widget ignores it and it travels on to the
// parent. This tells the first sight of an event from its repeats.
class PointerEventOnce {
public:
    // True the first time this input event is seen; false for its propagated repeats.
    bool firstTime(const QEvent* event);
    // Runs `handle` on the first sight of an event; its repeats get the same answer.
    bool filter(QEvent* event, const std::function<bool(QEvent*)>& handle);
    // Whether `watched` is the owner or a widget inside it.
    static bool isWithin(const QWidget* owner, const QObject* watched);

private:
    QEvent::Type type_ = QEvent::None;
    quint64 timestamp_ = 0;
    QPointF global_;
    bool answer_ = false;
};
