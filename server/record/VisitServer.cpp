#include "server/record/VisitServer.h"

#include "platform/Sockets.h"
#include "model/RecordCheck.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <cerrno>
#include <algorithm>
#include <cstdio>
#include <list>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace server {

namespace {

const QByteArray kOk("ok\0", 3);
const QByteArray kErr("err\0", 4);

// How long the listening socket rests when the descriptors are used up by connections waiting
// for their commit: short enough for a desk's time-out, long enough not to spin.
constexpr qint64 kListenRetryMs = 50;

// Descriptors that connections still sending their record never take: the store's files, the
// program's own sockets and the connections waiting for their commit need them.
constexpr rlim_t kDescriptorsKeptBack = 32;

// How many connections may be sending at once: the option, within the descriptor limit.
std::size_t sendingRoom(int maxConnections)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::size_t(maxConnections);
    const rlim_t room = limit.rlim_cur > 2 * kDescriptorsKeptBack ? limit.rlim_cur - kDescriptorsKeptBack : limit.rlim_cur / 2;
    return std::max<std::size_t>(1, std::min(std::size_t(maxConnections), std::size_t(room)));
}

// The writer thread gathers the lines of one batch and writes them with one call.
thread_local std::string *batchLog = nullptr;

// A refused serial number is whatever the sender put there: control characters, blanks and
// backslashes are written as escapes so that a log line stays one line of three fields.
std::string printable(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        const bool control = u < 0x20 || (u >= 0x7F && u < 0xA0) || u == 0x2028 || u == 0x2029;
        if (control || u == ' ' || u == '\\')
            out += u == '\\' ? QStringLiteral("\\\\") : QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out.toStdString();
}

void logLine(const QString &serial, const QString &sender, const char *outcome)
{
    // One line per record; the serial number is the only visit data that appears here.
    std::string line = (serial.isEmpty() ? std::string("-") : printable(serial)) + ' ' + sender.toStdString() + ' ' + outcome + '\n';
    if (batchLog)
        *batchLog += line;
    else
        std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

GroupWriter::GroupWriter(std::unique_ptr<Store> store, std::size_t maxBatch)
    : store_(std::move(store)), maxBatch_(maxBatch), thread_([this] { run(); })
{
}

GroupWriter::~GroupWriter() { finish(); }

void GroupWriter::submit(Visit visit, Done done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(visit), std::move(done));
    }
    wake_.notify_one();
}

void GroupWriter::finish()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
}

void GroupWriter::run()
{
    std::vector<std::pair<Visit, Done>> batch;
    std::vector<Visit> visits;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            // Everything that arrived during the previous commit shares the next one.
            while (!queue_.empty() && batch.size() < maxBatch_) {
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        visits.clear();
        for (auto &b : batch)
            visits.push_back(b.first);
        bool committed = true;
        try {
            store_->commit(visits);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "store: %s\n", e.what());
            committed = false;
        }
        std::string log;
        batchLog = &log;
        for (auto &b : batch)
            b.second(committed);
        batchLog = nullptr;
        std::fwrite(log.data(), 1, log.size(), stderr);
        batch.clear();
    }
}

struct VisitServer::Impl {
    ServerOptions options;
    net::Socket tcp, udp;
    int epoll = -1;
    int wake = -1;
    std::unique_ptr<GroupWriter> writer;
    QElapsedTimer clock;

    // TCP connections still sending their record, in the order they came. All share one read
    // time-out, so the front is the next to expire and, being the oldest, the first to go when
    // room is needed: neither ever looks past the connections it closes.
    struct Connection {
        net::Socket socket;
        net::Endpoint peer;
        QByteArray data;
        qint64 deadline = 0;
    };
    using Connections = std::list<Connection>;
    Connections reading;
    std::unordered_map<int, Connections::iterator> byHandle;
    std::unordered_map<std::uint32_t, int> perAddress;
    std::size_t room = 0; // connections that may be sending at once
    // Out of descriptors with no connection to close: the listening socket is left unwatched
    // (a waiting connection would wake every epoll_wait) until this time on the clock.
    qint64 listenAgainAt = -1;

    ~Impl()
    {
        if (epoll >= 0)
            ::close(epoll);
        if (wake >= 0)
            ::close(wake);
    }

    void watch(int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    }

