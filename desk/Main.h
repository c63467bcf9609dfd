#pragma once
// The registration window: the entry form, the visit list, the duty memo and the buttons that
// open every other window.
#include "data/CertCode.h"
#include "data/Invitations.h"
#include "data/PictureStore.h"
#include "desk/BlocklistGate.h"
#include "desk/IdCardReading.h"
#include "desk/IdPictures.h"
#include "desk/PassScans.h"
#include "desk/ScanBurst.h"
#include "desk/VisitTree.h"
#include "desk/VisitorPasses.h"
#include "model/VisitList.h"
#include "platform/FailureLatch.h"
#include "platform/Platform.h"
#include "sync/LinkState.h"

#include <QDateTime>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

namespace Ui {
class Tmainform;
}
class CardRecognition;
class DeskSession;
class InvitationList;
class MaskedNumberDelegate;
class Platform;
struct VisitRow;
class QTimer;
class QTreeWidgetItem;
class QMenu;

class Tmainform : public QWidget {
    Q_OBJECT
public:
    Tmainform(Platform &platform, DeskSession &session, QWidget *parent = nullptr);
    ~Tmainform() override;

    // The windows created after this one at start-up that its buttons show modally.
    void setQueryWindow(QWidget *form7) { form7_ = form7; }
    void setSettingsWindow(QWidget *form2) { form2_ = form2; }
    // The service that reads ID cards, loaded after sign-in.
    void setCardRecognition(CardRecognition &recognition) { cardReading_->setRecognition(recognition); }

    void clearDutyMemo();

    // Handlers
    void FormCreate();
    void FormShow();
    void FormClose();
    void SpeedButton1Click(); // 新访客
    void SpeedButton2Click(); // 登记
    void SpeedButton3Click(); // 换班
    void SpeedButton4Click(); // 查询
    void SpeedButton5Click(); // 设置
    void SpeedButton6Click(); // 关于
    void SpeedButton7Click(); // 打印预览
    void SpeedButton8Click();  // 证件图片放大显示
    void SpeedButton11Click(); // 扫描证件图片
    void SpeedButton12Click(); // 选择证件图片
    void ReadCardButtonClick(); // 识别: the ID card in the picture shown
    void Timer1Timer();
    void Image1MouseDown(Qt::MouseButton button, int x, int y);
    void Image1MouseMove(int x, int y);
    void Image1MouseUp(Qt::MouseButton button, int x, int y);
    void N1Click(); // 重新打印
    void N2Click(); // 访客离开
    void N3Click(); // 保存(本地)
    void N4Click(); // 提交(服务器)
    void N5Click(); // 删除登记
    void TreeView1DblClick();
    void OnSiteButtonClick(); // 在场人员, also F9: the on-site list
    void ExpectedButtonClick(); // 今日预约(n): today's expected visitors

    // Operations
    void NewVisitor();
    void ShowUserLabels();
    void LoadSettings();
    void AddToVisitList();
    void ShowDate();
    // The marker beside the document number: the first reason the number fails its check, or nothing.
    void updateCertMarker();
    void SaveVisitLocal();
    // The stored name for a waiting picture, copied into syspic; the original leaves pictmp
    // only once the visit's row is stored.
    QString FilePicture(const QString &name) { return pictures_->fileForSaving(name, platform_.now().toSecsSinceEpoch()); }
    void WriteDutyLog();
    void BuildUploadRecord(); // from the selected entry into uploadRecord()
    const QByteArray &uploadRecord() const { return uploadRecord_; }
    const QString &uploadStatus() const { return uploadStatus_; }
    void PrintPass();   // from the entry form
    void ReprintPass(); // from the selected entry
    PassValues passFromForm();
    PassLayout passLayout() const { return passes_.layout(); }
    void CloseDesk(); // the closing procedure of the exit symbol
    // After an abnormal end, the visit list as the journal last held it.
    void RestoreVisitList();
    // Every entry: the top-level text followed by its line texts.
    std::vector<QStringList> visitListTexts() const { return list_.texts(); }
    // The visit list the tree shows.
    VisitList &visitList() { return list_; }
    // The on-site count on its button and the overdue entries in red, as of the last clock tick.
    void ShowOnSite();
    // The link to the visit server in the status line ("同步: 已同步", "同步: 3 条待发送", …);
    // nothing is shown until the link tells its first state.
    void ShowLinkState(const gatelink::State &state);

