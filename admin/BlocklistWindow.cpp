/*
 * Shows and edits the blocklist in a window over the settings dialog. LoadList reads the desk's
 * entries from BlocklistStore, and the site's from SiteBlocklistStore once the site list has a
 * version. It hands both to BlocklistModel with the index where the site's entries begin, and
 * every later step uses that index to tell the two apart. Add, change, remove and import each
 * update the store, through BlocklistEntryDialog or the CSV parser. Each then writes an audit
 * event through the session and reloads the list.
 */
#include "admin/BlocklistWindow.h"
#include "ui_BlocklistWindow.h"

#include "data/BlocklistCsv.h"
#include "data/PersonalData.h"
#include "desktop/ButtonTable.h"
#include "desktop/Palette.h"
#include "platform/Handler.h"
#include "session/Audit.h"
#include "session/BlocklistAudit.h"
#include "admin/BlocklistEntryDialog.h"
#include "session/DeskSession.h"
#include "admin/Unit2.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QScopeGuard>
#include <algorithm>
#include <stdexcept>

namespace {
const QString kNothingSelected = QStringLiteral("请先在列表中选择一条黑名单记录");
// Used as the tooltip of a site row's source cell and as the warning when change or remove is
// tried on a site row.
const QString kSiteReadOnly = QStringLiteral("这是站点黑名单的记录，由保卫处在服务器上维护，本机不能修改或删除");
constexpr int kBadRowsShown = 20; // more would not fit a message box on a small screen
constexpr int kNameWidth = 64, kNameWidthAtMost = 160; // pixels: four characters, and ten
} // namespace

// The entries as the table shows them: the number masked where the privacy setting says, and
// entries past their last day in grey. The desk's own entries come first, then the site's.
class BlocklistModel : public QAbstractTableModel {
public:
    // kColumns ends the enum, so it counts the columns and sizes the widths array in the window's
    // constructor.
    enum Column { Number, Name, Plate, Reason, ValidUntil, AddedBy, AddedOn, Source, kColumns };

    using QAbstractTableModel::QAbstractTableModel;

    // Replaces everything in one model reset. siteFrom is the number of desk rows, so rows at or
    // after it are the site's, and today decides which entries count as expired.
    void reset(std::vector<BlockEntry> entries, std::size_t siteFrom, const QDate &today, bool maskNumber)
    {
        beginResetModel();
        entries_ = std::move(entries);
        siteFrom_ = siteFrom;
        today_ = today;
        maskNumber_ = maskNumber;
        endResetModel();
    }
    const std::vector<BlockEntry> &entries() const { return entries_; }
    bool isSite(std::size_t row) const { return row >= siteFrom_; }
    // Relies on siteFrom never exceeding the entry count, which LoadList keeps by taking it before
    // appending the site rows.
    std::size_t siteRows() const { return entries_.size() - siteFrom_; }

    // A flat table: any valid parent has no children.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : kColumns; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        static const QStringList headings{QStringLiteral("证件号码"), QStringLiteral("姓名"),   QStringLiteral("车牌号"),
                                          QStringLiteral("原因"),     QStringLiteral("有效期至"), QStringLiteral("添加人"),
                                          QStringLiteral("添加日期"), QStringLiteral("来源")};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return headings.value(section);
        return QAbstractTableModel::headerData(section, orientation, role);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const BlockEntry &e = entries_.at(std::size_t(index.row()));
        // Worked out for every role, since the colour, the tooltip and the valid-until text all
        // depend on it.
        const bool expired = !blocklist::holdsOn(e, today_);
        if (role == Qt::ForegroundRole)
            return expired ? QVariant(colours::kExpiredEntry) : QVariant();
        if (role == Qt::ToolTipRole) {
            if (index.column() == Source && isSite(std::size_t(index.row())))
                return kSiteReadOnly;
            // The whole value, for a cell its column cuts.
            const QString shown = text(e, index.column(), expired);
            // An empty cell, and a desk row's source cell, for which text() returns nothing, get
            // no tooltip.
            return shown.isEmpty() ? QVariant() : QVariant(shown);
        }
        if (role != Qt::DisplayRole)
            return {};
        if (index.column() == Source)
            return isSite(std::size_t(index.row())) ? QStringLiteral("站点") : QStringLiteral("本机");
        return text(e, index.column(), expired);
    }

