#pragma once
// The sign-in window: the application's main window for the whole run. It shows first, hides
// while a guard is on duty, shows again at every shift change, and closing it ends the process.
#include "session/SignInLock.h"

#include <QWidget>
#include <memory>

namespace Ui {
class TForm4;
}
class DeskSession;
class Platform;
class QTimer;

class TForm4 : public QWidget {
    Q_OBJECT
public:
    TForm4(Platform &platform, DeskSession &session, QWidget *parent = nullptr);
    ~TForm4() override;

    void FormShow();
    void SpeedButton1Click(); // 确定
    void SpeedButton2Click(); // 取消
    // A key typed in either box: Enter does what "确定" does.
    void Edit1KeyPress(QChar key);
    // Shows the seconds left of a sign-in lock, every second while it lasts; hides when it ends.
    void LockTimerTimer();

    Ui::TForm4 &ui() { return *ui_; }

signals:
    // A user and password matched: the session holds the guard now on duty.
    void signedIn();
    // "确定" was pressed, whatever its outcome.
    void signInTried();
    // "取消": the run ends.
    void cancelled();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // A sign-in lock table that cannot be read or written is told once; the lock then holds for this run.
    void reportLockFailure();

    Platform &platform_;
    DeskSession &session_;
    std::unique_ptr<Ui::TForm4> ui_;
    SignInLock lock_;
    QTimer *lockTimer_ = nullptr;
};
