#pragma once
// The only file that knows BSD sockets: IPv4 TCP and UDP, blocking calls with bounded waits.
// A Windows build replaces Sockets.cpp (WSAStartup, closesocket) and nothing else.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace net {

struct Endpoint {
    std::uint32_t address = 0; // host byte order
    std::uint16_t port = 0;
};

// Dotted-decimal IPv4 text only; no host names are resolved.
std::optional<std::uint32_t> parseIpv4(const QString &text);
QString formatEndpoint(const Endpoint &e);
inline constexpr std::uint32_t kLoopback = 0x7F000001u;

// Starts the platform's socket layer for the life of the object (a no-op on POSIX).
class SocketLayer {
public:
    SocketLayer();
    ~SocketLayer();
    SocketLayer(const SocketLayer &) = delete;
    SocketLayer &operator=(const SocketLayer &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

enum class Recv { Data, Closed, TimedOut, Failed };

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(Socket &&other) noexcept;
    Socket &operator=(Socket &&other) noexcept;
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    static Socket tcp();
    static Socket udp();

    bool valid() const { return fd_ >= 0; }
    int handle() const { return fd_; }
    void close();

    bool setReceiveTimeout(int milliseconds);
    bool setReuseAddress();
    bool setNonBlocking();
    bool bind(const Endpoint &local);
    std::optional<Endpoint> localEndpoint() const;

    // Connects within the given time; false on refusal, unreachable or time-out.
    bool connectWithin(const Endpoint &server, int milliseconds);
    // One send call; the count sent or -1.
    long send(const char *data, long size);
    // Half-closes: the peer reads end of stream, answers can still arrive.
    bool shutdownWrite();
    // One receive of at most `capacity` bytes; `received` holds the count on Data.
    Recv receive(char *buffer, long capacity, long &received);

    bool listen(int backlog);
    // Takes one waiting connection; when it returns none, `failure` (if given) says why.
    enum class AcceptFailure { NoneWaiting, OutOfDescriptors, Other };
    Socket accept(Endpoint *peer = nullptr, AcceptFailure *failure = nullptr);

    long sendTo(const Endpoint &to, const char *data, long size);
    // For answering from another thread on a socket that this one owns.
    static long sendToHandle(int handle, const Endpoint &to, const char *data, long size);
    // One datagram; `length` is its full length even when longer than `capacity`
    // (then only `capacity` bytes were kept).
    Recv receiveFrom(char *buffer, long capacity, long &length, Endpoint *from = nullptr);

private:
    explicit Socket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace net