private:
    QString text(const BlockEntry &e, int column, bool expired) const
    {
        switch (column) {
        case Number:
            // Whether the number is masked is left to personal::shownCertCode, told what the
            // privacy setting asks for.
            return personal::shownCertCode(e.Number, maskNumber_);
        case Name:
            return e.Name;
        case Plate:
            return e.Plate;
        case Reason:
            return e.Reason;
        case ValidUntil:
            // An empty last day reads as 长期; an entry that no longer holds on today shows its date
            // followed by (已过期).
            return e.ValidUntil.isEmpty() ? QStringLiteral("长期") : expired ? e.ValidUntil + QStringLiteral("(已过期)") : e.ValidUntil;
        case AddedBy:
            return e.AddedBy;
        case AddedOn:
            return e.AddedOn;
        }
        // Source is answered in data() itself, so that column and any unknown one end here empty.
        return {};
    }

    std::vector<BlockEntry> entries_;
    std::size_t siteFrom_ = 0;
    QDate today_;
    bool maskNumber_ = false;
};

BlocklistWindow::BlocklistWindow(Platform &platform, DeskSession &session, QWidget &owner, QWidget *parent)
    : QWidget(parent, userdialogs::kDialogFlags), platform_(platform), session_(session), owner_(owner),
      ui_(std::make_unique<Ui::BlocklistWindow>())
{
    ui_->setupUi(this);
    userdialogs::dress(this, size() + userdialogs::kFrame);
    // The editor gets this window as its owner, so it opens over the blocklist rather than over
    // the settings dialog.
    editor_ = std::make_unique<BlocklistEntryDialog>(platform_, *this);
    model_ = new BlocklistModel(this);
    ui_->EntryTable->setModel(model_);
    ui_->EntryTable->verticalHeader()->hide();
    ui_->EntryTable->verticalHeader()->setDefaultSectionSize(22);
    // Fixed columns wide enough for their longest text; the reason takes what is left.
    const int widths[BlocklistModel::kColumns] = {150, kNameWidth, 84, 0, 145, 80, 86, 40};
    for (int c = 0; c < BlocklistModel::kColumns; ++c)
        ui_->EntryTable->setColumnWidth(c, widths[c]);
    ui_->EntryTable->horizontalHeader()->setSectionResizeMode(BlocklistModel::Reason, QHeaderView::Stretch);

    connectClicks(platform_, this, {
        {ui_->AddButton, &BlocklistWindow::AddButtonClick},
        {ui_->ChangeButton, &BlocklistWindow::ChangeButtonClick},
        {ui_->RemoveButton, &BlocklistWindow::RemoveButtonClick},
        {ui_->ImportButton, &BlocklistWindow::ImportButtonClick},
    });
    connect(ui_->CloseButton, &QToolButton::clicked, this, &QWidget::close);
    connect(ui_->FilterEdit, &QLineEdit::textChanged, this, guarded(platform_, this, [this] { FilterEditChange(); }));
    // A double-click goes through the same checks as the change button, so a site row gets the
    // read-only message.
    connect(ui_->EntryTable, &QTableView::doubleClicked, this, guarded(platform_, this, [this] { ChangeButtonClick(); }));
}

BlocklistWindow::~BlocklistWindow() = default;

void BlocklistWindow::showEvent(QShowEvent *event)
{
    userdialogs::centreOver(this, &owner_);
    QWidget::showEvent(event);
    // The list is reloaded on every show, so it reflects store changes made while the window was
    // hidden.
    runGuarded(platform_, this, [this] { FormShow(); });
}

void BlocklistWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void BlocklistWindow::FormShow() { LoadList(); }

// Each keystroke reloads both lists with the new filter.
void BlocklistWindow::FilterEditChange() { LoadList(); }

