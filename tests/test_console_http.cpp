// The console's connections and HTTP framing: caps in total and per address, idle and slow
// clients beside a fresh browser, the listen queue, Range and Content-Length, TLS, and the
// record port still answering while the console is flooded at a low limit of open files.
#include "ServerProcess.h"
#include "TestCertificate.h"
#include "SampleVisit.h"
#include "data/VisitRecord.h"
#include "model/UploadLink.h"
#include "platform/Sockets.h"
#include "server/console/ConsoleHttp.h"
#include "server/console/Router.h"
#include "server/store/Schema.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using server::console::BoundedServer;
using server::console::HttpLimits;

constexpr std::uint32_t kSecond = 0x7F000002u; // 127.0.0.2: another client address
constexpr std::uint32_t kThird = 0x7F000003u;
// The sign-in page body that every GET /login returns. Its 1000 bytes are compared whole, so a
// partial or ranged answer shows up as a mismatch.
const std::string kPage(1000, 'p');

net::Socket connectFrom(int port, std::uint32_t from = net::kLoopback, int receiveMs = 10000)
{
    net::Socket s = net::Socket::tcp();
    // The receive time-out is set before connecting, so a later readAll on a connection the server
    // keeps open still ends after receiveMs.
    s.setReceiveTimeout(receiveMs);
    if (!s.bind({from, 0}) || !s.connectWithin({net::kLoopback, std::uint16_t(port)}, 5000))
        return {};
    return s;
}

// Everything the server sends until it closes (or the receive time-out passes).
std::string readAll(net::Socket &s)
{
    std::string all;
    char buf[65536];
    long n = 0;
    // Any result but Data ends the loop: a close, an error or the time-out. After a time-out the
    // text holds only what arrived until then.
    while (s.receive(buf, sizeof buf, n) == net::Recv::Data)
        all.append(buf, std::size_t(n));
    return all;
}

// Everything before the first carriage return. For an empty answer find gives npos, and substr
// then returns the whole, empty, string.
std::string statusLine(const std::string &answer) { return answer.substr(0, answer.find('\r')); }

// One request on a fresh connection, read until the server closes. A request without Connection:
// close ends only at the 10 s receive time-out. The literal "connect failed" makes any status
// comparison fail visibly.
std::string ask(int port, const std::string &request, std::uint32_t from = net::kLoopback)
{
    net::Socket s = connectFrom(port, from);
    if (!s.valid())
        return "connect failed";
    s.send(request.data(), long(request.size()));
    return readAll(s);
}

// The body of a single answer, by its Content-Length.
std::string bodyOf(const std::string &answer)
{
    // Takes all that follows the first blank line. Callers send a single request with Connection:
    // close, so that rest is the one body. Without a blank line the result is empty.
    const auto end = answer.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// BoundedServer alone on a loopback port, with routes like the console's sign-in page.
class ConsoleHttp : public ::testing::Test {
protected:
    // GET /login answers kPage. POST /login answers the byte count of the body it read, so tests
    // can see where the server ended a body.
    void start(const HttpLimits &limits)
    {
        http_ = std::make_unique<BoundedServer>(limits);
        http_->Get("/login", [](const httplib::Request &, httplib::Response &res) { res.set_content(kPage, "text/html"); });
        http_->Post("/login", [](const httplib::Request &req, httplib::Response &res) { res.set_content(std::to_string(req.body.size()), "text/plain"); });
        // The port is bound before the thread starts, so connections made just after start() queue
        // on it rather than racing the accept loop.
        port_ = http_->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { http_->listen_after_bind(); });
    }
    // stop() ends listen_after_bind, so it must come before the join; joining first would wait on
    // the accept loop forever. Tests that never call start() leave http_ null and the thread
    // unjoinable.
    void TearDown() override
    {
        if (http_)
            http_->stop();
        if (thread_.joinable())
            thread_.join();
    }
    std::unique_ptr<BoundedServer> http_;
    int port_ = 0;
    std::thread thread_;
};

