#include "query/Unit7.h"

#include "data/Layouts.h"
#include "data/PersonalData.h"
#include "data/Table.h"
#include "data/Visits.h"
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

const QRect kOuterGeometry(208, 20, 768, 610);
const QString kVisitKind = QStringLiteral("来访登记");
const QString kLogKind = QStringLiteral("值班日志");
const QString kDatePrefix = QStringLiteral("日期:");
const QString kDateFormat = QStringLiteral("yyyy-MM-dd");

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
    move(kOuterGeometry.topLeft());

    resultTree_ = new ResultTree(this);
    ui_->TreeView1->setModel(resultTree_);
    // The column is as wide as its longest text, so the time in a date node is never cut off; the
    // tree scrolls sideways instead.
    ui_->TreeView1->header()->setStretchLastSection(false);
    ui_->TreeView1->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);

    ui_->SpeedButton8->setIcon(style()->standardIcon(QStyle::SP_TitleBarMaxButton));
    ui_->Image2->raise();
    ui_->SpeedButton8->raise();

    popupMenu1_ = new QMenu(this);
    popupMenu1_->setObjectName(QStringLiteral("PopupMenu1"));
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
    connect(ui_->TreeView1->selectionModel(), &QItemSelectionModel::currentChanged, this,
            guarded(platform_, this, [this] { TreeView1Change(ui_->TreeView1->currentIndex()); }));
    // The menu acts on the node selected with the left button; a right click selects nothing.
    ui_->TreeView1->setContextMenuPolicy(Qt::NoContextMenu);
    ui_->TreeView1->viewport()->installEventFilter(this);
    const QList<QAction *> actions = popupMenu1_->actions();
    connect(actions[0], &QAction::triggered, this, guarded(platform_, this, [this] { N1Click(); }));
    connect(actions[2], &QAction::triggered, this, guarded(platform_, this, [this] { N2Click(); }));
}

bool TForm7::eventFilter(QObject *watched, QEvent *event)
{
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
        const QSize frame = frameGeometry().size() - size();
        if (frame != QSize(0, 0) && frame.width() >= 0 && frame.height() >= 0)
            resize(kOuterGeometry.size() - frame);
    }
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
    logTable_ = std::make_unique<Table>(layouts::dutyLog());
    logTable_->Open();
    visitTable_ = std::make_unique<Table>(layouts::visits());
    visitTable_->Open();
    resultTree_->clear();
    ClearVisitPanel();
    ClearLogMemo();
    ResetDates();
}

void TForm7::FormClose()
{
    logTable_.reset();
    visitTable_.reset();
}

void TForm7::ResetDates()
{
    const QDate today = platform_.now().date();
    ui_->DateTimePicker1->setDate(today);
    ui_->DateTimePicker2->setDate(today);
}

void TForm7::ClearVisitPanel()
{
    for (QLineEdit *box : {ui_->Edit8, ui_->Edit13, ui_->Edit11, ui_->Edit3, ui_->Edit2, ui_->Edit9, ui_->Edit10, ui_->Edit6,
                           ui_->Edit5, ui_->Edit7, ui_->Edit1, ui_->Edit16, ui_->Edit4})
        box->clear();
    ui_->Memo1->clear();
    showPicture(QImage());
}

void TForm7::ClearLogMemo() { ui_->Memo2->clear(); }

void TForm7::showPicture(const QImage &picture)
{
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
    if (!logTable_ || !visitTable_)
        throw std::runtime_error("查询窗口的数据表未打开");
    const QString start = ui_->DateTimePicker1->date().toString(kDateFormat);
    const QString end = ui_->DateTimePicker2->date().toString(kDateFormat);
    QString recordPrefix;
    std::vector<ResultTree::Row> rows;
    // Every row of the table in order, the fields resolved once rather than by name per row. What
    // was found before an engine failure stays listed.
    const auto collect = [&](Table &table, const char *date, const char *time, const char *guard, bool firstOnly) {
        const Field d = table.FieldByName(QString::fromLatin1(date)), t = table.FieldByName(QString::fromLatin1(time)),
                    g = table.FieldByName(QString::fromLatin1(guard));
        try {
            table.First();
            rows.reserve(firstOnly ? 1 : std::size_t(table.RecordCount()));
            for (int number = 0; !table.Eof(); ++number) {
                rows.push_back({number, d.AsDateTime(), t.AsString(), g.AsString()});
                if (firstOnly)
                    break;
                table.Next();
            }
        } catch (...) {
            resultTree_->reset(recordPrefix, std::move(rows));
            throw;
        }
        resultTree_->reset(recordPrefix, std::move(rows));
    };
    if (ui_->Ekind->currentText() == kLogKind) {
        ResultKind = 0;
        ui_->Label1->setText(QStringLiteral("查询结果树:日志"));
        resultTree_->clear();
        ClearLogMemo();
        recordPrefix = QStringLiteral("日志记录");
        session_.audit(audit::kQuery, QStringLiteral("日志 %1至%2").arg(start, end));
        logTable_->SetFilter(DutyLogStore::periodFilter(start, end));
        logTable_->SetFiltered(true);
        collect(*logTable_, "Ad", "At", "An", false);
    } else if (ui_->Ekind->currentText() == kVisitKind) {
        ResultKind = 1;
        ui_->Label1->setText(QStringLiteral("查询结果树:来访"));
        resultTree_->clear();
        ClearVisitPanel();
        recordPrefix = QStringLiteral("来访记录");
        Table &visits = *visitTable_;
        if (ui_->RadioButton1->isChecked()) {
            session_.audit(audit::kQuery, QStringLiteral("来访 %1至%2").arg(start, end));
            visits.SetFilter(VisitStore::periodFilter(start, end));
            visits.SetFiltered(true);
            collect(visits, "Vdate", "Cometime", "Guardname", false);
        } else if (ui_->RadioButton2->isChecked()) {
            // The serial number goes in as typed; the engine judges the expression. Only the first
            // row found is listed.
            session_.audit(audit::kQuery, QStringLiteral("来访 流水号 %1").arg(ui_->Edit12->text()));
            visits.SetFilter(VisitStore::serialFilter(ui_->Edit12->text()));
            visits.SetFiltered(true);
            collect(visits, "Vdate", "Cometime", "Guardname", true);
        }
    }
}

