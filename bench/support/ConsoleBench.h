#pragma once
// The console on the generator's ten years as a server stores them (about 1.1 million visits from
// four gates), made once and kept under the build directory, served by the real visit-server, and
// signed-in API clients for it. Shared by the console's benchmarks.
#include <QString>
#include <httplib.h>
#include <QProcess>
#include <benchmark/benchmark.h>
#include <functional>
#include <string>

namespace consolebench {

inline constexpr int kGates = 4;
// The address of gate g's link, and the name the server is told it by (--gate ADDRESS=NAME).
QString gateAddress(int g);
QString gateName(int g);

// The store's file, made on first use.
const QString &storePath();

// The server on the store with an officer "bench" (password "bench-pw"); started on first use,
// kept to the end of the process. A port is 0 when the server did not start.
struct Server {
    QProcess proc;
    int recordPort = 0, consolePort = 0;
    Server();
};
Server &server();

// A signed-in API client with a kept-alive connection.
struct ApiClient {
    httplib::Client http;
    httplib::Headers cookie;
    explicit ApiClient(int port);
    bool get(const std::string &path);
};

// `clients` threads at once, each calling `request(client, n)` `perClient` times back to back in
// every iteration (n differs for each request of the run); the p99 of the latencies in
// milliseconds and the requests that failed are the state's counters "p99_ms" and "failed".
void clientLoad(benchmark::State &state, int clients, int perClient, const std::function<bool(int client, int n)> &request);

} // namespace consolebench