TEST_F(ConsoleHttp, IdleAndSlowClientsLeaveTheSignInPageAnswered)
{
    HttpLimits limits; // 16 workers
    limits.requestMs = 60000; // a slow client may take a minute over its request
    start(limits);
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Counts browsers whose first request got a 200. It reaches 16 only once every browser has
    // been served on its kept-alive connection.
    std::atomic<int> answeredOnce{0};

    // Sixteen kept-alive browsers, each asking again every 4 s.
    std::vector<std::thread> browsers;
    // These are declared before finish, and locals are destroyed in reverse order. So Finish's
    // destructor joins the threads while these objects and the sockets still exist.
    std::vector<net::Socket> slow;
    std::thread dribbler;
    // Every helper ends with the test, also when it fails early.
    struct Finish {
        std::function<void()> run;
        ~Finish() { run(); }
    } finish{[&] {
        {
            std::lock_guard lock(m);
            // done is set under m, so a waiting thread cannot miss it between checking its
            // predicate and going to sleep.
            done = true;
        }
        cv.notify_all();
        // The dribbler starts only after all sixteen browsers were answered, so on an early
        // failure it is not joinable.
        if (dribbler.joinable())
            dribbler.join();
        for (std::thread &t : browsers)
            t.join();
    }};
    for (int i = 0; i < 16; ++i)
        browsers.emplace_back([&] {
            httplib::Client c("127.0.0.1", port_);
            c.set_keep_alive(true);
            c.set_read_timeout(60);
            bool first = true;
            // The lock guards done and the wait. It is released around Get, so one slow request
            // does not hold up the other threads.
            std::unique_lock lock(m);
            while (!done) {
                lock.unlock();
                const auto res = c.Get("/login");
                lock.lock();
                // Only a browser's first success counts. The notify wakes the main thread waiting
                // for 16.
                if (first && res && res->status == 200) {
                    ++answeredOnce;
                    first = false;
                    cv.notify_all();
                }
                // Sleeps 4 s between requests, keeping the connection idle but open, or returns at
                // once when done is set.
                cv.wait_for(lock, std::chrono::seconds(4), [&] { return done; });
            }
        });
    std::unique_lock lock(m);
    // Waits up to 60 s for all sixteen. The predicate also guards against spurious wake-ups.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return answeredOnce == 16; });
    // Released before going on, so the browsers can take m for their next rounds.
    lock.unlock();
    ASSERT_EQ(answeredOnce, 16);

    // Sixteen more, from another address, dribbling their headers a byte at a time.
    for (int i = 0; i < 16; ++i) {
        slow.push_back(connectFrom(port_, kSecond));
        // The 29 bytes are the request line (19), its CRLF (2) and "X-Slow: " (8). Each header is
        // left unfinished, on connections from an address other than the browsers'.
        slow.back().send("GET /login HTTP/1.1\r\nX-Slow: ", 29);
    }
    dribbler = std::thread([&] {
        std::unique_lock lock(m);
        // Every 300 ms each slow socket gets one more byte. The request keeps moving but never
        // ends, well within its 60 s requestMs. wait_for returns true once done is set, which ends
        // the loop.
        while (!cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return done; }))
            for (net::Socket &s : slow)
                s.send("a", 1);
    });

    // A new browser's sign-in page is answered (not after a worker comes free: none would).
    httplib::Client fresh("127.0.0.1", port_);
    fresh.set_connection_timeout(30);
    fresh.set_read_timeout(30);
    const auto page = fresh.Get("/login");
    // to_string names the step that failed when no response came.
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, kPage);
}

