#pragma once
// The change-password dialog: works on the entry selected in the settings dialog's user list.
// An administrator sets any user's password; a guard only their own, knowing the old one.
#include <QWidget>
#include <memory>

namespace Ui {
class TForm6;
}
class DeskSession;
class Platform;
class TForm2;

class TForm6 : public QWidget {
    Q_OBJECT
public:
    // Outer size on a standard desktop frame; the client area is what setFixedSize gets.
    static constexpr QSize kOuterSize{363, 203};

    TForm6(Platform &platform, DeskSession &session, QWidget *parent = nullptr);
    ~TForm6() override;

    // The settings dialog is created after this one; its list selection is the user to change.
    void setSettingsWindow(TForm2 *form2) { form2_ = form2; }

    void SpeedButton5Click(); // 确定
    void SpeedButton1Click(); // 取消

    Ui::TForm6 &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void changeStoredPassword(bool checkOldPassword);

    Platform &platform_;
    DeskSession &session_;
    std::unique_ptr<Ui::TForm6> ui_;
    TForm2 *form2_ = nullptr;
};
