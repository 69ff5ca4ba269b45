#pragma once

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWheelEvent;
class QWidget;

// Turns the reading area's arrow keys and vertical wheel into four callbacks; the reader
// decides which page each means. Holding an arrow turns one page; a burst of wheel
// signals whose gaps are all shorter than `wheelLock` turns one page. Watches the widgets
// it is attached to (the page and its focused view), ahead of their own handlers.
class ReaderPageTurnKeyboardListener : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 wheelLock = 100; // milliseconds

    explicit ReaderPageTurnKeyboardListener(QObject* parent = nullptr);

    void attach(QWidget* widget);

    std::function<void()> onLeftArrow;
    std::function<void()> onRightArrow;
    // Empty: such wheel signals are left to the widget below.
    std::function<void()> onWheelUp;
    std::function<void()> onWheelDown;
    // Answering false leaves every wheel signal to the widget below, for now.
    std::function<bool()> wheelTurns;
    // Milliseconds of a monotonic clock; the wheel lock is timed by it.
    std::function<qint64()> clock;

    // Answers whether the signal was used (and so must not scroll anything else).
    bool handleWheel(const QWheelEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 now() const;

    std::optional<qint64> lastWheel_;
};
