/*
 * Runs the settings dialog and helpers that the admin dialogs call. TForm2 shows the user list,
 * the upload network values and, to an administrator only, the visit server settings. Its buttons
 * save these to the settings file, open the printer setup, audit log, blocklist and user dialogs,
 * clear the duty log or visits, and remove users. Administrative steps first pass
 * refuseUnlessAdministrator and leave an audit event. isSyncServerAddress and integerFromText
 * check box text, and the userdialogs helpers fix a dialog's size and look and centre it over its
 * owner.
 */
#include "admin/Unit2.h"
#include "ui_Unit2.h"

#include "desktop/Printer.h"
#include "data/Users.h"
#include "data/Outbox.h"
#include "data/Visits.h"
#include "model/GateEvents.h"
#include "session/Audit.h"
#include "admin/AuditWindow.h"
#include "session/DeskSession.h"
#include "desktop/Assets.h"
#include "desktop/Fonts.h"
#include "desktop/ButtonTable.h"
#include "platform/Handler.h"
#include "settings/IniFile.h"
#include "settings/SettingsInForce.h"
#include "settings/SettingsTable.h"
#include "admin/Unit5.h"
#include "admin/Unit6.h"

#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QToolButton>
#include <QUrl>
#include <limits>
#include <stdexcept>

namespace {
// Built once from confirmationText, the same wrapper the blocklist's remove and import
// confirmations use.
const QString kClearWarning = confirmationText(QStringLiteral("全部记录数据将被清除！确定要执行？"));
const QString kDutyLogCleared = QStringLiteral("全部日志记录已被清除");
const QString kVisitsCleared = QStringLiteral("全部访客记录已被清除");
const QString kNoPrinter = QStringLiteral("打印机未安装 请在WINDOWS中安装打印机");
const QString kGuardOtherPassword = QStringLiteral("值班员无法修改其他用户密码");
// The longest server address the registration window can hold.
constexpr int kServerAddressMax = 19;
const QString kBadSyncServer = QStringLiteral("同步服务器地址无效 应为 http://主机[:端口] 或 https://主机[:端口]");
const QString kBadSyncInterval = QStringLiteral("同步间隔应为 1 至 3600 秒");
// The link reads [SYNC] once, when it starts after a sign-in, and runs until the desk closes.
const QString kSyncAtRestart = QStringLiteral("同步设置已保存 重新启动程序后生效");
const QString kSyncAtSignIn = QStringLiteral("同步设置已保存 下次登录后生效");
} // namespace

bool isSyncServerAddress(const QString &text)
{
    if (!text.startsWith(QLatin1String("http://")) && !text.startsWith(QLatin1String("https://")))
        return false;
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() && !url.hasQuery()
           && !url.hasFragment() && (url.path().isEmpty() || url.path() == QLatin1String("/"))
           && (url.port() == -1 || url.port() >= 1) && !text.contains(QLatin1Char(' '));
}

namespace userdialogs {

void dress(QWidget *window, QSize outerSize)
{
    // Callers pass size() plus kFrame, so the window is fixed at the size its design gave it.
    window->setFixedSize(outerSize - kFrame);
    fonts::applyPlainWindowLook(window);
    window->setStyleSheet(assets::styleSheet());
    for (QToolButton *b : window->findChildren<QToolButton *>()) {
        b->setAutoRaise(true);
        // Tool buttons never take keyboard focus, so clicking one leaves focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
    }
}

void centreOver(QWidget *dialog, const QWidget *owner)
{
    // A hidden or absent owner leaves the dialog wherever the window system puts it.
    if (owner && owner->isVisible())
        dialog->move(owner->frameGeometry().center() - dialog->rect().center());
}

} // namespace userdialogs

