#pragma once
// The about box, built fresh for each showing. Its "使用说明" opens the guide's HTML.
#include <QDialog>
#include <QStringList>

class Platform;

namespace guide {
// Where the guide may be, first found wins: beside an installed program (a package, or an
// installation under another prefix), then the program in a build tree inside the sources.
QStringList places(const QString &programDir);
}

class TForm3 : public QDialog {
    Q_OBJECT
public:
    // `guidePlaces` defaults to guide::places() of the running program.
    TForm3(Platform &platform, QWidget *parent = nullptr, QStringList guidePlaces = {});

    void GuideButtonClick(); // 使用说明

private:
    Platform &platform_;
    QStringList guidePlaces_;
};
