// The upload link from the entry menu: when it is offered, and what a submission does to the list.
#include "Desk.h"

#include "settings/IniFile.h"

#include <QMenu>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

namespace {

void writeUploadSettings(int protocol, const QString &ip, int port, int timeout = 2)
{
    IniFile ini(QStringLiteral("sysst.ini"));
    const QString s = QStringLiteral("UPLOADPRTLGROUP");
    ini.writeInteger(s, QStringLiteral("UploadProtocol"), protocol);
    ini.writeString(s, QStringLiteral("UploadServerIp"), ip);
    ini.writeInteger(s, QStringLiteral("UploadServerPort"), port);
    ini.writeInteger(s, QStringLiteral("UploadTimeOut"), timeout);
}

// A one-shot TCP server on 127.0.0.1 answering one record with the given bytes.
class OneShotServer {
public:
    // Port 0 lets the system pick a free port, read back with getsockname. accept runs on a thread
    // so the constructor returns before the client connects. The thread reads until 332 bytes have
    // arrived or the client stops sending, keeps them in received, sends answer once and closes
    // the connection.
    explicit OneShotServer(QByteArray answer)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, answer] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            // The buffer holds exactly one record, so the answer goes out only after the whole
            // record or after the client stops sending.
            char buf[332];
            int got = 0;
            while (got < 332) {
                const ssize_t n = ::recv(c, buf + got, std::size_t(332 - got), 0);
                if (n <= 0)
                    break;
                got += int(n);
            }
            received = QByteArray(buf, got);
            ::send(c, answer.constData(), std::size_t(answer.size()), 0);
            ::close(c);
        });
    }
    // Shutting down the listening socket stops an accept that never got a connection, so join
    // returns even when no client came. The descriptor is closed only after the thread has
    // finished with it.
    ~OneShotServer()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    QByteArray received;

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// findChild returns null when the entry menu has no action named N4.
QAction *n4(Desk &d) { return d.mainform->entryMenu().findChild<QAction *>(QStringLiteral("N4")); }

TEST(UploadMenu, OfferedOnlyWhenTheSettingsInForceCanReachAServer)
{
    struct Case {
        int protocol;
        const char *ip;
        int port;
        bool enabled;
    } cases[] = {
        {1, "127.0.0.1", 4000, true},  {2, "10.1.2.3", 4000, true},   {1, "0.0.0.0", 4000, false},
        {0, "127.0.0.1", 4000, false}, {3, "127.0.0.1", 4000, false}, {1, "127.0.0.1", 0, false},
        {1, "127.0.0.1", 65536, false}, // low 16 bits are 0
        {1, "127.0.0.1", 70000, true},  {1, "gate.example", 4000, false}, {1, "1.2.3", 4000, false},
    };
    for (const Case &c : cases) {
        // A fresh Desk for each row, so that no earlier sign-in or menu state carries over; the
        // settings are written before signIn, and the menu shows what that sign-in found.
        Desk d;
        writeUploadSettings(c.protocol, QString::fromLatin1(c.ip), c.port);
        d.signIn();
        EXPECT_EQ(n4(d)->isEnabled(), c.enabled) << c.protocol << " " << c.ip << ":" << c.port;
    }
    // Created but never signed in: the action starts disabled.
    Desk d;
    EXPECT_FALSE(n4(d)->isEnabled()) << "disabled when the window is created";
}

// Only "ok" followed by NUL removes the entry; "err" with NUL and a bare two-byte "ok" keep it and
// show different texts, and every row shows exactly one text.
TEST(UploadMenu, SubmissionRemovesTheEntryOnlyOnOkAndAlwaysSaysHowItWent)
{
    struct Case {
        QByteArray answer;
        const char *status;
        bool removed;
    } cases[] = {
        {QByteArray("ok\0", 3), "数据提交成功", true},
        {QByteArray("err\0", 4), "数据提交失败", false},
        {QByteArray("ok"), "应答错误", false},
    };
    for (const Case &c : cases) {
        Desk d;
        // The server comes first so that its system-chosen port can go into the settings; it is
        // destroyed at the end of each row, which joins its thread.
        OneShotServer server(c.answer);
        writeUploadSettings(1, QStringLiteral("127.0.0.1"), server.port());
        d.signIn();
        d.registerVisitor({{"Edit2", QStringLiteral("张三")}});
        d.selectEntry(0);
        n4(d)->trigger();
        EXPECT_EQ(d.platform.texts(), QStringList{QString::fromUtf8(c.status)});
        EXPECT_EQ(d.tree()->topLevelItemCount(), c.removed ? 0 : 1) << c.status;
        // Whatever the answer, the submission stores no visit row.
        EXPECT_TRUE(Desk::rows(layouts::visits()).empty()) << "nothing is stored locally";
        // uploadRecord holds the bytes built for the submission, one full 332-byte record.
        EXPECT_EQ(d.mainform->uploadRecord().size(), 332);
    }
}

// With nothing listening the TCP attempt shows the connection failure text, and later attempts
// that send nothing show that same text again rather than a new one.
TEST(UploadMenu, OtherProtocolsSendNothingAndShowThePreviousStatus)
{
    Desk d;
    writeUploadSettings(1, QStringLiteral("127.0.0.1"), 9); // nothing listens on the discard port
    d.signIn();
    d.registerVisitor();
    d.selectEntry(0);
    n4(d)->trigger();
    EXPECT_EQ(d.platform.lastText(), QStringLiteral("网络连接失败"));
    // A line selected: nothing at all.
    d.platform.clearShown();
    // A child line of entry 0 is selected rather than its top-level node, and triggering then
    // shows no text at all.
    d.selectEntry(0, 3);
    n4(d)->trigger();
    EXPECT_TRUE(d.platform.shown.empty());

    writeUploadSettings(3, QStringLiteral("127.0.0.1"), 9);
    click(child<QAbstractButton>(d.mainform.get(), "SpeedButton3"));
    // The second signIn picks up protocol 3, which disables the action, as the next check shows.
    d.signIn();
    EXPECT_FALSE(n4(d)->isEnabled());
    d.selectEntry(0);
    d.mainform->N4Click(); // the handler itself, which the menu no longer offers
    // clearShown emptied the list, so this single text is the earlier connection failure repeated,
    // and the entry stays.
    EXPECT_EQ(d.platform.texts(), QStringList{QStringLiteral("网络连接失败")});
    EXPECT_EQ(d.tree()->topLevelItemCount(), 1);

    Desk fresh;
    writeUploadSettings(0, QStringLiteral("127.0.0.1"), 9);
    fresh.signIn();
    fresh.registerVisitor();
    fresh.selectEntry(0);
    fresh.mainform->N4Click();
    // On a fresh Desk there is no earlier status to repeat, so one empty text is shown.
    EXPECT_EQ(fresh.platform.texts(), QStringList{QString()}) << "an empty box before any submission";
}

} // namespace
