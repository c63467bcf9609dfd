#pragma once
// The console's HTTP(S) server: cpp-httplib's routing and parsing over connections of our own,
// which bound every request (bytes, time to arrive, header count) and speak TLS when given a
// certificate. The library alone bounds only each line and each single read.
#include <httplib.h>

#include <memory>
#include <string>

namespace server::console {

struct HttpLimits {
    std::size_t requestBytes = 32 * 1024; // request line, headers and body together
    std::size_t headerCount = 64;
    int requestMs = 10000;   // from the first byte of a request to its last
    int idleMs = 5000;       // between two requests on one connection
    int writeMs = 10000;     // for each piece of an answer to be taken
    std::size_t requestsPerConnection = 100;
};

class BoundedServer : public httplib::Server {
public:
    // Plain HTTP without a certificate; throws when the certificate or key cannot be used.
    BoundedServer(const HttpLimits &limits, const std::string &certPem = {}, const std::string &keyPem = {});
    ~BoundedServer() override;
    bool tls() const { return tls_ != nullptr; }

private:
    bool process_and_close_socket(socket_t sock) override;
    struct Tls;
    HttpLimits limits_;
    std::unique_ptr<Tls> tls_;
};

} // namespace server::console