// Parses a whole int from leading spaces, an optional sign, and $ or 0x for hex, then digits only.
// An empty number, a trailing space or any other character throws runtime_error. For example "
// -$1F" gives -31 and "12 " throws.
int integerFromText(const QString &text)
{
    const auto invalid = [&text] {
        return std::runtime_error(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    };
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    int base = 10;
    if (i < text.size() && text[i] == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == QLatin1Char('0')
               && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        throw invalid();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const int digit = text[i].isDigit() && text[i].unicode() < 128 ? text[i].unicode() - '0'
                          : base == 16 && text[i].toLower() >= QLatin1Char('a') && text[i].toLower() <= QLatin1Char('f')
                              ? text[i].toLower().unicode() - 'a' + 10
                              : -1;
        if (digit < 0)
            throw invalid();
        value = value * base + digit;
        // The magnitude may reach one past the int maximum so that -2147483648 parses; 2147483648
        // without a minus passes here and is refused below. The check also keeps the qint64 from
        // overflowing on long input.
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            throw invalid();
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        throw invalid();
    return static_cast<int>(value);
}

TForm2::TForm2(Platform &platform, DeskSession &session, QWidget &deskWindow, TForm6 &changePassword, QWidget *parent)
    : QWidget(parent, userdialogs::kDialogFlags), platform_(platform), session_(session), deskWindow_(deskWindow),
      form6_(changePassword),
      ui_(std::make_unique<Ui::TForm2>())
{
    ui_->setupUi(this);
    userdialogs::dress(this, size() + userdialogs::kFrame); // the client area is fixed by the design
    // Caps the upload server address box at kServerAddressMax characters.
    ui_->Edit1->setMaxLength(kServerAddressMax);
    // The delete and password buttons stay off until a user is clicked in the list.
    ui_->SpeedButton6->setEnabled(false);
    ui_->SpeedButton7->setEnabled(false);
    // Mouse releases in the list's viewport reach eventFilter, which enables those two buttons.
    ui_->ListBox1->viewport()->installEventFilter(this);

    connectClicks(platform_, this, {
        {ui_->SpeedButton1, &TForm2::SpeedButton1Click}, {ui_->SpeedButton2, &TForm2::SpeedButton2Click},
        {ui_->SpeedButton3, &TForm2::SpeedButton3Click}, {ui_->SpeedButton4, &TForm2::SpeedButton4Click},
        {ui_->SpeedButton5, &TForm2::SpeedButton5Click}, {ui_->SpeedButton6, &TForm2::SpeedButton6Click},
        {ui_->SpeedButton7, &TForm2::SpeedButton7Click}, {ui_->AuditButton, &TForm2::AuditButtonClick},
        {ui_->BlocklistButton, &TForm2::BlocklistButtonClick},
    });
}

TForm2::~TForm2() = default;

void TForm2::showEvent(QShowEvent *event)
{
    userdialogs::centreOver(this, &deskWindow_);
    QWidget::showEvent(event);
    runGuarded(platform_, this, [this] { FormShow(); });
}

bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui_->ListBox1->viewport() && event->type() == QEvent::MouseButtonRelease)
        runGuarded(platform_, this, [this] { ListBox1MouseUp(); });
    // The release is passed on rather than consumed, so the list still handles it.
    return QWidget::eventFilter(watched, event);
}

std::optional<QString> TForm2::selectedUserName() const
{
    const QList<QListWidgetItem *> selected = ui_->ListBox1->selectedItems();
    if (selected.isEmpty())
        return std::nullopt;
    return selected.front()->text();
}

// Returns true when it refused, after telling the user; every caller returns at once on true.
bool TForm2::refuseUnlessAdministrator()
{
    if (session_.user().isAdministrator())
        return false;
    platform_.message(this, kNoRightMessage, Platform::Icon::Warning);
    return true;
}

// ---- the dialog ----

void TForm2::FormShow()
{
    LoadUserList();
    LoadNetworkSettings();
    LoadSyncSettings();
}

void TForm2::SpeedButton1Click()
{
    // The signed-in user decides, not who was signed in when the dialog was shown.
    const bool sync = session_.user().isAdministrator();
    // The sync values are checked before anything is written; a failure returns with the dialog
    // open.
    if (sync && !CheckSyncSettings())
        return; // nothing written, the dialog stays open
    // If a port or timeout box does not convert, integerFromText throws here, so the audit event,
    // the sync save and close are all skipped.
    SaveNetworkSettings();
    session_.audit(audit::kNetworkSaved);
    if (sync)
        SaveSyncSettings();
    close();
}

void TForm2::SpeedButton2Click() { close(); }

void TForm2::AuditButtonClick()
{
    if (refuseUnlessAdministrator())
        return;
    // Reading the log is itself an event of the log, written before the rows are read so it shows among them.
    const QDate today = platform_.now().date(), from = today.addDays(-6);
    session_.audit(audit::kAuditViewed,
                  QStringLiteral("%1 至 %2").arg(from.toString(Qt::ISODate), today.toString(Qt::ISODate)));
    // A fresh window for each opening, shown modally and destroyed when the handler returns.
    AuditWindow window(platform_, this);
    window.ShowPeriod(from, today);
    platform_.showModal(&window);
}

// ---- network settings ----

