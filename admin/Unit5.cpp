#include "admin/Unit5.h"
#include "ui_Unit5.h"

#include "data/Users.h"
#include "platform/Gbk.h"
#include "platform/Handler.h"
#include "admin/Unit2.h"

namespace {
const QString kUserExists = QStringLiteral("用户已存在 请重新输入");
const QString kNameTooLong = QStringLiteral("用户名过长 最多15字节");
} // namespace

QValidator::State GbkLengthValidator::validate(QString &input, int &) const
{
    return gbk::byteLength(input) <= maxBytes_ ? Acceptable : Invalid;
}

TForm5::TForm5(Platform &platform, QWidget &settings, QWidget *parent)
    : QWidget(parent, userdialogs::kDialogFlags), platform_(platform), settingsWindow_(settings),
      ui_(std::make_unique<Ui::TForm5>())
{
    ui_->setupUi(this);
    userdialogs::dress(this, kOuterSize);
    // The signed-in user holds at most 15 bytes of a name; longer names cannot be typed.
    ui_->Edit1->setValidator(new GbkLengthValidator(kMaxNameBytes, ui_->Edit1));
    ui_->ComboBox1->setCurrentIndex(0);
    connect(ui_->SpeedButton5, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton5Click(); }));
    connect(ui_->SpeedButton1, &QToolButton::clicked, this, guarded(platform_, this, [this] { SpeedButton1Click(); }));
}

TForm5::~TForm5() = default;

void TForm5::showEvent(QShowEvent *event)
{
    userdialogs::centreOver(this, &settingsWindow_);
    QWidget::showEvent(event);
    ui_->Edit1->setFocus();
}

void TForm5::SpeedButton5Click()
{
    if (ui_->Edit2->text() != ui_->Edit3->text()) {
        platform_.message(this, userdialogs::kPasswordMismatch, Platform::Icon::Warning);
        return;
    }
    const QString name = ui_->Edit1->text();
    // A pasted or programmatic text can bypass the field's limit; refuse it here as well.
    gbk::encode(name); // a character without a GBK form is an error, not a silent '?'
    if (gbk::byteLength(name) > kMaxNameBytes) {
        platform_.message(this, kNameTooLong, Platform::Icon::Warning);
        return;
    }

    const UserStore users;
    if (users.find(name)) {
        platform_.message(this, kUserExists, Platform::Icon::Warning);
    } else {
        users.add(name, ui_->ComboBox1->currentText(), ui_->Edit2->text());
        emit userAdded(name);
        ui_->Edit1->clear();
        ui_->Edit2->clear();
        ui_->Edit3->clear();
        close();
    }
    emit usersChanged();
}

void TForm5::SpeedButton1Click() { close(); }
