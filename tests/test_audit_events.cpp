// What the windows write to the audit log: one row for each event with its action and no personal
// data of a visitor, a failing write that never stops the guard and is told once, the audit window
// for administrators, and masked numbers on paper.
#include "Desk.h"
#include "PdfText.h"

#include "data/AuditLog.h"
#include "data/CipherDb.h"
#include "data/Visits.h"
#include "desktop/Printer.h"
#include "report/ReportPreview.h"
#include "query/Unit7.h"
#include "session/Audit.h"
#include "admin/AuditWindow.h"
#include "settings/IniFile.h"
#include "admin/Unit2.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// None of these visitor values may appear in any field of any audit row.
const QString kName = QStringLiteral("欧阳访客");
const QString kCertCode = QStringLiteral("110105199003070021");
const QString kPlate = QStringLiteral("京A12345");
const QString kVisited = QStringLiteral("王主任");

// Reads the whole log through a date range wide enough for every event a test writes.
std::vector<AuditEntry> allRows() { return AuditLog().between(QDate(2000, 1, 1), QDate(2100, 1, 1)); }

QStringList actions()
{
    QStringList out;
    for (const AuditEntry &e : allRows())
        out << e.Action;
    return out;
}

// Printing goes to printed.pdf in the current directory so the text on paper can be read back; the
// printer is reset after each test so none inherits it.
class AuditEvents : public ::testing::Test {
protected:
    void SetUp() override
    {
        Printer::current().reset();
        Printer::current().setOutputFileName(QDir::current().filePath(QStringLiteral("printed.pdf")));
    }
    void TearDown() override { Printer::current().reset(); }

    // Registers a visitor with all four personal values and saves entry 0 into the visits table
    // with N3.
    void registerAndSave()
    {
        d.registerVisitor({{"Edit2", kName}, {"Edit6", kCertCode}, {"Ebus", kPlate}, {"Edit7", kVisited}});
        d.selectEntry(0);
        d.mainform->N3Click();
    }
    template <class T>
    T *q(const char *name)
    {
        return child<T>(d.form7.get(), name);
    }
    // Queries kind 0 from 2026-12-01 to 2026-12-31, by date or by serial, then selects the first
    // row found so that the deletion handlers have a target.
    void queryVisits(bool bySerial, const QString &serial = {})
    {
        q<QComboBox>("Ekind")->setCurrentIndex(0);
        click(q<QRadioButton>(bySerial ? "RadioButton2" : "RadioButton1"));
        q<QDateEdit>("DateTimePicker1")->setDate(QDate(2026, 12, 1));
        q<QDateEdit>("DateTimePicker2")->setDate(QDate(2026, 12, 31));
        if (bySerial)
            retype(q<QLineEdit>("Edit12"), serial);
        click(q<QAbstractButton>("SpeedButton1"));
        auto *tree = q<QTreeView>("TreeView1");
        if (tree->model()->rowCount() > 0)
            tree->setCurrentIndex(tree->model()->index(0, 0));
    }
    // The serial of the first saved visit, as the audit details must quote it.
    QString storedSerial() { return Desk::rows(layouts::visits()).at(0).at(QStringLiteral("Vid")); }

    Desk d;
};

