/*
 * Runs the query dialog. On each non-spontaneous show it opens the visit and duty-log stores and
 * resets the form, and on hide it drops them along with the last queries. A query fills the
 * ResultTree model and records what the tree holds in ResultKind and lastVisitQuery_ or
 * lastLogQuery_. Selecting a record node reads its row back from the open store into the visit
 * panel or the log memo. The context menu deletes the selected row or everything the last query
 * matched, telling GateEvents through ToldRemoval when syncing is on. Queries, deletions, reports
 * and exports are written to the session audit.
 */
#include "query/Unit7.h"

#include "data/PersonalData.h"
#include "data/VisitFields.h"
#include "data/Visits.h"
#include "model/GateEvents.h"
#include "session/Audit.h"
#include "session/DeskSession.h"
#include "desk/Unit8.h"
#include "desktop/ContextMenu.h"
#include "desktop/Fonts.h"
#include "desktop/Palette.h"
#include "desktop/ButtonTable.h"
#include "platform/Handler.h"
#include "platform/LineBreaks.h"
#include "platform/Picture.h"
#include "platform/Platform.h"
#include "query/ResultExport.h"
#include "query/ResultTree.h"
#include "query/Unit9.h"
#include "ui_Unit7.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QHideEvent>
#include <QMenu>
#include <QShowEvent>

namespace {

// Outer frame size and position; showEvent shrinks the client area by the frame once, so the whole
// window has this size.
const QRect kOuterGeometry(208, 20, 768, 610);
const QString kVisitKind = QStringLiteral("来访登记");
const QString kLogKind = QStringLiteral("值班日志");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

// The record panel's box for each visit field it shows; the remark has the memo, the picture the
// picture area, and the date and the guard no place.
using Box = QLineEdit *Ui::TForm7::*;
// Pointers to members of the generated form, applied as (*ui_).*box, so clearing and filling walk
// the same table.
const std::pair<visitfields::Field, Box> kPanelBoxes[] = {
    {visitfields::Serial, &Ui::TForm7::Edit8},         {visitfields::Arrival, &Ui::TForm7::Edit13},
    {visitfields::Leaving, &Ui::TForm7::Edit11},       {visitfields::Organisation, &Ui::TForm7::Edit3},
    {visitfields::Name, &Ui::TForm7::Edit2},           {visitfields::Sex, &Ui::TForm7::Edit9},
    {visitfields::DocKind, &Ui::TForm7::Edit10},       {visitfields::DocNumber, &Ui::TForm7::Edit6},
    {visitfields::Department, &Ui::TForm7::Edit5},     {visitfields::VisitedPerson, &Ui::TForm7::Edit7},
    {visitfields::Companions, &Ui::TForm7::Edit1},     {visitfields::Plate, &Ui::TForm7::Edit16},
    {visitfields::Reason, &Ui::TForm7::Edit4},
};

} // namespace

TForm7::TForm7(Platform &platform, DeskSession &session, QWidget *parent)
    : QDialog(parent), platform_(platform), session_(session), ui_(std::make_unique<Ui::TForm7>())
{
    ui_->setupUi(this);
    // Only the close box among the title-bar buttons.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(fonts::song());
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colours::kPlainWindow);
    setPalette(palette);
    setAutoFillBackground(true);
    setGeometry(kOuterGeometry);
    // setGeometry places the client area; move then puts the frame's top-left corner at the same
    // point.
    move(kOuterGeometry.topLeft());

    // Owned by the dialog as its Qt parent; it lives across showings and is emptied on each show.
    resultTree_ = new ResultTree(this);
    ui_->TreeView1->setModel(resultTree_);
    // The column is as wide as its longest text, so the time in a date node is never cut off; the
    // tree scrolls sideways instead.
    ui_->TreeView1->header()->setStretchLastSection(false);
    ui_->TreeView1->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    ui_->SpeedButton8->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    // Raised in this order so the picture sits above its panel and the enlarge button sits above
    // the picture.
    ui_->Image2->raise();
    ui_->SpeedButton8->raise();

    popupMenu1_ = new QMenu(this);
    popupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
    // Action order matters: connectHandlers reaches N1 at index 0 and N2 at index 2, past the
    // separator.
    QAction *n1 = popupMenu1_->addAction(QStringLiteral("选择删除(单条记录)"));
    n1->setObjectName(QStringLiteral("N1"));
    QAction *n4 = popupMenu1_->addSeparator();
    n4->setObjectName(QStringLiteral("N4"));
    QAction *n2 = popupMenu1_->addAction(QStringLiteral("完全删除!(全部查询记录)!"));
    n2->setObjectName(QStringLiteral("N2"));

    connectHandlers();
}

