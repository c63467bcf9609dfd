// The desk's exchange over real sockets on 127.0.0.1 against small servers run by the test:
// one row per outcome for TCP and UDP, time-outs, refusals, the port's low 16 bits, the UDP
// local port, and no socket left open afterwards.
#include "SampleVisit.h"
#include "data/VisitRecord.h"
#include "model/UploadLink.h"
#include "platform/Sockets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

namespace {

// Every submission sends the same packed sample record, so the bytes a peer received can be
// compared with it.
QByteArray record() { return samples::packed(); }

// Protocol 1 goes with SubmitTcp and 2 with SubmitUdp. The time-out is in seconds: a setting of 1
// ends an unanswered attempt after about one second.
UploadSettings settingsFor(int protocol, int port, int timeout = 2)
{
    UploadSettings s;
    s.UploadProtocol = protocol;
    s.UploadServerIp = QStringLiteral("127.0.0.1");
    s.UploadServerPort = port;
    s.UploadTimeOut = timeout;
    return s;
}

// One TCP connection: reads the 332 bytes, then sends `reply` (nothing when empty) and closes,
// or, when silent, waits until the client goes away.
class TcpPeer {
public:
    // Port 0 lets the system choose, read back after bind. When bind or listen fails, bound_ stays
    // false, no thread starts and join does nothing. The 5000 receive time-out bounds the thread's
    // waits when the client never sends or never closes.
    TcpPeer(QByteArray reply, bool silent = false, std::uint16_t port = 0)
    {
        listener_ = net::Socket::tcp();
        listener_.setReuseAddress();
        bound_ = listener_.bind({net::kLoopback, port}) && listener_.listen(4);
        if (!bound_)
            return;
        port_ = listener_.localEndpoint()->port;
        thread_ = std::thread([this, reply, silent] {
            net::Socket c = listener_.accept();
            if (!c.valid())
                return;
            c.setReceiveTimeout(5000);
            char buf[512];
            long n = 0;
            while (received_.size() < visit::kRecordSize && c.receive(buf, sizeof buf, n) == net::Recv::Data)
                received_.append(buf, n);
            // Draining until the client closes or the receive time-out passes gives the client
            // neither an answer nor a close, so only its own time-out ends the attempt.
            if (silent) {
                while (c.receive(buf, sizeof buf, n) == net::Recv::Data) {
                }
                return;
            }
            // An empty reply sends no bytes before the thread ends, which is the "closed without
            // an answer" row.
            if (!reply.isEmpty())
                c.send(reply.constData(), reply.size());
        });
    }
    ~TcpPeer() { join(); }
    // Only the first call joins and closes, because the thread is no longer joinable afterwards.
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
            listener_.close();
        }
    }
    bool bound() const { return bound_; }
    int port() const { return port_; }
    // Joining first means the thread has finished writing received_ before it is read.
    QByteArray received()
    {
        join();
        return received_;
    }

private:
    net::Socket listener_;
    bool bound_ = false;
    int port_ = 0;
    std::thread thread_;
    QByteArray received_;
};

// One UDP datagram: answers `reply` to its sender (nothing when silent).
class UdpPeer {
public:
    // sender_ keeps the address the datagram came from, so the reply goes back to the submitting
    // socket's port, and a test can check which local port that was.
    UdpPeer(QByteArray reply, bool silent = false, std::uint16_t port = 0)
    {
        socket_ = net::Socket::udp();
        bound_ = socket_.bind({net::kLoopback, port});
        if (!bound_)
            return;
        port_ = socket_.localEndpoint()->port;
        socket_.setReceiveTimeout(5000);
        thread_ = std::thread([this, reply, silent] {
            char buf[1024];
            long n = 0;
            if (socket_.receiveFrom(buf, sizeof buf, n, &sender_) != net::Recv::Data)
                return;
            // The copied length is capped at the buffer's size.
            received_ = QByteArray(buf, std::min<long>(n, sizeof buf));
            if (!silent)
                socket_.sendTo(sender_, reply.constData(), reply.size());
        });
    }
    ~UdpPeer() { join(); }
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
            socket_.close();
        }
    }
    bool bound() const { return bound_; }
    int port() const { return port_; }
    QByteArray received()
    {
        join();
        return received_;
    }
    // Joins first, like received(), so sender_ is complete.
    net::Endpoint sender()
    {
        join();
        return sender_;
    }