// One scripted shift must leave exactly 19 events in this order; the first sign-in is refused.
TEST_F(AuditEvents, EachEventOneRowWithoutPersonalData)
{
    d.signIn(QStringLiteral("qocmswgp"), QStringLiteral("0000"));
    d.signIn();
    d.registerVisitor({{"Edit2", kName}, {"Edit6", kCertCode}, {"Ebus", kPlate}, {"Edit7", kVisited}});
    d.selectEntry(0);
    d.mainform->N1Click(); // the pass printed again
    d.mainform->N3Click();
    const QString serial = storedSerial();

    // The report preview prints as it opens; the hook is cleared so the later queries show no
    // preview.
    d.form7->show();
    queryVisits(false);
    d.platform.onModal = [](QWidget *window) {
        if (auto *preview = qobject_cast<report::ReportPreview *>(window))
            preview->print();
    };
    click(q<QAbstractButton>("SpeedButton2")); // report previewed and printed
    d.platform.onModal = nullptr;
    queryVisits(true, serial);
    d.form7->N1Click(); // single deletion
    // Two more saved visits, so the complete deletion below reports two records.
    registerAndSave();
    registerAndSave();
    queryVisits(false);
    d.platform.confirmAnswers.push_back(true);
    d.form7->N2Click(); // complete deletion of both
    d.form7->close();

    d.addUser(QStringLiteral("guard1"), QStringLiteral("1"), QStringLiteral("门警值班员"));
    d.form2->show();
    d.form5->show();
    retype(child<QLineEdit>(d.form5.get(), "Edit1"), QStringLiteral("guard2"));
    retype(child<QLineEdit>(d.form5.get(), "Edit2"), QStringLiteral("22"));
    retype(child<QLineEdit>(d.form5.get(), "Edit3"), QStringLiteral("22"));
    click(child<QAbstractButton>(d.form5.get(), "SpeedButton5"));
    auto *users = child<QListWidget>(d.form2.get(), "ListBox1");
    users->setCurrentItem(users->findItems(QStringLiteral("guard1"), Qt::MatchExactly).at(0));
    d.form6->show();
    retype(child<QLineEdit>(d.form6.get(), "Edit2"), QStringLiteral("9"));
    retype(child<QLineEdit>(d.form6.get(), "Edit3"), QStringLiteral("9"));
    click(child<QAbstractButton>(d.form6.get(), "SpeedButton5"));
    d.form2->DeleteSelectedUser();
    child<QCheckBox>(d.form2.get(), "CheckBox1")->setChecked(true);
    child<QCheckBox>(d.form2.get(), "CheckBox2")->setChecked(true);
    d.platform.confirmAnswers.push_back(true);
    d.form2->SpeedButton4Click();
    d.form2->SpeedButton1Click(); // network settings saved
    d.mainform->SpeedButton3Click();
    d.signIn();
    d.mainform->CloseDesk();

    // The join in the message shows the whole sequence when the order differs.
    EXPECT_EQ(actions(), (QStringList{audit::kSignInRefused, audit::kSignInAccepted, audit::kPassReprinted, audit::kQuery,
                                      audit::kReportPreviewed, audit::kReportPrinted, audit::kQuery, audit::kSingleDeletion,
                                      audit::kQuery, audit::kCompleteDeletion, audit::kUserAdded, audit::kPasswordChanged,
                                      audit::kUserRemoved, audit::kTableCleared, audit::kTableCleared, audit::kNetworkSaved,
                                      audit::kShiftChange, audit::kSignInAccepted, audit::kClosing}))
        << actions().join(QLatin1Char(',')).toStdString();
    const std::vector<AuditEntry> rows = allRows();
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_EQ(rows[0].User, QStringLiteral("qocmswgp")) << "a refused sign-in names the name tried";
    // Details carry serials, the query period, counts and user names, never a visitor's data.
    EXPECT_EQ(rows[2].Detail, QStringLiteral("流水号 ") + serial);
    EXPECT_EQ(rows[3].Detail, QStringLiteral("来访 2026-12-01至2026-12-31"));
    EXPECT_EQ(rows[6].Detail, QStringLiteral("来访 流水号 ") + serial);
    EXPECT_EQ(rows[7].Detail, QStringLiteral("来访 流水号 ") + serial);
    EXPECT_EQ(rows[9].Detail, QStringLiteral("来访 2 条"));
    EXPECT_EQ(rows[10].Detail, QStringLiteral("guard2"));
    EXPECT_EQ(rows[11].Detail, QStringLiteral("guard1"));
    // Each row's time, user, action and detail together are searched for every personal value and
    // the two digit strings.
    for (const AuditEntry &e : rows) {
        const QString all = e.At + e.User + e.Action + e.Detail;
        for (const QString &personal : {kName, kCertCode, kPlate, kVisited, QStringLiteral("9722"), QStringLiteral("0000")})
            EXPECT_FALSE(all.contains(personal)) << e.Action.toStdString() << ": " << e.Detail.toStdString();
    }
    // After all these appends the hash chain must still check out from the first row.
    EXPECT_EQ(AuditLog().firstBrokenRow(), std::nullopt);
}

