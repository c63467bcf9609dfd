/*
 * Takes fixed-size visit records over TCP and UDP on one shared port number, checks each one, and
 * answers every sender with ok or err once the outcome is known. A single event-loop thread in
 * VisitServer::run() drives an epoll set holding the listening TCP socket, the UDP socket and an
 * eventfd that stop() writes to. TCP connections are buffered in Impl until a whole record has
 * arrived, while datagrams are checked as they come. Accepted records go to GroupWriter, whose own
 * thread commits them in batches and then runs each record's answer callback. The server is built,
 * run() is called on one thread, and stop() from another ends it after queued records are
 * committed and answered.
 */
#include "server/VisitServer.h"

#include "platform/Sockets.h"
#include "server/RecordCheck.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <cerrno>
#include <cstdio>
#include <string>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace server {

namespace {

// Both replies carry their terminating NUL, so ok goes out as 3 bytes and err as 4.
const QByteArray kOk("ok\0", 3);
const QByteArray kErr("err\0", 4);

// The writer thread gathers the lines of one batch and writes them with one call.
thread_local std::string *batchLog = nullptr;

// While batchLog is set, which happens only inside the writer's answer loop, the line is appended
// to that batch's buffer; otherwise it is written to stderr at once. An empty serial prints as "-"
// so the first field is never blank.
void logLine(const QString &serial, const QString &sender, const char *outcome)
{
    // One line per record; the serial number is the only visit data that appears here.
    std::string line = (serial.isEmpty() ? std::string("-") : serial.toStdString()) + ' ' + sender.toStdString() + ' ' + outcome + '\n';
    if (batchLog)
        *batchLog += line;
    else
        std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

// thread_ starts run() inside the initializer list, so every member run() touches must be
// declared, and therefore built, before thread_.
GroupWriter::GroupWriter(std::unique_ptr<Store> store, std::size_t maxBatch)
    : store_(std::move(store)), maxBatch_(maxBatch), thread_([this] { run(); })
{
}

// finish() may already have run from VisitServer::run(); a second call only sets the flag again
// and skips the join, because the thread is no longer joinable.
GroupWriter::~GroupWriter() { finish(); }

// Called on the event-loop thread; `done` runs later on the writer thread, with true only if the
// batch holding this visit was committed.
void GroupWriter::submit(Visit visit, Done done)
{
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(visit), std::move(done));
    }
    wake_.notify_one();
}

// Setting stopping_ discards nothing: run() returns only once the queue is empty, so every visit
// submitted before this call is committed or failed, and answered, before join returns.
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
            // Once the wait is over, an empty queue can only mean stopping_ was set.
            if (queue_.empty())
                return;
            // Everything that arrived during the previous commit shares the next one.
            while (!queue_.empty() && batch.size() < maxBatch_) {
                // A batch takes at most maxBatch_ visits; with 150 queued and maxBatch_ 64, three
                // commits of 64, 64 and 22 follow.
                batch.push_back(std::move(queue_.front()));
                queue_.pop_front();
            }
        }
        visits.clear();
        // The visits are copied into their own vector for the store, while batch keeps each one
        // paired with its callback.
        for (auto &b : batch)
            visits.push_back(b.first);
        bool committed = true;
        try {
            // A throwing commit fails the whole batch: every callback in it receives false and
            // every sender in it gets err.
            store_->commit(visits);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "store: %s\n", e.what());
            committed = false;
        }
        std::string log;
        // The callbacks' log lines collect in `log` and go out in a single write; batchLog is
        // reset first, so later logLine calls on this thread write directly.
        batchLog = &log;
        for (auto &b : batch)
            b.second(committed);
        batchLog = nullptr;
        std::fwrite(log.data(), 1, log.size(), stderr);
        batch.clear();
    }
}

// Only the event-loop thread touches this state, apart from the writer and the answer callbacks it
// runs.
struct VisitServer::Impl {
    ServerOptions options;
    net::Socket tcp, udp;
    int epoll = -1;
    int wake = -1;
    std::unique_ptr<GroupWriter> writer;