void TForm2::LoadNetworkSettings()
{
    // From the values in force, not the file: what was saved shows after the next sign-in.
    const SettingsInForce &s = session_.settings();
    // A protocol other than 1 or 2 leaves both radio buttons as they were.
    if (s.UploadProtocol == 1)
        ui_->RadioButton1->setChecked(true);
    else if (s.UploadProtocol == 2)
        ui_->RadioButton2->setChecked(true);
    ui_->Edit1->setText(s.UploadServerIp);
    ui_->Edit2->setText(QString::number(s.UploadServerPort));
    ui_->Edit3->setText(QString::number(s.UploadLocalPort));
    ui_->Edit4->setText(QString::number(s.UploadTimeOut));
}

void TForm2::SaveNetworkSettings()
{
    // Each key goes to the file as soon as its value is known, so a box that does not convert
    // stops the save with the keys before it already written.
    using settingstable::Key;
    IniFile &file = session_.settingsFile();
    // With neither radio button checked, the protocol key is not written.
    if (ui_->RadioButton1->isChecked())
        settingstable::write(file, Key::UploadProtocol, 1);
    else if (ui_->RadioButton2->isChecked())
        settingstable::write(file, Key::UploadProtocol, 2);
    settingstable::write(file, Key::UploadServerIp, ui_->Edit1->text());
    settingstable::write(file, Key::UploadServerPort, integerFromText(ui_->Edit2->text()));
    settingstable::write(file, Key::UploadLocalPort, integerFromText(ui_->Edit3->text()));
    settingstable::write(file, Key::UploadTimeOut, integerFromText(ui_->Edit4->text()));
}

// ---- the visit server ----

void TForm2::LoadSyncSettings()
{
    // From the file, not the values in force: the link takes the file as it is when it starts.
    const bool administrator = session_.user().isAdministrator();
    // Hidden and disabled for anyone but an administrator, and emptied below so no sync value sits
    // in the boxes.
    ui_->SyncGroup->setVisible(administrator);
    ui_->SyncGroup->setEnabled(administrator);
    if (!administrator) {
        ui_->SyncServerEdit->clear();
        ui_->SyncTokenEdit->clear(); // a guard's session never holds the token in a widget
        ui_->SyncIntervalEdit->clear();
        return;
    }
    const SyncSettings s = loadSyncSettings(session_.settingsFile());
    ui_->SyncServerEdit->setText(s.Server);
    ui_->SyncTokenEdit->setText(s.Token);
    ui_->SyncIntervalEdit->setText(QString::number(s.Interval));
}

bool TForm2::CheckSyncSettings()
{
    const QString server = ui_->SyncServerEdit->text().trimmed();
    // An empty server passes and is saved as no synchronisation.
    if (!server.isEmpty() && !isSyncServerAddress(server)) {
        platform_.message(this, kBadSyncServer, Platform::Icon::Warning);
        ui_->SyncServerEdit->setFocus();
        return false;
    }
    int interval = 0;
    try {
        // Text that does not parse counts as 0 and falls to the range message below; for example
        // 0x10 gives 16 and passes, while abc fails.
        interval = integerFromText(ui_->SyncIntervalEdit->text().trimmed());
    } catch (const std::runtime_error &) {
        interval = 0;
    }
    if (interval < 1 || interval > 3600) {
        platform_.message(this, kBadSyncInterval, Platform::Icon::Warning);
        ui_->SyncIntervalEdit->setFocus();
        return false;
    }
    return true;
}

void TForm2::SaveSyncSettings()
{
    // Only the keys that changed are written: a desk without [SYNC] keeps its file as it was.
    using settingstable::Key;
    IniFile &file = session_.settingsFile();
    const SyncSettings before = loadSyncSettings(file);
    const QString server = ui_->SyncServerEdit->text().trimmed();
    const QString token = ui_->SyncTokenEdit->text().trimmed();
    // Cannot throw when CheckSyncSettings has passed on the same text first, which is how
    // SpeedButton1Click calls it.
    const int interval = integerFromText(ui_->SyncIntervalEdit->text().trimmed());
    QStringList changed;
    if (server != before.Server) {
        settingstable::write(file, Key::SyncServer, server);
        // The audit text names the new server but for the token says only cleared or changed,
        // never its value.
        changed << (server.isEmpty() ? QStringLiteral("服务器 空(不同步)") : QStringLiteral("服务器 ") + server);
    }
    if (token != before.Token) {
        settingstable::write(file, Key::SyncToken, token);
        changed << (token.isEmpty() ? QStringLiteral("令牌已清除") : QStringLiteral("令牌已更改"));
    }
    if (interval != before.Interval) {
        settingstable::write(file, Key::SyncInterval, interval);
        changed << QStringLiteral("间隔 %1 秒").arg(interval);
    }
    // When nothing changed, no audit event is written and no message is shown.
    if (changed.isEmpty())
        return;
    if (!server.isEmpty())
        Outbox::ensureTable(kDataDir); // the desk's changes go to the outbox from the next sign-in
    session_.audit(audit::kSyncSaved, changed.join(QStringLiteral(", ")));
    // With sync already in force the link is running, so the new values wait for a restart;
    // otherwise they take effect at the next sign-in.
    platform_.message(this, session_.settings().Sync.enabled() ? kSyncAtRestart : kSyncAtSignIn);
}

