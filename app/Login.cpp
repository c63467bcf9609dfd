#include "app/Login.h"
#include "ui_Login.h"

#include "data/Passwords.h"
#include "data/Users.h"
#include "settings/DeskSession.h"
#include "platform/Assets.h"
#include "platform/Fonts.h"
#include "platform/Handler.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>

namespace {
const QString kPrefillUser = QStringLiteral("qocmswgp");
const QString kPrefillPassword = QStringLiteral("9722");
const QString kWrongPassword = QStringLiteral("密码错误 请重新输入");
} // namespace

TForm4::TForm4(Platform &platform, DeskSession &session, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), platform_(platform),
      session_(session), ui_(std::make_unique<Ui::TForm4>())
{
    ui_->setupUi(this);
    setFixedSize(500, 350);
    setFont(fonts::song());
    ui_->Image1->setPixmap(assets::background(QStringLiteral("login.jpg")));
    setStyleSheet(assets::styleSheet());

    connect(ui_->SpeedButton1, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton1Click(); }));
    connect(ui_->SpeedButton2, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton2Click(); }));
    // Both boxes share one key handler.
    ui_->Edit1->installEventFilter(this);
    ui_->Edit2->installEventFilter(this);
}

TForm4::~TForm4() = default;

void TForm4::showEvent(QShowEvent *event)
{
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QWidget::showEvent(event);
    runGuarded(platform_, this, [this] { FormShow(); });
}

void TForm4::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    QCoreApplication::quit();
}

bool TForm4::eventFilter(QObject *watched, QEvent *event)
{
    if ((watched == ui_->Edit1 || watched == ui_->Edit2) && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            runGuarded(platform_, this, [this] { Edit1KeyPress(QChar::CarriageReturn); });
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
}

void TForm4::SpeedButton1Click()
{
    const std::optional<UserRow> user = UserStore().find(ui_->Edit1->text());
    if (user && passwords::verify(ui_->Edit2->text(), user->Usersn)) {
        session_.signIn(SignedInUser::fromRow(user->Username, user->Userkind));
        emit signedIn();
        hide();
    } else {
        platform_.message(this, kWrongPassword);
    }
    emit signInTried();
}

void TForm4::SpeedButton2Click()
{
    emit cancelled();
    close();
}
