#pragma once
// The visit server: one port for TCP and UDP, an event loop for the sockets and a writer thread
// that commits accepted records in groups and answers each only after its commit.
#include "server/store/Store.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace server {

// Collects visits and commits whatever has gathered as one transaction; each visit's callback
// runs after its transaction, with true only when it committed.
class GroupWriter {
public:
    using Done = std::function<void(bool committed)>;
    explicit GroupWriter(std::unique_ptr<Store> store, std::size_t maxBatch = 512);
    ~GroupWriter();
    void submit(Visit visit, Done done);
    // Commits what is queued, answers it, and stops the thread.
    void finish();

private:
    void run();
    std::unique_ptr<Store> store_;
    std::size_t maxBatch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<Visit, Done>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

// An IPv4 network: address and mask in host byte order.
struct Network {
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
    bool contains(std::uint32_t a) const { return (a & mask) == address; }
};

struct ServerOptions {
    QString bind = QStringLiteral("127.0.0.1");
    std::uint16_t port = 0;    // 0: any free port, the same for TCP and UDP
    int readTimeoutMs = 5000; // a connection that has not sent its 332 bytes by then is refused
    // TCP connections still sending their record. Past the total the oldest is closed to make
    // room; past the count for one address a new connection from it is refused.
    int maxConnections = 4096;
    int maxPerAddress = 64;
    std::vector<Network> allow; // senders whose records are taken; empty: everyone
    // No UDP socket at all: a datagram's sender address can be forged, so --allow (and the gate
    // a record is shown under) only holds for records that came over TCP.
    bool tcpOnly = false;
};

class VisitServer {
public:
    VisitServer(const ServerOptions &options, std::unique_ptr<Store> store);
    ~VisitServer();
    std::uint16_t port() const { return port_; }
    // Serves until stop() is called; then stops accepting, commits and answers what it holds.
    void run();
    // Safe from a signal handler.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    std::uint16_t port_ = 0;
};

} // namespace server
