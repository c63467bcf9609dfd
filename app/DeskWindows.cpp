#include "app/DeskWindows.h"

#include "data/Invitations.h"
#include "data/Layouts.h"
#include "data/OwnTables.h"
#include "data/Outbox.h"
#include "data/Retention.h"
#include "data/SiteBlocklist.h"
#include "model/GateEvents.h"
#include "platform/Handler.h"
#include "session/Audit.h"
#include "session/DeskSession.h"

namespace {

const QString kPurgeFailed = QStringLiteral("过期数据清理失败, 数据保持原样：");

// Once a day, at the first sign-in of the day or the first shift change after midnight: what the
// retention periods no longer allow goes, and the audit log gets the counts.
void purgeIfDue(Platform &platform, QWidget *parent, DeskSession &session)
{
    const SettingsInForce &s = session.settings();
    const retention::Periods periods{s.KeepVisitDays, s.KeepPictureDays};
    if (!periods.any())
        return;
    const QDate today = platform.now().date();
    runReportedOnce(platform, parent, session.purgeFailures(), kPurgeFailed, [&] {
        if (const QDate last = retention::lastPurgeDay(); last.isValid() && last >= today)
            return;
        GateEvents &events = session.events();
        const bool told = events.enabled();
        std::function<void(Transaction &, const QString &)> tell;
        if (told)
            tell = [&events](Transaction &t, const QString &before) { GateEvents::write(t, {gateevents::purged(before, events.stamp())}); };
        const retention::Purged purged = retention::purge(today, periods, kDataDir, pictures::kStoredDir, tell);
        if (told && periods.keepVisitDays > 0)
            events.committed();
        session.audit(audit::kRetentionPurge,
                      QStringLiteral("来访 %1 条, 日志 %2 条, 图片 %3 张")
                          .arg(purged.visits)
                          .arg(purged.dutyLogEntries)
                          .arg(purged.pictures));
        if (purged.picturesLeft > 0)
            throw std::runtime_error(QStringLiteral("记录已删除, 但有 %1 张证件图片未能删除").arg(purged.picturesLeft).toStdString());
    });
}

// [SYNC] as the link uses it.
gatelink::Settings linkSettings(const SyncSettings &sync)
{
    return {sync.Server.trimmed(), sync.Token.trimmed(), sync.Interval, sync.CaFile.trimmed(), sync.Fingerprint.trimmed()};
}

} // namespace

void DeskWindows::startLink(Platform &platform, DeskSession &session)
{
    if (link)
        return;
    runGuarded(platform, mainform.get(), [&] {
        // The settings in force, read as the registration window showed: the same that decide
        // whether the desk's changes go to the outbox.
        const gatelink::Settings settings = linkSettings(session.settings().Sync);
        if (!settings.enabled())
            return; // the desk as written: no network, no label
        link = std::make_unique<GateLink>(settings);
        // Called on the link's thread: a store of their own each time.
        link->setBlocklist([] { return SiteBlocklistStore().version(); }, [](const QJsonObject &reply) { SiteBlocklistStore().apply(reply); });
        link->setInvitations([] { return InvitationStore().version(); },
                             [](const QJsonObject &reply) {
                                 const InvitationPage page = InvitationStore().apply(reply, QDate::currentDate());
                                 return page.stored + page.dropped + page.arrivals;
                             });
        // Reports left unapplied by an earlier run are told again with the next page.
        link->setReports([] { return InvitationStore().lastReport(); },
                         [](const QJsonObject &reply) {
                             InvitationStore store;
                             store.applyReports(reply);
                             return int(store.waitingReports().size());
                         });
        QObject::connect(link.get(), &GateLink::invitationsChanged, mainform.get(), guarded(platform, mainform.get(), [this] { mainform->ShowExpected(); }));
        QObject::connect(link.get(), &GateLink::reportsArrived, mainform.get(), guarded(platform, mainform.get(), [this] { applyReports(); }));
        mainform->blocklistGate().setEventSink([&session](const QJsonObject &event) { session.events().send(event); });
        QObject::connect(&session.events(), &GateEvents::eventsAdded, link.get(), &GateLink::wake);
        QObject::connect(link.get(), &GateLink::stateChanged, mainform.get(), &Tmainform::ShowLinkState);
        QObject::connect(link.get(), &GateLink::refused, mainform.get(), [&session](gatelink::Condition condition, const QString &detail) {
            session.audit(condition == gatelink::Condition::TokenRefused ? audit::kSyncTokenRefused : audit::kSyncCertificateRefused, detail);
        });
        link->start(); // returns at once: the first calls are made from the link's thread
    });
}

