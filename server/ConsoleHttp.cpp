/*
 * Serves each accepted console socket itself, in place of httplib's own per-socket loop. The
 * socket is made non-blocking and wrapped in a Connection, with an SSL object when the server
 * holds a TLS context. After the handshake, requests are handed one at a time to httplib's
 * process_request, and startRequest() resets the byte budget and deadline before each one.
 * Connection implements httplib::Stream: reads come from a 4096-byte buffer that fill() refills
 * against the budget and the deadline, and writes loop until every byte is taken or the write time
 * runs out. All waiting goes through poll() in waitFor, so a stalled client holds the thread no
 * longer than the configured times.
 */
#include "server/ConsoleHttp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace server::console {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // The time left is worked out again on each pass, so a poll interrupted by a signal
        // retries with only the remaining time, not the full wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The cast truncates, so a deadline under a millisecond away counts as passed, just like
        // one already gone, and nothing is polled.
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return true;
        // A timeout returns false, and so does any error other than EINTR. POLLERR or POLLHUP also
        // make n positive, so a failed socket reports ready and the read or write that follows
        // sees the failure.
        if (n == 0 || errno != EINTR)
            return false;
    }
}

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

// Only IPv4 addresses are reported. If the call fails or the family is different, ip and port keep
// whatever the caller had in them.
void addressOf(int fd, bool peer, std::string &ip, int &port)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) : ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    char text[INET_ADDRSTRLEN] = {};
    if (rc == 0 && a.sin_family == AF_INET && ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) {
        ip = text;
        port = ntohs(a.sin_port);
    }
}

// One connection, plain or TLS, on a non-blocking socket. Reads for a request stop at its
// byte budget and its deadline; each write waits at most the write time.
class Connection final : public httplib::Stream {
public:
    // limits_ is held by reference, so the limits must outlive the connection; here they are the
    // server's own member. The SSL object is not freed here; the caller frees it.
    Connection(int fd, SSL *ssl, const HttpLimits &limits) : fd_(fd), ssl_(ssl), limits_(limits) {}

    bool handshake()
    {
        // One deadline of requestMs covers the whole handshake, however many times SSL_accept has
        // to wait.
        const auto deadline = after(limits_.requestMs);
        for (;;) {
            const int rc = SSL_accept(ssl_);
            if (rc == 1)
                return true;
            // On a non-blocking socket, SSL_accept stops with WANT_READ or WANT_WRITE; wait()
            // polls for that and the loop retries. Any other error ends the handshake.
            if (!wait(SSL_get_error(ssl_, rc), deadline))
                return false;
        }
    }

    // Must run before each request. fill() refuses once budget_ reaches zero, and reads wait only
    // until deadline_, so without this reset a second request would inherit the first one's spent
    // budget and expired deadline.
    void startRequest()
    {
        deadline_ = after(limits_.requestMs);
        budget_ = limits_.requestBytes;
    }
    // True when a next request starts arriving within the idle time.
    bool nextRequestArrives() const { return pending() || waitFor(fd_, POLLIN, after(limits_.idleMs)); }

