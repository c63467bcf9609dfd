/*
 * The change-password dialog's handlers. 确定 first requires the two new-password fields to match,
 * then changes the password of the user selected in the settings dialog's list. When an
 * administrator is signed in, the old password is not asked for; anyone else must type the
 * selected user's current one. A success is recorded in the audit log, clears the three fields and
 * closes the dialog.
 */
#include "admin/Unit6.h"
#include "ui_Unit6.h"

#include "data/Passwords.h"
#include "data/Users.h"
#include "session/Audit.h"
#include "session/DeskSession.h"
#include "platform/Handler.h"
#include "admin/Unit2.h"

TForm6::TForm6(Platform &platform, DeskSession &session, QWidget *parent)
    : QWidget(parent, userdialogs::kDialogFlags), platform_(platform), session_(session), ui_(std::make_unique<Ui::TForm6>())
{
    ui_->setupUi(this);
    userdialogs::dress(this, kOuterSize);
    connect(ui_->SpeedButton5, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton5Click(); }));
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton1Click(); }));
}

TForm6::~TForm6() = default;

void TForm6::showEvent(QShowEvent *event)
{
    // form2_ is handed in after construction by setSettingsWindow, so it is set by the time the
    // dialog is first shown.
    userdialogs::centreOver(this, form2_);
    QWidget::showEvent(event);
    // The cursor starts in the new-password field.
    ui_->Edit2->setFocus();
}

void TForm6::SpeedButton5Click()
{
    if (ui_->Edit2->text() != ui_->Edit3->text()) {
        platform_.message(this, userdialogs::kPasswordMismatch, Platform::Icon::Warning);
        return;
    }
    // The signed-in user, not the selected one, decides whether the old password is checked.
    changeStoredPassword(!session_.user().isAdministrator());
}

void TForm6::changeStoredPassword(bool checkOldPassword)
{
    const UserStore users;
    // No settings dialog or no selected entry leaves the name empty, so user is empty and found
    // stays false.
    const std::optional<QString> name = form2_ ? form2_->selectedUserName() : std::nullopt;
    const std::optional<UserRow> user = name ? users.find(*name) : std::nullopt;
    bool found = user.has_value();
    // A typed old password that passwords::verify rejects against the stored row counts the same
    // as a user not found.
    if (found && checkOldPassword)
        found = passwords::verify(ui_->Edit1->text(), user->Usersn);
    if (found) {
        users.setPassword(user->Username, ui_->Edit2->text());
        session_.audit(audit::kPasswordChanged, user->Username);
        platform_.message(this, QStringLiteral("密码修改成功"));
        ui_->Edit1->clear();
        ui_->Edit2->clear();
        ui_->Edit3->clear();
        close();
    } else if (checkOldPassword) {
        platform_.message(this, QStringLiteral("用户密码错误 请重新输入"), Platform::Icon::Warning);
    }
    // An administrator's change for a user who is not there changes nothing and says nothing.
}

void TForm6::SpeedButton1Click() { close(); }
