/*
 * Builds the about box in code. Its guide button walks a list of candidate paths and asks the
 * platform to open the first one that is a file. If that one cannot be opened, or none of them
 * exists, it shows a warning instead. The list is given by the caller or, when that is empty, made
 * by guide::places from the program's directory.
 */
#include "desk/Unit3.h"

#include "desktop/Fonts.h"
#include "platform/Handler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// With the program in /opt/gd/bin this gives /opt/gd/share/doc/gatedesk/guide/index.html, then the
// fixed system path, then /opt/docs/guide.html, because cleanPath folds each "..".
QStringList guide::places(const QString &programDir)
{
    const QDir dir(programDir);
    return {QDir::cleanPath(dir.filePath(QStringLiteral("../share/doc/gatedesk/guide/index.html"))),
            QStringLiteral("/usr/share/doc/gatedesk/guide/index.html"),
            QDir::cleanPath(dir.filePath(QStringLiteral("../../docs/guide.html")))};
}

TForm3::TForm3(Platform &platform, QWidget *parent, QStringList guidePlaces)
    : QDialog(parent), platform_(platform),
      guidePlaces_(guidePlaces.isEmpty() ? guide::places(QCoreApplication::applicationDirPath()) : std::move(guidePlaces))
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
    // Fixed before the guide button is placed, so the width() and height() it is positioned by are
    // the final 360×180.
    setFixedSize(360, 180);
    // In the free bottom-right corner, outside the layout, so the box's own controls stay put.
    auto *guideButton = new QPushButton(QStringLiteral("使用说明"), this);
    guideButton->setObjectName(QStringLiteral("GuideButton"));
    guideButton->adjustSize();
    guideButton->move(width() - guideButton->width() - 10, height() - guideButton->height() - 10);
    // guarded() routes an exception from the handler to the platform's standard error box.
    connect(guideButton, &QPushButton::clicked, this, guarded(platform_, this, [this] { GuideButtonClick(); }));
}

void TForm3::GuideButtonClick()
{
    for (const QString &path : guidePlaces_)
        if (QFileInfo(path).isFile()) {
            if (!platform_.openDocument(path))
                platform_.message(this, QStringLiteral("无法打开使用说明“%1”: 本机没有能显示网页的程序").arg(QDir::toNativeSeparators(path)),
                                  Platform::Icon::Warning);
            return;
        }
    // Every place searched is listed, one per line, so the guard can report where the guide was
    // expected.
    platform_.message(this, QStringLiteral("找不到使用说明, 请重新安装本程序。查找过:\n") + guidePlaces_.join(QLatin1Char('\n')),
                      Platform::Icon::Warning);
}
