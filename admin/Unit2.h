#pragma once
// The system settings dialog: user administration, the upload link settings, the printer choice
// and the emptying of the duty log and visits tables. Created once; its controls keep their state
// between openings.
#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

namespace Ui {
class TForm2;
}
class DeskSession;
class Platform;
class TForm5;
class TForm6;

// What the settings dialog and its two user dialogs share.
namespace userdialogs {
inline constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                                               | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint;
inline const QString kPasswordMismatch = QStringLiteral("密码输入错误 请重新输入");
// The frame a standard desktop adds around a dialog's client area (borders and caption).
inline constexpr QSize kFrame{8, 34};
// Fixed size, light grey window, the 15-pixel Song face and the flat buttons.
void dress(QWidget *window, QSize outerSize);
// Places a dialog over the centre of the window it is opened from.
void centreOver(QWidget *dialog, const QWidget *owner);
} // namespace userdialogs

// Text to integer as the settings dialog converts its boxes: optional leading blanks, a sign,
// decimal digits (or hexadecimal after "$" or "0x"), within 32 bits. Anything else throws
// std::runtime_error "'<text>' is not a valid integer value".
int integerFromText(const QString &text);

// Whether text is a visit server address the desk's link can use: http:// or https://, a host and
// an optional port, nothing after it (a closing "/" aside).
bool isSyncServerAddress(const QString &text);

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // deskWindow: the registration window, over whose centre the dialog opens.
    TForm2(Platform &platform, DeskSession &session, QWidget &deskWindow, TForm6 &changePassword, QWidget *parent = nullptr);
    ~TForm2() override;

    // The add-user dialog is created after this one at start-up.
    void setAddUserWindow(TForm5 *form5) { form5_ = form5; }
    // The blocklist window, created after this one.
    void setBlocklistWindow(QWidget *blocklist) { blocklist_ = blocklist; }

    // The text of the selected user-list entry, or nothing when no entry is selected.
    std::optional<QString> selectedUserName() const;

    // Handlers
    void FormShow();
    void SpeedButton1Click(); // 确定: save the network settings and close
    void SpeedButton2Click(); // 取消
    void SpeedButton3Click(); // 打印机设置
    void SpeedButton4Click(); // 确定 of 数据库管理: clearing
    void SpeedButton5Click(); // 新用户
    void SpeedButton6Click(); // 删除
    void SpeedButton7Click(); // 修改密码
    void AuditButtonClick();  // 审计日志: administrators only
    void ListBox1MouseUp();
    void BlocklistButtonClick(); // 黑名单管理: administrators only

    // Operations
    void LoadUserList();
    void DeleteSelectedUser();
    void LoadNetworkSettings();
    void SaveNetworkSettings();
    // [SYNC]: administrators only. check() refuses a bad box with a message and returns false;
    // save() writes the keys that changed and records them in the audit log.
    void LoadSyncSettings();
    bool CheckSyncSettings();
    void SaveSyncSettings();
    void ClearDutyLog();
    void ClearVisits();

    Ui::TForm2 &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool refuseUnlessAdministrator();

    Platform &platform_;
    DeskSession &session_;
    QWidget &deskWindow_;
    TForm6 &form6_;
    TForm5 *form5_ = nullptr;
    QWidget *blocklist_ = nullptr;
    std::unique_ptr<Ui::TForm2> ui_;
};