TForm7::~TForm7() = default;

void TForm7::connectHandlers()
{
    connectClicks(platform_, this, {
        {ui_->RadioButton1, &TForm7::RadioButton1Click}, {ui_->RadioButton2, &TForm7::RadioButton2Click},
        {ui_->SpeedButton1, &TForm7::SpeedButton1Click}, {ui_->SpeedButton2, &TForm7::SpeedButton2Click},
        {ui_->SpeedButton8, &TForm7::SpeedButton8Click}, {ui_->ExportButton, &TForm7::ExportButtonClick},
    });
    // Fires on every change of the current node, including keyboard moves and the node the view
    // picks after a removal.
    connect(ui_->TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guarded(platform_, this, [this] { TreeView1Change(ui_->TreeView1->currentIndex()); }));
    // The menu acts on the node selected with the left button; a right click selects nothing.
    ui_->TreeView1->setContextMenuPolicy(Qt::NoContextMenu);
    // The filter opens the menu on a right press over the tree's viewport.
    ui_->TreeView1->viewport()->installEventFilter(this);
    const QList<QAction *> actions = popupMenu1_->actions();
    connect(actions[0], &QAction::triggered, this, guarded(platform_, this, [this] { N1Click(); }));
    connect(actions[2], &QAction::triggered, this, guarded(platform_, this, [this] { N2Click(); }));
}

bool TForm7::eventFilter(QObject *watched, QEvent *event)
{
    // A press the menu took is consumed; everything else goes on to the dialog's default handling.
    if (watched == ui_->TreeView1->viewport() && openMenuOnRightPress(event, *popupMenu1_))
        return true;
    return QDialog::eventFilter(watched, event);
}

void TForm7::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!outerSizeFitted_) {
        // The written size is the outer one; where the window manager adds a frame, give it room.
        outerSizeFitted_ = true;
        // E.g. a frame adding 16 by 39 gives a client area of 752 by 571. A zero or negative
        // difference leaves the size alone, and outerSizeFitted_ keeps this to the first show.
        const QSize frame = frameGeometry().size() - size();
        if (frame != QSize(0, 0) && frame.width() >= 0 && frame.height() >= 0)
            resize(kOuterGeometry.size() - frame);
    }
    // Spontaneous shows come from the window system, such as restoring from minimised; only shows
    // the program asks for reopen the stores.
    if (!event->spontaneous())
        runGuarded(platform_, this, [this] { FormShow(); });
}

void TForm7::hideEvent(QHideEvent *event)
{
    QDialog::hideEvent(event);
    if (!event->spontaneous()) // not when minimised
        FormClose();
}

// ---- Showing and closing ----

void TForm7::FormShow()
{
    // Both files are opened as the window shows, so a missing or damaged table is reported here.
    FormClose();
    // Both stores were just released by FormClose, so if opening fails, StoresOpen stays false.
    // The query, selection, deletion and export handlers then do nothing or refuse.
    log_ = DutyLogStore::keptOpen();
    visits_ = VisitStore::keptOpen();
    resultTree_->clear();
    ClearVisitPanel();
    ClearLogMemo();
    ClearVisitSummary();
    ResetDates();
}

void TForm7::FormClose()
{
    // Releasing the stores closes their files. Dropping the queries keeps a complete deletion from
    // acting on a query from an earlier showing.
    visits_.reset();
    log_.reset();
    lastLogQuery_.reset();
    lastVisitQuery_.reset();
}