    // A TCP connection still receiving its record; deadline is in milliseconds of `clock`.
    struct Connection {
        net::Socket socket;
        net::Endpoint peer;
        QByteArray data;
        qint64 deadline = 0;
    };
    // Keyed by socket descriptor; an entry is erased once its record is complete, its stream ends,
    // or its deadline passes.
    std::unordered_map<int, Connection> connections;
    QElapsedTimer clock;

    ~Impl()
    {
        if (epoll >= 0)
            ::close(epoll);
        if (wake >= 0)
            ::close(wake);
    }

    void add(int fd)
    {
        epoll_event ev{};
        ev.events = EPOLLIN;
        // run() dispatches on data.fd, so each registered descriptor must be unique across tcp,
        // udp, wake and connections.
        ev.data.fd = fd;
        ::epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
    }

    // Checks one complete record and either refuses it at once or hands it to the writer,
    // whose answer goes out through `answer` after the commit.
    void handle(const QByteArray &record, const QString &sender, std::function<void(const QByteArray &)> answer)
    {
        // A refused record is answered with err on the calling thread and never reaches the
        // writer.
        Check c = checkRecord(record);
        if (!c.accepted) {
            logLine(c.values.serial.isEmpty() ? QString() : c.values.serial, sender,
                    ("refused: " + c.reason.toStdString()).c_str());
            answer(kErr);
            return;
        }
        Visit v;
        v.values = c.values;
        // The hash covers the exact bytes received, and the timestamp is taken at check time,
        // before the record waits in the queue.
        v.recordHash = QCryptographicHash::hash(record, QCryptographicHash::Sha256);
        v.received = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        v.sender = sender;
        const QString serial = v.values.serial;
        // serial is copied out before v is moved. The lambda runs on the writer thread, so
        // `answer` must stay usable until then: the TCP answer holds a shared socket, and the UDP
        // answer holds the descriptor and the peer address.
        writer->submit(std::move(v), [serial, sender, answer = std::move(answer)](bool committed) {
            logLine(serial, sender, committed ? "stored" : "store failed");
            answer(committed ? kOk : kErr);
        });
    }

    void acceptAll()
    {
        // The listening socket is non-blocking, so accept returns an invalid socket once no
        // connection is pending, and that ends the loop.
        for (;;) {
            net::Endpoint peer;
            net::Socket s = tcp.accept(&peer);
            if (!s.valid())
                return;
            const int fd = s.handle();
            Connection &c = connections[fd];
            c.socket = std::move(s);
            c.peer = peer;
            // The deadline is set once at accept time and later reads do not extend it, so the
            // whole record has to arrive within readTimeoutMs.
            c.deadline = clock.elapsed() + options.readTimeoutMs;
            add(fd);
        }
    }