void DeskWindows::applyReports()
{
    InvitationStore store;
    for (const PassReport &r : store.waitingReports()) {
        // One the pass check refuses is logged there; asking again would refuse it again.
        mainform->passScans().reported(r.pass, r.fromGate, r.at);
        store.reportApplied(r.id);
    }
}

DeskWindows::DeskWindows(Platform &platform, DeskSession &session)
    : recognition(std::make_unique<CardRecognition>()), form4(std::make_unique<TForm4>(platform, session)), mainform(std::make_unique<Tmainform>(platform, session)),
      form6(std::make_unique<TForm6>(platform, session)),
      form2(std::make_unique<TForm2>(platform, session, *mainform, *form6)), form5(std::make_unique<TForm5>(platform, *form2)),
      form7(std::make_unique<TForm7>(platform, session)),
      blocklist(std::make_unique<BlocklistWindow>(platform, session, *form2))
{
    // An installation made before the desk's own tables existed gains them now.
    runGuarded(platform, nullptr, [] { owntables::createMissing(kDataDir); });
    // A desk that syncs keeps its outbox in the visits file; one that does not is left as it was.
    runGuarded(platform, nullptr, [&session] {
        if (loadSyncSettings(session.settingsFile()).enabled())
            Outbox::ensureTable(kDataDir);
    });

    form6->setSettingsWindow(form2.get());
    form2->setAddUserWindow(form5.get());
    form2->setBlocklistWindow(blocklist.get());
    mainform->setSettingsWindow(form2.get());
    mainform->setQueryWindow(form7.get());
    mainform->setCardRecognition(*recognition);

    QObject::connect(form4.get(), &TForm4::signedIn, mainform.get(), &QWidget::show);
    // After the show, which reads the settings in force.
    QObject::connect(form4.get(), &TForm4::signedIn, mainform.get(),
                     [&platform, &session, this] { purgeIfDue(platform, mainform.get(), session); });
    // Signing in never waits for the server: the link only starts its thread here.
    QObject::connect(form4.get(), &TForm4::signedIn, mainform.get(), [&platform, &session, this] { startLink(platform, session); });
    // The reader's models load in the background; a card asked for meanwhile waits for them.
    QObject::connect(form4.get(), &TForm4::signedIn, recognition.get(), [this] { recognition->start(); });
    QObject::connect(form4.get(), &TForm4::signInTried, mainform.get(), &Tmainform::clearDutyMemo);
    QObject::connect(form4.get(), &TForm4::cancelled, mainform.get(), &QWidget::close);
    QObject::connect(mainform.get(), &Tmainform::shiftHandedOver, form4.get(), &QWidget::show);
    QObject::connect(mainform.get(), &Tmainform::shiftHandedOver, form4.get(),
                     [&platform, &session, this] { purgeIfDue(platform, form4.get(), session); });
    QObject::connect(mainform.get(), &Tmainform::deskClosed, form4.get(), &QWidget::close);
    QObject::connect(form5.get(), &TForm5::userAdded, form5.get(), [&platform, &session, this](const QString &name) {
        session.audit(audit::kUserAdded, name);
    });
    // A list that cannot be read is reported by the add-user dialog that asked for it.
    QObject::connect(form5.get(), &TForm5::usersChanged, form2.get(),
                     guarded(platform, form5.get(), [this] { form2->LoadUserList(); }));
}

DeskWindows::~DeskWindows() = default;
