/*
 * Carries frames over a stream socket: a 12-byte header with the kind (4 bytes) and payload length
 * (8 bytes) in the machine's own byte order, then the payload. Both directions loop until every
 * byte has moved, because one call may move only part. After a failure the stream may stand in the
 * middle of a frame, so it cannot carry another.
 */
#include "app/service/pdf_engine_wire.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>

namespace PdfEngineWire {

namespace {

bool wireSendAll(int socket, const char* data, qint64 length)
{
    while (length > 0) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t sent = ::send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        data += sent;
        length -= sent;
    }
    return true;
}

bool wireReceiveAll(int socket, char* data, qint64 length)
{
    while (length > 0) {
        const ssize_t got = ::recv(socket, data, static_cast<size_t>(length), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the peer closed the connection, even halfway through a frame.
        if (got <= 0) {
            return false;
        }
        data += got;
        length -= got;
    }
    return true;
}

} // namespace

bool send(int socket, Kind kind, const QByteArray& payload)
{
    return send(socket, kind, payload, nullptr, 0);
}

// The frame goes out in up to three parts, so sends on one socket must not overlap. A null tail is
// fine with length 0, as the loop never runs.
bool send(int socket, Kind kind, const QByteArray& head, const char* tail, qint64 tailLength)
{
    char header[12];
    const quint32 kindValue = static_cast<quint32>(kind);
    const quint64 length = static_cast<quint64>(head.size() + tailLength);
    std::memcpy(header, &kindValue, 4);
    std::memcpy(header + 4, &length, 8);
    return wireSendAll(socket, header, sizeof header) && wireSendAll(socket, head.constData(), head.size()) &&
           wireSendAll(socket, tail, tailLength);
}

std::optional<Frame> receive(int socket, const std::function<QByteArray(qsizetype)>& buffer)
{
    char header[12];
    if (!wireReceiveAll(socket, header, sizeof header)) {
        return std::nullopt;
    }
    quint32 kindValue = 0;
    quint64 length = 0;
    std::memcpy(&kindValue, header, 4);
    std::memcpy(&length, header + 4, 8);
    // Checked while still unsigned and before any memory is reserved for the payload.
    if (length > static_cast<quint64>(maxFrame)) {
        return std::nullopt;
    }
    Frame frame;
    frame.kind = static_cast<Kind>(kindValue);
    if (buffer && length > 0) {
        frame.payload = buffer(static_cast<qsizetype>(length));
    }
    // Whatever size the supplied buffer has, the payload ends up exactly as long as the header
    // says.
    frame.payload.resize(static_cast<qsizetype>(length));
    if (!wireReceiveAll(socket, frame.payload.data(), frame.payload.size())) {
        return std::nullopt;
    }
    return frame;
}

} // namespace PdfEngineWire
