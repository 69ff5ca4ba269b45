#pragma once

#include "platform/turn_end_call.h"

#include <QPointer>
#include <QToolButton>

#include <functional>

class StreamBookController;

// One line above a flat library's books: offline with a reconnect, or how far the fill of
// tags and series has come, or that it needs a retry. Hidden when there is nothing to say.
// A press reconnects, or opens the "Full Scan" sheet through `openMonitor`.
class FlatMetadataStatus : public QToolButton {
    Q_OBJECT
public:
    FlatMetadataStatus(StreamBookController* stream, std::function<void()> openMonitor, QWidget* parent = nullptr);

    // The label as shown (before it is cut to the width); empty when hidden.
    const QString& labelText() const { return label_; }
    void rebuild();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void press();

    QPointer<StreamBookController> stream_;
    // The controller's notices of one turn: one rebuild at its end.
    TurnEndCall rebuildSoon_{this, [this]() { rebuild(); }};
    std::function<void()> openMonitor_;
    QString label_;
    bool offline_ = false;
};