    void readConnection(int fd)
    {
        auto it = connections.find(fd);
        if (it == connections.end())
            return;
        Connection &c = it->second;
        char buf[visit::kRecordSize];
        // Asking only for the bytes still missing keeps a read from running past one record; any
        // bytes the peer sends after it stay unread.
        const long want = visit::kRecordSize - c.data.size();
        const ssize_t n = ::recv(fd, buf, std::size_t(want), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Zero means the peer closed the stream; a negative result other than EAGAIN or EINTR is a
        // receive error. Both get err and drop the connection.
        if (n <= 0) {
            // The stream ended before a whole record: refuse what can still be answered.
            logLine(QString(), net::formatEndpoint(c.peer), "refused: short stream");
            c.socket.send(kErr.constData(), kErr.size());
            connections.erase(it);
            return;
        }
        c.data.append(buf, n);
        if (c.data.size() < visit::kRecordSize)
            return;
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
        // Shared ownership keeps the socket open inside the answer lambda until it has sent its
        // single reply and closed.
        auto socket = std::make_shared<net::Socket>(std::move(c.socket));
        const QByteArray record = c.data;
        const QString sender = net::formatEndpoint(c.peer);
        connections.erase(it);
        handle(record, sender, [socket](const QByteArray &a) {
            socket->send(a.constData(), a.size());
            socket->close();
        });
    }

    void readDatagrams()
    {
        // At most 256 datagrams are read per wakeup; any left stay readable, and epoll reports the
        // UDP socket again on the next wait.
        for (int i = 0; i < 256; ++i) {
            // The extra byte lets an oversized datagram show a length above kRecordSize instead of
            // passing as an exact fit.
            char buf[visit::kRecordSize + 1];
            net::Endpoint from;
            long length = 0;
            if (udp.receiveFrom(buf, sizeof buf, length, &from) != net::Recv::Data)
                return;
            // A datagram of any other length is refused as it stands: 331 or 333 bytes alike.
            const QByteArray record(buf, std::min<long>(length, sizeof buf));
            const QString sender = net::formatEndpoint(from);
            const int fd = udp.handle();
            // Replies go back through the shared UDP socket to each datagram's source address.
            auto answer = [fd, from](const QByteArray &reply) {
                net::Socket::sendToHandle(fd, from, reply.constData(), reply.size());
            };
            if (length != visit::kRecordSize) {
                logLine(QString(), sender, "refused: datagram length");
                answer(kErr);
                continue;
            }
            handle(record, sender, answer);
        }
    }

    // Each connection past its deadline gets err and is dropped; run() calls this after every
    // wait.
    void expire()
    {
        const qint64 now = clock.elapsed();
        for (auto it = connections.begin(); it != connections.end();) {
            if (it->second.deadline <= now) {
                logLine(QString(), net::formatEndpoint(it->second.peer), "refused: read time-out");
                it->second.socket.send(kErr.constData(), kErr.size());
                it = connections.erase(it);
            } else {
                ++it;
            }
        }
    }
};

VisitServer::VisitServer(const ServerOptions &options, std::unique_ptr<Store> store) : d(std::make_unique<Impl>())
{
    d->options = options;
    const auto ip = net::parseIpv4(options.bind);
    if (!ip)
        throw std::runtime_error("--bind needs a dotted-decimal IPv4 address");
    // With port 0 the TCP port is chosen first and UDP takes the same number; retry on a clash.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Each attempt makes fresh sockets, replacing the ones from a failed attempt.
        d->tcp = net::Socket::tcp();
        d->udp = net::Socket::udp();
        d->tcp.setReuseAddress();
        // A TCP failure throws at once, even with port 0; only a clash on the UDP side is retried.
        if (!d->tcp.bind({*ip, options.port}) || !d->tcp.listen(1024))
            throw std::runtime_error("cannot listen on TCP port " + std::to_string(options.port));
        // With port 0 this reads back the number the kernel chose, e.g. 41000, and UDP then tries
        // to bind 41000.
        port_ = d->tcp.localEndpoint()->port;
        if (d->udp.bind({*ip, port_}))
            break;
        if (options.port != 0)
            throw std::runtime_error("cannot bind UDP port " + std::to_string(options.port));
        // Resetting port_ means that twenty failed attempts leave it at 0, so the check below
        // throws.
        port_ = 0;
    }
    if (port_ == 0)
        throw std::runtime_error("no port free for both TCP and UDP");
    // Both sockets become non-blocking before they join epoll, so the accept and receive loops
    // return when nothing is left instead of blocking.
    d->tcp.setNonBlocking();
    d->udp.setNonBlocking();
    d->epoll = ::epoll_create1(EPOLL_CLOEXEC);
    d->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->add(d->tcp.handle());
    d->add(d->udp.handle());
    d->add(d->wake);
    // The writer is created only after both ports are bound, so a failed bind never starts its
    // thread; it uses GroupWriter's default batch size.
    d->writer = std::make_unique<GroupWriter>(std::move(store));
    d->clock.start();
}

VisitServer::~VisitServer() = default;

// stop() does nothing but one write to the eventfd, so it can be called from another thread while
// run() is waiting.
void VisitServer::stop()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(d->wake, &one, sizeof one);
}

void VisitServer::run()
{
    epoll_event events[128];
    for (;;) {
        // The 100 ms timeout makes expire() run at least that often when there is no traffic; a
        // negative n, as on an interrupted wait, skips the loop.
        const int n = ::epoll_wait(d->epoll, events, 128, 100);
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
        // The events already returned in this round are handled before the loop ends.
        if (stopping)
            break;
    }
    // Stop accepting; unfinished connections are dropped, queued records are committed and answered.
    d->tcp.close();
    d->connections.clear();
    d->writer->finish();
    d->udp.close();
}

} // namespace server
