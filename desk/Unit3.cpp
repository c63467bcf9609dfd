#include "desk/Unit3.h"

#include "desktop/Fonts.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TForm3::TForm3(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("关于"));
    fonts::applyPlainWindowLook(this);
    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(QStringLiteral("门卫来访登记系统"), this);
    title->setFont(fonts::song(20));
    title->setAlignment(Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("来访登记 · 访客单打印 · 值班日志 · 查询统计\n数据加密保存在本机 gdata 目录"), this);
    text->setAlignment(Qt::AlignCenter);
    auto *ok = new QPushButton(QStringLiteral("确定"), this);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addWidget(ok, 0, Qt::AlignCenter);
    setFixedSize(360, 180);
}