// ---- Showing one entry ----

TForm7::Key TForm7::keyOf(const QString &dateNodeText)
{
    // "日期:" is five bytes in GBK, so the date is bytes 6 to 15, "/" byte 16 and the time bytes
    // 17 to 24; the prefix and the date being ASCII after it, that is characters 3-12 and 14-21.
    const int dateAt = int(kDatePrefix.size());
    return {dateNodeText.mid(dateAt, 10), dateNodeText.mid(dateAt + 11, 8)};
}

namespace {
// The key's date text, read back as a date and written as the table compares it.
QString keyDate(const QString &text)
{
    const QDate d = QDate::fromString(text, kDateFormat);
    return d.isValid() ? d.toString(kDateFormat) : text;
}
} // namespace

TForm7::Key TForm7::keyOfRecord(const QModelIndex &record) const
{
    return keyOf(resultTree_->index(0, 0, record).data().toString());
}

void TForm7::TreeView1Change(const QModelIndex &node)
{
    if (!node.isValid() || resultTree_->rowCount(node) == 0)
        return;
    const Key key = keyOfRecord(node);
    if (ResultKind == 1) {
        if (!visitTable_)
            return;
        Table &visits = *visitTable_;
        if (visits.Locate(QStringLiteral("Vdate;Cometime"), {keyDate(key.date), key.time}))
            showVisit(visits);
    } else if (ResultKind == 0) {
        if (!logTable_)
            return;
        Table &log = *logTable_;
        if (log.Locate(QStringLiteral("Ad;At"), {keyDate(key.date), key.time}))
            ui_->Memo2->setPlainText(linebreaks::fromCrlf(log.FieldByName(QStringLiteral("As")).AsString()));
    }
}

void TForm7::showVisit(Table &visits)
{
    const auto field = [&](const char *name) { return visits.FieldByName(QString::fromLatin1(name)).AsString(); };
    ui_->Edit8->setText(field("Vid"));
    ui_->Edit13->setText(field("Cometime"));
    ui_->Edit11->setText(field("Leavetime"));
    ui_->Edit3->setText(field("Guestaddr"));
    ui_->Edit2->setText(field("Guestname"));
    ui_->Edit9->setText(field("Guestsex"));
    ui_->Edit10->setText(field("Guestcertkind"));
    ui_->Edit6->setText(personal::shownCertCode(field("Guestcertcode"), session_.settings().MaskCertCode));
    ui_->Edit5->setText(field("Vistaddr"));
    ui_->Edit7->setText(field("Vistname"));
    ui_->Edit1->setText(field("Guestflowing"));
    ui_->Edit16->setText(field("Guestcarn"));
    ui_->Edit4->setText(field("Vres"));
    ui_->Memo1->setPlainText(linebreaks::fromCrlf(field("Vmemo")));
    const QString picture = QDir(QStringLiteral("syspic")).filePath(field("Picfname"));
    if (QFileInfo(picture).isFile())
        showPicture(loadPicture(picture));
    else
        showPicture(QImage());
}

// ---- Deleting ----

QModelIndex TForm7::selectedNode() const
{
    const QModelIndex node = ui_->TreeView1->currentIndex();
    return node.isValid() && ui_->TreeView1->selectionModel()->isSelected(node) ? node : QModelIndex();
}

void TForm7::N1Click()
{
    if (!session_.user().isAdministrator()) {
        platform_.message(this, kNoRightMessage, Platform::Icon::None);
        return;
    }
    if (!selectedNode().isValid())
        return;
    if (ResultKind == 0)
        DeleteSelectedLogEntry();
    else if (ResultKind == 1)
        DeleteSelectedVisit();
}

