#pragma once
// The sign-in window: the application's main window for the whole run. It shows first, hides
// while a guard is on duty, shows again at every shift change, and closing it ends the process.
#include <QWidget>
#include <memory>

namespace Ui {
class TForm4;
}
class Platform;
class Tmainform;

class TForm4 : public QWidget {
    Q_OBJECT
public:
    TForm4(Platform &platform, QWidget *parent = nullptr);
    ~TForm4() override;

    // The registration window, created after this one at start-up.
    void setMainForm(Tmainform *mainform) { mainform_ = mainform; }

    void FormShow();
    void SpeedButton1Click(); // 确定
    void SpeedButton2Click(); // 取消

    Ui::TForm4 &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    Platform &platform_;
    std::unique_ptr<Ui::TForm4> ui_;
    Tmainform *mainform_ = nullptr;
};
