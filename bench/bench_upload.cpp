// One upload exchange through SubmitTcp against a bare socket round trip of the same 332 bytes,
// both against the same loopback server in the same run.
#include "Ratios.h"

#include "SampleVisit.h"
#include "data/VisitRecord.h"
#include "model/UploadLink.h"
#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Reads 332 bytes per connection and answers "ok" + NUL, until the process ends.
class OkServer {
public:
    // Binding port 0 on loopback lets the system choose a port, and that port is read back before
    // the thread starts, so port() is valid once construction returns.
    OkServer()
    {
        listener_ = net::Socket::tcp();
        listener_.setReuseAddress();
        listener_.bind({net::kLoopback, 0});
        listener_.listen(128);
        port_ = listener_.localEndpoint()->port;
        std::thread([this] {
            for (;;) {
                // Connections are served one at a time, because each is read and answered before
                // the next accept.
                net::Socket c = listener_.accept();
                // An invalid socket from accept ends the thread.
                if (!c.valid())
                    return;
                char buf[visit::kRecordSize];
                long got = 0, n = 0;
                // This loops because TCP may deliver the record in pieces, and it stops early once
                // receive reports anything other than data.
                while (got < visit::kRecordSize && c.receive(buf, visit::kRecordSize - got, n) == net::Recv::Data)
                    got += n;
                // The reply is three bytes, "ok" plus its NUL, and it is sent even when less than
                // a full record arrived.
                c.send("ok\0", 3);
            }
        }).detach();
    }
    std::uint16_t port() const { return port_; }

private:
    net::Socket listener_;
    std::uint16_t port_ = 0;
};

OkServer &server()
{
    static OkServer *s = new OkServer; // lives until the process ends; its thread never returns
    return *s;
}

void BM_BareRoundTrip(benchmark::State &state)
{
    const std::uint16_t port = server().port();
    const QByteArray rec = samples::packed();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        // A new connection each iteration puts connect and close inside every measured round trip.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::send(fd, rec.constData(), std::size_t(rec.size()), 0);
        char reply[8];
        benchmark::DoNotOptimize(::recv(fd, reply, sizeof reply, 0));
        ::close(fd);
    }
}
// MinTime(1.0) runs each benchmark for at least one second, so a short exchange is averaged over
// many rounds.
BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

void BM_SubmitTcp(benchmark::State &state)
{
    UploadSettings s;
    s.UploadServerIp = QStringLiteral("127.0.0.1");
    s.UploadServerPort = server().port();
    const QByteArray rec = samples::packed();
    for (auto _ : state) {
        const UploadResult r = SubmitTcp(rec, s);
        // A failed exchange marks the whole benchmark as errored.
        if (!r.ok)
            state.SkipWithError("the exchange failed");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SubmitTcp)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// SubmitTcp may take at most 1.2 times the bare round trip; for example, 100 µs bare allows up to
// 120 µs.
RATIO_AT_MOST(BM_SubmitTcp, BM_BareRoundTrip, 1.2);

} // namespace
