#include "sync/GateLink.h"

#include "data/Outbox.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <memory>

namespace gatelink {

namespace {

// A call that moves nothing for this long has failed; a large blocklist still flows.
constexpr int kTransferTimeoutMs = 30000;
// Set on a reply whose server certificate was refused: why.
const char *const kRefusal = "gateLinkRefusal";

enum class Outcome { Ok, Failed, TokenRefused, TlsRefused };

// Errors a pinned certificate stands in for: who signed it and which name it carries. An expired
// or revoked certificate is refused even when pinned.
bool pinCovers(QSslError::SslError error)
{
    switch (error) {
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
    case QSslError::HostNameMismatch:
        return true;
    default:
        return false;
    }
}

QString describe(const QList<QSslError> &errors)
{
    QStringList texts;
    for (const QSslError &e : errors)
        texts << e.errorString();
    return QStringLiteral("服务器证书未通过验证：") + texts.join(QStringLiteral("; "));
}

// An aborted reply has no body to read.
QByteArray bodyOf(QNetworkReply *reply) { return reply->isOpen() ? reply->readAll() : QByteArray(); }

// The server's acknowledgement of a batch ending at `last`: how many it stored, and a last
// sequence number at or past the batch's.
bool coversBatch(const QByteArray &body, qint64 last)
{
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    return reply.value(QStringLiteral("stored")).isDouble() && reply.value(QStringLiteral("lastSeq")).toInteger(-1) >= last;
}

QString errorOfBody(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toString();
}

} // namespace

class Worker : public QObject {
    Q_OBJECT
public:
    Worker(const Settings &settings, const QString &directory)
        : settings_(settings), outbox_(directory), interval_(qBound(1, settings.intervalSeconds, 3600))
    {
    }

    // What the link fetches at start and every interval: the path, its name for the guard, the
    // position the desk has reached, the store of a page (returning how many rows were new) and
    // what to tell when some were.
    struct Feed {
        QString path, what;
        std::function<qint64()> since;
        std::function<int(const QJsonObject &)> page;
        std::function<void()> arrived;
        QString failure; // why the desk could not keep the last page
    };
    std::vector<Feed> feeds;

    void begin()
    {
        started_ = QDateTime::currentDateTime();
        net_ = std::make_unique<QNetworkAccessManager>();
        retry_ = std::make_unique<QTimer>();
        retry_->setSingleShot(true);
        connect(retry_.get(), &QTimer::timeout, this, &Worker::send);
        tick_ = std::make_unique<QTimer>();
        tick_->setInterval(interval_ * 1000);
        connect(tick_.get(), &QTimer::timeout, this, [this] {
            send();
            fetchAll();
        });
        if (!configure()) {
            countPending();
            publish();
            return;
        }
        tick_->start();
        send();
        fetchAll();
    }

    void wake()
    {
        if (stopping_ || misconfigured_ || !net_)
            return;
        countPending();
        publish();
        send();
    }

    void finish()
    {
        stopping_ = true;
        retry_.reset();
        tick_.reset();
        // Aborting finishes the reply at once; its handler sees stopping_ and leaves the outbox alone.
        if (sending_)
            sending_->abort();
        if (fetching_)
            fetching_->abort();
        net_.reset();
    }

signals:
    void stateChanged(const gatelink::State &state);
    void refused(gatelink::Condition condition, const QString &detail);

private:
    bool configure()
    {
        const QUrl url(settings_.server.trimmed());
        const QString scheme = url.scheme();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
            return misconfigure(QStringLiteral("Server= 应为 http://地址:端口 或 https://地址:端口"));
        base_ = url;
        https_ = scheme == QLatin1String("https");
        if (settings_.token.trimmed().isEmpty())
            return misconfigure(QStringLiteral("Token= 为空"));
        ssl_ = QSslConfiguration::defaultConfiguration();
        if (!settings_.fingerprint.trimmed().isEmpty()) {
            const std::optional<QByteArray> pin = parseFingerprint(settings_.fingerprint.trimmed());
            if (!pin)
                return misconfigure(QStringLiteral("Fingerprint= 应为 64 位十六进制数字 (可带冒号)"));
            if (!https_)
                return misconfigure(QStringLiteral("Fingerprint= 只用于 https:// 的服务器"));
            pin_ = *pin;
        }
        if (!settings_.caFile.trimmed().isEmpty()) {
            const QList<QSslCertificate> cas = QSslCertificate::fromPath(settings_.caFile.trimmed(), QSsl::Pem);
            if (cas.isEmpty())
                return misconfigure(QStringLiteral("CaFile= 中读不到 PEM 证书：%1").arg(settings_.caFile.trimmed()));
            ssl_.addCaCertificates(cas);
        }
        return true;
    }

