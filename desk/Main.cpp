#include "desk/Main.h"
#include "ui_Main.h"

#include "platform/Assets.h"
#include "platform/Fonts.h"
#include "platform/Handler.h"

#include <QGuiApplication>
#include <QScreen>

Tmainform::Tmainform(Platform &platform, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint), platform_(platform), ui_(std::make_unique<Ui::Tmainform>())
{
    ui_->setupUi(this);
    setFixedSize(800, 600);
    setFont(fonts::song());
    ui_->Image1->setPixmap(assets::background(QStringLiteral("main.jpg")));
    ui_->Label7->setStyleSheet(QStringLiteral("color: white;"));
}

Tmainform::~Tmainform() = default;

void Tmainform::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    runGuarded(platform_, this, [this] { FormShow(); });
}

void Tmainform::FormShow() { ShowUserLabels(); }

void Tmainform::ShowUserLabels() { ui_->Label7->setText(user_.Username); }

void Tmainform::clearDutyMemo() { ui_->Memo2->clear(); }