void TForm7::ResetDates()
{
    // Both pickers are set to today, so the default period is one day.
    const QDate today = platform_.now().date();
    ui_->DateTimePicker1->setDate(today);
    ui_->DateTimePicker2->setDate(today);
}

void TForm7::ClearVisitPanel()
{
    for (const auto &[field, box] : kPanelBoxes)
        ((*ui_).*box)->clear();
    ui_->Memo1->clear();
    // An empty picture also clears shownPicture_, so the enlarge button then gets a null image.
    showPicture(QImage());
}

void TForm7::ClearLogMemo() { ui_->Memo2->clear(); }

QString TForm7::SummaryText(const VisitSummary &summary)
{
    return QStringLiteral("共 %1 次来访，%2 位访客，仍在场 %3 人").arg(summary.visits).arg(summary.visitors).arg(summary.inside);
}

void TForm7::ShowVisitSummary()
{
    if (!visits_ || !lastVisitQuery_) {
        ClearVisitSummary();
        return;
    }
    // Counts the stored rows matching the last visit query up to lastVisitThrough_, so deletions
    // made here lower it.
    ui_->SummaryLabel->setText(SummaryText(visits_->summary(*lastVisitQuery_, lastVisitThrough_)));
}

void TForm7::ClearVisitSummary() { ui_->SummaryLabel->clear(); }

void TForm7::showPicture(const QImage &picture)
{
    // Kept so SpeedButton8 enlarges exactly what is shown.
    shownPicture_ = picture;
    if (picture.isNull())
        ui_->Image2->clear(); // uncovers Panel3's caption "证件图片(无)"
    else
        ui_->Image2->setPixmap(QPixmap::fromImage(picture));
}

// ---- Choosing how to query ----

void TForm7::RadioButton1Click()
{
    ui_->DateTimePicker1->setEnabled(true);
    ui_->DateTimePicker2->setEnabled(true);
    ui_->Edit12->setEnabled(false);
}

void TForm7::RadioButton2Click()
{
    ui_->DateTimePicker1->setEnabled(false);
    ui_->DateTimePicker2->setEnabled(false);
    ui_->Ekind->setCurrentIndex(0);
    ui_->Edit12->setEnabled(true);
}

// ---- Querying ----

void TForm7::SpeedButton1Click()
{
    // Raised when opening a store failed at show time.
    if (!StoresOpen())
        throw std::runtime_error("查询窗口的数据表未打开");
    const QString start = ui_->DateTimePicker1->date().toString(kDateFormat);
    const QString end = ui_->DateTimePicker2->date().toString(kDateFormat);
    QString recordPrefix;
    // The rows in table order; what was found before an engine failure stays listed.
    const auto collect = [&](const auto &store, const RowQuery &query, std::size_t limit) {
        std::vector<ListedRow> found;
        const auto show = [&] {
            std::vector<ResultTree::Row> rows;
            rows.reserve(found.size());
            for (ListedRow &r : found)
                rows.push_back({int(rows.size()), r.rowId, r.date, std::move(r.time), std::move(r.guard)});
            resultTree_->reset(recordPrefix, std::move(rows));
        };
        try {
            store.list(query, found, limit);
        } catch (...) {
            show();
            throw;
        }
        show();
    };
    // The kind is taken from the box's text. Text matching neither kind runs no query and leaves
    // ResultKind as it was.
    if (ui_->Ekind->currentText() == kLogKind) {
        ResultKind = DutyLogEntries;
        ui_->Label1->setText(QStringLiteral("查询结果树:日志"));
        resultTree_->clear();
        ClearLogMemo();
        ClearVisitSummary();
        recordPrefix = QStringLiteral("日志记录");
        // Audited before listing, so a query is logged even when listing fails.
        session_.audit(audit::kQuery, QStringLiteral("日志 %1至%2").arg(start, end));
        lastLogQuery_ = DutyLogStore::period(start, end);
        collect(*log_, *lastLogQuery_, kAllRows);
    } else if (ui_->Ekind->currentText() == kVisitKind) {
        ResultKind = Visits;
        ui_->Label1->setText(QStringLiteral("查询结果树:来访"));
        resultTree_->clear();
        ClearVisitPanel();
        ClearVisitSummary();
        recordPrefix = QStringLiteral("来访记录");
        if (ui_->RadioButton1->isChecked()) {
            session_.audit(audit::kQuery, QStringLiteral("来访 %1至%2").arg(start, end));
            lastVisitQuery_ = VisitStore::period(start, end);
            collect(*visits_, *lastVisitQuery_, kAllRows);
        } else if (ui_->RadioButton2->isChecked()) {
            // The serial number goes in as typed; the engine judges the expression. Only the first
            // row found is listed.
            session_.audit(audit::kQuery, QStringLiteral("来访 流水号 %1").arg(ui_->Edit12->text()));
            lastVisitQuery_ = VisitStore::serial(ui_->Edit12->text());
            collect(*visits_, *lastVisitQuery_, 1);
        }
        if (lastVisitQuery_) {
            // Rows are listed in table order, so the last row is where listing stopped; an empty
            // result gives 0.
            lastVisitThrough_ = resultTree_->rows().empty() ? 0 : resultTree_->rows().back().rowId;
            ShowVisitSummary();
        }
    }
}

