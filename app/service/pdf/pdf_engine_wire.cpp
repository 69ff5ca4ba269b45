/*
 * Carries frames over a stream socket: a 12-byte header (4 bytes of kind, 8 of payload length, in
 * the machine's own byte order) and then the payload. A file descriptor can travel beside the
 * header, and both ways of receiving end in the same payload step. A frame takes several socket
 * calls, so two senders on one socket must not overlap. A failure can leave the stream in the
 * middle of a frame, with no way here to find the next one.
 */
#include "app/service/pdf/pdf_engine_wire.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace PdfEngineWire {

namespace {

// Moves `length` bytes with `step` (a send or a receive of what is left at an offset),
// through interruptions; false when the peer has gone.
template <typename Step>
bool wireMoveAll(qint64 length, Step step)
{
    // A zero length succeeds without calling `step`, which is how an empty payload or tail passes.
    qint64 done = 0;
    while (done < length) {
        const ssize_t moved = step(done, static_cast<size_t>(length - done));
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        // Zero from a receive means the peer closed its end. Other errors end the move too,
        // including a would-block, so the socket is expected to be a blocking one.
        if (moved <= 0) {
            return false;
        }
        done += moved;
    }
    return true;
}

bool wireSendAll(int socket, const char* data, qint64 length)
{
    // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
    // process.
    return wireMoveAll(length, [&](qint64 at, size_t left) { return ::send(socket, data + at, left, MSG_NOSIGNAL); });
}

bool wireReceiveAll(int socket, char* data, qint64 length)
{
    return wireMoveAll(length, [&](qint64 at, size_t left) { return ::recv(socket, data + at, left, 0); });
}

// A frame's header with room for one descriptor beside it.
struct WireHeaderMessage {
    // Taking the array by reference keeps its size at 12, where a pointer would lose it. The
    // message points into the caller's header, which must outlive this object.
    explicit WireHeaderMessage(char (&header)[12]) : part{header, sizeof header}
    {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    // A copy's `message` would still point at the first object's `part` and `control`.
    WireHeaderMessage(const WireHeaderMessage&) = delete;
    WireHeaderMessage& operator=(const WireHeaderMessage&) = delete;

    iovec part;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

} // namespace

static std::optional<Frame> finishReceive(int socket, const char* header, const std::function<QByteArray(qsizetype)>& buffer);

bool send(int socket, Kind kind, const QByteArray& payload)
{
    return send(socket, kind, payload, nullptr, 0);
}

bool send(int socket, Kind kind, const QByteArray& head, const char* tail, qint64 tailLength)
{
    char header[12];
    const quint32 kindValue = static_cast<quint32>(kind);
    // Head and tail count as one payload, so the receiver sees no seam: 16 and 1000 bytes are
    // announced as 1016. The tail is sent from where it lies, without being joined to the head
    // first.
    const quint64 length = static_cast<quint64>(head.size() + tailLength);
    std::memcpy(header, &kindValue, 4);
    std::memcpy(header + 4, &length, 8);
    return wireSendAll(socket, header, sizeof header) && wireSendAll(socket, head.constData(), head.size()) &&
           wireSendAll(socket, tail, tailLength);
}

bool sendWithDescriptor(int socket, Kind kind, const QByteArray& payload, int descriptor)
{
    char header[12];
    const quint32 kindValue = static_cast<quint32>(kind);
    const quint64 length = static_cast<quint64>(payload.size());
    std::memcpy(header, &kindValue, 4);
    std::memcpy(header + 4, &length, 8);
    WireHeaderMessage carrier(header);
    msghdr& message = carrier.message;
    cmsghdr* passed = CMSG_FIRSTHDR(&message);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserved in `control`.
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(passed), &descriptor, sizeof(int));
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0) {
        return false;
    }
    // The descriptor went with the first bytes, so a header cut short is finished by plain sends:
    // after 5 bytes, 7 follow. The caller still owns its own descriptor.
    return wireSendAll(socket, header + sent, qint64(sizeof header) - sent) &&
           wireSendAll(socket, payload.constData(), payload.size());
}

std::optional<Frame> receiveWithDescriptor(int socket, int& descriptor)
{
    // Cleared first, so -1 afterwards means none came; after a successful receive, one that did
    // come is the caller's to close.
    descriptor = -1;
    char header[12];
    WireHeaderMessage carrier(header);
    msghdr& message = carrier.message;
    ssize_t got = -1;
    do {
        // The received descriptor is closed on exec, so a program started later does not inherit
        // it.
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        return std::nullopt;
    }
    for (cmsghdr* passed = CMSG_FIRSTHDR(&message); passed; passed = CMSG_NXTHDR(&message, passed)) {
        if (passed->cmsg_level == SOL_SOCKET && passed->cmsg_type == SCM_RIGHTS && passed->cmsg_len == CMSG_LEN(sizeof(int))) {
            std::memcpy(&descriptor, CMSG_DATA(passed), sizeof(int));
        }
    }
    // The first receive may stop inside the header; the rest is read without control data.
    if (!wireReceiveAll(socket, header + got, qint64(sizeof header) - got)) {
        if (descriptor >= 0) {
            ::close(descriptor);
            descriptor = -1;
        }
        return std::nullopt;
    }
    return finishReceive(socket, header, {});
}

std::optional<Frame> receive(int socket, const std::function<QByteArray(qsizetype)>& buffer)
{
    char header[12];
    if (!wireReceiveAll(socket, header, sizeof header)) {
        return std::nullopt;
    }
    return finishReceive(socket, header, buffer);
}

static std::optional<Frame> finishReceive(int socket, const char* header, const std::function<QByteArray(qsizetype)>& buffer)
{
    quint32 kindValue = 0;
    quint64 length = 0;
    std::memcpy(&kindValue, header, 4);
    std::memcpy(&length, header + 4, 8);
    // Checked before anything is allocated, so an absurd length costs no memory.
    if (length > static_cast<quint64>(maxFrame)) {
        return std::nullopt;
    }
    Frame frame;
    // The number is not checked against the known kinds; the reader's own switch has to refuse the
    // others.
    frame.kind = static_cast<Kind>(kindValue);
    if (buffer && length > 0) {
        frame.payload = buffer(static_cast<qsizetype>(length));
    }
    // Whatever size `buffer` returned, the payload becomes exactly the announced length.
    frame.payload.resize(static_cast<qsizetype>(length));
    if (!wireReceiveAll(socket, frame.payload.data(), frame.payload.size())) {
        return std::nullopt;
    }
    return frame;
}

} // namespace PdfEngineWire
