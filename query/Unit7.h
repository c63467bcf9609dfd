#pragma once
// The query window: stored visits and duty-log entries by period or serial number, shown one at a
// time, deleted singly or all at once by an administrator, and the start of the visit report.
#include <QDialog>
#include <QImage>
#include <QModelIndex>
#include <functional>
#include <memory>

namespace Ui {
class TForm7;
}
class DeskSession;
class Platform;
class Table;
class QMenu;
class ResultTree;

class TForm7 : public QDialog {
    Q_OBJECT
public:
    TForm7(Platform &platform, DeskSession &session, QWidget *parent = nullptr);
    ~TForm7() override;

    // What the result tree holds: 0 duty-log entries, 1 visits.
    int ResultKind = 0;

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
    void DeleteSelectedLogEntry();
    void DeleteSelectedVisit();
    void DeleteAllQueriedLogEntries();
    void DeleteAllQueriedVisits();

    // The two handles, open while the window is shown (nullptr otherwise).
    Table *LogTable() const { return logTable_.get(); }
    Table *VisitTable() const { return visitTable_.get(); }
    QImage shownPicture() const { return shownPicture_; }
    QMenu &PopupMenu1() { return *popupMenu1_; }
    Ui::TForm7 &ui() { return *ui_; }

    // The date and time of a date node's text "日期:yyyy-mm-dd/hh:mm:ss", as the row's key.
    struct Key {
        QString date, time;
    };
    static Key keyOf(const QString &dateNodeText);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void connectHandlers();
    QModelIndex selectedNode() const;
    Key keyOfRecord(const QModelIndex &record) const;
    // Deletes the row of the selected record node; `describe` names it for the audit log.
    void deleteSelected(Table &table, const QString &keyFields, const std::function<QString(const Key &)> &describe);
    void showVisit(Table &visits);
    void showPicture(const QImage &picture);

    Platform &platform_;
    DeskSession &session_;
    std::unique_ptr<Ui::TForm7> ui_;
    QMenu *popupMenu1_ = nullptr;
    ResultTree *resultTree_ = nullptr;
    std::unique_ptr<Table> logTable_;
    std::unique_ptr<Table> visitTable_;
    QImage shownPicture_;
    bool outerSizeFitted_ = false;
};
