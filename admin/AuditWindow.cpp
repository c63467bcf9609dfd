/*
 * Builds the administrator's audit dialog and fills it from AuditLog. A query reads the entries
 * between the two picked dates into a four-column, read-only table, whether it comes from the
 * button or from ShowPeriod. It then checks the whole log's chain and sets and colours a verdict
 * line from the result. Selecting a row copies its four cells into the text box below, where a
 * detail too long for its column can be read whole.
 */
#include "admin/AuditWindow.h"

#include "data/AuditLog.h"
#include "desktop/Fonts.h"
#include "desktop/Palette.h"
#include "platform/Handler.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Both pickers share one look, ISO-style dates with a calendar popup, and get the object name
// passed in.
QDateEdit *datePicker(QWidget *parent, const char *name)
{
    auto *picker = new QDateEdit(parent);
    picker->setObjectName(QString::fromLatin1(name));
    picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    picker->setCalendarPopup(true);
    return picker;
}
} // namespace

AuditWindow::AuditWindow(Platform &platform, QWidget *parent) : QDialog(parent), platform_(platform)
{
    setObjectName(QStringLiteral("AuditWindow"));
    setWindowTitle(QStringLiteral("审计日志"));
    setFont(fonts::song());
    resize(960, 600); // wide enough for a blocklist event's detail in its column

    from_ = datePicker(this, "FromDate");
    to_ = datePicker(this, "ToDate");
    auto *query = new QToolButton(this);
    query->setObjectName(QStringLiteral("QueryButton"));
    query->setText(QStringLiteral("查询"));
    connect(query, &QToolButton::clicked, this, guarded(platform_, this, [this] { QueryButtonClick(); }));

    // Starts with no rows; each query sets the row count itself.
    events_ = new QTableWidget(0, 4, this);
    events_->setObjectName(QStringLiteral("Events"));
    events_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("操作"), QStringLiteral("内容")});
    events_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    events_->setSelectionBehavior(QAbstractItemView::SelectRows);
    events_->verticalHeader()->setVisible(false);
    // Every column fits its contents except the detail column, which takes the remaining width.
    events_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    events_->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
    // With one row at most selected, ShowSelectedDetail can take the row of the first selected
    // item.
    events_->setSelectionMode(QAbstractItemView::SingleSelection);
    connect(events_, &QTableWidget::itemSelectionChanged, this, guarded(platform_, this, [this] { ShowSelectedDetail(); }));

    detail_ = new QPlainTextEdit(this);
    detail_->setObjectName(QStringLiteral("DetailText"));
    detail_->setReadOnly(true);
    detail_->setPlaceholderText(QStringLiteral("选择一条记录，在此查看其全部内容"));
    // About five text lines high plus a fixed margin, so longer content scrolls instead of growing
    // the dialog.
    detail_->setFixedHeight(5 * detail_->fontMetrics().lineSpacing() + 12);

    verdict_ = new QLabel(this);
    verdict_->setObjectName(QStringLiteral("Verdict"));

    auto *bar = new QHBoxLayout;
    bar->addWidget(new QLabel(QStringLiteral("从"), this));
    bar->addWidget(from_);
    bar->addWidget(new QLabel(QStringLiteral("到"), this));
    bar->addWidget(to_);
    bar->addWidget(query);
    bar->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(events_, 1);
    layout->addWidget(detail_);
    layout->addWidget(verdict_);
}

void AuditWindow::ShowPeriod(const QDate &from, const QDate &to)
{
    from_->setDate(from);
    to_->setDate(to);
    // Both pickers are set first because the query reads its range from them.
    QueryButtonClick();
}

void AuditWindow::QueryButtonClick()
{
    const AuditLog log;
    // Emptying the table first drops the previous query's items, so no old cell survives into a
    // shorter result.
    events_->setRowCount(0);
    const std::vector<AuditEntry> entries = log.between(from_->date(), to_->date());
    events_->setRowCount(int(entries.size()));
    for (int row = 0; row < int(entries.size()); ++row) {
        const AuditEntry &e = entries[std::size_t(row)];
        const QString cells[] = {e.At, e.User, e.Action, e.Detail};
        for (int column = 0; column < 4; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            item->setToolTip(cells[column]); // the whole text where the column cuts it
            events_->setItem(row, column, item);
        }
    }
    // The refill leaves no row selected, so this clears the previous event from the detail box.
    ShowSelectedDetail();
    // The verdict covers the whole log, not just the listed period; a row number says where the
    // chain first breaks.
    const std::optional<qint64> broken = log.firstBrokenRow();
    verdict_->setText(broken ? QStringLiteral("审计链在第 %1 条记录处被破坏: 该条或其前一条已被修改或删除").arg(*broken)
                             : QStringLiteral("审计链完整: 没有记录被修改或删除"));
    verdict_->setStyleSheet(QStringLiteral("color: %1;").arg((broken ? colours::kChainBroken : colours::kChainIntact).name()));
}

void AuditWindow::ShowSelectedDetail()
{
    const QList<QTableWidgetItem *> selected = events_->selectedItems();
    if (selected.isEmpty()) {
        detail_->clear();
        return;
    }
    // Each query fills all four cells of every row, so the item lookups below find an item in
    // every column.
    const int row = selected.front()->row();
    const auto cell = [&](int column) { return events_->item(row, column)->text(); };
    detail_->setPlainText(QStringLiteral("时间：%1    用户：%2    操作：%3\n内容：%4").arg(cell(0), cell(1), cell(2), cell(3)));
}