private:
    net::Socket socket_;
    bool bound_ = false;
    int port_ = 0;
    std::thread thread_;
    QByteArray received_;
    net::Endpoint sender_;
};

// Counts the entries in /proc/self/fd. Each peer is destroyed within its own row, so its sockets
// are closed before the count after the loop.
int openDescriptors() { return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()); }

struct ReplyCase {
    const char *what;
    QByteArray reply;
    bool ok;
    QString status;
};

} // namespace

// The first 8 bytes of the reply decide. "ok" followed by NUL is accepted and "err" followed by
// NUL is refused. Anything else, including case changes, a missing NUL and no bytes at all, is a
// bad answer. For example, the 17-byte reply's first 8 bytes still begin "ok" then NUL, so it is
// accepted, while "okokokok" has no NUL and is not.
TEST(UploadLink, TcpRepliesDecideTheStatus)
{
    const ReplyCase cases[] = {
        {"ok with NUL", QByteArray("ok\0", 3), true, upload::kAccepted},
        {"err with NUL", QByteArray("err\0", 4), false, upload::kRefused},
        {"ok without NUL: filler follows", QByteArray("ok"), false, upload::kBadAnswer},
        {"upper case", QByteArray("OK\0", 3), false, upload::kBadAnswer},
        {"closed without an answer", QByteArray(), false, upload::kBadAnswer},
        {"ok with NUL and more: only the first 8 bytes count", QByteArray("ok\0trailing bytes", 17), true, upload::kAccepted},
        {"err without NUL", QByteArray("err"), false, upload::kBadAnswer},
        {"eight bytes without NUL", QByteArray("okokokok"), false, upload::kBadAnswer},
    };
    const int before = openDescriptors();
    for (const ReplyCase &c : cases) {
        TcpPeer peer(c.reply);
        ASSERT_TRUE(peer.bound());
        const UploadResult r = SubmitTcp(record(), settingsFor(1, peer.port()));
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        // In every row the peer got the whole record first, whatever it answered.
        EXPECT_EQ(peer.received(), record()) << c.what;
    }
    EXPECT_EQ(openDescriptors(), before) << "a socket outlived its submission";
}

// The reply rules match the TCP ones, with one difference: an 8-byte datagram is judged like a TCP
// reply, but a 9-byte one gives the timed-out status rather than a bad answer.
TEST(UploadLink, UdpRepliesDecideTheStatus)
{
    const ReplyCase cases[] = {
        {"ok with NUL", QByteArray("ok\0", 3), true, upload::kAccepted},
        {"err with NUL", QByteArray("err\0", 4), false, upload::kRefused},
        {"ok without NUL", QByteArray("ok"), false, upload::kBadAnswer},
        {"upper case", QByteArray("OK\0", 3), false, upload::kBadAnswer},
        {"empty datagram", QByteArray(), false, upload::kBadAnswer},
        {"exactly 8 bytes is still received", QByteArray("ok\0\0\0\0\0\0", 8), true, upload::kAccepted},
        {"longer than 8 bytes is a failed receive", QByteArray("ok\0\0\0\0\0\0\0", 9), false, upload::kTimedOut},
    };
    const int before = openDescriptors();
    for (const ReplyCase &c : cases) {
        UdpPeer peer(c.reply);
        ASSERT_TRUE(peer.bound());
        const UploadResult r = SubmitUdp(record(), settingsFor(2, peer.port()));
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(peer.received(), record()) << c.what;
    }
    EXPECT_EQ(openDescriptors(), before) << "a socket outlived its submission";
}