// BEGIN IMMEDIATE on a second connection holds audit.db's write lock, so every append meanwhile
// fails.
TEST_F(AuditEvents, ALockedAuditLogStopsNothingAndIsToldOnce)
{
    d.signIn();
    sqlite3 *locker = cipher::openExisting(QStringLiteral("gdata/audit.db"), kTablePassword);
    cipher::exec(locker, QStringLiteral("BEGIN IMMEDIATE"), QStringLiteral("audit"));
    d.platform.clearShown();
    registerAndSave();
    d.registerVisitor({{"Edit2", kName}});
    d.selectEntry(0);
    d.mainform->N1Click();
    d.form2->show();
    d.form2->SpeedButton1Click();
    d.mainform->SpeedButton3Click();
    cipher::close(locker);
    EXPECT_EQ(Desk::rows(layouts::visits()).size(), 1u) << "the save went through";
    // Several events failed, yet exactly one message appears and it starts with the write-failure
    // text.
    ASSERT_EQ(d.platform.texts().size(), 1u) << d.platform.texts().join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(d.platform.texts()[0].startsWith(audit::kWriteFailed));
    // With the lock released the next sign-in is written, and only two rows exist: the failed
    // events were not kept for later.
    d.signIn();
    EXPECT_EQ(actions().size(), 2u) << "the next event is written again: the first sign-in and this one";
}

