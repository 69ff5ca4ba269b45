#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <utility>

// Modals nobody asked for at that moment (the update notes after a start, the questions
// and the result of a command-line import) take turns: one at a time, in the order they
// came, each shown only once no other dialog or sheet is open over the window. A turn is
// held while its `Turn` lives.
class ModalQueue {
public:
    class Turn {
    public:
        Turn() = default;
        Turn(Turn&& other) noexcept : held_(std::exchange(other.held_, false)) {}
        Turn& operator=(Turn&& other) noexcept
        {
            std::swap(held_, other.held_);
            return *this;
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;
        ~Turn();

    private:
        friend class ModalQueue;
        explicit Turn(bool held) : held_(held) {}
        bool held_ = false;
    };

    // Completes with the turn once every earlier turn has ended and the window shows no
    // dialog or sheet; at once when the window is gone.
    static QCoro::Task<Turn> wait(QPointer<QWidget> window);
    // Turns held or waiting (tests).
    static int pending();

private:
    static void release();
};
