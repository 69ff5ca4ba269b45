/*
 * Sends made-up key and mouse events to a window while a FilteringInputBinding is installed and
 * checks which of them arrive. The window counts deliveries, and sendEvent returns only after
 * delivery, so comparing the count before and after a call tells whether the event passed. The
 * sequences are tables of steps with the expected outcome of each. Every case gets its own
 * binding, because the filter remembers earlier events.
 */
#include "app/filtering_input_binding.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWindow>

using namespace std::chrono_literals;

namespace {

// A window that counts the input events that reach it.
class RecordingWindow : public QWindow {
public:
    int delivered = 0;

protected:
    // Counted events end here, so QWindow's own handling cannot affect the result; other types
    // still need the base class.
    bool event(QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove:
            ++delivered;
            return true;
        default:
            return QWindow::event(event);
        }
    }
};

// A repeat is sent as a key press with the auto-repeat flag set, not as an event type of its own.
enum class Key { down, up, repeat };

struct KeyStep {
    Key kind;
    quint32 code;
    bool passes;
};

// The Qt key is A for every call, so only the native scan code tells one key from another. A
// receiver that is not a RecordingWindow has no counter and gives true.
bool sendKey(QObject* receiver, Key kind, quint32 code)
{
    const bool repeat = kind == Key::repeat;
    QKeyEvent event(kind == Key::up ? QEvent::KeyRelease : QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, code, 0, 0,
                    QStringLiteral("a"), repeat);
    auto* window = dynamic_cast<RecordingWindow*>(receiver);
    const int before = window ? window->delivered : 0;
    QCoreApplication::sendEvent(receiver, &event);
    return window ? window->delivered > before : true;
}

} // namespace

TEST(FilteringInputBinding, KeyEventSequences)
{
    struct Case {
        const char* name;
        std::vector<KeyStep> steps;
    };
    const std::vector<Case> cases = {
        {"a key never pressed: its repeats and its key-up are dropped",
         {{Key::repeat, 30, false}, {Key::up, 30, false}}},
        {"a pressed key: repeats and the key-up pass, a second key-up is dropped",
         {{Key::down, 30, true}, {Key::repeat, 30, true}, {Key::up, 30, true}, {Key::up, 30, false},
          {Key::repeat, 30, false}}},
        {"keys are tracked one by one",
         {{Key::down, 30, true}, {Key::up, 31, false}, {Key::down, 31, true}, {Key::up, 30, true},
          {Key::up, 31, true}}},
        {"physical code 0 is never filtered", {{Key::up, 0, true}, {Key::repeat, 0, true}, {Key::up, 0, true}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        FilteringInputBinding binding;
        binding.install();
        RecordingWindow window;
        for (size_t i = 0; i < entry.steps.size(); ++i) {
            const KeyStep& step = entry.steps[i];
            EXPECT_EQ(sendKey(&window, step.kind, step.code), step.passes) << "step " << i;
        }
        // Only a case that ends in a dropped step requires an empty set here, such as the first
        // one, where key 30 is never pressed.
        EXPECT_TRUE(binding.pressedKeys().isEmpty() || entry.steps.back().passes);
    }
}

// The probe is a plain QObject and gets a key-up for a key never pressed, the very event that is
// dropped on its way to a window.
TEST(FilteringInputBinding, OnlyEventsEnteringAWindowAreFiltered)
{
    FilteringInputBinding binding;
    binding.install();
    bool reached = false;
    struct Probe : QObject {
        bool* reached;
        explicit Probe(bool* flag) : reached(flag) {}
        bool event(QEvent* event) override
        {
            if (event->type() == QEvent::KeyRelease) {
                *reached = true;
            }
            return QObject::event(event);
        }
    } probe(&reached);
    QKeyEvent event(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 30, 0, 0);
    QCoreApplication::sendEvent(&probe, &event);
    EXPECT_TRUE(reached); // forwarded copies inside the widget tree are left alone
}

TEST(FilteringInputBinding, PointerEventSequences)
{
    enum class Pointer { press, release, move };
    // atMs is a point on the test's clock, not a delay after the step before.
    struct PointerStep {
        Pointer kind;
        QPointF position;
        int atMs;
        bool passes;
    };
    struct Case {
        const char* name;
        std::vector<PointerStep> steps;
    };
    const QPointF origin(0, 0);
    const QPointF real(120, 80);
    // The first case turns on 1399 - 1000 = 399 and 1400 - 1000 = 400. In the second, a release at
    // 1100 that restarted the time would block presses until 1500, so the press passing at 1400
    // shows that it did not.
    const std::vector<Case> cases = {
        {"a press at (0, 0) 399 ms after a real release is dropped, at 400 ms it passes",
         {{Pointer::release, real, 1000, true}, {Pointer::press, origin, 1399, false},
          {Pointer::press, origin, 1400, true}}},
        {"a release at (0, 0) inside the window is dropped and does not restart it",
         {{Pointer::release, real, 1000, true}, {Pointer::release, origin, 1100, false},
          {Pointer::press, origin, 1400, true}}},
        {"moves at (0, 0) always pass", {{Pointer::release, real, 1000, true}, {Pointer::move, origin, 1001, true}}},
        {"without a real release nothing at (0, 0) is dropped",
         {{Pointer::press, origin, 10, true}, {Pointer::release, origin, 20, true}}},
        {"a press elsewhere never counts as a real release",
         {{Pointer::press, real, 1000, true}, {Pointer::press, origin, 1001, true}}},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        std::chrono::milliseconds now{0};
        // The clock reads now by reference, so setting it moves time without waiting. It is
        // declared before the binding and so outlives it.
        FilteringInputBinding binding([&now]() { return now; });
        binding.install();
        RecordingWindow window;
        for (size_t i = 0; i < entry.steps.size(); ++i) {
            const PointerStep& step = entry.steps[i];
            now = std::chrono::milliseconds(step.atMs);
            const QEvent::Type type = step.kind == Pointer::press     ? QEvent::MouseButtonPress
                                      : step.kind == Pointer::release ? QEvent::MouseButtonRelease
                                                                      : QEvent::MouseMove;
            const Qt::MouseButton button = step.kind == Pointer::move ? Qt::NoButton : Qt::LeftButton;
            // Local and global position are the same point, so the outcome does not depend on
            // which one the filter reads.
            QMouseEvent event(type, step.position, step.position, button, button, Qt::NoModifier);
            const int before = window.delivered;
            QCoreApplication::sendEvent(&window, &event);
            EXPECT_EQ(window.delivered > before, step.passes) << "step " << i;
        }
    }
}