// A guard's click is refused with the no-right message and opens no window; the button must not
// overlap the listed groups and buttons.
TEST_F(AuditEvents, AuditWindowForAdministratorsWithTheChainVerdict)
{
    d.addUser(QStringLiteral("guard1"), QStringLiteral("1"), QStringLiteral("门警值班员"));
    d.signIn(QStringLiteral("guard1"), QStringLiteral("1"));
    d.form2->show();
    auto *button = child<QAbstractButton>(d.form2.get(), "AuditButton");
    for (const char *written : {"GroupBox1", "GroupBox3", "GroupBox2", "SpeedButton3", "SpeedButton1", "SpeedButton2"})
        EXPECT_FALSE(button->geometry().intersects(child<QWidget>(d.form2.get(), written)->geometry())) << written;
    click(button);
    EXPECT_EQ(d.platform.texts(), QStringList{kNoRightMessage});
    EXPECT_TRUE(d.platform.modalShown.empty());
    d.form2->close();
    d.mainform->SpeedButton3Click();

    d.signIn();
    d.form2->show();
    QString verdict;
    int rowsShown = -1;
    // The hook runs while the window is modal; the ASSERT only leaves the hook, not the test.
    d.platform.onModal = [&](QWidget *window) {
        auto *audit = qobject_cast<AuditWindow *>(window);
        ASSERT_NE(audit, nullptr);
        rowsShown = audit->events().rowCount();
        EXPECT_EQ(audit->events().item(0, 2)->text(), audit::kSignInAccepted);
        EXPECT_EQ(audit->events().editTriggers(), QAbstractItemView::NoEditTriggers);
        // The chain broken in the middle, as the engine's shell would edit it.
        sqlite3 *db = cipher::openExisting(QStringLiteral("gdata/audit.db"), kTablePassword);
        cipher::exec(db, QStringLiteral("UPDATE audit SET Detail = 'x' WHERE id = 2"), QStringLiteral("audit"));
        cipher::close(db);
        audit->QueryButtonClick();
        verdict = audit->verdict().text();
        audit->resize(720, 360);
        audit->grab().save(QStringLiteral(GATE_BINARY_DIR "/screenshots/audit_window.png"));
    };
    QDir().mkpath(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
    click(button);
    d.platform.onModal = nullptr;
    // Four rows: guard1's sign-in, the shift change, this sign-in and the opening of the window.
    EXPECT_EQ(rowsShown, 4) << "guard1's sign-in, the shift change, this sign-in, this opening";
    EXPECT_TRUE(verdict.contains(QStringLiteral("第 2 条"))) << verdict.toStdString();
}

// Two long blocklist details are appended, then the window must show four rows with the
// audit-viewed row already among those it read.
TEST_F(AuditEvents, OpeningTheAuditWindowIsAuditedAndARowIsReadWhole)
{
    d.signIn();
    const QString stopped = QStringLiteral("流水号 2026-12-12-09-30-00，黑名单#12，证件号码相符，未登记");
    const QString released =
        QStringLiteral("流水号 2026-12-12-09-31-00，黑名单#12，证件号码相符，理由：公安机关书面同意，持介绍信前来配合调查处理相关事宜，已电话核实");
    AuditLog().append(d.platform.clock, QStringLiteral("qocmswgp"), QStringLiteral("黑名单拦截"), stopped);
    AuditLog().append(d.platform.clock, QStringLiteral("qocmswgp"), QStringLiteral("黑名单放行"), released);
    d.form2->show();
    QString detailShown, selectedTip;
    int shortColumn = 0, shortText = 0;
    std::vector<AuditEntry> readInside;
    d.platform.onModal = [&](QWidget *window) {
        auto *audit = qobject_cast<AuditWindow *>(window);
        ASSERT_NE(audit, nullptr);
        readInside = allRows();
        QTableWidget &events = audit->events();
        ASSERT_EQ(events.rowCount(), 4);
        EXPECT_TRUE(audit->detail().toPlainText().isEmpty()) << "nothing selected yet";
        // Row 2 is the release, the third row after the sign-in and the stop.
        events.selectRow(2);
        detailShown = audit->detail().toPlainText();
        selectedTip = events.item(2, 3)->toolTip();
        shortColumn = events.columnWidth(3);
        shortText = events.fontMetrics().horizontalAdvance(stopped);
        QDir().mkpath(QStringLiteral(GATE_BINARY_DIR "/screenshots"));
        audit->grab().save(QStringLiteral(GATE_BINARY_DIR "/screenshots/audit_window_detail.png"));
    };
    click(child<QAbstractButton>(d.form2.get(), "AuditButton"));
    d.platform.onModal = nullptr;

    ASSERT_EQ(readInside.size(), 4u);
    EXPECT_EQ(readInside.back().Action, audit::kAuditViewed) << "written before the window reads the log";
    // The viewed period runs from six days before the clock's day to that day, 2026-12-06 to
    // 2026-12-12.
    EXPECT_EQ(readInside.back().Detail, QStringLiteral("2026-12-06 至 2026-12-12"));
    EXPECT_EQ(readInside.back().User, QStringLiteral("qocmswgp"));
    EXPECT_TRUE(detailShown.contains(released)) << detailShown.toStdString();
    EXPECT_TRUE(detailShown.contains(QStringLiteral("黑名单放行")));
    EXPECT_EQ(selectedTip, released);
    // Column 3 opens at least as wide as the stop's detail drawn in the table's font.
    EXPECT_GE(shortColumn, shortText) << "a stop's detail fits its column as the window opens";
}

// The preview prints and saves as it opens; after the sign-in the log holds the three list events,
// the first detailing one registration.
TEST_F(AuditEvents, OnSiteListShownPrintedAndSaved)
{
    d.signIn();
    d.registerVisitor({{"Edit2", kName}, {"Edit6", kCertCode}});
    d.platform.onModal = [](QWidget *window) {
        if (auto *preview = qobject_cast<report::ReportPreview *>(window)) {
            preview->print();
            preview->saveAsPdf(QStringLiteral("onsite.pdf"));
        }
    };
    d.mainform->OnSiteButtonClick();
    d.platform.onModal = nullptr;
    EXPECT_EQ(actions().mid(1), (QStringList{audit::kOnSiteListShown, audit::kOnSiteListPrinted, audit::kOnSiteListSaved}));
    EXPECT_EQ(allRows().at(1).Detail, QStringLiteral("1 条登记"));
}

// Neither the pass nor the report prints a document number; with masking on, no whole number can
// reach paper by either.
TEST_F(AuditEvents, NoWholeNumberOnPaperWithMasking)
{
    // Masking is switched on in sysst.ini before signing in.
    IniFile(QStringLiteral("sysst.ini")).writeInteger(QStringLiteral("PRIVACY"), QStringLiteral("MaskCertCode"), 1);
    d.signIn();
    registerAndSave();
    d.registerVisitor({{"Edit2", kName}, {"Edit6", kCertCode}});
    d.selectEntry(0);
    d.mainform->N1Click();
    // Seventeen digits followed by a digit or X, the whole 18-character number.
    const QRegularExpression wholeNumber(QStringLiteral("\\d{17}[\\dX]"));
    EXPECT_FALSE(readPdfText(QStringLiteral("printed.pdf")).texts().join(QString()).contains(wholeNumber)) << "the pass";
    d.form7->show();
    queryVisits(false);
    d.platform.onModal = [](QWidget *window) {
        if (auto *preview = qobject_cast<report::ReportPreview *>(window))
            preview->saveAsPdf(QStringLiteral("report.pdf"));
    };
    click(q<QAbstractButton>("SpeedButton2"));
    d.platform.onModal = nullptr;
    const PdfText report = readPdfText(QStringLiteral("report.pdf"));
    // The name must be on the report, so that an empty report cannot pass the masking check.
    EXPECT_TRUE(report.texts().join(QString()).contains(kName)) << "the report was printed";
    EXPECT_FALSE(report.texts().join(QString()).contains(wholeNumber)) << "the report";
    EXPECT_EQ(actions().last(), audit::kReportSaved);
}

} // namespace
