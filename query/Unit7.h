#pragma once
// The query window: stored visits and duty-log entries by period or serial number, shown one at a
// time, deleted singly or all at once by an administrator, and the start of the visit report.
#include "data/Visits.h"

#include <QDialog>
#include <QImage>
#include <QModelIndex>
#include <memory>
#include <optional>

namespace Ui {
class TForm7;
}
class DeskSession;
class Platform;
class QMenu;
class ResultTree;

class TForm7 : public QDialog {
    Q_OBJECT
public:
    TForm7(Platform &platform, DeskSession &session, QWidget *parent = nullptr);
    ~TForm7() override;

    // What the result tree holds.
    enum Kind : int { DutyLogEntries = 0, Visits = 1 };
    Kind ResultKind = DutyLogEntries;

    // Handlers
    void FormShow();
    void FormClose();
    void RadioButton1Click();
    void RadioButton2Click();
    void SpeedButton1Click(); // 查询
    void SpeedButton2Click(); // 查询报表打印
    void SpeedButton8Click(); // 证件图片放大显示
    void ExportButtonClick(); // 导出
    void TreeView1Change(const QModelIndex &node);
    void N1Click(); // 选择删除(单条记录)
    void N2Click(); // 完全删除!(全部查询记录)!

    // Operations
    void ResetDates();
    void ClearVisitPanel();
    void ClearLogMemo();
    // The one line above the result tree counting the visits listed; empty for duty-log results.
    void ShowVisitSummary();
    void ClearVisitSummary();
    static QString SummaryText(const VisitSummary &summary);
    void DeleteSelectedLogEntry();
    void DeleteSelectedVisit();
    void DeleteAllQueriedLogEntries();
    void DeleteAllQueriedVisits();

    // Whether both stores opened their files as the window was shown (false once it is closed).
    bool StoresOpen() const { return visits_ && log_; }
    // The last query of each kind since the window was shown: what a complete deletion removes.
    const std::optional<RowQuery> &LastQuery(Kind kind) const { return kind == Visits ? lastVisitQuery_ : lastLogQuery_; }
    QImage shownPicture() const { return shownPicture_; }
    QMenu &PopupMenu1() { return *popupMenu1_; }
    Ui::TForm7 &ui() { return *ui_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectHandlers();
    QModelIndex selectedNode() const;
    // Deletes the row the selected record node stands for, and the node.
    void deleteSelected(Kind kind);
    void showVisit(const VisitRow &visit);
    void showPicture(const QImage &picture);

    Platform &platform_;
    DeskSession &session_;
    std::unique_ptr<Ui::TForm7> ui_;
    QMenu *popupMenu1_ = nullptr;
    ResultTree *resultTree_ = nullptr;
    // Open while the window is shown, each on its own file.
    std::optional<VisitStore> visits_;
    std::optional<DutyLogStore> log_;
    std::optional<RowQuery> lastLogQuery_, lastVisitQuery_;
    // The last row the visit query listed: the summary counts the listed rows still stored.
    qint64 lastVisitThrough_ = 0;
    QImage shownPicture_;
    bool outerSizeFitted_ = false;
};