    void unwatch(int fd) { ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr); }

    bool allowed(std::uint32_t address) const
    {
        return options.allow.empty()
            || std::any_of(options.allow.begin(), options.allow.end(), [&](const Network &n) { return n.contains(address); });
    }

    // Checks one complete record and either refuses it at once or hands it to the writer,
    // whose answer goes out through `answer` after the commit.
    void handle(const QByteArray &record, const QString &sender, std::function<void(const QByteArray &)> answer)
    {
        Check c = checkRecord(record);
        if (!c.accepted) {
            logLine(c.values.serial, sender, ("refused: " + c.reason.toStdString()).c_str());
            answer(kErr);
            return;
        }
        Visit v;
        v.values = c.values;
        v.recordHash = QCryptographicHash::hash(record, QCryptographicHash::Sha256);
        v.received = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        v.sender = sender;
        const QString serial = v.values.serial;
        writer->submit(std::move(v), [serial, sender, answer = std::move(answer)](bool committed) {
            logLine(serial, sender, committed ? "stored" : "store failed");
            answer(committed ? kOk : kErr);
        });
    }

    static void refuse(net::Socket &socket, const net::Endpoint &peer, const char *why)
    {
        logLine(QString(), net::formatEndpoint(peer), why);
        socket.send(kErr.constData(), kErr.size());
    }

    // Takes a connection off the books and hands back its socket, which closes when discarded.
    net::Socket forget(Connections::iterator it)
    {
        byHandle.erase(it->socket.handle());
        const auto count = perAddress.find(it->peer.address);
        if (--count->second == 0)
            perAddress.erase(count);
        net::Socket socket = std::move(it->socket);
        reading.erase(it);
        return socket;
    }

    void closeOldest(const char *why)
    {
        Connection &oldest = reading.front();
        refuse(oldest.socket, oldest.peer, why);
        forget(reading.begin());
    }

    // The oldest connection leaves: it may have finished its record since this wake-up began,
    // so it is read first and closed only when it is still unfinished.
    void makeRoom(const char *why)
    {
        const std::size_t before = reading.size();
        readConnection(reading.front().socket.handle());
        if (reading.size() == before)
            closeOldest(why);
    }

    void acceptAll()
    {
        for (int round = 0; round < 1024; ++round) {
            net::Endpoint peer;
            auto failure = net::Socket::AcceptFailure::Other;
            net::Socket s = tcp.accept(&peer, &failure);
            if (!s.valid()) {
                if (failure == net::Socket::AcceptFailure::NoneWaiting)
                    return;
                if (failure == net::Socket::AcceptFailure::OutOfDescriptors) {
                    if (reading.empty()) {
                        pauseListening();
                        return;
                    }
                    makeRoom("refused: closed for a newer connection (out of descriptors)");
                }
                continue; // a connection reset before it was taken, or room just made
            }
            if (!allowed(peer.address)) {
                refuse(s, peer, "refused: sender not allowed");
                continue;
            }
            int &fromPeer = perAddress[peer.address];
            if (fromPeer >= options.maxPerAddress) {
                refuse(s, peer, "refused: too many connections from this address");
                continue;
            }
            ++fromPeer;
            if (reading.size() >= room)
                makeRoom("refused: closed for a newer connection (connection limit)");
            const int fd = s.handle();
            reading.push_back({std::move(s), peer, QByteArray(), clock.elapsed() + options.readTimeoutMs});
            byHandle[fd] = std::prev(reading.end());
            watch(fd);
        }
    }

    void pauseListening()
    {
        unwatch(tcp.handle());
        listenAgainAt = clock.elapsed() + kListenRetryMs;
    }

    void resumeListeningWhenDue()
    {
        if (listenAgainAt >= 0 && clock.elapsed() >= listenAgainAt) {
            listenAgainAt = -1;
            watch(tcp.handle());
        }
    }

    void readConnection(int fd)
    {
        const auto found = byHandle.find(fd);
        if (found == byHandle.end())
            return;
        const Connections::iterator it = found->second;
        Connection &c = *it;
        // One byte more than is missing: a record followed by anything else shows itself here.
        char buf[visit::kRecordSize + 1];
        const long want = visit::kRecordSize + 1 - c.data.size();
        const ssize_t n = ::recv(fd, buf, std::size_t(want), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        if (n <= 0) {
            // The stream ended before a whole record: refuse what can still be answered.
            refuse(c.socket, c.peer, "refused: short stream");
            forget(it);
            return;
        }
        c.data.append(buf, n);
        if (c.data.size() > visit::kRecordSize) {
            // A desk sends one record per connection; of more, nothing is stored.
            refuse(c.socket, c.peer, "refused: more than one record's bytes");
            forget(it);
            return;
        }
        if (c.data.size() < visit::kRecordSize)
            return;
        unwatch(fd);
        const QByteArray record = std::move(c.data);
        const QString sender = net::formatEndpoint(c.peer);
        auto socket = std::make_shared<net::Socket>(forget(it));
        handle(record, sender, [socket](const QByteArray &a) {
            socket->send(a.constData(), a.size());
            socket->close();
        });
    }

    void readDatagrams()
    {
        for (int i = 0; i < 256; ++i) {
            char buf[visit::kRecordSize + 1];
            net::Endpoint from;
            long length = 0;
            if (udp.receiveFrom(buf, sizeof buf, length, &from) != net::Recv::Data)
                return;
            // A datagram of any other length is refused as it stands: 331 or 333 bytes alike.
            const QByteArray record(buf, std::min<long>(length, sizeof buf));
            const QString sender = net::formatEndpoint(from);
            const int fd = udp.handle();
            auto answer = [fd, from](const QByteArray &reply) {
                net::Socket::sendToHandle(fd, from, reply.constData(), reply.size());
            };
            if (!allowed(from.address)) {
                logLine(QString(), sender, "refused: sender not allowed");
                answer(kErr);
            } else if (length != visit::kRecordSize) {
                logLine(QString(), sender, "refused: datagram length");
                answer(kErr);
            } else {
                handle(record, sender, answer);
            }
        }
    }

    void expire()
    {
        const qint64 now = clock.elapsed();
        while (!reading.empty() && reading.front().deadline <= now)
            closeOldest("refused: read time-out");
    }

    // Until the next connection expires or listening is due again; forever when neither.
    int waitMs() const
    {
        qint64 due = reading.empty() ? -1 : reading.front().deadline;
        if (listenAgainAt >= 0 && (due < 0 || listenAgainAt < due))
            due = listenAgainAt;
        return due < 0 ? -1 : int(std::max<qint64>(0, due - clock.elapsed()));
    }
};