void BlocklistWindow::LoadList(qint64 select)
{
    const QString filter = ui_->FilterEdit->text();
    std::vector<BlockEntry> entries = store_.list(filter);
    // Taken before the site entries are appended, this is the count of desk rows and so the row
    // where the site's entries begin.
    const std::size_t siteFrom = entries.size();
    // The source column only on a desk that has fetched the site's list, so a desk without one shows
    // the window as it always has.
    const bool withSite = site_.version() > 0;
    if (withSite) {
        std::vector<BlockEntry> site = site_.list(filter);
        entries.insert(entries.end(), std::make_move_iterator(site.begin()), std::make_move_iterator(site.end()));
    }
    // Today comes from the platform clock and the masking from the settings in force for this
    // session.
    model_->reset(std::move(entries), siteFrom, platform_.now().date(), session_.settings().MaskCertCode);
    ui_->EntryTable->setColumnHidden(BlocklistModel::Source, !withSite);
    // The name column as wide as the longest name shown, within bounds that leave the reason room.
    QTableView *table = ui_->EntryTable;
    table->resizeColumnToContents(BlocklistModel::Name);
    // For example, a longest name needing 200 pixels gets 160, and one needing 40 gets 64.
    table->setColumnWidth(BlocklistModel::Name, std::clamp(table->columnWidth(BlocklistModel::Name), kNameWidth, kNameWidthAtMost));
    const int count = model_->rowCount();
    // 共 with no filter and 找到 when filtering; a filter of spaces alone counts as none for this
    // label.
    QString counted = filter.trimmed().isEmpty() ? QStringLiteral("共%1条").arg(count) : QStringLiteral("找到%1条").arg(count);
    if (model_->siteRows() > 0)
        counted += QStringLiteral("(其中站点黑名单%1条)").arg(model_->siteRows());
    ui_->CountLabel->setText(counted);
    const std::vector<BlockEntry> &shown = model_->entries();
    // With select at 0, the default, the loop does not run and nothing is selected.
    for (std::size_t row = 0; select && row < siteFrom; ++row) // the desk's own: the site's ids are the server's
        if (shown[row].id == select) {
            ui_->EntryTable->selectRow(int(row));
            ui_->EntryTable->scrollTo(model_->index(int(row), 0));
        }
}

std::optional<BlockEntry> BlocklistWindow::selectedEntry() const
{
    // selectedRows lists only rows whose every column is selected; the first of them is taken.
    const QModelIndexList rows = ui_->EntryTable->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    // A copy of the model's entry at the row as shown, so it stays valid after the list reloads.
    return model_->entries().at(std::size_t(rows.front().row()));
}

bool BlocklistWindow::selectedIsSite() const
{
    const QModelIndexList rows = ui_->EntryTable->selectionModel()->selectedRows();
    return !rows.isEmpty() && model_->isSite(std::size_t(rows.front().row()));
}

std::vector<QStringList> BlocklistWindow::shownRows() const
{
    // Reads through the model's display role, so the numbers come masked and the dates marked as
    // on screen, the source column included even when hidden.
    std::vector<QStringList> out;
    for (int r = 0; r < model_->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model_->columnCount(); ++c)
            cells << model_->index(r, c).data().toString();
        out.push_back(cells);
    }
    return out;
}

void BlocklistWindow::AddButtonClick()
{
    // The editor starts from a default BlockEntry; nothing is stored when it returns nothing.
    const std::optional<BlockEntry> typed = editor_->edit({});
    if (!typed)
        return;
    BlockEntry entry = *typed;
    // The adder and the date are set here, after the editor, from the signed-in user and the
    // platform clock.
    entry.AddedBy = session_.user().Username;
    entry.AddedOn = platform_.now().toString(QStringLiteral("yyyy-MM-dd"));
    // The store's new id names the entry in the audit event and reselects it in the reloaded list.
    const qint64 id = store_.add(entry);
    session_.audit(blocklistaudit::kAdded, blocklistaudit::entryKey(id));
    LoadList(id);
}

void BlocklistWindow::ChangeButtonClick()
{
    const std::optional<BlockEntry> selected = selectedEntry();
    if (!selected) {
        platform_.message(this, kNothingSelected, Platform::Icon::Warning);
        return;
    }
    if (selectedIsSite()) {
        platform_.message(this, kSiteReadOnly, Platform::Icon::Warning);
        return;
    }
    const std::optional<BlockEntry> typed = editor_->edit(*selected);
    if (!typed)
        return;
    // The audit event is written only when the store reports a change; the list reloads either
    // way.
    if (store_.change(*typed))
        session_.audit(blocklistaudit::kChanged, blocklistaudit::entryKey(typed->id));
    LoadList(typed->id);
}

