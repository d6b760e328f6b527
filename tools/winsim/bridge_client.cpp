/*
 * Sends one request frame, then reads frames until the exit frame arrives, so a call blocks for as
 * long as the program runs. run() starts Winsock and opens a socket for that one call and keeps
 * nothing between calls. Output reaches the callback on the calling thread, in order of arrival
 * and before the next frame is read. runCollecting() is run() with a callback that appends to two
 * buffers.
 */
#include "bridge_client.h"

#include "bridge_protocol.h"

#include <QJsonDocument>

#include <winsock2.h>
#include <ws2tcpip.h>

namespace winsim::bridge {

namespace {

// send() may take only part of the buffer, so pointer and size advance until nothing is left.
bool sendAll(SOCKET socket, const char *data, int size) {
    while (size > 0) {
        const int sent = ::send(socket, data, size, 0);
        if (sent <= 0)
            return false;
        data += sent;
        size -= sent;
    }
    return true;
}

// Fills the whole buffer or fails; an orderly close by the other side (recv returning 0) counts as
// failure. Each read asks for at most 65536 bytes, which keeps the unsigned size within recv's
// int.
bool receiveAll(SOCKET socket, char *data, std::uint32_t size) {
    while (size > 0) {
        const int got = ::recv(socket, data, int(size > 65536 ? 65536 : size), 0);
        if (got <= 0)
            return false;
        data += got;
        size -= std::uint32_t(got);
    }
    return true;
}

} // namespace

std::optional<std::uint32_t>
run(const QJsonObject &request,
    const std::function<void(char kind, const QByteArray &bytes)> &onOutput, QString *error) {
    const auto failed = [error](const QString &reason) -> std::optional<std::uint32_t> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    bool portOk = false;
    const quint16 port = qEnvironmentVariable("ORVANE_BRIDGE_PORT").toUShort(&portOk);
    if (!portOk || port == 0)
        return failed(QStringLiteral("ORVANE_BRIDGE_PORT names no port"));
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        return failed(QStringLiteral("WSAStartup failed"));
    const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (socket == INVALID_SOCKET) {
        WSACleanup();
        return failed(QStringLiteral("no socket"));
    }
    // Set up once WSAStartup and socket() have both succeeded, so each return below closes the
    // socket first and then releases Winsock.
    struct Closer {
        SOCKET socket;
        ~Closer() {
            ::closesocket(socket);
            WSACleanup();
        }
    } closer{socket};
    // Header and payload go out in separate sends; without this a small payload could wait for the
    // header's acknowledgement.
    const BOOL noDelay = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&noDelay),
                 sizeof noDelay);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A machine under load may keep the Linux half from accepting for a moment.
    bool connected = false;
    // 50 tries with 100 ms after each failure make about five seconds, besides the time connect
    // itself takes.
    for (int attempt = 0; attempt < 50 && !connected; ++attempt) {
        connected =
            ::connect(socket, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (!connected)
            Sleep(100);
    }
    if (!connected)
        return failed(QStringLiteral("the Linux half at port %1 cannot be reached").arg(port));

    const QByteArray payload = QJsonDocument(request).toJson(QJsonDocument::Compact);
    const std::array<char, 5> header = frameHeader(kRequest, std::uint32_t(payload.size()));
    if (!sendAll(socket, header.data(), int(header.size())) ||
        !sendAll(socket, payload.constData(), int(payload.size())))
        return failed(QStringLiteral("the request could not be sent"));

    for (;;) {
        char frame[5];
        if (!receiveAll(socket, frame, 5))
            return failed(QStringLiteral("the connection ended before the program did"));
        const std::uint32_t length = fromLittleEndian(frame + 1);
        // Checked before the buffer is allocated, as the length field can claim almost 4 GiB.
        if (length > kMaxFrame)
            return failed(QStringLiteral("a frame of %1 bytes").arg(length));
        QByteArray bytes(qsizetype(length), Qt::Uninitialized);
        if (length > 0 && !receiveAll(socket, bytes.data(), length))
            return failed(QStringLiteral("the connection ended inside a frame"));
        const char kind = frame[0];
        if (kind == kExit) {
            if (length != 4)
                return failed(QStringLiteral("an exit frame of %1 bytes").arg(length));
            return fromLittleEndian(bytes.constData());
        }
        // Frames of another kind are dropped; their payload has been read already, so the next
        // read starts at a header.
        if ((kind == kStandardOutput || kind == kStandardError) && onOutput)
            onOutput(kind, bytes);
    }
}

std::optional<Collected> runCollecting(const QJsonObject &request, QString *error) {
    Collected collected;
    const std::optional<std::uint32_t> code = run(
        request,
        [&collected](char kind, const QByteArray &bytes) {
            (kind == kStandardOutput ? collected.standardOutput : collected.standardError) += bytes;
        },
        error);
    if (!code)
        return std::nullopt;
    collected.exitCode = *code;
    return collected;
}

} // namespace winsim::bridge