TEST_F(ConsoleHttp, ConnectionsAreCappedPerAddressAndInTotal)
{
    HttpLimits limits;
    limits.maxPerAddress = 4;
    limits.maxConnections = 6;
    limits.requestMs = 60000;
    start(limits);

    std::vector<net::Socket> first;
    for (int i = 0; i < 4; ++i)
        first.push_back(connectFrom(port_));
    // The fifth from 127.0.0.1 is told at once and closed, before it sends anything.
    net::Socket fifth = connectFrom(port_);
    // The 503 comes without any request being sent, and readAll returns because the server closes.
    EXPECT_EQ(statusLine(readAll(fifth)), "HTTP/1.1 503 Service Unavailable");
    // Another address is served.
    const std::string request = "GET /login HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    // Served from kSecond while five connections are held, under the total of 6. With Connection:
    // close it leaves again, back to four.
    EXPECT_EQ(statusLine(ask(port_, request, kSecond)), "HTTP/1.1 200 OK");

    // Six held in all: a seventh takes the place of the one nearest its time-out, the oldest.
    std::vector<net::Socket> second;
    // Two more from kSecond bring the held total to the cap of 6, so kThird's request is a
    // seventh.
    for (int i = 0; i < 2; ++i)
        second.push_back(connectFrom(port_, kSecond));
    EXPECT_EQ(statusLine(ask(port_, request, kThird)), "HTTP/1.1 200 OK");
    char c;
    long n = 0;
    // first[0] connected first, and every connection has the same requestMs, so its deadline is
    // the nearest. The server's close shows as Closed.
    EXPECT_EQ(first[0].receive(&c, 1, n), net::Recv::Closed) << "the oldest made room";
    // A 200 ms wait is enough: TimedOut means neither data nor a close arrived.
    first[1].setReceiveTimeout(200);
    EXPECT_EQ(first[1].receive(&c, 1, n), net::Recv::TimedOut) << "the others are kept";
    // Sent now, the kept ones' requests are answered.
    for (net::Socket *s : {&first[1], &second[1]}) {
        // The time-out goes back to 10 s so that readAll waits for the close that Connection:
        // close brings.
        s->setReceiveTimeout(10000);
        s->send(request.data(), long(request.size()));
        EXPECT_EQ(statusLine(readAll(*s)), "HTTP/1.1 200 OK");
    }
}

TEST_F(ConsoleHttp, RangeIsIgnoredAndTheWholePageSentOnce)
{
    start(HttpLimits{});
    // Grows to exactly 8000 bytes: "bytes=0-" (8) plus 2664 copies of ",0-" (3 each), 2665 ranges
    // that all ask for the whole page.
    std::string many = "bytes=0-";
    while (many.size() < 8000)
        many += ",0-";
    // A simple range, a suffix, the long list, an overlapping pair, a malformed spec and an
    // unknown unit. Each must give a plain 200 with the whole body.
    const std::string cases[] = {"bytes=0-9", "bytes=-5", many, "bytes=0-,0-", "bytes=abc", "lines=1-2"};
    for (const std::string &range : cases) {
        const std::string answer = ask(port_, "GET /login HTTP/1.1\r\nHost: a\r\nRange: " + range + "\r\nConnection: close\r\n\r\n");
        // Only 20 characters of the range go into the message, so the 8000-byte case does not
        // flood the output.
        EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK") << range.substr(0, 20);
        EXPECT_EQ(bodyOf(answer), kPage) << range.substr(0, 20);
    }
    // The name in another case: still ignored.
    const std::string otherCase = ask(port_, "GET /login HTTP/1.1\r\nHost: a\r\nrAnGe: bytes=0-1\r\nConnection: close\r\n\r\n");
    // HTTP header names match regardless of case, so the mixed-case name must be recognised, and
    // still ignored.
    EXPECT_EQ(bodyOf(otherCase), kPage);
}

