#pragma once

#include <QObject>
#include <QPointer>

class QWheelEvent;
class QWidget;
class ReaderScrollController;

// Turns a plain vertical mouse wheel over the horizontal scrolling view into scrolling of
// that view. Sideways wheels and trackpad swipes, Ctrl (zoom) and Shift are left alone, and
// so is a wheel that cannot move the view any further that way: another handler may take it.
class HorizontalScrollWheelListener : public QObject {
    Q_OBJECT
public:
    HorizontalScrollWheelListener(ReaderScrollController* controller, QWidget* child, QObject* parent = nullptr);

    // The readers pass the inverse of their zoomed flag.
    void setEnabled(bool enabled) { enabled_ = enabled; }
    bool enabled() const { return enabled_; }
    // Whether it took the event (and moved the view).
    bool handleWheel(const QWheelEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<ReaderScrollController> controller_;
    bool enabled_ = true;
};
