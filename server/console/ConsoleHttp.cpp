#include "server/console/ConsoleHttp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace server::console {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t npos = std::string::npos;

// Waits until the socket is ready for `events` or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, int(left));
        if (n > 0)
            return true;
        if (n == 0 || errno != EINTR)
            return false;
    }
}

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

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

std::uint32_t peerAddress(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getpeername(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0 || a.sin_family != AF_INET)
        return 0;
    return ntohl(a.sin_addr.s_addr);
}

// The record port shares this process's descriptors and keeps its last 32 for the store and its
// answers: the console stays out of the top quarter of the limit (at least 64), so a flood of
// browsers leaves the desks room to upload.
bool leavesRecordsTheirShare(int fd)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    const rlim_t kept = std::max<rlim_t>(64, limit.rlim_cur / 4);
    return rlim_t(fd) + kept < limit.rlim_cur;
}

const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 5\r\nContent-Length: 0\r\n\r\n";
const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// A refused connection hears why when it speaks plain HTTP and the answer fits at once.
void refuse(int fd, bool plain)
{
    if (plain) {
        [[maybe_unused]] const auto sent = ::send(fd, kBusy, sizeof kBusy - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    ::close(fd);
}

// Refusals are logged once a minute for each reason, so that a flood does not flood the log.
enum Refusal { kOverDescriptors, kOverAddress, kOverTotal, kRefusals };
void noteRefusal(Refusal why)
{
    static const char *const text[kRefusals] = {"near the limit of open files (kept for the record port)",
                                                "too many connections from one address", "too many connections"};
    static std::atomic<std::int64_t> last[kRefusals] = {};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
    std::int64_t before = last[why].load();
    if ((before == 0 || now - before >= 60) && last[why].compare_exchange_strong(before, now))
        std::fprintf(stderr, "visit-server: console: refusing connections: %s\n", text[why]);
}

bool sameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool isNumber(std::string_view s)
{
    return !s.empty() && s.size() <= 18 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A gate's batch of events is larger than any request of a browser: a POST to the paths that
// take a gate's token, carrying one, may be up to tokenRequestBytes long.
bool mayBeLarge(const HttpLimits &limits, std::string_view requestLine)
{
    if (limits.tokenRequestBytes <= limits.requestBytes || limits.tokenPathPrefix.empty())
        return false;
    const std::string prefix = "POST " + limits.tokenPathPrefix;
    return requestLine.substr(0, prefix.size()) == prefix;
}

// Statuses after which the rest of what the client sent cannot be trusted to start a request.
bool endsConnection(int status) { return status == 400 || status == 411 || status == 413 || status == 414 || status == 431; }

} // namespace

struct BoundedServer::Tls {
    SSL_CTX *ctx = nullptr;
    ~Tls() { SSL_CTX_free(ctx); }
};

// The connections and the threads that serve them.
struct BoundedServer::Front {
    enum class Phase { Handshake, Waiting, Arriving, Working };

    struct Conn {
        int fd = -1;
        SSL *ssl = nullptr;
        std::uint32_t address = 0;
        Phase phase = Phase::Waiting;
        bool wantWrite = false; // TLS needs the socket writable to go on
        std::uint32_t events = 0;
        std::string in;          // read and not yet taken by the library
        std::size_t scanned = 0; // how much of `in` was searched for the end of the headers
        std::size_t needed = npos; // the request's whole length, once its headers are in
        std::size_t cap = 0;       // the request's byte budget: limits.requestBytes, or a gate's batch's
        bool peerEnded = false;  // the client sent all it will send
        std::size_t served = 0;
        Clock::time_point deadline;
        std::multimap<Clock::time_point, Conn *>::iterator timer;
        bool timed = false;
    };

    // One request on a worker: what the loop read first, then the socket under the request's
    // byte budget and deadline; each write waits at most the write time.
    class Stream final : public httplib::Stream {
    public:
        Stream(Conn &c, const HttpLimits &limits)
            : c_(c), limits_(limits), budget_(c.cap - std::min(c.cap, c.in.size()))
        {
        }

        bool is_readable() const override { return pos_ < c_.in.size() || (c_.ssl && SSL_pending(c_.ssl) > 0) || waitFor(c_.fd, POLLIN, c_.deadline); }
        bool is_writable() const override { return waitFor(c_.fd, POLLOUT, after(limits_.writeMs)); }

        ssize_t read(char *ptr, size_t size) override
        {
            if (pos_ == c_.in.size() && !fill())
                return -1;
            const std::size_t n = std::min(size, c_.in.size() - pos_);
            std::memcpy(ptr, c_.in.data() + pos_, n);
            pos_ += n;
            return ssize_t(n);
        }

        ssize_t write(const char *ptr, size_t size) override
        {
            std::size_t done = 0;
            const auto deadline = after(limits_.writeMs);
            while (done < size) {
                if (c_.ssl) {
                    ERR_clear_error();
                    const int rc = SSL_write(c_.ssl, ptr + done, int(std::min<std::size_t>(size - done, 1 << 20)));
                    if (rc > 0)
                        done += std::size_t(rc);
                    else if (!wait(SSL_get_error(c_.ssl, rc), deadline))
                        return -1;
                } else {
                    const ssize_t rc = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL);
                    if (rc > 0)
                        done += std::size_t(rc);
                    else if (rc < 0 && errno != EAGAIN && errno != EINTR)
                        return -1;
                    else if (!waitFor(c_.fd, POLLOUT, deadline))
                        return -1;
                }
            }
            return ssize_t(size);
        }

        void get_remote_ip_and_port(std::string &ip, int &port) const override { addressOf(c_.fd, true, ip, port); }
        void get_local_ip_and_port(std::string &ip, int &port) const override { addressOf(c_.fd, false, ip, port); }
        socket_t socket() const override { return c_.fd; }

        // What the library did not take stays for the next request.
        void keepUnread()
        {
            c_.in.erase(0, pos_);
            pos_ = 0;
        }

        bool mustClose = false;

    private:
        // Reads what has arrived of the current request, within its budget and deadline. A request
        // handed over at its deadline gets nothing more: what it lacks decides its answer.
        bool fill()
        {
            if (budget_ == 0 || c_.peerEnded || Clock::now() >= c_.deadline)
                return false;
            char buf[4096];
            const std::size_t want = std::min(sizeof buf, budget_);
            for (;;) {
                ssize_t n;
                if (c_.ssl) {
                    ERR_clear_error();
                    const int rc = SSL_read(c_.ssl, buf, int(want));
                    if (rc <= 0) {
                        if (!wait(SSL_get_error(c_.ssl, rc), c_.deadline))
                            return false;
                        continue;
                    }
                    n = rc;
                } else {
                    n = ::recv(c_.fd, buf, want, 0);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                        return false;
                    if (n < 0) {
                        if (!waitFor(c_.fd, POLLIN, c_.deadline))
                            return false;
                        continue;
                    }
                }
                c_.in.assign(buf, std::size_t(n));
                pos_ = 0;
                budget_ -= std::size_t(n);
                return true;
            }
        }

        // After an SSL call that did not complete: waits for what it needs, false when it failed.
        bool wait(int sslError, Clock::time_point deadline) const
        {
            if (sslError == SSL_ERROR_WANT_READ)
                return waitFor(c_.fd, POLLIN, deadline);
            if (sslError == SSL_ERROR_WANT_WRITE)
                return waitFor(c_.fd, POLLOUT, deadline);
            return false;
        }

        Conn &c_;
        const HttpLimits &limits_;
        std::size_t budget_;
        std::size_t pos_ = 0;
    };

    static thread_local Stream *current;

    BoundedServer &server;
    const HttpLimits &limits;
    SSL_CTX *tls;
    std::function<void()> threadStart;

    int epoll = -1;
    int wake = -1;
    std::thread loop;
    std::vector<std::thread> workers;

    // Shared with the listening thread and the workers.
    std::mutex mutex;
    std::condition_variable work;
    bool started = false;
    bool stopping = false;
    std::vector<int> incoming;                    // accepted, not yet looked at
    std::vector<std::pair<Conn *, bool>> returned; // served; whether to keep it
    std::deque<Conn *> queue;                     // arrived whole, waiting for a worker

    // The loop's own.
    std::unordered_map<int, std::unique_ptr<Conn>> conns;
    std::unordered_map<std::uint32_t, std::size_t> perAddress;
    std::multimap<Clock::time_point, Conn *> timers;

    Front(BoundedServer &s, const HttpLimits &l, SSL_CTX *ctx) : server(s), limits(l), tls(ctx)
    {
        epoll = ::epoll_create1(EPOLL_CLOEXEC);
        wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epoll < 0 || wake < 0)
            throw std::runtime_error(std::string("console: ") + std::strerror(errno));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = wake;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, wake, &ev);
    }

    ~Front()
    {
        stop();
        ::close(epoll);
        ::close(wake);
    }

    void poke()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake, &one, sizeof one);
    }

    bool start()
    {
        std::lock_guard lock(mutex);
        if (stopping)
            return false;
        if (started)
            return true;
        started = true;
        loop = std::thread([this] { run(); });
        for (std::size_t n = 0; n < std::max<std::size_t>(1, limits.workers); ++n)
            workers.emplace_back([this] { serve(); });
        return true;
    }

    void stop()
    {
        {
            std::lock_guard lock(mutex);
            if (stopping)
                return;
            stopping = true;
        }
        poke();
        work.notify_all();
        if (loop.joinable())
            loop.join(); // ends every connection not at a worker
        for (std::thread &t : workers)
            t.join(); // those at a worker come back to `returned`
        {
            std::lock_guard lock(mutex);
            for (int fd : incoming)
                ::close(fd);
            incoming.clear();
            queue.clear();
            returned.clear();
        }
        while (!conns.empty())
            close(*conns.begin()->second);
    }

    // From the listening thread.
    void offer(int fd)
    {
        if (!leavesRecordsTheirShare(fd)) {
            noteRefusal(kOverDescriptors);
            return refuse(fd, !tls);
        }
        std::lock_guard lock(mutex);
        if (stopping || !started) {
            ::close(fd);
            return;
        }
        incoming.push_back(fd);
        if (incoming.size() == 1)
            poke();
    }

    // The workers: each takes a request that has arrived whole, serves it and hands the
    // connection back to the loop.
    void serve()
    {
        if (threadStart)
            threadStart();
        for (;;) {
            Conn *c;
            {
                std::unique_lock lock(mutex);
                work.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                c = queue.front();
                queue.pop_front();
            }
            bool keep = false;
            try {
                keep = answer(*c);
            } catch (const std::exception &e) { // never the end of the server: one connection is lost
                std::fprintf(stderr, "visit-server: console: %s\n", e.what());
            }
            std::lock_guard lock(mutex);
            returned.emplace_back(c, keep);
            if (returned.size() == 1)
                poke();
        }
    }

    bool answer(Conn &c)
    {
        Stream stream(c, limits);
        current = &stream;
        const bool last = c.served + 1 >= limits.requestsPerConnection || c.peerEnded;
        bool closed = false;
        // Whole answers only: a list of ranges would send the body once for each.
        const bool ok = server.process_request(stream, last, closed, [](httplib::Request &req) { req.ranges.clear(); });
        current = nullptr;
        ++c.served;
        stream.keepUnread();
        return ok && !closed && !last && !stream.mustClose;
    }

    // ---- the loop ----

    void run()
    {
        if (threadStart)
            threadStart();
        epoll_event events[64];
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    break;
            }
            int timeout = -1;
            if (!timers.empty()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(timers.begin()->first - Clock::now()).count();
                timeout = int(std::clamp<long long>(left + 1, 0, 60000));
            }
            const int n = ::epoll_wait(epoll, events, 64, timeout);
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd == wake) {
                    std::uint64_t count;
                    [[maybe_unused]] const auto r = ::read(wake, &count, sizeof count);
                    continue;
                }
                const auto it = conns.find(events[i].data.fd);
                if (it != conns.end() && it->second->phase != Phase::Working)
                    advance(*it->second);
            }
            takeIncoming();
            takeReturned();
            expire();
        }
        std::vector<Conn *> waiting;
        for (const auto &[fd, c] : conns)
            if (c->phase != Phase::Working)
                waiting.push_back(c.get());
        for (Conn *c : waiting)
            close(*c);
    }

    void setDeadline(Conn &c, Clock::time_point when)
    {
        if (c.timed)
            timers.erase(c.timer);
        c.deadline = when;
        c.timer = timers.emplace(when, &c);
        c.timed = true;
    }

    void untime(Conn &c)
    {
        if (c.timed)
            timers.erase(c.timer);
        c.timed = false;
    }

    void watch(Conn &c)
    {
        const std::uint32_t want = c.wantWrite ? EPOLLOUT : EPOLLIN;
        if (c.events == want)
            return;
        epoll_event ev{};
        ev.events = want;
        ev.data.fd = c.fd;
        ::epoll_ctl(epoll, c.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
        c.events = want;
    }

    void unwatch(Conn &c)
    {
        if (c.events)
            ::epoll_ctl(epoll, EPOLL_CTL_DEL, c.fd, nullptr);
        c.events = 0;
    }

    void close(Conn &c)
    {
        untime(c);
        unwatch(c);
        if (c.ssl) {
            ERR_clear_error();
            SSL_shutdown(c.ssl);
            SSL_free(c.ssl);
            ERR_clear_error();
        }
        ::close(c.fd);
        const auto count = perAddress.find(c.address);
        if (count != perAddress.end() && --count->second == 0)
            perAddress.erase(count);
        conns.erase(c.fd);
    }

    void dispatch(Conn &c)
    {
        untime(c);
        unwatch(c);
        c.phase = Phase::Working;
        {
            std::lock_guard lock(mutex);
            queue.push_back(&c);
        }
        work.notify_one();
    }

    void takeIncoming()
    {
        std::vector<int> fds;
        {
            std::lock_guard lock(mutex);
            fds.swap(incoming);
        }
        for (int fd : fds)
            admit(fd);
    }

    void admit(int fd)
    {
        const std::uint32_t address = peerAddress(fd);
        if (const auto from = perAddress.find(address); from != perAddress.end() && from->second >= limits.maxPerAddress) {
            noteRefusal(kOverAddress);
            return refuse(fd, !tls);
        }
        if (conns.size() >= limits.maxConnections) {
            // The one nearest its time-out makes room, as on the record port; when every one
            // is at a worker, the newcomer is refused.
            if (timers.empty()) {
                noteRefusal(kOverTotal);
                return refuse(fd, !tls);
            }
            close(*timers.begin()->second);
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Headers and body go out as separate writes: without this, Nagle's algorithm holds the
        // body back until the client's delayed acknowledgement, some 40 ms later.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto owned = std::make_unique<Conn>();
        Conn &c = *owned;
        c.fd = fd;
        c.address = address;
        c.cap = limits.requestBytes;
        if (tls) {
            c.ssl = SSL_new(tls);
            if (!c.ssl) {
                ::close(fd);
                return;
            }
            SSL_set_fd(c.ssl, fd);
            c.phase = Phase::Handshake;
        }
        conns.emplace(fd, std::move(owned));
        ++perAddress[address];
        // The handshake and the first request together within the request time.
        setDeadline(c, after(limits.requestMs));
        watch(c);
    }

    void takeReturned()
    {
        std::vector<std::pair<Conn *, bool>> back;
        {
            std::lock_guard lock(mutex);
            back.swap(returned);
        }
        for (auto [c, keep] : back) {
            if (!keep) {
                close(*c);
                continue;
            }
            c->phase = Phase::Waiting;
            c->scanned = 0;
            c->needed = npos;
            c->cap = limits.requestBytes;
            c->wantWrite = false;
            setDeadline(*c, after(limits.idleMs));
            watch(*c);
            // A next request may be here already, sent along with the last or held by TLS.
            advance(*c);
        }
    }

    void expire()
    {
        const auto now = Clock::now();
        while (!timers.empty() && timers.begin()->first <= now) {
            Conn &c = *timers.begin()->second;
            // A request cut short is answered by the library, which finds it incomplete.
            if (c.phase == Phase::Arriving)
                dispatch(c);
            else
                close(c);
        }
    }

    // The connection can go on: a handshake step, reading, and the request to a worker once whole.
    void advance(Conn &c)
    {
        if (c.phase == Phase::Handshake) {
            ERR_clear_error();
            const int rc = SSL_accept(c.ssl);
            if (rc != 1) {
                const int error = SSL_get_error(c.ssl, rc);
                if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
                    return close(c);
                c.wantWrite = error == SSL_ERROR_WANT_WRITE;
                return watch(c);
            }
            c.phase = Phase::Waiting;
            c.wantWrite = false;
        }
        if (!take(c))
            return close(c);
        if (c.phase == Phase::Waiting && !c.in.empty()) {
            c.phase = Phase::Arriving;
            if (c.served > 0)
                setDeadline(c, after(limits.requestMs));
        }
        if (c.phase == Phase::Arriving && arrived(c))
            return dispatch(c);
        if (c.peerEnded)
            return close(c); // gone before a whole request
        watch(c);
    }

    // Reads what is there, up to the request's budget; false when the connection failed.
    bool take(Conn &c)
    {
        while (!c.peerEnded && c.in.size() < c.cap) {
            char buf[4096];
            const std::size_t want = std::min(sizeof buf, c.cap - c.in.size());
            if (c.ssl) {
                ERR_clear_error();
                const int rc = SSL_read(c.ssl, buf, int(want));
                if (rc > 0) {
                    c.in.append(buf, std::size_t(rc));
                    continue;
                }
                const int error = SSL_get_error(c.ssl, rc);
                c.wantWrite = error == SSL_ERROR_WANT_WRITE;
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                    return true;
                if (error == SSL_ERROR_ZERO_RETURN)
                    c.peerEnded = true;
                else
                    return false;
            } else {
                const ssize_t n = ::recv(c.fd, buf, want, 0);
                if (n > 0)
                    c.in.append(buf, std::size_t(n));
                else if (n == 0)
                    c.peerEnded = true;
                else if (errno == EAGAIN || errno == EWOULDBLOCK)
                    return true;
                else if (errno != EINTR)
                    return false;
            }
        }
        return true;
    }

    // Whether the request in `c.in` can go to a worker: it is whole, or it never will be.
    bool arrived(Conn &c)
    {
        if (c.needed == npos) {
            // The headers end at the first empty line; a line ends at its line feed, as the
            // library reads it.
            const std::size_t from = c.scanned > 2 ? c.scanned - 2 : 0;
            const std::size_t blank = c.in.find("\n\r\n", from);
            if (blank == npos) {
                c.scanned = c.in.size();
                return c.in.size() >= c.cap || c.peerEnded;
            }
            if (!readHead(c, blank + 3))
                return true;
        }
        return c.in.size() >= c.needed || c.peerEnded;
    }

    // The headers are in (`end` bytes with the empty line): drops what the console never
    // honours and learns the body's length. False when the library is to decide at once.
    bool readHead(Conn &c, std::size_t end)
    {
        std::string head;
        head.reserve(end);
        std::size_t lengths = 0, length = 0;
        bool plainLength = true, otherFraming = false, expectsContinue = false, bearer = false;
        std::size_t at = 0;
        bool first = true, dropping = false;
        while (at < end) {
            const std::size_t eol = c.in.find('\n', at) + 1;
            const std::string_view line(c.in.data() + at, eol - at);
            at = eol;
            if (first) {
                head += line;
                first = false;
                continue;
            }
            const bool folded = !line.empty() && (line.front() == ' ' || line.front() == '\t');
            const std::size_t colon = line.find(':');
            const std::string_view name = trimmed(line.substr(0, colon == npos ? 0 : colon));
            const std::string_view value = colon == npos ? std::string_view() : trimmed(line.substr(colon + 1));
            if (folded ? dropping : sameName(name, "Range")) {
                dropping = true;
                continue;
            }
            dropping = false;
            if (sameName(name, "Content-Length")) {
                ++lengths;
                plainLength = plainLength && isNumber(value);
                length = plainLength ? std::size_t(std::stoull(std::string(value))) : 0;
            } else if (sameName(name, "Transfer-Encoding")) {
                otherFraming = true;
            } else if (sameName(name, "Authorization")) {
                bearer = value.size() > 7 && sameName(value.substr(0, 7), "Bearer ");
            } else if (sameName(name, "Expect") && sameName(value, "100-continue")) {
                expectsContinue = true;
            }
            head += line;
        }
        c.in.replace(0, end, head);
        end = head.size();
        if (bearer && mayBeLarge(limits, head.substr(0, head.find('\n'))))
            c.cap = std::max(limits.requestBytes, limits.tokenRequestBytes);
        if (lengths > 1 || !plainLength || otherFraming || length > c.cap)
            return false; // refused at once
        if (end + length > c.cap) {
            c.needed = c.cap; // refused by the library once its bytes are used up
            return true;
        }
        if (expectsContinue && c.in.size() < end + length) {
            // Answered here, so that the body, too, arrives before a worker is spent on it.
            if (c.ssl || ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL) != ssize_t(sizeof kContinue - 1))
                return false;
            end = dropExpect(c, end);
        }
        c.needed = end + length;
        return true;
    }

    // Takes the Expect header out of the head (`end` bytes long); the head's new length.
    static std::size_t dropExpect(Conn &c, std::size_t end)
    {
        std::size_t at = c.in.find('\n') + 1;
        while (at < end) {
            const std::size_t eol = c.in.find('\n', at) + 1;
            const std::string_view line(c.in.data() + at, eol - at);
            const std::size_t colon = line.find(':');
            if (colon != npos && sameName(trimmed(line.substr(0, colon)), "Expect")) {
                c.in.erase(at, eol - at);
                end -= eol - at;
            } else {
                at = eol;
            }
        }
        return end;
    }
};