void BlocklistWindow::RemoveButtonClick()
{
    const std::optional<BlockEntry> selected = selectedEntry();
    if (!selected) {
        platform_.message(this, kNothingSelected, Platform::Icon::Warning);
        return;
    }
    if (selectedIsSite()) {
        platform_.message(this, kSiteReadOnly, Platform::Icon::Warning);
        return;
    }
    // Joins whichever of name, plate and reason have a non-space character; for example 张三, an
    // empty plate and 逾期 give 张三，逾期.
    const QString who = QStringList{selected->Name, selected->Plate, selected->Reason}.filter(QRegularExpression(QStringLiteral("\\S"))).join(QStringLiteral("，"));
    if (!platform_.confirm(this, confirmationText(QStringLiteral("确定要删除这条黑名单记录吗？\n") + who), Platform::Icon::Warning))
        return;
    // As with change, the event is audited only when the store reports the entry removed.
    if (store_.remove(selected->id))
        session_.audit(blocklistaudit::kRemoved, blocklistaudit::entryKey(selected->id));
    LoadList();
}

void BlocklistWindow::ImportButtonClick()
{
    const std::optional<QString> path = platform_.chooseOpenFile(
        this, QStringLiteral("导入黑名单"), QDir::homePath(),
        {QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("文本文件 (*.txt)"), QStringLiteral("所有文件 (*)")});
    // A cancelled chooser returns nothing and the import does not start.
    if (path)
        ImportFile(*path);
}

void BlocklistWindow::ImportFile(const QString &path)
{
    QFile file(path);
    // This throws before the wait cursor is set, so nothing needs restoring on this path.
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("无法读取 %1：%2").arg(path, file.errorString()).toStdString());
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The guard restores the cursor on every way out of the function, thrown exceptions included.
    const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
    const blocklistcsv::Parsed parsed = blocklistcsv::parse(file.readAll());

    // Bad rows stop the import unless the administrator then confirms importing the rest. For
    // example, 25 bad rows list the first 20, then a line for the other 5.
    if (!parsed.bad.empty()) {
        QStringList lines{QStringLiteral("文件中有%1行有误，没有导入任何记录：").arg(parsed.bad.size())};
        for (std::size_t i = 0; i < parsed.bad.size() && i < kBadRowsShown; ++i)
            lines << QStringLiteral("第%1行：%2").arg(parsed.bad[i].line).arg(parsed.bad[i].why);
        if (parsed.bad.size() > kBadRowsShown)
            lines << QStringLiteral("……另有%1行有误").arg(parsed.bad.size() - kBadRowsShown);
        // With no good rows there is nothing to confirm, only the list of faults.
        if (parsed.good.empty()) {
            platform_.message(this, lines.join(QLatin1Char('\n')), Platform::Icon::Warning);
            return;
        }
        lines << QString() << confirmationText(QStringLiteral("只导入其余%1条正确的记录吗？").arg(parsed.good.size()));
        if (!platform_.confirm(this, lines.join(QLatin1Char('\n')), Platform::Icon::Warning))
            return;
    }
    // Only reached here with no bad rows too, so the file held no entries at all.
    if (parsed.good.empty()) {
        platform_.message(this, QStringLiteral("文件中没有黑名单记录"), Platform::Icon::Warning);
        return;
    }

    // Copied so the adder and the date can be stamped without touching parsed.
    std::vector<BlockEntry> entries = parsed.good;
    const QString today = platform_.now().toString(QStringLiteral("yyyy-MM-dd"));
    for (BlockEntry &e : entries) {
        e.AddedBy = session_.user().Username;
        e.AddedOn = today;
    }
    // addAll's result is taken as the number stored, and the rest count as already listed; for
    // example 10 good rows with 7 added gives 3 listed.
    const int added = store_.addAll(entries);
    const int listed = int(entries.size()) - added;
    // One audit event covers the whole import, with the added, bad and already-listed counts.
    session_.audit(blocklistaudit::kImported,
          QStringLiteral("导入%1条，%2行有误未导入，%3条已在名单中").arg(added).arg(parsed.bad.size()).arg(listed));
    // Reloaded with nothing selected, since an import can add many entries at once.
    LoadList();
    QString done = QStringLiteral("已导入%1条黑名单记录").arg(added);
    if (listed > 0)
        done += QStringLiteral("，%1条与名单中已有的相同，未重复导入").arg(listed);
    platform_.message(this, done);
}