    // A code scanned (a keyboard-mode scanner types digits and Enter) or typed at this window: a
    // pass's visitor leaves, an invitation fills the form; anything else is not ours to read.
    void codeEntered(const QString &digits);
    // The invitation of a 16-digit code fills the form, or the guard is told why not ("未找到该预约码",
    // "该预约码今日不可用", "该预约今日已于 东门 09:12 登记"); true when the form is filled. `members`:
    // the party's names as the guard corrected them (none: the invitation's).
    bool openInvitation(const QString &code) { return openInvitation(code, {}); }
    bool openInvitation(const QString &code, const QStringList &members);
    // The invitation the form was filled from, until "登记", "新访客" or another choice.
    struct PendingInvitation {
        Invitation invitation;
        QStringList members; // the names each member is registered under
    };
    const std::optional<PendingInvitation> &pendingInvitation() const { return pending_; }
    // The count of today's expected visitors not yet arrived on its button, shown while the desk
    // is linked to a visit server.
    void ShowExpected();
    InvitationList &invitationList();

    // The visit list as the entry actions see it.
    QTreeWidgetItem *selectedNode() const;
    QTreeWidgetItem *selectedEntry() const; // a top-level entry, or nullptr
    int selectedIndex() const;              // the list's index of selectedEntry(), or -1
    QString lineValue(QTreeWidgetItem *entry, int line) const;
    QString currentPictureFile() const { return pictures_->file(); }
    QImage shownPicture() const { return pictures_->shown(); }

    Ui::Tmainform &ui() { return *ui_; }
    QMenu &entryMenu() { return *popupMenu1_; }
    // The gate's blocklist check, whose events the link to the visit server takes.
    BlocklistGate &blocklistGate() { return blocklist_; }
    // Passes scanned here, and this desk's passes scanned at other gates.
    PassScans &passScans() { return passScans_; }
    ScanBurst &scanBurst() { return scanBurst_; }
    IdCardReading &cardReading() { return *cardReading_; }

signals:
    // The duty log row is written and the guard leaves: the sign-in window shows again.
    void shiftHandedOver();
    // The closing procedure has run; the run ends.
    void deskClosed();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Mouse events of the visit list that must not change its selection; true when handled.
    bool visitListMouse(QEvent *event);
    void connectHandlers();
    // The stored row of an entry; its picture is filed on the way.
    VisitRow visitRowOf(const VisitEntry &entry);
    certcode::Reason certReason() const;
    // The entry the form describes, as "登记" adds it.
    VisitEntry entryFromForm();
    // The serials of a party's members: earlier seconds than the visitor's, none on the list or saved.
    QStringList memberSerials(int count) const;
    // The blocklist's check of the pending party's members by name; false when one is stopped.
    bool admitsParty(const QStringList &serials);
    // The visitor's entry and one per member, then the check-in recorded and told to the server.
    void registerParty(const VisitEntry &visitor, const QStringList &serials);
    void forgetInvitation();
    // The document number as registered: in its normal form unless checking is off.
    QString registeredCertCode(const QString &typed) const;
    // This desk's number at the visit server; 0 while it has none.
    int gateNumber() const;

    Platform &platform_;
    DeskSession &session_;
    std::unique_ptr<Ui::Tmainform> ui_;
    VisitList list_;
    std::unique_ptr<VisitTree> tree_;
    BlocklistGate blocklist_;
    std::unique_ptr<IdPictures> pictures_;
    IdCardReading *cardReading_ = nullptr; // a child of this window
    VisitorPasses passes_;
    PassScans passScans_;
    ScanBurst scanBurst_;
    QMenu *popupMenu1_ = nullptr;
    MaskedNumberDelegate *numberMask_ = nullptr;
    QTimer *timer1_ = nullptr;
    QWidget *form7_ = nullptr;
    QWidget *form2_ = nullptr;

    QByteArray uploadRecord_;
    QString uploadStatus_; // the outcome of the last submission
    FailureLatch journalFailures_; // the journal's failures, each told once
    bool dragging_ = false;
    QPoint grab_;
    QDateTime lastTick_; // the clock at the last timer tick, against which stays are measured
    std::optional<PendingInvitation> pending_;
    QString addedDepartment_; // put into the drop-down for the pending invitation only
    std::unique_ptr<InvitationList> invitationList_;
    QDate expectedDay_; // the day the button's count was last read for
};