// ---- Showing one entry ----

void TForm7::TreeView1Change(const QModelIndex &node)
{
    // rowCount is 0 for date and guard nodes, so only record nodes go on, and node.row() is then
    // the record's position.
    if (!node.isValid() || resultTree_->rowCount(node) == 0 || !StoresOpen())
        return;
    // Rows of one moment all show the lowest row id among them.
    const qint64 rowId = resultTree_->rowShownBy(node.row());
    if (ResultKind == Visits) {
        // A row no longer stored shows nothing and leaves the panel as it was.
        if (const std::optional<VisitRow> visit = visits_->byRowId(rowId))
            showVisit(*visit);
    } else if (ResultKind == DutyLogEntries) {
        if (const std::optional<DutyLogRow> entry = log_->byRowId(rowId))
            ui_->Memo2->setPlainText(linebreaks::fromCrlf(entry->As));
    }
}

void TForm7::showVisit(const VisitRow &visit)
{
    // Read on each showing, so a changed setting applies to the next record selected.
    const bool mask = session_.settings().MaskCertCode;
    for (const auto &[field, box] : kPanelBoxes)
        ((*ui_).*box)->setText(visitfields::infoOf(field).masked ? personal::shownCertCode(visit[field], mask) : visit[field]);
    ui_->Memo1->setPlainText(linebreaks::fromCrlf(visit[visitfields::Remark]));
    // Relative to the syspic folder of the current directory; a missing file shows the empty
    // picture.
    const QString picture = QDir(QStringLiteral("syspic")).filePath(visit[visitfields::Picture]);
    if (QFileInfo(picture).isFile())
        showPicture(loadPicture(picture));
    else
        showPicture(QImage());
}

// ---- Deleting ----

QModelIndex TForm7::selectedNode() const
{
    const QModelIndex node = ui_->TreeView1->currentIndex();
    // The current index alone is not enough: it counts only while it is selected, so the menu acts
    // on a left-click selection.
    return node.isValid() && ui_->TreeView1->selectionModel()->isSelected(node) ? node : QModelIndex();
}

void TForm7::N1Click()
{
    // Only administrators delete; others get the no-right message.
    if (!session_.user().isAdministrator()) {
        platform_.message(this, kNoRightMessage, Platform::Icon::None);
        return;
    }
    if (!selectedNode().isValid())
        return;
    if (ResultKind == DutyLogEntries)
        DeleteSelectedLogEntry();
    else if (ResultKind == Visits)
        DeleteSelectedVisit();
}

void TForm7::DeleteSelectedLogEntry() { deleteSelected(DutyLogEntries); }

void TForm7::DeleteSelectedVisit() { deleteSelected(Visits); }