    bool misconfigure(const QString &why)
    {
        misconfigured_ = true;
        detail_ = why;
        return false;
    }

    QNetworkRequest request(const QString &path, const QUrlQuery &query = {}) const
    {
        QUrl url = base_;
        QString basePath = url.path();
        while (basePath.endsWith(QLatin1Char('/')))
            basePath.chop(1);
        url.setPath(basePath + path);
        url.setQuery(query);
        QNetworkRequest r(url);
        r.setRawHeader("Authorization", "Bearer " + settings_.token.trimmed().toUtf8());
        r.setRawHeader("X-Gate-Interval", QByteArray::number(interval_));
        r.setTransferTimeout(kTransferTimeoutMs);
        // A redirect leads away from the server the token was meant for.
        r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (https_)
            r.setSslConfiguration(ssl_);
        return r;
    }

    // The certificate checks of one call: the system's and CaFile's trust, or the pinned one only.
    QNetworkReply *watch(QNetworkReply *reply)
    {
        connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
            if (pin_.isEmpty()) {
                reply->setProperty(kRefusal, describe(errors));
                return;
            }
            QSslCertificate peer = reply->sslConfiguration().peerCertificate();
            for (const QSslError &e : errors)
                if (peer.isNull())
                    peer = e.certificate();
            if (peer.digest(QCryptographicHash::Sha256) != pin_) {
                reply->setProperty(kRefusal, QStringLiteral("服务器证书的指纹与 Fingerprint= 不符"));
                return;
            }
            for (const QSslError &e : errors)
                if (!pinCovers(e.error())) {
                    reply->setProperty(kRefusal, describe(errors));
                    return;
                }
            reply->ignoreSslErrors(errors);
        });
        // A certificate the system trusts is still refused when it is not the pinned one.
        connect(reply, &QNetworkReply::encrypted, this, [this, reply] {
            if (!pin_.isEmpty() && reply->sslConfiguration().peerCertificate().digest(QCryptographicHash::Sha256) != pin_) {
                reply->setProperty(kRefusal, QStringLiteral("服务器证书的指纹与 Fingerprint= 不符"));
                reply->abort();
            }
        });
        return reply;
    }

    Outcome outcomeOf(QNetworkReply *reply, const QByteArray &body, QString &detail) const
    {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (const QVariant refusal = reply->property(kRefusal); refusal.isValid()) {
            detail = refusal.toString();
            return Outcome::TlsRefused;
        }
        if (status == 401) {
            const QString why = errorOfBody(body);
            detail = QStringLiteral("服务器拒绝了令牌") + (why.isEmpty() ? QString() : QStringLiteral("：") + why);
            return Outcome::TokenRefused;
        }
        if (reply->error() == QNetworkReply::NoError && status == 200)
            return Outcome::Ok;
        if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
            detail = QStringLiteral("服务器证书未通过验证：") + reply->errorString();
            return Outcome::TlsRefused;
        }
        if (status != 0) {
            const QString why = errorOfBody(body);
            detail = QStringLiteral("服务器回复 HTTP %1").arg(status) + (why.isEmpty() ? QString() : QStringLiteral("：") + why);
        } else {
            detail = reply->errorString();
        }
        return Outcome::Failed;
    }

    // Oldest first, one batch at a time; the next batch once this one is accepted.
    void send()
    {
        if (stopping_ || misconfigured_ || sending_ || retry_->isActive())
            return;
        std::vector<Outbox::Pending> batch;
        try {
            batch = outbox_.pending(GateLink::kBatch);
            pending_ = outbox_.count();
            local_.clear();
        } catch (const std::exception &e) {
            local_ = QStringLiteral("待发送数据读取失败：") + QString::fromUtf8(e.what());
            publish();
            backOff();
            return;
        }
        publish();
        if (batch.empty())
            return;
        QJsonArray events;
        for (const Outbox::Pending &p : batch) {
            // A body that does not parse still goes, by its id, so that it never holds up the rest.
            QJsonObject event = QJsonDocument::fromJson(p.body).object();
            event.insert(QStringLiteral("id"), p.eventId);
            event.insert(QStringLiteral("seq"), p.seq);
            events.append(event);
        }
        QNetworkRequest r = request(QStringLiteral("/api/gate/events"));
        r.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = watch(net_->post(r, QJsonDocument(QJsonObject{{QStringLiteral("events"), events}}).toJson(QJsonDocument::Compact)));
        sending_ = reply;
        const qint64 last = batch.back().seq;
        connect(reply, &QNetworkReply::finished, this, [this, reply, last] { sent(reply, last); });
    }

    void sent(QNetworkReply *reply, qint64 last)
    {
        sending_ = nullptr;
        reply->deleteLater();
        if (stopping_)
            return;
        QString detail;
        const QByteArray body = bodyOf(reply);
        Outcome outcome = outcomeOf(reply, body, detail);
        if (outcome == Outcome::Ok && !coversBatch(body, last)) {
            // A 200 from something else at that address (a proxy's page, a portal) stores nothing:
            // the events stay until the server itself has taken them.
            outcome = Outcome::Failed;
            detail = QStringLiteral("服务器的应答不是事件的确认");
        }
        if (outcome == Outcome::Ok) {
            backoff_ = 0;
            try {
                outbox_.removeUpTo(last);
            } catch (const std::exception &e) {
                // The server keeps each event once, so sending these again later is harmless.
                local_ = QStringLiteral("已发送的数据未能从待发送中删除：") + QString::fromUtf8(e.what());
                contact(outcome, {});
                backOff();
                return;
            }
            contact(outcome, {});
            send();
            return;
        }
        contact(outcome, detail);
        if (outcome == Outcome::Failed)
            backOff();
        else
            retry_->start(interval_ * 1000); // a refusal lasts until the office or the settings change
    }

    // The next send after 1 s, 2 s, 4 s … at most the interval.
    void backOff()
    {
        backoff_ = backoff_ == 0 ? 1 : qMin(backoff_ * 2, interval_);
        retry_->start(qMin(backoff_, interval_) * 1000);
    }

    // One round: each feed in turn, each followed through "more" before the next. A page the desk
    // cannot keep does not hold up the other feeds; a server that cannot be reached ends the round
    // until the next interval.
    void fetchAll()
    {
        if (stopping_ || misconfigured_ || fetching_)
            return;
        feed_ = 0;
        fetch();
    }

    void fetch()
    {
        for (; feed_ < feeds.size(); ++feed_) {
            Feed &f = feeds[feed_];
            if (stopping_ || misconfigured_ || fetching_)
                return;
            qint64 since = 0;
            try {
                since = f.since ? f.since() : 0;
            } catch (const std::exception &e) {
                f.failure = QStringLiteral("%1版本读取失败：").arg(f.what) + QString::fromUtf8(e.what());
                publish();
                continue;
            }
            QUrlQuery query;
            query.addQueryItem(QStringLiteral("since"), QString::number(since));
            QNetworkReply *reply = watch(net_->get(request(f.path, query)));
            fetching_ = reply;
            connect(reply, &QNetworkReply::finished, this, [this, reply, since] { fetched(reply, since); });
            return;
        }
    }

    void fetched(QNetworkReply *reply, qint64 since)
    {
        fetching_ = nullptr;
        reply->deleteLater();
        if (stopping_ || feed_ >= feeds.size())
            return;
        Feed &f = feeds[feed_];
        QString detail;
        const QByteArray body = bodyOf(reply);
        const Outcome outcome = outcomeOf(reply, body, detail);
        const QJsonDocument doc = QJsonDocument::fromJson(body);
        if (outcome == Outcome::Failed && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 404) {
            // A server of an earlier version has no such feed: the others and the outbox go on.
            ++feed_;
            fetch();
            return;
        }
        if (outcome != Outcome::Ok) {
            contact(outcome, detail); // the round is asked again at the next interval
            return;
        }
        if (!doc.isObject()) {
            contact(Outcome::Failed, QStringLiteral("服务器的%1回复无法解析").arg(f.what));
        } else {
            contact(Outcome::Ok, {});
            try {
                // Stored here, on the link's thread, before the next page is asked for.
                const int added = f.page(doc.object());
                f.failure.clear();
                if (added > 0 && f.arrived)
                    f.arrived();
                // Following "more" needs the position to move on; one that does not waits for the next interval.
                if (doc.object().value(QStringLiteral("more")).toBool() && f.since && f.since() > since) {
                    publish();
                    fetch();
                    return;
                }
            } catch (const std::exception &e) {
                f.failure = QStringLiteral("%1保存失败：").arg(f.what) + QString::fromUtf8(e.what());
            }
            publish();
        }
        ++feed_;
        fetch();
    }

    // The outcome of a call to the server.
    void contact(Outcome outcome, const QString &detail)
    {
        const bool refusal = outcome == Outcome::TokenRefused || outcome == Outcome::TlsRefused;
        const bool newly = refusal && !(heard_ && last_ == outcome);
        heard_ = true;
        last_ = outcome;
        detail_ = detail;
        if (outcome == Outcome::Ok)
            lastContact_ = QDateTime::currentDateTime();
        publish();
        if (newly)
            emit refused(outcome == Outcome::TokenRefused ? Condition::TokenRefused : Condition::TlsRefused, detail);
    }

    void countPending()
    {
        try {
            pending_ = outbox_.count();
        } catch (const std::exception &e) {
            local_ = QStringLiteral("待发送数据读取失败：") + QString::fromUtf8(e.what());
        }
    }

    State current() const
    {
        State s;
        s.pending = pending_;
        if (misconfigured_) {
            s.condition = Condition::Misconfigured;
            s.detail = detail_;
            return s;
        }
        if (!heard_) {
            s.condition = Condition::Connecting;
        } else {
            switch (last_) {
            case Outcome::Ok:
                s.condition = pending_ > 0 ? Condition::Waiting : Condition::InStep;
                break;
            case Outcome::Failed:
                s.condition = Condition::Offline;
                s.since = lastContact_.isValid() ? lastContact_ : started_;
                break;
            case Outcome::TokenRefused:
                s.condition = Condition::TokenRefused;
                break;
            case Outcome::TlsRefused:
                s.condition = Condition::TlsRefused;
                break;
            }
            s.detail = detail_;
        }
        QStringList local;
        if (!local_.isEmpty())
            local << local_;
        for (const Feed &f : feeds)
            if (!f.failure.isEmpty())
                local << f.failure;
        if (!local.isEmpty())
            s.detail = s.detail.isEmpty() ? local.join(QLatin1Char('\n')) : s.detail + QLatin1Char('\n') + local.join(QLatin1Char('\n'));
        return s;
    }

    void publish()
    {
        const State s = current();
        if (told_ && s == last_told_)
            return;
        told_ = true;
        last_told_ = s;
        emit stateChanged(s);
    }

    const Settings settings_;
    const Outbox outbox_;
    const int interval_;
    QUrl base_;
    bool https_ = false;
    QSslConfiguration ssl_;
    QByteArray pin_;
    std::unique_ptr<QNetworkAccessManager> net_;
    std::unique_ptr<QTimer> retry_, tick_;
    QNetworkReply *sending_ = nullptr;
    QNetworkReply *fetching_ = nullptr;
    std::size_t feed_ = 0; // the feed being fetched in this round
    int backoff_ = 0; // seconds before the next try of a failed send
    bool stopping_ = false;
    bool misconfigured_ = false;

    bool heard_ = false; // any outcome of a call this run
    Outcome last_ = Outcome::Ok;
    QString detail_; // why the last call failed, or why the settings cannot be used
    QString local_;  // a failure at the desk's side (outbox)
    QDateTime started_, lastContact_;
    int pending_ = 0;
    bool told_ = false;
    State last_told_;
};

} // namespace gatelink