// ---- printer ----

void TForm2::SpeedButton3Click()
{
    PrinterSetupResult result = PrinterSetupResult::NoPrinter;
    try {
        result = printerSetupDialog(platform_, this);
    } catch (const std::exception &) {
        result = PrinterSetupResult::NoPrinter; // a dialog that cannot be shown means no usable printer
    }
    if (result == PrinterSetupResult::NoPrinter)
        platform_.message(this, kNoPrinter, Platform::Icon::Warning);
}

// ---- the blocklist ----

void TForm2::BlocklistButtonClick()
{
    if (refuseUnlessAdministrator())
        return;
    // Nothing happens while blocklist_ is null.
    if (blocklist_)
        platform_.showModal(blocklist_);
}

// ---- clearing the tables ----

void TForm2::SpeedButton4Click()
{
    if (refuseUnlessAdministrator())
        return;
    // One confirmation covers both tables; with neither box ticked it leads to nothing.
    if (!platform_.confirm(this, kClearWarning, Platform::Icon::Warning))
        return;
    // Each table is cleared, audited and reported on its own, the duty log first.
    if (ui_->CheckBox1->isChecked()) {
        ClearDutyLog();
        session_.audit(audit::kTableCleared, QStringLiteral("日志"));
        platform_.message(this, kDutyLogCleared);
    }
    if (ui_->CheckBox2->isChecked()) {
        ClearVisits();
        session_.audit(audit::kTableCleared, QStringLiteral("来访"));
        platform_.message(this, kVisitsCleared);
    }
}

void TForm2::ClearDutyLog() { DutyLogStore().clear(); }

void TForm2::ClearVisits()
{
    GateEvents &events = session_.events();
    // Without gate events the visits are simply cleared.
    if (!events.enabled()) {
        VisitStore().clear();
        return;
    }
    // The server drops this gate's stored visits too, told in the clearing's own transaction.
    VisitStore().clear([&events](Transaction &t, const std::vector<RemovedVisit> &, bool) {
        // The callback ignores the removed visits and the flag, and writes one cleared event,
        // stamped by the gate events, inside the clearing's transaction.
        GateEvents::write(t, {gateevents::cleared(events.stamp())});
    });
    // Reached only after clear returns; if clear throws, committed is not called.
    events.committed();
}

// ---- users ----

void TForm2::LoadUserList()
{
    const QStringList names = UserStore().names();
    ui_->ListBox1->clear();
    ui_->ListBox1->addItems(names);
}

void TForm2::ListBox1MouseUp()
{
    // Enables only: a refilled list with nothing selected leaves the buttons as they were.
    if (selectedUserName()) {
        ui_->SpeedButton6->setEnabled(true);
        ui_->SpeedButton7->setEnabled(true);
    }
}

void TForm2::SpeedButton5Click()
{
    if (refuseUnlessAdministrator())
        return;
    // Nothing happens while form5_ is null.
    if (form5_)
        platform_.showModal(form5_);
}

void TForm2::SpeedButton6Click()
{
    if (refuseUnlessAdministrator())
        return;
    DeleteSelectedUser();
    // Reloaded whether or not a user was removed; the delete and password buttons stay enabled
    // afterwards.
    LoadUserList();
}

void TForm2::DeleteSelectedUser()
{
    // Audited only when a user was selected and the store reports that user removed.
    if (const std::optional<QString> name = selectedUserName(); name && UserStore().remove(*name))
        session_.audit(audit::kUserRemoved, *name);
}

void TForm2::SpeedButton7Click()
{
    // An administrator may open the password dialog with any selection; anyone else needs their
    // own name selected, so with nothing selected they are refused.
    if (session_.user().isAdministrator()
        || selectedUserName().value_or(QString()) == session_.user().Username)
        platform_.showModal(&form6_);
    else
        platform_.message(this, kGuardOtherPassword, Platform::Icon::Warning);
}
