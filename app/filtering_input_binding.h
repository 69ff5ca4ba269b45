#pragma once

#include <QObject>
#include <QSet>

#include <chrono>
#include <functional>
#include <optional>

class QKeyEvent;
class QMouseEvent;

// Two input filters in front of every window:
// - key-ups and repeats of a physical key that was never pressed since the filter was
//   installed are dropped (a key released after the window gained focus, or held while
//   another window had it, would otherwise reach handlers that never saw its key-down);
// - a pointer press or release at exactly (0, 0) within 400 ms of a real release is
//   dropped (a spurious event some platforms send after a real click).
// It looks only at events on their way into a window (the receiver is a QWindow), so
// every platform event is seen once, before Qt forwards it to widgets.
class FilteringInputBinding : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::milliseconds()>;
    static constexpr std::chrono::milliseconds ghostPointerWindow{400};

    // The clock defaults to a monotonic one; tests inject theirs.
    explicit FilteringInputBinding(Clock clock = {}, QObject* parent = nullptr);

    // Installs the filter on the application. The set of held keys starts empty: the
    // platform cannot tell which keys are down at this moment.
    void install();

    const QSet<quint32>& pressedKeys() const { return pressedKeys_; }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool dropsKey(const QKeyEvent& event);
    bool dropsPointer(const QMouseEvent& event);

    Clock clock_;
    std::optional<std::chrono::milliseconds> lastRealPointerUp_;
    QSet<quint32> pressedKeys_;
    bool installed_ = false;
};