namespace {

// What tells the visit server of visits deleted here, in the deletion's transaction: each visit
// deleted, or that the table was emptied. Nothing while the desk does not sync.
class ToldRemoval {
public:
    // Not copyable, because step_ captures this; a copy would set the original's flag.
    ToldRemoval(const ToldRemoval &) = delete;
    ToldRemoval &operator=(const ToldRemoval &) = delete;
    ToldRemoval(GateEvents &events, bool mayClear) : events_(events)
    {
        // With events off, step_ stays empty, and callers then use the plain remove without a
        // step.
        if (!events.enabled())
            return;
        step_ = [this, mayClear](Transaction &t, const std::vector<RemovedVisit> &removed, bool emptied) {
            const gateevents::Stamp stamp = events_.stamp();
            std::vector<QJsonObject> told;
            // mayClear is only true for a complete deletion. Emptying the table with at least one
            // visit removed sends a single cleared event; otherwise one deleted event goes per
            // visit, e.g. three visits removed with rows left give three.
            if (mayClear && emptied && !removed.empty()) {
                told.push_back(gateevents::cleared(stamp));
            } else {
                for (const RemovedVisit &v : removed)
                    told.push_back(gateevents::deleted(v.date, v.serial, stamp));
            }
            GateEvents::write(t, told);
            // Set only when something was written, so committed() signals GateEvents only for
            // events actually written.
            written_ = !told.empty();
        };
    }
    const RemovalStep &step() const { return step_; }
    // After the commit.
    void committed() const
    {
        // Called after the remove returns, whether or not it deleted anything.
        if (written_)
            events_.committed();
    }

private:
    GateEvents &events_;
    RemovalStep step_;
    bool written_ = false;
};

} // namespace

void TForm7::deleteSelected(Kind kind)
{
    const QModelIndex node = selectedNode();
    if (!node.isValid() || resultTree_->rowCount(node) == 0 || !StoresOpen())
        return;
    const qint64 rowId = resultTree_->rowShownBy(node.row());
    std::optional<QString> deleted;
    if (kind == Visits) {
        // false: a single deletion never reports a cleared table.
        ToldRemoval told(session_.events(), false);
        // The visit is read first to get its serial for the audit text; a row already gone is
        // neither removed nor audited.
        if (const std::optional<VisitRow> visit = visits_->byRowId(rowId);
            visit && (told.step() ? visits_->remove(rowId, told.step()) : visits_->remove(rowId)))
            deleted = QStringLiteral("来访 流水号 %1").arg(visit->Vid);
        told.committed();
        // Refreshed because the deleted visit no longer counts.
        ShowVisitSummary();
    } else {
        // Read before removeRecord erases it. Its date and time match the deleted row, which
        // rowShownBy chose by that moment.
        const ResultTree::Row &row = resultTree_->rows()[std::size_t(node.row())];
        if (log_->remove(rowId))
            deleted = QStringLiteral("日志 %1 %2").arg(row.date.toString(kDateFormat), row.time);
    }
    // Audited only when a row was actually removed.
    if (deleted)
        session_.audit(audit::kSingleDeletion, *deleted);
    // Found or not, the node goes; the tree then selects another, which is shown as usual.
    resultTree_->removeRecord(node.row(), rowId);
}

void TForm7::N2Click()
{
    if (!session_.user().isAdministrator()) {
        platform_.message(this, kNoRightMessage, Platform::Icon::None);
        return;
    }
    // A selected node is required even though everything the last query matched goes.
    if (!selectedNode().isValid())
        return;
    if (!platform_.confirm(this, confirmationText(QStringLiteral("确定要删除全部查询到的记录？"))))
        return;
    if (ResultKind == DutyLogEntries)
        DeleteAllQueriedLogEntries();
    else if (ResultKind == Visits)
        DeleteAllQueriedVisits();
}