void TForm7::DeleteSelectedLogEntry()
{
    if (logTable_)
        deleteSelected(*logTable_, QStringLiteral("Ad;At"), [](const Key &key) {
            return QStringLiteral("日志 %1 %2").arg(key.date, key.time);
        });
}

void TForm7::DeleteSelectedVisit()
{
    if (visitTable_)
        deleteSelected(*visitTable_, QStringLiteral("Vdate;Cometime"), [this](const Key &) {
            return QStringLiteral("来访 流水号 %1").arg(visitTable_->FieldByName(QStringLiteral("Vid")).AsString());
        });
}

void TForm7::deleteSelected(Table &table, const QString &keyFields, const std::function<QString(const Key &)> &describe)
{
    const QModelIndex node = selectedNode();
    if (!node.isValid() || resultTree_->rowCount(node) == 0)
        return;
    const Key key = keyOfRecord(node);
    if (table.Locate(keyFields, {keyDate(key.date), key.time})) {
        const QString deleted = describe(key);
        table.Delete();
        session_.audit(audit::kSingleDeletion, deleted);
    }
    // Found or not, the node goes; the tree then selects another, which is shown as usual.
    resultTree_->removeRecord(node.row());
}

void TForm7::N2Click()
{
    if (!session_.user().isAdministrator()) {
        platform_.message(this, kNoRightMessage, Platform::Icon::None);
        return;
    }
    if (!selectedNode().isValid())
        return;
    if (!platform_.confirm(this, confirmationText(QStringLiteral("确定要删除全部查询到的记录？"))))
        return;
    if (ResultKind == 0)
        DeleteAllQueriedLogEntries();
    else if (ResultKind == 1)
        DeleteAllQueriedVisits();
}

// Every row passing the last query's filter goes in one transaction: all, or on an engine error
// none, rather than a row at a time.
void TForm7::DeleteAllQueriedLogEntries()
{
    if (!logTable_)
        return;
    const int deleted = logTable_->DeleteAllVisible();
    session_.audit(audit::kCompleteDeletion, QStringLiteral("日志 %1 条").arg(deleted));
    resultTree_->clear();
    ClearLogMemo();
}

void TForm7::DeleteAllQueriedVisits()
{
    if (!visitTable_)
        return;
    const int deleted = visitTable_->DeleteAllVisible();
    session_.audit(audit::kCompleteDeletion, QStringLiteral("来访 %1 条").arg(deleted));
    resultTree_->clear();
    ClearVisitPanel();
}

// ---- Report and enlarging ----

void TForm7::SpeedButton2Click()
{
    if (resultTree_->recordCount() == 0 || ui_->Ekind->currentText() != kVisitKind) {
        platform_.message(this, QStringLiteral("没有查询访客登记记录"), Platform::Icon::None);
        return;
    }
    const QDate start = ui_->DateTimePicker1->date();
    const QDate end = ui_->DateTimePicker2->date();
    if (start.daysTo(end) > 186) {
        platform_.message(this, QStringLiteral("访客记录时间段超过了6个月\n 请缩小时间范围打印"), Platform::Icon::None);
        return;
    }
    std::unique_ptr<TForm9> form9;
    try {
        form9 = std::make_unique<TForm9>(platform_);
    } catch (const std::exception &) {
        platform_.message(this, kReportPrinterFault, Platform::Icon::Error, Platform::Button::Yes);
        return;
    }
    form9->SetReportInfo(start.toString(kDateFormat), end.toString(kDateFormat), session_.user().Username,
                         session_.unitName());
    form9->PrepareReport();
    const QString period = QStringLiteral("%1至%2").arg(form9->PeriodStart, form9->PeriodEnd);
    session_.audit(audit::kReportPreviewed, period);
    connect(form9.get(), &TForm9::printed, this, [this, period](int pages) {
        session_.audit(audit::kReportPrinted, QStringLiteral("%1, %2 页").arg(period).arg(pages));
    });
    connect(form9.get(), &TForm9::savedAsPdf, this, [this, period](int pages) {
        session_.audit(audit::kReportSaved, QStringLiteral("%1, %2 页").arg(period).arg(pages));
    });
    form9->Preview(this);
}

void TForm7::SpeedButton8Click() { showPictureViewer(platform_, this, shownPicture_); }

void TForm7::ExportButtonClick()
{
    Table *table = ResultKind == 1 ? visitTable_.get() : logTable_.get();
    if (!table)
        return;
    const std::optional<QString> exported =
        exportQueryResult(platform_, this, ResultKind == 1 ? ResultContents::Visits : ResultContents::DutyLog,
                          resultTree_->rows(), *table, ui_->DateTimePicker1->date(), ui_->DateTimePicker2->date(),
                          session_.settings().MaskCertCode);
    if (exported)
        session_.audit(audit::kExported, *exported);
}