TEST_F(ConsoleHttp, AmbiguousBodyLengthsAreRefusedAndTheConnectionClosed)
{
    start(HttpLimits{});
    // Each carries a second request that a confused reading would serve.
    const std::string smuggled = "GET /login HTTP/1.1\r\nHost: a\r\n\r\n";
    const struct {
        const char *what;
        std::string headers;
        const char *status;
    } cases[] = {
        {"two equal lengths", "Content-Length: 3\r\nContent-Length: 3\r\n", "HTTP/1.1 400 Bad Request"},
        {"two different lengths", "Content-Length: 3\r\nContent-Length: 40\r\n", "HTTP/1.1 400 Bad Request"},
        {"a list in one header", "Content-Length: 3, 3\r\n", "HTTP/1.1 400 Bad Request"},
        {"a signed length", "Content-Length: +3\r\n", "HTTP/1.1 400 Bad Request"},
        {"chunked", "Transfer-Encoding: chunked\r\n", "HTTP/1.1 411 Length Required"},
        {"chunked and a length", "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n", "HTTP/1.1 411 Length Required"},
    };
    for (const auto &c : cases) {
        // No Connection: close, so the read ends when the server closes after refusing, or at the
        // 10 s time-out.
        const std::string answer = ask(port_, "POST /login HTTP/1.1\r\nHost: a\r\n" + c.headers + "\r\nabc" + smuggled);
        EXPECT_EQ(statusLine(answer), c.status) << c.what;
        std::size_t answers = 0;
        // Each match moves the search one byte further. kPage holds only 'p' characters, so any
        // count above 1 can only come from a second answer.
        for (std::size_t at = 0; (at = answer.find("HTTP/1.1 ", at)) != std::string::npos; ++at)
            ++answers;
        EXPECT_EQ(answers, 1u) << c.what << ": nothing after the refusal is served";
    }
    // One plain length: the body is read and the request after it served.
    const std::string fine = ask(port_, "POST /login HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
                                             "GET /login HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(fine), "HTTP/1.1 200 OK");
    // The POST answers "3", its body length, and the second answer's status line follows at once.
    // So exactly three bytes were read as the body before the GET.
    EXPECT_NE(fine.find("\r\n\r\n3HTTP/1.1 200 OK"), std::string::npos) << fine.substr(0, 300);
}

TEST_F(ConsoleHttp, ABodyAfterContinueAndPipelinedRequestsAreServed)
{
    start(HttpLimits{});
    net::Socket s = connectFrom(port_);
    // With Expect: 100-continue the client waits for the interim answer before sending any of the
    // 2000 body bytes.
    const std::string head = "POST /login HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 2000\r\n\r\n";
    s.send(head.data(), long(head.size()));
    char buf[256] = {};
    long n = 0;
    // A single receive. Nothing but the interim answer can be there yet, as the body is not sent.
    // One byte of buf is kept back from the read.
    ASSERT_EQ(s.receive(buf, sizeof buf - 1, n), net::Recv::Data);
    EXPECT_EQ(std::string(buf, std::size_t(n)), "HTTP/1.1 100 Continue\r\n\r\n");
    const std::string body(2000, 'b');
    const std::string next = "GET /login HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    // Body and next request go back to back. The server must split them by Content-Length alone.
    s.send(body.data(), long(body.size()));
    s.send(next.data(), long(next.size()));
    const std::string answers = readAll(s);
    EXPECT_EQ(statusLine(answers), "HTTP/1.1 200 OK");
    // "2000" is the echo of the body length, directly before the second answer.
    EXPECT_NE(answers.find("\r\n\r\n2000HTTP/1.1 200 OK"), std::string::npos) << answers.substr(0, 300);
    // The first 100 Continue was already read by the receive above, so any found here would be a
    // second one.
    EXPECT_EQ(answers.find("100 Continue"), std::string::npos) << "told once";
}

TEST_F(ConsoleHttp, ARequestPastItsBytesIsRefusedOnceTheyAreUsedUp)
{
    HttpLimits limits;
    limits.requestBytes = 4096;
    limits.requestMs = 60000;
    start(limits);
    // The body alone fits, headers and body together do not: refused when the bytes run out,
    // not at the end of the minute the request has to arrive.
    net::Socket s = connectFrom(port_, net::kLoopback, 20000);
    const std::string request = "POST /login HTTP/1.1\r\nHost: a\r\nX-Pad: " + std::string(300, 'x') + "\r\nContent-Length: 4000\r\n\r\n" +
                                std::string(4000, 'b');
    s.send(request.data(), long(request.size()));
    EXPECT_EQ(statusLine(readAll(s)), "HTTP/1.1 400 Bad Request");
}

TEST(ConsoleListenQueue, ABurstOfConnectionsIsQueuedWhileNoneIsTaken)
{
    // Bound but listen_after_bind is never called, so nothing accepts. The test expects the queue
    // alone to hold all 40.
    BoundedServer http{HttpLimits{}};
    const int port = http.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Nobody accepts: only the listen queue holds them.
    std::vector<int> fds;
    for (int i = 0; i < 40; ++i) {
        // The non-blocking connect returns at once, so all 40 are started before any is checked.
        // Its return value is ignored; poll and SO_ERROR decide the outcome.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(std::uint16_t(port));
        to.sin_addr.s_addr = htonl(net::kLoopback);
        ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
        fds.push_back(fd);
    }
    int established = 0;
    // One 20 s deadline is shared by all the polls. Once it has passed, left is clamped to 0, so
    // the remaining polls return at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int fd : fds) {
        pollfd p{fd, POLLOUT, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        int error = -1;
        socklen_t len = sizeof error;
        // Writable with SO_ERROR 0 means the handshake completed. A refused or reset connect is
        // also writable, but with a nonzero error.
        if (::poll(&p, 1, int(std::max<long long>(0, left))) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
            ++established;
        ::close(fd);
    }
    EXPECT_EQ(established, 40);
    http.stop();
}

bool upload(int port, int n)
{
    // Sends numbered visit n to the record port on a fresh connection, with the settings shown and
    // a 5 s time-out. It reports only whether SubmitTcp said ok.
    UploadSettings s;
    s.UploadProtocol = 1;
    s.UploadServerIp = QStringLiteral("127.0.0.1");
    s.UploadServerPort = port;
    s.UploadTimeOut = 5;
    return SubmitTcp(visit::encode(samples::numbered(n)), s).ok;
}

TEST(ConsoleFlood, ConsoleConnectionsAtALowDescriptorLimitLeaveTheRecordPortAnswering)
{
    // This process holds the flood: room for it.
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // Raised to 2048, or the hard maximum if lower, and only when the soft limit is below 2048 and
    // the hard one allows more. The setrlimit result is not checked.
    if (own.rlim_cur < 2048 && own.rlim_max > own.rlim_cur) {
        own.rlim_cur = std::min<rlim_t>(own.rlim_max, 2048);
        ::setrlimit(RLIMIT_NOFILE, &own);
    }
    QTemporaryDir dir;
    // The caps out of the way: what is left is the limit of open files, 256.
    ServerProcess server({QStringLiteral("--db"), dir.filePath(QStringLiteral("visits.db"))},
                         {QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--http-max-connections"), QStringLiteral("65536"),
                          QStringLiteral("--http-max-per-address"), QStringLiteral("65536"), QStringLiteral("--http-header-timeout"),
                          QStringLiteral("600000"), QStringLiteral("--read-timeout"), QStringLiteral("60000")},
                         [] {
                             // Soft and hard limits are both 256, and an unprivileged process
                             // cannot raise its hard limit again.
                             const rlimit low{256, 256};
                             ::setrlimit(RLIMIT_NOFILE, &low);
                         });
    ASSERT_NE(server.consolePort(), 0) << server.log().toStdString();

    std::vector<net::Socket> flood;
    // The caps are set to 65536 above, so the only thing left to stop the console taking these 400
    // is the limit of open files. Failed connects are dropped.
    for (int i = 0; i < 400; ++i) {
        net::Socket s = connectFrom(server.consolePort());
        if (s.valid())
            flood.push_back(std::move(s));
    }
    EXPECT_GT(flood.size(), 300u);
    // Records are still taken, more than one at a time.
    std::vector<net::Socket> holding;
    // Twenty record-port connections are held open, so the upload below must be served beside them
    // as well as beside the flood.
    for (int i = 0; i < 20; ++i)
        holding.push_back(connectFrom(server.port()));
    EXPECT_TRUE(upload(server.port(), 1)) << "a desk's upload beside a console flood";
    const QByteArray second = visit::encode(samples::numbered(2));
    // The last held connection, idle until now, sends visit 2. Its answer must be the three bytes
    // "ok\0".
    holding.back().send(second.constData(), second.size());
    char answer[4] = {};
    long n = 0;
    EXPECT_EQ(holding.back().receive(answer, sizeof answer, n), net::Recv::Data);
    EXPECT_EQ(QByteArray(answer, int(n)), QByteArray("ok\0", 3));

    // Once the flood is gone, the console serves again.
    flood.clear();
    holding.clear();
    int status = 0;
    // Up to 100 tries 100 ms apart, plus each request's own time. The first 200 ends the loop.
    for (int attempt = 0; attempt < 100 && status != 200; ++attempt) {
        httplib::Client c("127.0.0.1", server.consolePort());
        c.set_read_timeout(10);
        const auto res = c.Get("/login");
        status = res ? res->status : 0;
        if (status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    ASSERT_TRUE(server.terminate());
    // The log line shows the console stopped accepting because of its guard on open files.
    EXPECT_TRUE(server.log().contains(QStringLiteral("console: refusing connections: near the limit of open files")));
}

// A TLS 1.2 handshake offering only `ciphers` (1.3 when empty); true when the server takes it.
bool handshake(int port, const char *ciphers)
{
    // With ciphers, the client is capped at TLS 1.2 and offers only that suite. @SECLEVEL=0 keeps
    // OpenSSL's own security level from dropping weak suites before they are offered. Without
    // ciphers, only TLS 1.3 is allowed.
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (*ciphers) {
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, (std::string("@SECLEVEL=0:") + ciphers).c_str());
    } else {
        SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
    }
    net::Socket s = connectFrom(port);
    SSL *ssl = SSL_new(ctx);
    SSL_set_fd(ssl, s.handle());
    // SSL_connect returns 1 only for a completed handshake. Any refusal or error gives 0 or less.
    const bool ok = SSL_connect(ssl) == 1;
    // SSL_set_fd does not give the descriptor to the SSL object, so SSL_free leaves it open, and
    // the Socket closes it on return.
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    // Clears this thread's OpenSSL error queue, so a refused case's errors do not carry into the
    // next one.
    ERR_clear_error();
    return ok;
}

TEST(ConsoleTlsProfile, HstsAndForwardSecretAuthenticatedSuitesOnly)
{
    QTemporaryDir dir;
    const std::optional<TestCertificate> made = makeTestCertificate(dir.path());
    if (!made)
        GTEST_SKIP() << "the openssl command could not make a test certificate";
    const QString cert = made->cert, key = made->key;
    ServerProcess server({QStringLiteral("--db"), dir.filePath(QStringLiteral("visits.db"))},
                         {QStringLiteral("--http"), QStringLiteral("0"), QStringLiteral("--tls-cert"), cert, QStringLiteral("--tls-key"), key});
    ASSERT_NE(server.consolePort(), 0) << server.log().toStdString();

    httplib::SSLClient https("127.0.0.1", server.consolePort());
    // The self-signed test certificate is trusted as its own authority and verification is on, so
    // the page comes over a verified connection.
    https.set_ca_cert_path(cert.toUtf8().constData());
    https.enable_server_certificate_verification(true);
    const auto page = https.Get("/login");
    ASSERT_TRUE(page) << httplib::to_string(page.error());
    EXPECT_EQ(page->status, 200);
    // 31536000 s is 365 days.
    EXPECT_EQ(page->get_header_value("Strict-Transport-Security"), "max-age=31536000");

    const struct {
        const char *ciphers;
        bool taken;
    } cases[] = {
        {"", true}, // TLS 1.3
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
        {"AES128-SHA", false},                // static RSA key exchange, CBC with SHA-1
        {"AES256-GCM-SHA384", false},         // static RSA key exchange
        {"ECDHE-RSA-AES128-SHA", false},      // CBC with SHA-1
        {"ECDHE-RSA-AES256-SHA384", false},   // CBC
        {"DHE-RSA-AES128-GCM-SHA256", false}, // finite-field Diffie-Hellman
    };
    // Each case is a fresh connection and a fresh context.
    for (const auto &c : cases)
        EXPECT_EQ(handshake(server.consolePort(), c.ciphers), c.taken) << (*c.ciphers ? c.ciphers : "TLS 1.3");
    ASSERT_TRUE(server.terminate());
}

TEST(ConsoleConnectionOptions, StrictValuesListedInHelpAndInForce)
{
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("visits.db"));
    const QStringList http{QStringLiteral("--http"), QStringLiteral("0")};
    const struct {
        QStringList args;
        const char *named;
    } cases[] = {
        {http + QStringList{QStringLiteral("--http-max-connections"), QStringLiteral("0")}, "--http-max-connections"},
        {http + QStringList{QStringLiteral("--http-max-connections"), QStringLiteral("65537")}, "--http-max-connections"},
        {http + QStringList{QStringLiteral("--http-max-per-address"), QStringLiteral("-1")}, "--http-max-per-address"},
        {http + QStringList{QStringLiteral("--http-max-per-address"), QStringLiteral("3x")}, "--http-max-per-address"},
        {http + QStringList{QStringLiteral("--http-max-per-address"), QStringLiteral(" 3")}, "--http-max-per-address"},
        {http + QStringList{QStringLiteral("--http-header-timeout"), QStringLiteral("99")}, "--http-header-timeout"},
        {http + QStringList{QStringLiteral("--http-header-timeout"), QStringLiteral("1e4")}, "--http-header-timeout"},
        {http + QStringList{QStringLiteral("--http-header-timeout")}, "--http-header-timeout"},
        {{QStringLiteral("--http-max-connections"), QStringLiteral("10")}, "--http-max-connections needs --http"},
    };
    for (const auto &c : cases) {
        QProcess p;
        // A real server per case, with port 0, the test's database and the case's arguments. Each
        // must exit with code 2 and name the option on standard error.
        p.start(kVisitServer, QStringList{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--db"), db} + c.args);
        // Standard input is closed at once, so a server reading it sees end of input.
        p.closeWriteChannel();
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(QString::fromLocal8Bit(p.readAllStandardError()).contains(QLatin1String(c.named))) << c.args.join(' ').toStdString();
    }
    QProcess help;
    help.start(kVisitServer, {QStringLiteral("--help")});
    ASSERT_TRUE(help.waitForFinished(10000));
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    // The help text must show each option with its value placeholder.
    for (const char *option : {"--http-max-connections N", "--http-max-per-address N", "--http-header-timeout MS"})
        EXPECT_TRUE(text.contains(QLatin1String(option))) << option;

    // Two from one address, and a second to arrive in.
    ServerProcess server({QStringLiteral("--db"), db},
                         http + QStringList{QStringLiteral("--http-max-per-address"), QStringLiteral("2"), QStringLiteral("--http-header-timeout"),
                                            QStringLiteral("1000")});
    ASSERT_NE(server.consolePort(), 0) << server.log().toStdString();
    std::vector<net::Socket> silent;
    for (int i = 0; i < 2; ++i)
        silent.push_back(connectFrom(server.consolePort(), net::kLoopback, 8000));
    net::Socket third = connectFrom(server.consolePort());
    EXPECT_EQ(statusLine(readAll(third)), "HTTP/1.1 503 Service Unavailable");
    for (net::Socket &s : silent) {
        char c;
        long n = 0;
        EXPECT_EQ(s.receive(&c, 1, n), net::Recv::Closed) << "closed after the header time (1 s), long before the default 10 s";
    }
    ASSERT_TRUE(server.terminate());
}

// The router alone with a made-up area: the checks every action shares are made before it runs,
// in the page's form or the API's.
TEST(ConsoleRouter, SessionAndOwnSiteChecksComeBeforeEveryAction)
{
    using namespace server::console;
    QTemporaryDir dir;
    const server::sql::Location where{dir.filePath(QStringLiteral("visits.db")), {}};
    // The schema is prepared in the fresh database before ConsoleStore opens the same location.
    server::schema::prepare(*server::sql::open(where));
    ConsoleStore store(where);
    // One officer whose stored hash is "hash-1". Sessions opened with another hash must not count
    // as signed in.
    store.saveAccount({QStringLiteral("boss"), QStringLiteral("hash-1"), Role::Officer});
    Sessions sessions;
    const ConsoleOptions options;
    BoundedServer http{HttpLimits{}};
    ConsoleContext context{options, store, sessions, http.tls()};
    Router router(http, context);

    // Every action counts its runs and answers "api " or "page " plus the signed-in name or
    // "nobody". So each answer shows which form the router chose and whom it passed.
    struct Probe : Controller {
        std::atomic<int> runs{0};
        std::vector<Action> actions() override
        {
            auto echo = [this](const Call &call) {
                ++runs;
                call.json(QByteArray(call.api ? "api " : "page ") + (call.who ? call.who->name.toUtf8() : QByteArray("nobody")));
            };
            // The second path of each pair is the API form. /open allows anyone, the form paths
            // take OwnPages, and the mine paths need sign-in.
            return {{Method::Get, {"/open"}, Access::Anyone, echo},
                    {Method::Post, {"/form", "/api/form"}, Access::OwnPages, echo},
                    {Method::Get, {"/mine", "/api/mine"}, Access::SignedIn, echo}};
        }
    };
    auto owned = std::make_unique<Probe>();
    // A reference is kept before ownership moves to the router. The router lives until the end of
    // the test, so probe stays valid.
    Probe &probe = *owned;
    router.registerController(QStringLiteral("probe"), std::move(owned));
    // A second controller under the same name throws, and areas() still lists the name once.
    EXPECT_THROW(router.registerController(QStringLiteral("probe"), std::make_unique<Probe>()), std::logic_error);
    EXPECT_EQ(router.areas(), QStringList{QStringLiteral("probe")});

    const int port = http.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread serving([&] { http.listen_after_bind(); });
    // Stops and joins on every exit, failed ASSERTs included. Without the join, a joinable
    // thread's destructor would terminate the process.
    const auto stop = qScopeGuard([&] {
        http.stop();
        serving.join();
    });

    const std::string session = "gate_console=" + sessions.open(QStringLiteral("boss"), Role::Officer, QStringLiteral("127.0.0.1"), QStringLiteral("hash-1")).toStdString();
    // Same account and address, but opened with an old hash. The cases expect 401 for it, as if no
    // cookie were sent.
    const std::string stale = "gate_console=" + sessions.open(QStringLiteral("boss"), Role::Officer, QStringLiteral("127.0.0.1"), QStringLiteral("old-hash")).toStdString();
    const httplib::Headers none, signedIn{{"Cookie", session}}, oldPassword{{"Cookie", stale}},
        crossSite{{"Sec-Fetch-Site", "cross-site"}, {"Cookie", session}}, otherOrigin{{"Origin", "http://elsewhere.example"}},
        ownOrigin{{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    const struct {
        const char *method, *path;
        // A reference to the named Headers above, which outlive the cases.
        const httplib::Headers &headers;
        int status;
        const char *body; // nullptr: not compared
        // get_header_value gives "" when the header is absent, so "" means no Location expected.
        const char *location = "";
        bool runs = true;
    } cases[] = {
        {"GET", "/open", none, 200, "page nobody"},
        {"GET", "/mine", signedIn, 200, "page boss"},
        {"GET", "/api/mine", signedIn, 200, "api boss"},
        {"GET", "/mine", none, 303, nullptr, "/login", false},
        {"GET", "/api/mine", none, 401, R"({"error":"sign in first"})", "", false},
        {"GET", "/api/mine", oldPassword, 401, R"({"error":"sign in first"})", "", false},
        {"POST", "/form", none, 200, "page nobody"},
        {"POST", "/api/form", ownOrigin, 200, "api nobody"},
        {"POST", "/api/form", crossSite, 403, R"({"error":"请求来自其他网站，已拒绝"})", "", false},
        {"POST", "/form", otherOrigin, 403, nullptr, "", false},
        {"POST", "/mine", signedIn, 404, nullptr, "", false},
    };
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const int before = probe.runs;
        // GET or POST with an empty text body. POST /mine gives 404 because /mine is registered
        // only for GET.
        const auto res = std::string(c.method) == "GET" ? client.Get(c.path, c.headers) : client.Post(c.path, c.headers, "", "text/plain");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        if (c.body) {
            EXPECT_EQ(res->body, c.body);
        }
        EXPECT_EQ(res->get_header_value("Location"), c.location);
        // A refused case must not run the action at all: the checks come before it.
        EXPECT_EQ(probe.runs - before, c.runs ? 1 : 0);
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store") << "every answer, refusals too";
    }
    // A refused page form is answered with the log-in page saying why.
    const auto refused = client.Post("/form", otherOrigin, "", "text/plain");
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->body.find("请求来自其他网站，已拒绝"), std::string::npos);
    EXPECT_NE(refused->body.find("action=\"/login\""), std::string::npos);
}

} // namespace
