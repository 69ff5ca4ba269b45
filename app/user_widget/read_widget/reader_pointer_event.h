#pragma once

#include <QPointF>
#include <QtGlobal>

// The device behind a pointer; only touch-like devices drag pages.
enum class ReaderPointerKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };

// One pointer event as the readers' gesture code sees it: the widget translates Qt's
// mouse, touch and tablet events into these, stamped by the widget's clock.
struct ReaderPointerEvent {
    enum class Phase { down, move, up, cancel };

    Phase phase = Phase::down;
    int id = 0;
    ReaderPointerKind kind = ReaderPointerKind::touch;
    QPointF position;
    qint64 timeMs = 0;
    Qt::MouseButtons buttons = Qt::LeftButton;
};