thread_local BoundedServer::Front::Stream *BoundedServer::Front::current = nullptr;

namespace {

// The library's listening thread accepts and hands each connection straight on.
class HandOn : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

} // namespace

BoundedServer::BoundedServer(const HttpLimits &limits, const std::string &certPem, const std::string &keyPem) : limits_(limits)
{
    if (!certPem.empty() || !keyPem.empty()) {
        tls_ = std::make_unique<Tls>();
        tls_->ctx = SSL_CTX_new(TLS_server_method());
        if (!tls_->ctx)
            throw std::runtime_error("TLS is not available");
        SSL_CTX_set_min_proto_version(tls_->ctx, TLS1_2_VERSION);
        SSL_CTX_set_options(tls_->ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
        // TLS 1.2 with forward-secret key exchange and authenticated encryption only: no static
        // RSA, no CBC. TLS 1.3's suites are all of that kind.
        if (SSL_CTX_set_cipher_list(tls_->ctx, "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
                                               "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
                                               "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305")
            != 1)
            throw std::runtime_error("TLS: the cipher suites are not available");
        if (SSL_CTX_use_certificate_chain_file(tls_->ctx, certPem.c_str()) != 1)
            throw std::runtime_error("cannot use the TLS certificate " + certPem);
        if (SSL_CTX_use_PrivateKey_file(tls_->ctx, keyPem.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(tls_->ctx) != 1)
            throw std::runtime_error("cannot use the TLS key " + keyPem + " with that certificate");
        ERR_clear_error();
    }
    front_ = std::make_unique<Front>(*this, limits_, tls_ ? tls_->ctx : nullptr);
    new_task_queue = [] { return new HandOn; };
    set_payload_max_length(std::max(limits.requestBytes, limits.tokenRequestBytes));
    // What the answers say of kept-alive connections.
    set_keep_alive_timeout(std::max(1, limits.idleMs / 1000));
    set_keep_alive_max_count(limits.requestsPerConnection);
    set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        if (req.headers.size() > limits_.headerCount)
            res.status = 431;
        else if (req.has_header("Transfer-Encoding"))
            res.status = 411; // a body's length is stated, or there is none
        else if (req.get_header_value_count("Content-Length") > 1 || (req.has_header("Content-Length") && !isNumber(req.get_header_value("Content-Length"))))
            res.status = 400; // two lengths: which one a proxy in front took is anyone's guess
        else if (req.get_header_value<std::uint64_t>("Content-Length") > limits_.requestBytes
                 && !(req.get_header_value("Authorization").rfind("Bearer ", 0) == 0 && mayBeLarge(limits_, req.method + " " + req.path)))
            res.status = 413; // the larger budget is a gate's only
        else
            return HandlerResponse::Unhandled;
        res.set_header("Connection", "close");
        return HandlerResponse::Handled;
    });
    // After a refusal of the request's framing, what follows on the connection is not trusted.
    set_logger([](const httplib::Request &, const httplib::Response &res) {
        if (Front::current && endsConnection(res.status))
            Front::current->mustClose = true;
    });
}

BoundedServer::~BoundedServer() { stop(); }

void BoundedServer::setThreadStart(std::function<void()> start) { front_->threadStart = std::move(start); }

void BoundedServer::widenListenQueue()
{
    if (svr_sock_ != INVALID_SOCKET)
        ::listen(svr_sock_, SOMAXCONN);
}

bool BoundedServer::bind_to_port(const std::string &host, int port, int socket_flags)
{
    if (!httplib::Server::bind_to_port(host, port, socket_flags))
        return false;
    widenListenQueue();
    return true;
}

int BoundedServer::bind_to_any_port(const std::string &host, int socket_flags)
{
    const int port = httplib::Server::bind_to_any_port(host, socket_flags);
    if (port > 0)
        widenListenQueue();
    return port;
}

bool BoundedServer::listen_after_bind() { return front_->start() && httplib::Server::listen_after_bind(); }

void BoundedServer::stop()
{
    // As the library's stop, also when its loop has not begun yet.
    const socket_t sock = svr_sock_.exchange(INVALID_SOCKET);
    if (sock != INVALID_SOCKET) {
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
    }
    front_->stop();
}

bool BoundedServer::process_and_close_socket(socket_t sock)
{
    front_->offer(sock);
    return true;
}

} // namespace server::console
