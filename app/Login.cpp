/*
 * TForm4 is the sign-in window. On show it centres itself, fills both boxes with fixed texts and
 * shows any lock still running. "确定" and Enter in either box both go to SpeedButton1Click, which
 * checks the name and password through UserStore and passwords::verify, writes audit entries, and
 * on success signs the guard into DeskSession and hides. SignInLock counts refusals against limits
 * read from the settings file, and a one-second timer counts down the lock label. After every
 * SignInLock call, reportLockFailure shows any read or write failure the lock recorded.
 */
#include "app/Login.h"
#include "ui_Login.h"

#include "data/Passwords.h"
#include "data/Users.h"
#include "session/Audit.h"
#include "session/DeskSession.h"
#include "settings/IniFile.h"
#include "desktop/Assets.h"
#include "desktop/Fonts.h"
#include "platform/Handler.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace {
const QString kPrefillUser = QStringLiteral("qocmswgp");
const QString kPrefillPassword = QStringLiteral("9722");
// This message is shown both for an unknown name and for a wrong password, so the two cases look
// the same.
const QString kWrongPassword = QStringLiteral("密码错误 请重新输入");
} // namespace

TForm4::TForm4(Platform &platform, DeskSession &session, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), platform_(platform),
      session_(session), ui_(std::make_unique<Ui::TForm4>())
{
    ui_->setupUi(this);
    // 500 x 350 matches the login.jpg drawn by make_backgrounds, so the background fills the
    // window exactly.
    setFixedSize(500, 350);
    setFont(fonts::song());
    ui_->Image1->setPixmap(assets::background(QStringLiteral("login.jpg")));
    setStyleSheet(assets::styleSheet());

    connect(ui_->SpeedButton1, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton1Click(); }));
    connect(ui_->SpeedButton2, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton2Click(); }));
    // Both boxes share one key handler.
    ui_->Edit1->installEventFilter(this);
    // Each box gets this window as event filter, so eventFilter sees their key presses before the
    // boxes handle them.
    ui_->Edit2->installEventFilter(this);

    // The timer is parented to the window, which owns it, and it runs only while a lock lasts;
    // LockTimerTimer starts and stops it.
    lockTimer_ = new QTimer(this);
    lockTimer_->setInterval(1000);
    connect(lockTimer_, &QTimer::timeout, this, guarded(platform_, this, [this] { LockTimerTimer(); }));
}

TForm4::~TForm4() = default;

void TForm4::showEvent(QShowEvent *event)
{
    // The window is centred on the primary screen's free area; with no screen it keeps its
    // position.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QWidget::showEvent(event);
    // FormShow runs after the base showEvent, on every show, so each shift change refills the
    // boxes.
    runGuarded(platform_, this, [this] { FormShow(); });
}

void TForm4::closeEvent(QCloseEvent *event)
{
    // With quitOnLastWindowClosed off in main, closing this window is what ends the event loop.
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

bool TForm4::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == ui_->Edit1 || watched == ui_->Edit2) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            runGuarded(platform_, this, [this] { Edit1KeyPress(QChar::CarriageReturn); });
            // Returning true consumes the key, so the box does not also act on Enter.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm4::Edit1KeyPress(QChar key)
{
    if (key == QChar::CarriageReturn)
        SpeedButton1Click();
}

void TForm4::FormShow()
{
    ui_->Edit1->setText(kPrefillUser);
    ui_->Edit2->setText(kPrefillPassword);
    ui_->Edit1->setFocus();
    LockTimerTimer(); // a lock from before this start counts down at once
}

void TForm4::SpeedButton1Click()
{
    const QDateTime now = platform_.now();
    // The seconds left are read before the failure report, so the decision uses the lock as it
    // stood when the button was pressed.
    const int locked = lock_.secondsLeft(now);
    reportLockFailure();
    if (locked > 0) {
        LockTimerTimer(); // refused unseen: not even the name is looked up
        emit signInTried();
        return;
    }
    const QString name = ui_->Edit1->text();
    const std::optional<UserRow> user = UserStore().find(name);
    // A missing user and a failed verify take the same refused path.
    if (user && passwords::verify(ui_->Edit2->text(), user->Usersn)) {
        lock_.accepted();
        reportLockFailure();
        session_.signIn(SignedInUser::fromRow(user->Username, user->Userkind));
        session_.audit(audit::kSignInAccepted);
        emit signedIn();
        // The window only hides; it stays the main window and shows again later.
        hide();
    } else {
        session_.auditFor(name, audit::kSignInRefused);
        // Read afresh: the lock guards the window before anybody has signed in.
        const SettingsInForce s = loadSettings(session_.settingsFile());
        // Returns true only when this refusal starts a lock, using the attempt count and lock
        // length from the settings just read.
        const bool locks = lock_.refused(now, s.SignInAttempts, s.SignInLockSeconds);
        reportLockFailure();
        if (locks) {
            session_.auditFor(name, audit::kSignInLocked,
                             QStringLiteral("%1 次失败, 锁定 %2 秒").arg(s.SignInAttempts).arg(s.SignInLockSeconds));
            // This starts the countdown display at once instead of a second later.
            LockTimerTimer();
        }
        platform_.message(this, kWrongPassword);
    }
    // Emitted after either outcome; the early locked return emits it on its own path.
    emit signInTried();
}

void TForm4::LockTimerTimer()
{
    const int left = lock_.secondsLeft(platform_.now());
    reportLockFailure();
    // The label text is set even at zero but then hidden.
    ui_->LockLabel->setText(QStringLiteral("登录已锁定, %1 秒后可重试").arg(left));
    ui_->LockLabel->setVisible(left > 0);
    // The timer is started only when inactive, because start() on a running QTimer restarts its
    // one-second phase.
    if (left == 0)
        lockTimer_->stop();
    else if (!lockTimer_->isActive())
        lockTimer_->start();
}

void TForm4::reportLockFailure()
{
    // takeFailure hands out a recorded failure at most once, so repeated calls do not repeat the
    // warning.
    if (const std::optional<QString> why = lock_.takeFailure())
        platform_.message(this, QStringLiteral("登录锁定记录无法读写, 锁定只在本次运行中有效：") + *why, Platform::Icon::Warning);
}

void TForm4::SpeedButton2Click()
{
    emit cancelled();
    // close() goes through closeEvent, which quits the application.
    close();
}