using gatelink::Worker;

GateLink::GateLink(const gatelink::Settings &settings, const QString &dataDirectory, QObject *parent)
    : QObject(parent), worker_(new Worker(settings, dataDirectory))
{
    qRegisterMetaType<gatelink::State>();
    qRegisterMetaType<gatelink::Condition>();
    thread_.setObjectName(QStringLiteral("gate link"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    connect(worker_, &Worker::stateChanged, this, [this](const gatelink::State &s) {
        state_ = s;
        emit stateChanged(s);
    });
    connect(worker_, &Worker::refused, this, &GateLink::refused);
}

GateLink::~GateLink()
{
    if (!started_) {
        delete worker_;
        return;
    }
    QMetaObject::invokeMethod(worker_, &Worker::finish, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait(); // the worker is deleted as the thread finishes
}

void GateLink::setBlocklist(BlocklistVersion version, BlocklistPage page)
{
    if (!page)
        return;
    worker_->feeds.push_back({QStringLiteral("/api/gate/blocklist"), QStringLiteral("站点黑名单"), std::move(version),
                              [page = std::move(page)](const QJsonObject &reply) {
                                  page(reply);
                                  return 0;
                              },
                              {}, {}});
}

void GateLink::setInvitations(FeedPosition version, FeedPage page)
{
    if (!page)
        return;
    worker_->feeds.push_back({QStringLiteral("/api/gate/invitations"), QStringLiteral("预约"), std::move(version), std::move(page),
                              [this] { QMetaObject::invokeMethod(this, &GateLink::invitationsChanged, Qt::QueuedConnection); }, {}});
}

void GateLink::setReports(FeedPosition last, FeedPage page)
{
    if (!page)
        return;
    // Told on the link's thread; the signal reaches the desk's thread queued.
    worker_->feeds.push_back({QStringLiteral("/api/gate/reports"), QStringLiteral("他门离开记录"), std::move(last), std::move(page),
                              [this] { QMetaObject::invokeMethod(this, &GateLink::reportsArrived, Qt::QueuedConnection); }, {}});
}

void GateLink::start()
{
    if (started_)
        return;
    started_ = true;
    thread_.start();
    QMetaObject::invokeMethod(worker_, &Worker::begin, Qt::QueuedConnection);
}

void GateLink::wake()
{
    QMetaObject::invokeMethod(worker_, &Worker::wake, Qt::QueuedConnection);
}

#include "GateLink.moc"