// A time-out of 1 gives about one second, and both 0 and -5 give about two. The bounds allow from
// 80% of the expected time up to 1.5 s more, so 1.6 to 3.5 s for the two-second rows.
TEST(UploadLink, NoAnswerTimesOutAfterTheConfiguredSeconds)
{
    struct Case {
        int protocol;
        int timeoutSetting;
        double seconds;
    } cases[] = {{1, 1, 1.0}, {2, 1, 1.0}, {1, 0, 2.0}, {2, -5, 2.0}};
    for (const Case &c : cases) {
        std::unique_ptr<TcpPeer> tcp;
        std::unique_ptr<UdpPeer> udp;
        int port = 0;
        if (c.protocol == 1) {
            // Both peers take the record and then say nothing: the TCP peer keeps the connection
            // open, and the UDP peer does not reply.
            tcp = std::make_unique<TcpPeer>(QByteArray(), true);
            port = tcp->port();
        } else {
            udp = std::make_unique<UdpPeer>(QByteArray(), true);
            port = udp->port();
        }
        QElapsedTimer t;
        t.start();
        const UploadResult r = c.protocol == 1 ? SubmitTcp(record(), settingsFor(1, port, c.timeoutSetting))
                                               : SubmitUdp(record(), settingsFor(2, port, c.timeoutSetting));
        const double elapsed = double(t.elapsed()) / 1000.0;
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.status, upload::kTimedOut) << c.protocol << " " << c.timeoutSetting;
        EXPECT_GT(elapsed, c.seconds * 0.8) << c.protocol << " " << c.timeoutSetting;
        EXPECT_LT(elapsed, c.seconds + 1.5) << c.protocol << " " << c.timeoutSetting;
    }
}

TEST(UploadLink, NoServerOrNoUsableAddress)
{
    // Ports held for the whole test, so that nothing else can take them, yet closed: a TCP
    // socket bound but not listening refuses connections, and a UDP socket connected to itself
    // takes no datagram from anyone else.
    net::Socket tcpHold = net::Socket::tcp();
    ASSERT_TRUE(tcpHold.bind({net::kLoopback, 0}));
    const std::uint16_t closedPort = tcpHold.localEndpoint()->port;
    net::Socket udpHold = net::Socket::udp();
    ASSERT_TRUE(udpHold.bind({net::kLoopback, 0}));
    const std::uint16_t closedUdpPort = udpHold.localEndpoint()->port;
    ASSERT_TRUE(udpHold.connectWithin({net::kLoopback, closedUdpPort}, 1000));

    // Refused at once: well within the time-out, which is what an unanswered attempt costs.
    QElapsedTimer t;
    t.start();
    // A bound but not listening port refuses at once, and that is reported as a connection
    // failure, not as a time-out.
    EXPECT_EQ(SubmitTcp(record(), settingsFor(1, closedPort, 20)).status, upload::kConnectFailed);
    EXPECT_LT(t.elapsed(), 10000) << "a refused connection is reported at once, not after the 20 s time-out";

    for (const char *ip : {"gate.example", "127.0.0.256", "0.0.0.0", "", "127.0.0.1 ", "１２７.0.0.1"}) {
        UploadSettings s = settingsFor(1, closedPort, 1);
        s.UploadServerIp = QString::fromUtf8(ip);
        EXPECT_EQ(SubmitTcp(record(), s), (UploadResult{false, upload::kConnectFailed})) << ip;
        s.UploadProtocol = 2;
        EXPECT_EQ(SubmitUdp(record(), s).status, upload::kTimedOut) << ip;
    }
    // UDP has no connection: a closed port just never answers.
    EXPECT_EQ(SubmitUdp(record(), settingsFor(2, closedUdpPort, 1)).status, upload::kTimedOut);
}

// For example, a peer on port 40000 gets the setting 105536, whose low 16 bits are 40000 again.
TEST(UploadLink, PortUsesItsLow16Bits)
{
    // A peer on a free port; the setting is that port plus 65536.
    {
        TcpPeer peer(QByteArray("ok\0", 3));
        ASSERT_TRUE(peer.bound());
        EXPECT_EQ(SubmitTcp(record(), settingsFor(1, 0x10000 + peer.port())).status, upload::kAccepted);
    }
    {
        UdpPeer peer(QByteArray("ok\0", 3));
        ASSERT_TRUE(peer.bound());
        EXPECT_EQ(SubmitUdp(record(), settingsFor(2, 0x10000 + peer.port())).status, upload::kAccepted);
    }
}