// Every row passing the last query's filter goes in one transaction: all, or on an engine error
// none, rather than a row at a time.
void TForm7::DeleteAllQueriedLogEntries()
{
    if (!log_ || !lastLogQuery_)
        return;
    // Returns how many rows went; the audit states that count.
    const int deleted = log_->remove(*lastLogQuery_);
    session_.audit(audit::kCompleteDeletion, QStringLiteral("日志 %1 条").arg(deleted));
    resultTree_->clear();
    ClearLogMemo();
}

void TForm7::DeleteAllQueriedVisits()
{
    if (!visits_ || !lastVisitQuery_)
        return;
    // true: a deletion that empties the table is told as one cleared event.
    ToldRemoval told(session_.events(), true);
    const int deleted = told.step() ? visits_->remove(*lastVisitQuery_, told.step()) : visits_->remove(*lastVisitQuery_);
    told.committed();
    session_.audit(audit::kCompleteDeletion, QStringLiteral("来访 %1 条").arg(deleted));
    resultTree_->clear();
    ClearVisitPanel();
    // lastVisitQuery_ stays set, so the summary now counts what is still stored.
    ShowVisitSummary();
}

// ---- Report and enlarging ----

void TForm7::SpeedButton2Click()
{
    // Checks the kind box's current text, not ResultKind, so a visit result is refused when the
    // box has been switched to the log.
    if (resultTree_->recordCount() == 0 || ui_->Ekind->currentText() != kVisitKind) {
        platform_.message(this, QStringLiteral("没有查询访客登记记录"), Platform::Icon::None);
        return;
    }
    // The report reads the pickers' current period, not necessarily the one last queried.
    const QDate start = ui_->DateTimePicker1->date();
    const QDate end = ui_->DateTimePicker2->date();
    // daysTo counts end minus start, so a span of 187 days is refused and 186 is allowed. An end
    // before the start gives a negative count and passes.
    if (start.daysTo(end) > 186) {
        platform_.message(this, QStringLiteral("访客记录时间段超过了6个月\n 请缩小时间范围打印"), Platform::Icon::None);
        return;
    }
    std::unique_ptr<TForm9> form9;
    try {
        // The constructor throws when no usable printer is found.
        form9 = std::make_unique<TForm9>(platform_);
    } catch (const std::exception &) {
        platform_.message(this, kReportPrinterFault, Platform::Icon::Error, Platform::Button::Yes);
        return;
    }
    form9->SetReportInfo(start.toString(kDateFormat), end.toString(kDateFormat), session_.user().Username,
                         session_.unitName());
    // Opens its own visit store for the report period.
    form9->PrepareReport();
    const QString period = QStringLiteral("%1至%2").arg(form9->PeriodStart, form9->PeriodEnd);
    session_.audit(audit::kReportPreviewed, period);
    // Page counts from the preview's print and PDF signals are audited together with the period.
    connect(form9.get(), &TForm9::printed, this, [this, period](int pages) {
        session_.audit(audit::kReportPrinted, QStringLiteral("%1, %2 页").arg(period).arg(pages));
    });
    connect(form9.get(), &TForm9::savedAsPdf, this, [this, period](int pages) {
        session_.audit(audit::kReportSaved, QStringLiteral("%1, %2 页").arg(period).arg(pages));
    });
    // Modal; form9 is destroyed when this function returns, which ends its connections.
    form9->Preview(this);
}

void TForm7::SpeedButton8Click() { showPictureViewer(platform_, this, shownPicture_); }

void TForm7::ExportButtonClick()
{
    if (!StoresOpen())
        return;
    // ResultKind picks the store, and the pickers' dates name the proposed file.
    const std::optional<QString> exported =
        ResultKind == Visits
            ? exportQueryResult(platform_, this, *visits_, resultTree_->rows(), ui_->DateTimePicker1->date(),
                                ui_->DateTimePicker2->date(), session_.settings().MaskCertCode)
            : exportQueryResult(platform_, this, *log_, resultTree_->rows(), ui_->DateTimePicker1->date(),
                                ui_->DateTimePicker2->date(), session_.settings().MaskCertCode);
    // Nothing is audited when the export had nothing to write or was cancelled.
    if (exported)
        session_.audit(audit::kExported, *exported);
}
