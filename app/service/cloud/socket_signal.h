#pragma once

#include <QAbstractSocket>
#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>

namespace detail {

// `co_await SocketSignal(socket, timeout)` resumes on the socket's next sign of life
// (data, written bytes, a change of state, an error, its end) or at the time-out, and
// gives false only for the time-out. The caller looks again at what it waits for. The
// resumption goes through the event loop, never from inside the socket's own signal.
class SocketSignal {
public:
    SocketSignal(QAbstractSocket* socket, std::chrono::milliseconds timeout) : socket_(socket), timeout_(timeout) {}

    bool await_ready() const noexcept { return socket_.isNull(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        state_ = std::make_shared<State>();
        state_->handle = handle;
        const auto wake = [state = state_](bool timedOut) {
            if (state->done) {
                return;
            }
            state->done = true;
            state->timedOut = timedOut;
            for (const QMetaObject::Connection& connection : state->connections) {
                QObject::disconnect(connection);
            }
            state->timer.stop();
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [state]() { state->handle.resume(); }, Qt::QueuedConnection);
        };
        QAbstractSocket* socket = socket_.data();
        const auto onEvent = [wake]() { wake(false); };
        state_->connections = {
            QObject::connect(socket, &QIODevice::readyRead, onEvent),
            QObject::connect(socket, &QIODevice::bytesWritten, onEvent),
            QObject::connect(socket, &QAbstractSocket::stateChanged, onEvent),
            QObject::connect(socket, &QAbstractSocket::errorOccurred, onEvent),
            QObject::connect(socket, &QObject::destroyed, onEvent),
        };
        state_->timer.setSingleShot(true);
        // Every connection goes at the wake, so that the state, which they hold, is freed.
        state_->connections.append(QObject::connect(&state_->timer, &QTimer::timeout, [wake]() { wake(true); }));
        state_->timer.start(timeout_);
    }
    bool await_resume() const noexcept { return !state_ || !state_->timedOut; }

private:
    struct State {
        std::coroutine_handle<> handle;
        QList<QMetaObject::Connection> connections;
        QTimer timer;
        bool done = false;
        bool timedOut = false;
    };
    QPointer<QAbstractSocket> socket_;
    std::chrono::milliseconds timeout_;
    std::shared_ptr<State> state_;
};

} // namespace detail
