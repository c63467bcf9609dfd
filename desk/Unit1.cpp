#include "desk/Unit1.h"
#include "ui_Unit1.h"

#include "desktop/Fonts.h"

TForm1::TForm1(const PassValues &values, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      ui_(std::make_unique<Ui::TForm1>()), values_(values)
{
    ui_->setupUi(this);
    setFixedSize(253, 249);
    move(456, 60);
    fonts::applyPlainWindowLook(this);
}

TForm1::~TForm1() = default;

void TForm1::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!filled_)
        FormShow();
}

void TForm1::FormShow()
{
    filled_ = true;
    const std::pair<QLabel *, QString> appended[] = {
        {ui_->Label1, values_.serial}, {ui_->Label2, values_.user},   {ui_->Label4, values_.date},
        {ui_->Label5, values_.name},   {ui_->Label6, values_.sex},    {ui_->Label7, values_.visitedPerson},
        {ui_->Label8, values_.department},
    };
    for (const auto &[label, value] : appended)
        label->setText(label->text() + value);
}