// Binding to address 0 and port 0 finds a free local port, which is released before the submission
// binds it through UploadLocalPort. Success is checked by the port the peer saw the datagram come
// from.
TEST(UploadLink, UdpBindsTheConfiguredLocalPort)
{
    // A port found free is free only until someone else takes it, which the submission cannot
    // tell (it sends from any port then): another port each time, a few times at most.
    std::uint16_t local = 0, sentFrom = 0;
    // local is 0 only before the first attempt, so at least one attempt runs, and the loop ends as
    // soon as the sender's port matches.
    for (int attempt = 0; attempt < 5 && (local == 0 || sentFrom != local); ++attempt) {
        {
            net::Socket s = net::Socket::udp();
            ASSERT_TRUE(s.bind({0, 0}));
            local = s.localEndpoint()->port;
        }
        UdpPeer peer(QByteArray("ok\0", 3));
        UploadSettings s = settingsFor(2, peer.port());
        s.UploadLocalPort = 0x10000 + local; // only the low 16 bits count here too
        EXPECT_EQ(SubmitUdp(record(), s).status, upload::kAccepted);
        sentFrom = peer.sender().port;
    }
    EXPECT_EQ(sentFrom, local);
}

TEST(UploadLink, EnablingRule)
{
    struct Case {
        int protocol;
        const char *ip;
        int port;
        bool enabled;
    } cases[] = {
        {1, "192.168.1.20", 9000, true},   {2, "10.0.0.1", 9000, true},     {0, "10.0.0.1", 9000, false},
        {3, "10.0.0.1", 9000, false},      {1, "0.0.0.0", 9000, false},     {1, "10.0.0.1", 0, false},
        {1, "10.0.0.1", 65536, false},     {1, "10.0.0.1", 70000, true},    {1, "server.local", 9000, false},
        {1, "10.0.0", 9000, false},        {1, "10.0.0.1.5", 9000, false}, {1, "", 9000, false},
    };
    for (const Case &c : cases) {
        UploadSettings s;
        s.UploadProtocol = c.protocol;
        s.UploadServerIp = QString::fromLatin1(c.ip);
        s.UploadServerPort = c.port;
        EXPECT_EQ(uploadEnabled(s), c.enabled) << c.protocol << " " << c.ip << " " << c.port;
    }
}

TEST(UploadLink, UnansweredConnectionAttemptEndsAfterTheTimeOut)
{
    // A listener that never accepts, with its queue full, drops new connection attempts: the
    // loopback stand-in for an unreachable server.
    net::Socket listener = net::Socket::tcp();
    ASSERT_TRUE(listener.bind({net::kLoopback, 0}));
    // With a backlog of 0 and no accept, attempts are made until one does not complete within 200
    // ms. Every socket is kept in queued so the queue stays full during the submission.
    ASSERT_TRUE(listener.listen(0));
    const std::uint16_t port = listener.localEndpoint()->port;
    std::vector<net::Socket> queued;
    bool full = false;
    for (int i = 0; i < 16 && !full; ++i) {
        net::Socket s = net::Socket::tcp();
        full = !s.connectWithin({net::kLoopback, port}, 200);
        queued.push_back(std::move(s));
    }
    if (!full)
        GTEST_SKIP() << "this system completes every loopback connection attempt";
    QElapsedTimer t;
    t.start();
    // With a one-second time-out, the unanswered attempt must end as a connection failure between
    // 0.8 and 2.5 s.
    EXPECT_EQ(SubmitTcp(record(), settingsFor(1, port, 1)).status, upload::kConnectFailed);
    EXPECT_GT(t.elapsed(), 800);
    EXPECT_LT(t.elapsed(), 2500);
}
