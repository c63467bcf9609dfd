#include "model/UploadLink.h"

#include "data/VisitRecord.h"
#include "platform/Gbk.h"
#include "platform/Sockets.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace upload {

int replyTimeoutMs(const UploadSettings &settings)
{
    const qint64 seconds = settings.UploadTimeOut > 0 ? settings.UploadTimeOut : kDefaultTimeOutSeconds;
    return int(std::min<qint64>(seconds * 1000, 24LL * 3600 * 1000));
}

UploadResult matchReply(const char (&reply)[kReplySize])
{
    const char *end = static_cast<const char *>(std::memchr(reply, '\0', kReplySize));
    const QByteArray text(reply, end ? end - reply : kReplySize);
    if (text == "ok")
        return {true, kAccepted};
    if (text == "err")
        return {false, kRefused};
    return {false, kBadAnswer};
}

} // namespace upload

namespace {

// The server's address, or nothing when the setting is not a usable dotted-decimal IPv4
// address. 0.0.0.0 (the default) counts as unusable: Linux would quietly take it for this host.
std::optional<net::Endpoint> serverEndpoint(const UploadSettings &s)
{
    const auto ip = net::parseIpv4(s.UploadServerIp.left(19));
    if (!ip || *ip == 0)
        return std::nullopt;
    return net::Endpoint{*ip, std::uint16_t(s.UploadServerPort & 0xFFFF)};
}

// What both exchanges share: the reply wait, a reply buffer holding the record's filler, the
// socket layer and a fresh socket with its receive time-out. The protocol's own steps follow in
// `steps`; the socket is closed on every path.
template <typename Steps>
UploadResult exchange(net::Socket (*makeSocket)(), const UploadSettings &settings, Steps steps)
{
    const int timeoutMs = upload::replyTimeoutMs(settings);
    char reply[upload::kReplySize];
    std::memset(reply, visit::kFiller, sizeof reply);

    net::SocketLayer layer;
    if (!layer.ok())
        return {false, upload::kSocketError};
    net::Socket socket = makeSocket();
    if (!socket.valid())
        return {false, upload::kSocketError};
    socket.setReceiveTimeout(timeoutMs);
    return steps(socket, reply, timeoutMs);
}

} // namespace

UploadResult SubmitTcp(const QByteArray &record, const UploadSettings &settings)
{
    using namespace upload;
    return exchange(&net::Socket::tcp, settings, [&](net::Socket &socket, char (&reply)[kReplySize], int timeoutMs) -> UploadResult {
        const auto server = serverEndpoint(settings);
        if (!server || !socket.connectWithin(*server, timeoutMs))
            return {false, kConnectFailed};
        socket.send(record.constData(), record.size());
        long received = 0;
        const net::Recv r = socket.receive(reply, kReplySize, received);
        if (r == net::Recv::TimedOut || r == net::Recv::Failed)
            return {false, kTimedOut};
        return matchReply(reply);
    });
}

UploadResult SubmitUdp(const QByteArray &record, const UploadSettings &settings)
{
    using namespace upload;
    return exchange(&net::Socket::udp, settings, [&](net::Socket &socket, char (&reply)[kReplySize], int) -> UploadResult {
        socket.bind(net::Endpoint{0, std::uint16_t(settings.UploadLocalPort & 0xFFFF)});
        const auto server = serverEndpoint(settings);
        if (!server)
            return {false, kTimedOut}; // nothing can be sent, so nothing can answer
        socket.sendTo(*server, record.constData(), record.size());
        long length = 0;
        const net::Recv r = socket.receiveFrom(reply, kReplySize, length);
        // A datagram longer than the buffer is a failed receive, as the platform reports it.
        if (r != net::Recv::Data || length > kReplySize)
            return {false, kTimedOut};
        return matchReply(reply);
    });
}

bool uploadEnabled(const UploadSettings &settings)
{
    if (settings.UploadProtocol != 1 && settings.UploadProtocol != 2)
        return false;
    return serverEndpoint(settings) && (settings.UploadServerPort & 0xFFFF) != 0;
}

QByteArray BuildUploadRecord(const VisitEntry &entry)
{
    if (entry.lineCount() < entry::Picture)
        throw std::invalid_argument("a visit entry has a top-level node and at least 14 lines");
    std::array<QByteArray, visit::SlotCount> values;
    for (int i = 0; i < visit::SlotCount; ++i) {
        const visitfields::Field field = visitfields::atUploadSlot(i);
        // A text that lost its label loses as many bytes as the label has, as it always did.
        values[std::size_t(i)] = entry.labelled(field)
                                     ? gbk::encodeLossy(entry[field])
                                     : gbk::encodeLossy(entry.text(field)).mid(gbk::byteLength(visitfields::entryLabel(field)));
    }
    return visit::packBytes(values);
}
