#pragma once
// The console's HTTP(S) server: cpp-httplib's routing and parsing over connections of our own.
// One thread waits on every connection (TLS handshakes, requests arriving, kept-alive connections
// between requests) and hands a request to a worker only once it has arrived whole, so idle or
// slow clients never hold a worker. Connections are capped in total and per address, bounded in
// bytes and time, and never take the descriptors the record port keeps for itself.
#include <httplib.h>

#include <functional>
#include <memory>
#include <string>

namespace server::console {

struct HttpLimits {
    std::size_t requestBytes = 32 * 1024; // request line, headers and body together
    std::size_t headerCount = 64;
    int requestMs = 10000; // for a request to arrive whole: from its first byte, for a connection's first from its start
    int idleMs = 5000;     // between two requests on one connection
    int writeMs = 10000;   // for each piece of an answer to be taken
    std::size_t requestsPerConnection = 100;
    std::size_t maxConnections = 256; // held at once; past it the one nearest its time-out goes
    std::size_t maxPerAddress = 32;   // from one client address; past it a new one is refused
    std::size_t workers = 16;         // requests served at once
    // A POST under this path with a bearer token (a gate's batch) may be this long; 0: as any other.
    std::size_t tokenRequestBytes = 0;
    std::string tokenPathPrefix = "/api/gate/";
};

class BoundedServer : public httplib::Server {
public:
    // Plain HTTP without a certificate; throws when the certificate or key cannot be used.
    BoundedServer(const HttpLimits &limits, const std::string &certPem = {}, const std::string &keyPem = {});
    ~BoundedServer() override;
    bool tls() const { return tls_ != nullptr; }
    // Run first on each thread of the server's own; set before listen_after_bind().
    void setThreadStart(std::function<void()> start);

    // The library's, with a listen queue for a burst of browsers instead of its 5.
    bool bind_to_port(const std::string &host, int port, int socket_flags = 0);
    int bind_to_any_port(const std::string &host, int socket_flags = 0);
    bool listen_after_bind();
    // Stops listening and ends every connection (the library's stop ends only the listening);
    // also before listen_after_bind() and more than once.
    void stop();

private:
    bool process_and_close_socket(socket_t sock) override;
    void widenListenQueue();
    struct Tls;
    struct Front;
    HttpLimits limits_;
    std::unique_ptr<Tls> tls_;
    std::unique_ptr<Front> front_;
};

} // namespace server::console
