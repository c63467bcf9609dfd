/*
 * Wraps POSIX socket calls for IPv4 TCP and UDP behind net::Socket, which owns one descriptor and
 * closes it when destroyed, or before taking another descriptor by move-assignment. Endpoints stay
 * in host byte order outside this file and are converted to and from network order only in
 * toSockaddr and fromSockaddr. Receive calls turn errno into Recv values, so a time-out set with
 * setReceiveTimeout, or an empty non-blocking socket, shows as TimedOut rather than Failed.
 * Created and accepted descriptors carry close-on-exec.
 */
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace net {

namespace {

sockaddr_in toSockaddr(const Endpoint &e)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(e.address);
    a.sin_port = htons(e.port);
    return a;
}

Endpoint fromSockaddr(const sockaddr_in &a)
{
    return Endpoint{ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)};
}

// Reads errno, so it must run straight after the failing call. EAGAIN or EWOULDBLOCK is what a
// receive time-out or an empty non-blocking socket reports.
Recv classifyError()
{
    return errno == EAGAIN || errno == EWOULDBLOCK ? Recv::TimedOut : Recv::Failed;
}

} // namespace

std::optional<std::uint32_t> parseIpv4(const QString &text)
{
    const QByteArray ascii = text.toLatin1();
    if (ascii.size() > 15 || text.size() != ascii.size())
        return std::nullopt;
    in_addr a{};
    if (inet_pton(AF_INET, ascii.constData(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

QString formatEndpoint(const Endpoint &e)
{
    return QStringLiteral("%1.%2.%3.%4:%5")
        .arg(e.address >> 24)
        .arg((e.address >> 16) & 0xFF)
        .arg((e.address >> 8) & 0xFF)
        .arg(e.address & 0xFF)
        .arg(e.port);
}

// POSIX needs no socket-layer start-up, so the layer is ready at once.
SocketLayer::SocketLayer() : ok_(true) {}
SocketLayer::~SocketLayer() = default;

Socket::~Socket() { close(); }

Socket::Socket(Socket &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Socket &Socket::operator=(Socket &&other) noexcept
{
    // The self check stops a self-move from closing the descriptor it is about to keep.
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// When socket() fails, the descriptor is -1 and the returned Socket reports valid() as false.
Socket Socket::tcp() { return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }
Socket Socket::udp() { return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

void Socket::close()
{
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

bool Socket::setReceiveTimeout(int milliseconds)
{
    timeval tv{};
    // The milliseconds are split into seconds and microseconds: 1500 gives 1 s and 500000 µs. A
    // zero timeval means no time-out at all.
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

bool Socket::setReuseAddress()
{
    const int one = 1;
    return ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool Socket::setNonBlocking()
{
    const int flags = ::fcntl(fd_, F_GETFL);
    return flags >= 0 && ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool Socket::bind(const Endpoint &local)
{
    const sockaddr_in a = toSockaddr(local);
    return ::bind(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

std::optional<Endpoint> Socket::localEndpoint() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        return std::nullopt;
    return fromSockaddr(a);
}

bool Socket::connectWithin(const Endpoint &server, int milliseconds)
{
    // Linux bounds a blocking connect by the send time-out, so an unreachable server costs the
    // configured time, not the system's own connection time-out of minutes. One setsockopt is
    // cheaper than a non-blocking connect and poll, which matters on loopback.
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    if (::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return false;
    const sockaddr_in a = toSockaddr(server);
    return ::connect(fd_, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

long Socket::send(const char *data, long size)
{
    // MSG_NOSIGNAL turns a send to a closed peer into -1 with EPIPE instead of a SIGPIPE, which by
    // default ends the process.
    return ::send(fd_, data, std::size_t(size), MSG_NOSIGNAL);
}

bool Socket::shutdownWrite() { return ::shutdown(fd_, SHUT_WR) == 0; }

Recv Socket::receive(char *buffer, long capacity, long &received)
{
    const ssize_t n = ::recv(fd_, buffer, std::size_t(capacity), 0);
    received = n > 0 ? long(n) : 0;
    if (n > 0)
        return Recv::Data;
    // recv returns 0 only when the peer has shut down its writing side.
    if (n == 0)
        return Recv::Closed;
    return classifyError();
}

bool Socket::listen(int backlog) { return ::listen(fd_, backlog) == 0; }

Socket Socket::accept(Endpoint *peer, AcceptFailure *failure)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int fd = ::accept4(fd_, reinterpret_cast<sockaddr *>(&a), &len, SOCK_CLOEXEC);
    if (fd >= 0 && peer)
        *peer = fromSockaddr(a);
    if (fd < 0 && failure) {
        // Running out of descriptors or memory is reported apart from NoneWaiting (a non-blocking
        // listener with nothing queued) and from any other error.
        const bool outOfDescriptors = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        *failure = errno == EAGAIN || errno == EWOULDBLOCK ? AcceptFailure::NoneWaiting
                   : outOfDescriptors                      ? AcceptFailure::OutOfDescriptors
                                                           : AcceptFailure::Other;
    }
    // On failure fd is -1, so the caller gets an invalid Socket.
    return Socket(fd);
}

long Socket::sendTo(const Endpoint &to, const char *data, long size)
{
    return sendToHandle(fd_, to, data, size);
}

long Socket::sendToHandle(int handle, const Endpoint &to, const char *data, long size)
{
    const sockaddr_in a = toSockaddr(to);
    // The handle must stay open for the whole call. This path does not go through the Socket that
    // owns it.
    return ::sendto(handle, data, std::size_t(size), MSG_NOSIGNAL, reinterpret_cast<const sockaddr *>(&a), sizeof a);
}

Recv Socket::receiveFrom(char *buffer, long capacity, long &length, Endpoint *from)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // MSG_TRUNC makes the call report the datagram's real length.
    const ssize_t n = ::recvfrom(fd_, buffer, std::size_t(capacity), MSG_TRUNC, reinterpret_cast<sockaddr *>(&a), &len);
    // With MSG_TRUNC, n can exceed capacity. A 3000-byte datagram read into a 2048-byte buffer
    // gives length 3000 with only 2048 bytes kept. An empty datagram still counts as Data, with
    // length 0.
    length = n > 0 ? long(n) : 0;
    if (n < 0)
        return classifyError();
    if (from)
        *from = fromSockaddr(a);
    return Recv::Data;
}

} // namespace net