VisitServer::VisitServer(const ServerOptions &options, std::unique_ptr<Store> store) : d(std::make_unique<Impl>())
{
    d->options = options;
    d->room = sendingRoom(options.maxConnections);
    const auto ip = net::parseIpv4(options.bind);
    if (!ip)
        throw std::runtime_error("--bind needs a dotted-decimal IPv4 address");
    // With port 0 the TCP port is chosen first and UDP takes the same number; retry on a clash.
    for (int attempt = 0; attempt < 20; ++attempt) {
        d->tcp = net::Socket::tcp();
        d->udp = options.tcpOnly ? net::Socket() : net::Socket::udp();
        d->tcp.setReuseAddress();
        if (!d->tcp.bind({*ip, options.port}) || !d->tcp.listen(1024))
            throw std::runtime_error("cannot listen on TCP port " + std::to_string(options.port));
        port_ = d->tcp.localEndpoint()->port;
        if (options.tcpOnly || d->udp.bind({*ip, port_}))
            break;
        if (options.port != 0)
            throw std::runtime_error("cannot bind UDP port " + std::to_string(options.port));
        port_ = 0;
    }
    if (port_ == 0)
        throw std::runtime_error("no port free for both TCP and UDP");
    d->tcp.setNonBlocking();
    d->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    d->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->watch(d->tcp.handle());
    if (!options.tcpOnly) {
        d->udp.setNonBlocking();
        d->watch(d->udp.handle());
    }
    d->watch(d->wake);
    d->writer = std::make_unique<GroupWriter>(std::move(store));
    d->clock.start();
}

VisitServer::~VisitServer() = default;

void VisitServer::stop()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wake, &one, sizeof one);
}

void VisitServer::run()
{
    epoll_event events[128];
    for (;;) {
        const int n = ::epoll_wait(d->epoll, events, 128, d->waitMs());
        bool stopping = false;
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == d->wake)
                stopping = true;
            else if (fd == d->tcp.handle())
                d->acceptAll();
            else if (fd == d->udp.handle())
                d->readDatagrams();
            else
                d->readConnection(fd);
        }
        d->expire();
        d->resumeListeningWhenDue();
        if (stopping)
            break;
    }
    // Stop accepting; unfinished connections are dropped, queued records are committed and answered.
    d->tcp.close();
    d->byHandle.clear();
    d->reading.clear();
    d->writer->finish();
    d->udp.close();
}

} // namespace server