    // Bytes already in buf_, or decrypted bytes held inside OpenSSL, count as readable without
    // polling, because poll cannot see them on the socket.
    bool is_readable() const override { return pending() || waitFor(fd_, POLLIN, deadline_); }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, after(limits_.writeMs)); }

    // Hands out at most what is buffered and refills only when the buffer is empty. It returns -1
    // once the budget is spent, the deadline passes or the peer closes. With requestBytes 32768,
    // eight full fills spend the budget, and the next empty-buffer read fails.
    ssize_t read(char *ptr, size_t size) override
    {
        if (start_ == end_ && !fill())
            return -1;
        const std::size_t n = std::min(size, end_ - start_);
        std::memcpy(ptr, buf_ + start_, n);
        start_ += n;
        return ssize_t(n);
    }

    ssize_t write(const char *ptr, size_t size) override
    {
        std::size_t done = 0;
        // One deadline covers the whole call rather than each chunk, so a client taking a large
        // answer slowly is cut off after writeMs in total.
        const auto deadline = after(limits_.writeMs);
        while (done < size) {
            if (ssl_) {
                // SSL_write takes an int length, so each call is given at most 1 MiB.
                const int rc = SSL_write(ssl_, ptr + done, int(std::min<std::size_t>(size - done, 1 << 20)));
                if (rc > 0)
                    done += std::size_t(rc);
                else if (!wait(SSL_get_error(ssl_, rc), deadline))
                    return -1;
            } else {
                // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising
                // SIGPIPE, which would end the process.
                const ssize_t rc = ::send(fd_, ptr + done, size - done, MSG_NOSIGNAL);
                // A return of 0, or EAGAIN or EINTR, means nothing was taken yet; the code then
                // polls for POLLOUT until the deadline.
                if (rc > 0)
                    done += std::size_t(rc);
                else if (rc < 0 && errno != EAGAIN && errno != EINTR)
                    return -1;
                else if (!waitFor(fd_, POLLOUT, deadline))
                    return -1;
            }
        }
        // Reached only after every byte has been accepted; a partial write never returns its
        // partial count.
        return ssize_t(size);
    }

    void get_remote_ip_and_port(std::string &ip, int &port) const override { addressOf(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string &ip, int &port) const override { addressOf(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

private:
    bool pending() const { return start_ < end_ || (ssl_ && SSL_pending(ssl_) > 0); }

    // Reads what has arrived of the current request, within its budget and deadline.
    bool fill()
    {
        // A spent budget makes every further read fail, so httplib sees the stream end and refuses
        // an oversized request.
        if (budget_ == 0)
            return false;
        // Never asks for more than the budget left, so a request can never read past requestBytes.
        // Bytes of a following request that arrive within that budget stay buffered for it.
        const std::size_t want = std::min(sizeof buf_, budget_);
        for (;;) {
            ssize_t n;
            if (ssl_) {
                const int rc = SSL_read(ssl_, buf_, int(want));
                if (rc <= 0) {
                    if (!wait(SSL_get_error(ssl_, rc), deadline_))
                        return false;
                    continue;
                }
                n = rc;
            } else {
                // recv returning 0 means the peer closed. EAGAIN and EINTR mean nothing has
                // arrived yet and lead to a poll until deadline_.
                n = ::recv(fd_, buf_, want, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                    return false;
                if (n < 0) {
                    if (!waitFor(fd_, POLLIN, deadline_))
                        return false;
                    continue;
                }
            }
            // fill() is only called with the buffer empty, so new data starts at 0. The bytes
            // count against the budget as soon as they are received.
            start_ = 0;
            end_ = std::size_t(n);
            budget_ -= end_;
            return true;
        }
    }

    // After an SSL call that did not complete: waits for what it needs, false when it failed.
    bool wait(int sslError, Clock::time_point deadline) const
    {
        // Only WANT_READ and WANT_WRITE are worth waiting for; every other SSL error is final.
        if (sslError == SSL_ERROR_WANT_READ)
            return waitFor(fd_, POLLIN, deadline);
        if (sslError == SSL_ERROR_WANT_WRITE)
            return waitFor(fd_, POLLOUT, deadline);
        return false;
    }

    int fd_;
    SSL *ssl_;
    const HttpLimits &limits_;
    // Starts at construction time, so a read before the first startRequest() finds its deadline
    // already passed.
    Clock::time_point deadline_ = Clock::now();
    std::size_t budget_ = 0;
    char buf_[4096];
    std::size_t start_ = 0, end_ = 0;
};

} // namespace

struct BoundedServer::Tls {
    SSL_CTX *ctx = nullptr;
    // SSL_CTX_free does nothing on null, so a throw right after make_unique leaves nothing wrong
    // to free.
    ~Tls() { SSL_CTX_free(ctx); }
};

BoundedServer::BoundedServer(const HttpLimits &limits, const std::string &certPem, const std::string &keyPem) : limits_(limits)
{
    // Giving either path turns TLS on, and then both must load; a key without a certificate fails
    // at the certificate step.
    if (!certPem.empty() || !keyPem.empty()) {
        tls_ = std::make_unique<Tls>();
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        if (!tls_->ctx)
            throw std::runtime_error("TLS is not available");
        // TLS 1.2 is the lowest version accepted, and compression and renegotiation are turned
        // off.
        SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(tls_->ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        if (SSL_CTX_use_certificate_chain_file(tls_->ctx, certPem.c_str()) != 1)
            throw std::runtime_error("cannot use the TLS certificate " + certPem);
        // SSL_CTX_check_private_key also confirms that the key belongs to the loaded certificate.
        if (SSL_CTX_use_PrivateKey_file(tls_->ctx, keyPem.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(tls_->ctx) != 1)
            throw std::runtime_error("cannot use the TLS key " + keyPem + " with that certificate");
    }
    set_payload_max_length(limits.requestBytes);
    // Runs after parsing and before routing. More headers than headerCount get 431 without
    // reaching any handler; the headers have already been read within the byte budget.
    set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (req.headers.size() <= limits_.headerCount)
            return HandlerResponse::Unhandled;
        res.status = 431;
        return HandlerResponse::Handled;
    });
}

BoundedServer::~BoundedServer() = default;

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // Headers and body go out as separate writes: without this, Nagle's algorithm holds the body
    // back until the client's delayed acknowledgement, some 40 ms later.
    const int one = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    SSL *ssl = nullptr;
    if (tls_) {
        // SSL_set_fd binds the SSL object to the socket. The object is shut down and freed below,
        // whether or not the handshake or the requests succeed.
        ssl = SSL_new(tls_->ctx);
        SSL_set_fd(ssl, sock);
    }
    Connection conn(sock, ssl, limits_);
    // A failed handshake skips the request loop but still reaches the shutdown and close below.
    bool ok = !ssl || conn.handshake();
    // At most requestsPerConnection requests are served, and is_running() ends the loop once the
    // server is stopping.
    for (std::size_t n = 0; ok && n < limits_.requestsPerConnection && is_running(); ++n) {
        // Between requests the client has idleMs to start the next one. Otherwise the connection
        // closes, and ok keeps the last request's result.
        if (n > 0 && !conn.nextRequestArrives())
            break;
        conn.startRequest();
        bool closed = false;
        // The second argument is true for the last request allowed, so httplib answers it as
        // closing the connection. closed comes back true when httplib ended the connection itself.
        ok = process_request(conn, n + 1 == limits_.requestsPerConnection, closed, {});
        if (closed)
            break;
    }
    if (ssl) {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        // Clears this thread's OpenSSL error queue, so errors from this connection are not
        // reported against a later one.
        ERR_clear_error();
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

} // namespace server::console
