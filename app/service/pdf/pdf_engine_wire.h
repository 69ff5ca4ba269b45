#pragma once

#include <QByteArray>

#include <functional>
#include <optional>

// The frames the app and its PDF engine process exchange over one stream socket: a kind,
// a length and that many bytes. The engine process reads hostile files, so the app takes
// nothing it sends on trust: a frame past `maxFrame` ends the exchange.
namespace PdfEngineWire {

enum class Kind : quint32 {
    // The app asks.
    open = 1,
    pageRecords,
    render,
    outline,
    dispose,
    data, // the answer to a read
    hold, // tests only: the engine process computes for good (honoured with --allow-hold)
    // The engine answers.
    read = 20, // a remote document's bytes, from the app
    done,
    failed,
};

struct Frame {
    Kind kind = Kind::done;
    QByteArray payload;
};

// The fields a render's answer starts with: drawn (0 or 1), width, height, bytes a row.
// The pixels are in the shared page the request named.
constexpr qsizetype renderAnswerSize = 16;

// A rendered page at the engine's pixel limit (a 16,384² clip) with room to spare.
constexpr qint64 maxFrame = qint64(1) << 31;

// Blocking; false when the peer has gone. Never raises SIGPIPE.
bool send(int socket, Kind kind, const QByteArray& payload);
// One frame of `head` followed by `tailLength` bytes from `tail`, sent without a copy.
bool send(int socket, Kind kind, const QByteArray& head, const char* tail, qint64 tailLength);
// One frame with a descriptor passed along (closed by the sender when it likes).
bool sendWithDescriptor(int socket, Kind kind, const QByteArray& payload, int descriptor);
// Blocking; none when the peer has gone or sent a frame that cannot be one. `buffer`, when
// given, hands out the payload's memory: a byte array of the asked size.
std::optional<Frame> receive(int socket, const std::function<QByteArray(qsizetype)>& buffer = {});
// The same, taking the descriptor a frame may bring (-1 when none), the receiver's to close.
std::optional<Frame> receiveWithDescriptor(int socket, int& descriptor);

} // namespace PdfEngineWire
