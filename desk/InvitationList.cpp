/*
 * Lists today's expected visitors from InvitationStore, filtered by the search text. One is opened
 * through the open_ callback, either from a selected row or from a typed or scanned invitation
 * code. refresh() rebuilds the table and shown_, the vector that row numbers index.
 * SelectionChanged() keeps the choose button and the member list in step with the current row. The
 * dialog closes by accept() only when open_ returns true.
 */
#include "desk/InvitationList.h"
#include "ui_InvitationList.h"

#include "desktop/ButtonTable.h"
#include "desktop/Fonts.h"
#include "platform/Handler.h"
#include "platform/Platform.h"

#include <QHeaderView>
#include <QTableWidgetItem>

namespace {
// This order must match headings(), and State must come just before ColumnCount, which sizes the
// table and each row's cells.
enum Column { Name, Unit, Party, Host, Department, Plate, Phone, State, ColumnCount };
} // namespace

const QStringList &InvitationList::headings()
{
    static const QStringList h{QStringLiteral("姓名"), QStringLiteral("单位"),   QStringLiteral("人数"), QStringLiteral("被访人"),
                               QStringLiteral("部门"), QStringLiteral("车牌"), QStringLiteral("电话"), QStringLiteral("状态")};
    return h;
}

InvitationList::InvitationList(Platform &platform, Open open, QWidget *parent)
    : QDialog(parent), platform_(platform), open_(std::move(open)), ui_(std::make_unique<Ui::InvitationList>())
{
    ui_->setupUi(this);
    fonts::applyPlainWindowLook(this);
    QTableWidget *table = ui_->InvitationTable;
    table->setColumnCount(ColumnCount);
    table->setHorizontalHeaderLabels(headings());
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Only the unit column takes the spare width; the others fit their contents.
    table->horizontalHeader()->setSectionResizeMode(Unit, QHeaderView::Stretch);
    connectClicks(platform_, this, {{ui_->ChooseButton, &InvitationList::ChooseButtonClick}, {ui_->CodeButton, &InvitationList::CodeButtonClick}});
    connect(ui_->CloseButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(ui_->SearchEdit, &QLineEdit::textChanged, this, guarded(platform_, this, [this] { SearchEditChanged(); }));
    // A scanner in keyboard mode ends the code with Enter.
    connect(ui_->CodeEdit, &QLineEdit::returnPressed, this, guarded(platform_, this, [this] { CodeButtonClick(); }));
    connect(table, &QTableWidget::itemSelectionChanged, this, guarded(platform_, this, [this] { SelectionChanged(); }));
    connect(table, &QTableWidget::itemDoubleClicked, this, guarded(platform_, this, [this] { ChooseButtonClick(); }));
}

InvitationList::~InvitationList() = default;

void InvitationList::refresh()
{
    // Today is taken from the platform's clock, and the search text narrows the list.
    shown_ = InvitationStore().expected(platform_.now().date(), ui_->SearchEdit->text());
    QTableWidget *table = ui_->InvitationTable;
    // Signals are blocked during the rebuild, so selection changes fire nothing until
    // SelectionChanged() is called once at the end.
    const QSignalBlocker quiet(table);
    table->clearContents();
    table->setRowCount(int(shown_.size()));
    int waiting = 0;
    for (int row = 0; row < int(shown_.size()); ++row) {
        const ExpectedVisitor &v = shown_[std::size_t(row)];
        const Invitation &i = v.invitation;
        // Rows without an arrival count as still waiting.
        waiting += !v.arrival;
        const QString cells[ColumnCount] = {i.name, i.unit,  QString::number(i.party), i.host, i.department, i.plate, i.phone,
                                            v.arrival ? QStringLiteral("已到") : QStringLiteral("待到")};
        for (int column = 0; column < ColumnCount; ++column) {
            auto *item = new QTableWidgetItem(cells[column]);
            // Example: an arrival at an empty gate at 9:30 shows the tooltip "本门 09:30".
            if (column == State && v.arrival)
                item->setToolTip(QStringLiteral("%1 %2").arg(v.arrival->gate.isEmpty() ? QStringLiteral("本门") : v.arrival->gate,
                                                              v.arrival->at.toString(QStringLiteral("HH:mm"))));
            table->setItem(row, column, item);
        }
    }
    // Example: three rows with one arrived show "共 3 条，待到 2".
    ui_->CountLabel->setText(QStringLiteral("共 %1 条，待到 %2").arg(shown_.size()).arg(waiting));
    if (!shown_.empty())
        table->selectRow(0);
    SelectionChanged();
}

void InvitationList::SearchEditChanged() { refresh(); }

void InvitationList::SelectionChanged()
{
    const int row = ui_->InvitationTable->currentRow();
    // A current row can remain after the selection is cleared, so a selected item is required as
    // well.
    const bool any = row >= 0 && row < int(shown_.size()) && !ui_->InvitationTable->selectedItems().isEmpty();
    ui_->ChooseButton->setEnabled(any);
    const Invitation *i = any ? &shown_[std::size_t(row)].invitation : nullptr;
    // The names the office knows, and the ones it does not made up for the guard to correct.
    ui_->MembersEdit->setPlainText(i ? invitations::memberNames(*i).join(QLatin1Char('\n')) : QString());
    // Member names can be edited only for parties of more than one.
    ui_->MembersEdit->setEnabled(i && i->party > 1);
}

void InvitationList::ChooseButtonClick()
{
    const int row = ui_->InvitationTable->currentRow();
    if (row < 0 || row >= int(shown_.size()))
        return;
    // The names are taken line by line, including the guard's corrections; empty lines are kept.
    const QStringList members = ui_->MembersEdit->toPlainText().split(QLatin1Char('\n'));
    if (open_(shown_[std::size_t(row)].invitation.code, members))
        accept();
}

void InvitationList::CodeButtonClick()
{
    const QString code = ui_->CodeEdit->text().trimmed();
    if (code.isEmpty())
        return;
    // A code opens with no member names.
    if (open_(code, {}))
        accept();
    else
        ui_->CodeEdit->selectAll(); // the next scan replaces it
}
